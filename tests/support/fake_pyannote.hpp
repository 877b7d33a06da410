#pragma once
// A loopback stand-in for the pyannote API: media registration hands out an upload address on
// the same server, the upload keeps the bytes, the job start answers with a job id, and each
// poll of the job answers with the next of a scripted list of bodies (the last one repeats).

#include <mutex>
#include <string>
#include <vector>

#include "support/fake_server.hpp"

namespace vd::test {

class FakePyannote {
 public:
  FakePyannote();

  std::string base_url() const { return server_.base_url(); }
  FakeServer& server() { return server_; }

  // The body of the job start's answer (default {"jobId":"job-1"}).
  void answer_job_start(std::string body);
  // The bodies of successive polls.
  void answer_polls(std::vector<std::string> bodies);
  // Where registration tells the client to upload (default: this server's /upload/media-1).
  void upload_address(std::string url);
  // Statuses for one step: "register", "upload", "start" or "poll" (default 200).
  void status_of(const std::string& step, int status);

  std::vector<ReceivedRequest> requests() const { return server_.requests(); }
  std::size_t polls() const;

  // A finished job whose output holds these segments under "exclusive_diarization".
  static std::string done_with(const std::string& segments_json);

 private:
  int status(const std::string& step) const;

  FakeServer server_;
  mutable std::mutex mutex_;
  std::string job_start_ = R"({"jobId":"job-1"})";
  std::vector<std::string> polls_;
  std::size_t polls_answered_ = 0;
  std::string upload_url_;
  std::vector<std::pair<std::string, int>> statuses_;
};

}  // namespace vd::test
