#include "fakes/fake_cloud.hpp"

#include <regex>

namespace vd::test {

namespace {
std::string route_of(const ReceivedRequest& r) {
  static const std::regex admission("/api/[a-z-]+(/[a-z-]+)?/admission");
  static const std::regex proof("/api/asr/recovery-proof");
  static const std::regex summary("/api/summary");
  if (std::regex_match(r.path, proof)) return "proof";
  if (std::regex_match(r.path, summary)) return "summary";
  if (std::regex_match(r.path, admission)) return "admission";
  return "submission";
}
}  // namespace

FakeCloud::FakeCloud() {
  defaults_["admission"] = {200, R"({"reservation":"res-1","cloud_asr_mode":"lite_ja"})"};
  defaults_["submission"] = {200, R"({"text":"hello"})"};
  defaults_["proof"] = {200, R"({"hashes":[]})"};
  defaults_["summary"] = {500, ""};
  server_.route("POST", "/api/.*", [this](const ReceivedRequest& r, httplib::Response& res) {
    const std::string route = route_of(r);
    if (route == "submission") {
      std::unique_lock lock(mutex_);
      ++inside_;
      max_inside_ = std::max(max_inside_, inside_);
      ++at_gate_;
      gate_cv_.wait(lock, [this] { return gate_open_; });
      --at_gate_;
      lock.unlock();
      answer(route, res);
      lock.lock();
      --inside_;
      return;
    }
    answer(route, res);
  });
}

void FakeCloud::script(const std::string& route, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  scripts_[route].push_back(std::move(reply));
}

void FakeCloud::set_default(const std::string& route, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  defaults_[route] = std::move(reply);
}

void FakeCloud::close_gate() {
  std::lock_guard lock(mutex_);
  gate_open_ = false;
}

void FakeCloud::open_gate() {
  {
    std::lock_guard lock(mutex_);
    gate_open_ = true;
  }
  gate_cv_.notify_all();
}

std::size_t FakeCloud::waiting_at_gate() const {
  std::lock_guard lock(mutex_);
  return at_gate_;
}

std::size_t FakeCloud::max_concurrent_submissions() const {
  std::lock_guard lock(mutex_);
  return max_inside_;
}

std::vector<ReceivedRequest> FakeCloud::requests_of(const std::string& route) const {
  std::vector<ReceivedRequest> out;
  for (auto& r : server_.requests()) {
    if (route_of(r) == route) out.push_back(std::move(r));
  }
  return out;
}

ScriptedReply FakeCloud::next(const std::string& route) {
  std::lock_guard lock(mutex_);
  auto& queue = scripts_[route];
  if (queue.empty()) return defaults_[route];
  ScriptedReply reply = std::move(queue.front());
  queue.pop_front();
  return reply;
}

void FakeCloud::answer(const std::string& route, httplib::Response& res) {
  const ScriptedReply reply = next(route);
  res.status = reply.status;
  if (reply.retry_after) res.set_header("Retry-After", *reply.retry_after);
  if (reply.invocation_id) res.set_header("X-Zozovezor-Invocation-Id", *reply.invocation_id);
  if (!reply.body.empty()) res.set_content(reply.body, "application/json");
}

}  // namespace vd::test
