#pragma once
// A loopback stand-in for the OpenAI API: the speech transcription endpoint answers with a
// scripted status and body (by default {"text": ...} naming the request's form parts), and
// every request is kept for the test to inspect.

#include <functional>
#include <string>

#include "support/fake_server.hpp"

namespace vd::test {

class FakeOpenAi {
 public:
  static constexpr const char* kTranscriptionsPath = "/v1/audio/transcriptions";

  FakeOpenAi();

  std::string base_url() const { return server_.base_url(); }
  FakeServer& server() { return server_; }

  // Every transcription request answers with this status and body from now on.
  void answer_transcription(int status, std::string body);
  // Or with what `answer` sets on the response.
  void answer_transcription(std::function<void(const ReceivedRequest&, httplib::Response&)> answer);

  std::vector<ReceivedRequest> transcription_requests() const;

 private:
  FakeServer server_;
};

}  // namespace vd::test
