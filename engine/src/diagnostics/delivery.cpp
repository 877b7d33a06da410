#include "diagnostics/delivery.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdlib>
#include <exception>
#include <thread>

#include "common/time.hpp"
#include "platform/effects/effects.hpp"
#include "diagnostics/endpoint.hpp"
#include "diagnostics/locks.hpp"
#include "diagnostics/performance_maintenance.hpp"
#include "diagnostics/queueing.hpp"
#include "diagnostics/report.hpp"
#include "diagnostics/symbolizer.hpp"
#include "platform/http/http.hpp"
#include "platform/loader/loader.hpp"

namespace vd::diagnostics {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kRequestTimeout{5};
constexpr std::chrono::seconds kWake{2};
constexpr uint64_t kWakesPerPass = 15;
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;  // far above any receipt

json::Value seconds_of(uint64_t ms) { return json::Value(static_cast<double>(ms) / 1000.0); }

bool sendable(const Event& event, const std::optional<config::Settings>& current, uint64_t now) {
  if (!consent(current) || event.generation != current->diagnostics_generation) return false;
  if (event.environment != kEnvironment) return false;
  return (now > event.at ? now - event.at : 0) <= kEventMaxAgeMs;
}

bool transmit(const platform::http::Client& client, const Endpoint& to, const Event& event) {
  platform::http::Request request;
  request.method = "POST";
  request.url = to.url;
  request.headers = {{"X-Sentry-Auth", "Sentry sentry_version=7,sentry_key=" + to.key + ",sentry_client=zozovezor/0.1"},
                     {"Content-Type", "application/x-sentry-envelope"}};
  request.body = envelope(event);
  // Only the status is read; an answer longer than any receipt counts as no delivery.
  request.max_body_bytes = kMaxAnswerBytes;
  auto answer = client.send(request);
  return answer && answer->success();
}

// Maintains the queue without delivering (no endpoint).
void maintain_queue(const fs::path& root) {
  auto held = lock(root, kDiagnosticsLock);
  if (!held) return;
  const auto current = settings(root);
  if (!consent(current)) {
    clear(root);
    return;
  }
  auto loaded = load_checked(root);
  if (!loaded) return;
  (void)prune_acceptance(root, loaded->accepted);
  prune(*loaded, current->diagnostics_generation, platform::effects().wall_ms());
  (void)save(root, *loaded);
}

enum class Pick { Event, Empty, Stop };

Pick pick_next(const fs::path& root, Event& out) {
  auto held = lock(root, kDiagnosticsLock);
  if (!held) return Pick::Stop;
  const auto current = settings(root);
  if (!consent(current)) {
    clear(root);
    return Pick::Stop;
  }
  auto loaded = load_checked(root);
  if (!loaded) return Pick::Stop;
  Queue& queue = *loaded;
  if (!prune_acceptance(root, queue.accepted)) return Pick::Stop;
  prune(queue, current->diagnostics_generation, platform::effects().wall_ms());
  const bool empty = queue.events.empty();
  if (!empty) out = queue.events.front();
  if (!save(root, queue)) return Pick::Stop;
  return empty ? Pick::Empty : Pick::Event;
}

// Records the result under diagnostics.lock; false when the pass must end.
bool record_result(const fs::path& root, const Event& event, bool attempted, bool delivered) {
  auto held = lock(root, kDiagnosticsLock);
  if (!held) return false;
  const auto current = settings(root);
  if (!consent(current)) {
    clear(root);
    return false;
  }
  auto loaded = load_checked(root);
  if (!loaded) return false;
  Queue& queue = *loaded;
  if (event.generation != current->diagnostics_generation) return false;
  const uint64_t now = platform::effects().wall_ms();
  if (attempted && delivered) {
    receipt(queue, event, Outcome::IngestionAccepted, now);
    std::erase_if(queue.events, [&](const Event& e) { return e.id == event.id; });
  } else if (attempted) {
    receipt(queue, event, Outcome::SendFailed, now);
  }
  prune(queue, event.generation, now);
  return save(root, queue).ok();
}

// One delivery pass of at most `limit` events. With `stopping`, the pass ends before the next
// request once it is set, so whoever stops it waits for the request in flight only.
void deliver(const fs::path& root, uint64_t limit, const std::atomic<bool>* stopping) {
  const auto stopped = [&] { return stopping != nullptr && stopping->load(); };
  performance::maintain_performance(root);
  const auto to = endpoint();
  if (!to) {
    maintain_queue(root);
    return;
  }
  platform::http::ClientOptions options;
  options.timeout = kRequestTimeout;
  options.connect_timeout = kRequestTimeout;
  options.follow_redirects = false;
  options.keep_connections = false;
  const platform::http::Client client(options);

  auto send_lock = lock(root, kSendLock);
  if (!send_lock || limit == 0) return;
  uint64_t delivered_count = 0;
  while (!stopped()) {
    Event event;
    if (pick_next(root, event) != Pick::Event) return;

    bool attempted = false;
    bool delivered = false;
    {
      auto in_flight = lock(root, kDeliveryLock);
      if (in_flight) {
        auto held = lock(root, kDiagnosticsLock);
        if (held && sendable(event, settings(root), platform::effects().wall_ms())) {
          held.reset();  // the queue stays usable while the request is out
          attempted = true;
          delivered = transmit(client, *to, event);
        }
      }
    }
    if (!record_result(root, event, attempted, delivered)) return;
    if (!delivered) return;
    if (++delivered_count >= limit) return;
  }
}

// The delivery thread works only while holding g_work, and starts no request once g_stopping
// is set: stop() sets it, then waits for g_work, so the process ends after the request in
// flight, and the thread is idle while the process tears down its static objects. Both have
// trivial destructors.
std::mutex g_work;
std::atomic<bool> g_stopping{false};

void delivery_loop(fs::path root) {
  // The first pass waits one wake: a quick command ends before it and never waits for it at exit.
  for (uint64_t n = 1;; ++n) {
    vd::platform::effects().sleep(kWake);
    {
      std::lock_guard work(g_work);
      if (g_stopping.load()) break;
      if (!consent(settings(root))) {
        std::lock_guard guard(history_mutex());
        history().empty();
      }
      if (n % kWakesPerPass == 0) deliver(root, kNoLimit, &g_stopping);
    }
  }
  while (true) vd::platform::effects().sleep(std::chrono::hours(1));
}

std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void on_terminate() {
  // An uncaught exception (or another call of std::terminate) is this engine's panic.
  report(DiagnosticCode::EnginePanic, std::nullopt, collect_frames());
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

std::string demangled(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || out == nullptr) return name;
  std::string text(out);
  std::free(out);
  return text;
}

}  // namespace

