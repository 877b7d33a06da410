#include "support/fake_openai.hpp"

namespace vd::test {

FakeOpenAi::FakeOpenAi() { answer_transcription(200, R"({"text":"fake transcript"})"); }

void FakeOpenAi::answer_transcription(int status, std::string body) {
  answer_transcription([status, body](const ReceivedRequest&, httplib::Response& res) { reply_json(res, status, body); });
}

void FakeOpenAi::answer_transcription(std::function<void(const ReceivedRequest&, httplib::Response&)> answer) {
  server_.route("POST", kTranscriptionsPath, std::move(answer));
}

std::vector<ReceivedRequest> FakeOpenAi::transcription_requests() const {
  std::vector<ReceivedRequest> out;
  for (auto& r : server_.requests()) {
    if (r.method == "POST" && r.path == kTranscriptionsPath) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace vd::test
