#include "support/fake_cloud.hpp"

#include <regex>

#include "common/json.hpp"

namespace vd::test {

namespace {
std::string route_of(const ReceivedRequest& r) {
  static const std::regex admission("/api/[a-z-]+(/[a-z-]+)?/admission");
  static const std::regex proof("/api/asr/recovery-proof");
  static const std::regex summary("/api/summary");
  if (r.path == "/api/speaker-summary/policy") return "speaker-summary-policy";
  if (r.path == "/api/speaker-summary") return "speaker-summary";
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
  defaults_["speaker-summary-policy"] = {200, std::string(R"({"policy":")") + kPersonSummaryPolicy + "\"}"};
  server_.route("GET", "/api/speaker-summary/policy",
                [this](const ReceivedRequest&, httplib::Response& res) { answer("speaker-summary-policy", res); });
  server_.route("POST", "/api/.*", [this](const ReceivedRequest& r, httplib::Response& res) {
    const std::string route = route_of(r);
    if (route == "submission" || route == "speaker-summary") {
      std::unique_lock lock(mutex_);
      ++inside_;
      max_inside_ = std::max(max_inside_, inside_);
      ++at_gate_;
      gate_cv_.wait(lock, [this] { return gate_open_; });
      --at_gate_;
      lock.unlock();
      if (route == "speaker-summary") {
        answer_person_summary(r, res);
      } else {
        answer(route, res);
      }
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

void FakeCloud::answer_person_summary(const ReceivedRequest& r, httplib::Response& res) {
  std::function<void()> hook;
  bool scripted = false;
  {
    std::lock_guard lock(mutex_);
    hook = person_summary_hook_;
    scripted = !scripts_["speaker-summary"].empty();
  }
  if (hook) hook();
  if (scripted) return answer("speaker-summary", res);
  // One statement citing the first evidence id of the input.
  auto body = json::parse(r.body);
  const json::Value* input_text = body ? body->find("input") : nullptr;
  auto input = input_text && input_text->as_string() ? json::parse(*input_text->as_string()) : json::parse("null");
  const json::Value* ids = input ? input->find("evidence_ids") : nullptr;
  if (!ids || !ids->as_array() || ids->as_array()->empty()) {
    reply_json(res, 200, R"({"result":{"items":[]}})");
    return;
  }
  const std::size_t records = input->find("records") && input->find("records")->as_array()
                                  ? input->find("records")->as_array()->size()
                                  : 0;
  json::Object item{{"section", json::Value("about")},
                    {"text", json::Value("Spoke in " + std::to_string(records) + " records")},
                    {"evidence_ids", json::Value(json::Array{ids->as_array()->front()})}};
  reply_json(res, 200,
             json::Value(json::Object{{"result", json::Value(json::Object{{"items", json::Value(json::Array{
                                                                                    json::Value(std::move(item))})}})}})
                 .to_compact());
}

void FakeCloud::on_person_summary(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  person_summary_hook_ = std::move(hook);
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
  if (reply.streamed_bytes != 0) {
    auto sent = reply_streamed(res, reply.streamed_bytes, false, reply.status);
    std::lock_guard lock(mutex_);
    streamed_.push_back(std::move(sent));
  } else if (!reply.body.empty()) {
    res.set_content(reply.body, "application/json");
  }
}

std::uint64_t FakeCloud::streamed_bytes_sent() const {
  std::lock_guard lock(mutex_);
  std::uint64_t total = 0;
  for (const auto& sent : streamed_) total += sent->load();
  return total;
}

}  // namespace vd::test