std::string_view operation_tag(DiagnosticCode code) {
  switch (code) {
    case DiagnosticCode::UiException:
    case DiagnosticCode::UiRejection: return "ui";
    case DiagnosticCode::EnginePanic:
    case DiagnosticCode::RuntimeExit: return "runtime";
    case DiagnosticCode::RecordingStartFailed:
    case DiagnosticCode::RecordingStalled:
    case DiagnosticCode::RecorderExit:
    case DiagnosticCode::RecordingFailed:
    case DiagnosticCode::RecordingPermissionDenied:
    case DiagnosticCode::RecordingStorageFailed: return "recording";
    case DiagnosticCode::CloudFailed: return "cloud";
    case DiagnosticCode::CloudAsrFailed: return "asr";
    case DiagnosticCode::CloudDiarizationFailed: return "diarization";
    case DiagnosticCode::CloudSummaryFailed: return "summary";
    case DiagnosticCode::AudioReadFailed: return "audio_read";
    case DiagnosticCode::RecoveryPreparationFailed: return "recovery_preparation";
    case DiagnosticCode::ResultSaveFailed: return "result_save";
    case DiagnosticCode::ExecutionSummary: return "execution";
  }
  return "runtime";
}

json::Value payload(const Event& event) {
  const std::string code(name(event.code));
  json::Object exception_value{{"type", code}, {"value", code}};
  if (!event.frames.empty()) {
    json::Array frames;
    for (const Frame& f : event.frames) {
      frames.push_back(json::Object{{"function", f.function},
                                    {"in_app", true},
                                    {"lineno", f.lineno ? json::Value(uint64_t{*f.lineno}) : json::Value(nullptr)}});
    }
    exception_value["stacktrace"] = json::Object{{"frames", std::move(frames)}};
  }
  json::Array crumbs;
  for (const Breadcrumb& b : event.breadcrumbs) {
    crumbs.push_back(json::Object{{"category", "state"},
                                  {"level", "info"},
                                  {"message", json::to_value(b.state)},
                                  {"timestamp", seconds_of(b.at)}});
  }
  json::Object tags{{"error_classification", code}, {"operation", std::string(operation_tag(event.code))}};
  json::Object extra{{"correlation", json::to_value(event.context)},
                     {"request_id", event.request_id ? json::Value(*event.request_id) : json::Value(nullptr)}};
  json::Object out{
      {"breadcrumbs", json::Object{{"values", std::move(crumbs)}}},
      {"contexts", json::Object{{"build", event.build_info ? json::to_value(*event.build_info) : json::Value(nullptr)},
                                {"os", json::Object{{"name", "macOS"}, {"version", event.os_version}}},
                                {"runtime", json::Object{{"name", "Zozovezor bundled runtime"},
                                                         {"version", event.runtime_version}}}}},
      {"environment", event.environment},
      {"event_id", event.id},
      {"exception", json::Object{{"values", json::Array{std::move(exception_value)}}}},
      {"fingerprint", json::Array{"zozovezor", code}},
      {"level", "error"},
      {"logger", "zozovezor.diagnostics"},
      {"message", code},
      {"platform", "native"},
      {"release", event.release},
      {"timestamp", seconds_of(event.at)},
      {"user", json::Object{{"ip_address", "0.0.0.0"}}},
  };
  if (event.execution) {
    extra["execution"] = json::to_value(*event.execution);
    for (std::string_view key : {"run_hash", "operation_hash"}) {
      if (auto text = first_span_text(event, key)) tags[std::string(key)] = *text;
    }
    out["level"] = "info";
    out.erase("exception");
  }
  out["extra"] = std::move(extra);
  out["tags"] = std::move(tags);
  return json::Value(std::move(out));
}

