#pragma once
// A loopback stand-in for the product's cloud service: audio admission and submission for
// "asr" and "diarization", the recovery proof, the summary operation, and the person-summary
// policy and generation. Answers come from
// per-route scripts (the next scripted reply, else a default success); submissions can be held
// at a gate to observe how many requests are in flight at once.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_server.hpp"

namespace vd::test {

struct ScriptedReply {
  int status = 200;
  std::string body{};
  std::optional<std::string> retry_after{};
  std::optional<std::string> invocation_id{};
  // When not 0: instead of `body`, this many bytes streamed as they are sent (reply_streamed).
  std::uint64_t streamed_bytes = 0;
};

// The generation policy the fake serves unless told otherwise.
inline constexpr const char* kPersonSummaryPolicy = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class FakeCloud {
 public:
  // Route keys: "admission", "submission", "proof", "summary", "speaker-summary-policy" and
  // "speaker-summary". Unscripted person-summary generations answer one "about" item that
  // cites the first evidence id of the input; they wait at the gate like submissions.
  FakeCloud();

  // The API base, "http://127.0.0.1:<port>".
  std::string api_base() const { return server_.base_url(); }
  // The endpoint of an operation, "<base>/api/<operation>".
  std::string endpoint(const std::string& operation) const { return api_base() + "/api/" + operation; }

  void script(const std::string& route, ScriptedReply reply);
  // The answer once the script of a route is used up.
  void set_default(const std::string& route, ScriptedReply reply);

  // Runs before every person-summary generation is answered (after the gate).
  void on_person_summary(std::function<void()> hook);

  // While closed, submissions wait at the gate before answering.
  void close_gate();
  void open_gate();
  // Submissions seen at the gate and not yet let through.
  std::size_t waiting_at_gate() const;
  // The most submissions that were ever inside the server at once.
  std::size_t max_concurrent_submissions() const;

  std::vector<ReceivedRequest> requests() const { return server_.requests(); }
  // The requests of one route, in arrival order.
  std::vector<ReceivedRequest> requests_of(const std::string& route) const;
  FakeServer& server() { return server_; }
  // The bytes of streamed replies the connections took before their clients stopped reading.
  std::uint64_t streamed_bytes_sent() const;

 private:
  ScriptedReply next(const std::string& route);
  void answer(const std::string& route, httplib::Response& res);
  void answer_person_summary(const ReceivedRequest& r, httplib::Response& res);

  mutable std::mutex mutex_;
  std::condition_variable gate_cv_;
  bool gate_open_ = true;
  std::size_t at_gate_ = 0;
  std::size_t inside_ = 0;
  std::size_t max_inside_ = 0;
  std::map<std::string, std::deque<ScriptedReply>> scripts_;
  std::map<std::string, ScriptedReply> defaults_;
  std::function<void()> person_summary_hook_;
  std::vector<std::shared_ptr<std::atomic<std::uint64_t>>> streamed_;
  // Last, so that it is destroyed first: its handler threads end before the state they use.
  FakeServer server_;
};

}  // namespace vd::test
