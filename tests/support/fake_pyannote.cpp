#include "support/fake_pyannote.hpp"

namespace vd::test {

FakePyannote::FakePyannote() : upload_url_(server_.base_url() + "/upload/media-1") {
  polls_ = {done_with(R"([{"speaker":"SPEAKER_00","start":0,"end":1.5}])")};
  server_.route("POST", "/v1/media/input", [this](const ReceivedRequest&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    reply_json(res, status("register"), R"({"url":")" + upload_url_ + R"("})");
  });
  server_.route("PUT", "/upload/.*", [this](const ReceivedRequest&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    res.status = status("upload");
  });
  server_.route("POST", "/v1/diarize", [this](const ReceivedRequest&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    reply_json(res, status("start"), job_start_);
  });
  server_.route("GET", "/v1/jobs/.*", [this](const ReceivedRequest&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const std::size_t i = std::min(polls_answered_, polls_.size() - 1);
    ++polls_answered_;
    reply_json(res, status("poll"), polls_[i]);
  });
}

int FakePyannote::status(const std::string& step) const {
  for (const auto& [s, code] : statuses_) {
    if (s == step) return code;
  }
  return 200;
}

void FakePyannote::answer_job_start(std::string body) {
  std::lock_guard lock(mutex_);
  job_start_ = std::move(body);
}

void FakePyannote::answer_polls(std::vector<std::string> bodies) {
  std::lock_guard lock(mutex_);
  polls_ = std::move(bodies);
  polls_answered_ = 0;
}

void FakePyannote::upload_address(std::string url) {
  std::lock_guard lock(mutex_);
  upload_url_ = std::move(url);
}

void FakePyannote::status_of(const std::string& step, int code) {
  std::lock_guard lock(mutex_);
  statuses_.insert(statuses_.begin(), {step, code});
}

std::size_t FakePyannote::polls() const {
  std::lock_guard lock(mutex_);
  return polls_answered_;
}

std::string FakePyannote::done_with(const std::string& segments_json) {
  return R"({"status":"succeeded","output":{"exclusive_diarization":)" + segments_json + "}}";
}

}  // namespace vd::test