std::string envelope(const Event& event) {
  return json::Value(json::Object{{"event_id", event.id}}).to_compact() + "\n" +
         json::Value(json::Object{{"type", "event"}}).to_compact() + "\n" + payload(event).to_compact() + "\n";
}

void flush_transport(const fs::path& root, uint64_t limit) { deliver(root, limit, nullptr); }

bool acceptable_symbol(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  for (char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("_:$<>., &[]()").find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::vector<Frame> collect_frames() {
  void* addresses[128];
  const int depth = ::backtrace(addresses, 128);
  // Innermost first; every frame but the first holds a return address, one past its call.
  std::vector<std::uintptr_t> pcs;
  for (int i = 0; i < depth; ++i) pcs.push_back(reinterpret_cast<std::uintptr_t>(addresses[i]) - (i > 0 ? 1 : 0));
  // The symbolizer (libdw) is loaded only here; without it the report carries no frames.
  auto symbolizer =
      platform::loader::load<SymbolizerModule>(kSymbolizerModuleFile, kSymbolizerModuleEntry, "libdw");
  if (!symbolizer.ok()) return {};
  std::vector<Frame> frames;
  for (const auto& raw : symbolizer.value()->symbolize(pcs.data(), pcs.size())) {
    if (frames.size() >= kMaxFrames) break;
    if (raw.symbol.empty()) continue;
    std::string function = demangled(raw.symbol.c_str());
    if (!acceptable_symbol(function)) continue;
    frames.push_back(Frame{std::move(function), raw.lineno});
  }
  return {frames.rbegin(), frames.rend()};
}

void stop() {
  g_stopping.store(true);
  std::lock_guard work(g_work);
}

void start(const fs::path& root) {
  performance::maintain_performance(root);
  if (!set_root(root)) return;
  g_previous_terminate = std::set_terminate(on_terminate);
  std::thread(delivery_loop, root).detach();
}

}  // namespace vd::diagnostics
