#include "diagnostics/queueing.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "build_info/build_info.hpp"
#include "common/files.hpp"
#include "platform/effects/effects.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "diagnostics/endpoint.hpp"
#include "diagnostics/locks.hpp"
#include "diagnostics/performance_maintenance.hpp"

namespace vd::diagnostics {

namespace fs = std::filesystem;

namespace {

bool fresh(uint64_t t, uint64_t now, uint64_t max_age_exclusive) { return t <= now && now - t < max_age_exclusive; }

std::vector<uint64_t> fresh_acceptance(std::vector<uint64_t> times, uint64_t now) {
  std::erase_if(times, [&](uint64_t t) { return !fresh(t, now, kDayMs); });
  return times;
}

std::size_t compact_size(const Queue& queue) { return json::to_compact(queue).size(); }

}  // namespace

std::mutex& history_mutex() {
  static std::mutex m;
  return m;
}

History& history() {
  static History h;
  return h;
}

std::string release() {
  const build_info::BuildInfo info = build_info::current();
  return "zozovezor@" + info.version + "+" + info.revision;
}

std::optional<std::string> first_span_text(const Event& event, std::string_view key) {
  if (!event.execution || event.execution->spans.empty()) return std::nullopt;
  const json::Object& fields = event.execution->spans.front().fields;
  auto it = fields.find(key);
  if (it == fields.end() || it->second.as_string() == nullptr) return std::nullopt;
  return *it->second.as_string();
}

Result<void, QueueFileError> prune_acceptance(const fs::path& root, const std::vector<uint64_t>& legacy) {
  auto times = acceptance(root, legacy);
  if (!times) return fail(std::move(times).error());
  const uint64_t now = platform::effects().wall_ms();
  std::vector<uint64_t> kept = fresh_acceptance(*times, now);
  if (kept.size() != times->size() || !legacy.empty()) return save_document(root, kept);
  return {};
}

void count(Queue& queue, DiagnosticCode code, Outcome outcome, uint64_t at) {
  const uint64_t day = at / kDayMs;
  for (Counter& c : queue.counters) {
    if (c.day == day && c.code == code && c.outcome == outcome) {
      if (c.count != UINT64_MAX) c.count += 1;
      return;
    }
  }
  if (queue.counters.size() < kMaxCounters) queue.counters.push_back(Counter{day, code, outcome, 1});
}

void receipt(Queue& queue, const Event& event, Outcome outcome, uint64_t at) {
  count(queue, event.code, outcome, at);
  std::erase_if(queue.receipts, [&](const Receipt& r) { return r.event_id == event.id; });
  queue.receipts.push_back(Receipt{event.id, event.request_id, event.context, event.at,
                                   first_span_text(event, "operation_hash"), first_span_text(event, "run_hash"),
                                   event.code, at, outcome});
  while (queue.receipts.size() > kMaxReceipts) queue.receipts.pop_front();
}

void prune(Queue& queue, uint64_t generation, uint64_t now) {
  std::erase_if(queue.receipts, [&](const Receipt& r) { return !fresh(r.at, now, kReceiptMaxAgeMs); });
  const uint64_t today = now / kDayMs;
  std::erase_if(queue.counters, [&](const Counter& c) { return c.day > today || today - c.day > kCounterDays; });

  std::deque<Event> kept;
  while (!queue.events.empty()) {
    Event event = std::move(queue.events.front());
    queue.events.pop_front();
    const bool current = event.generation == generation && event.environment == kEnvironment && event.at <= now;
    if (current && now - event.at <= kEventMaxAgeMs) {
      kept.push_back(std::move(event));
    } else {
      receipt(queue, event, current ? Outcome::Expired : Outcome::Invalidated, now);
    }
  }
  queue.events = std::move(kept);

  while (!queue.events.empty()) {
    if (queue.events.size() <= kMaxEvents && compact_size(queue) <= kMaxQueueBytes) break;
    Event front = std::move(queue.events.front());
    queue.events.pop_front();
    receipt(queue, front, Outcome::Capacity, now);
  }

  std::erase_if(queue.recent, [&](const auto& pair) { return !fresh(pair.second, now, kDayMs); });
}

std::string os_version_from(const std::optional<std::string>& output) {
  if (!output || !is_valid_utf8(*output)) return "macos";
  std::string_view text = *output;
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return "";
  text = text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
  if (text.size() > 29) return "macos";
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.')) return "macos";
  }
  return std::string(text);
}

namespace {

// VERSION_ID of /etc/os-release, without its quotes.
std::optional<std::string> os_release_version() {
  auto text = read_file("/etc/os-release", 65536);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
    if (!line.starts_with("VERSION_ID=")) continue;
    line.remove_prefix(11);
    if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front())
      line = line.substr(1, line.size() - 2);
    return std::string(line);
  }
  return std::nullopt;
}

}  // namespace

std::string os_version() {
  static const std::string version = os_version_from(os_release_version());
  return version;
}

void clear(const fs::path& root) {
  (void)performance::maintain_locked(root, true);
  Queue queue = load(root);
  (void)prune_acceptance(root, queue.accepted);
  ::unlink(queue_path(root).c_str());
  std::lock_guard guard(history_mutex());
  history().empty();
}

namespace {

std::optional<std::string> random_event_id() {
  unsigned char bytes[16];
  if (!platform::effects().random_bytes(bytes)) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  return id;
}

}  // namespace

void enqueue(const fs::path& root, DiagnosticCode code, std::optional<std::string> request_id,
             std::vector<Frame> frames, bool check_generation, uint64_t generation, const Correlation& correlation,
             std::optional<Execution> execution) {
  auto held = lock(root, kDiagnosticsLock);
  if (!held) return;
  const auto current = settings(root);
  if (!consent(current)) {
    clear(root);
    return;
  }
  if (check_generation && generation != current->diagnostics_generation) return;
  const uint64_t g = current->diagnostics_generation;

  const uint64_t now = platform::effects().wall_ms();
  auto loaded = load_checked(root);
  if (!loaded) return;
  Queue queue = std::move(*loaded);
  prune(queue, g, now);
  auto accepted = acceptance(root, queue.accepted);
  if (!accepted) return;
  std::vector<uint64_t> times = fresh_acceptance(std::move(*accepted), now);

  const bool recently = std::any_of(queue.recent.begin(), queue.recent.end(),
                                    [&](const auto& pair) { return pair.first == code; });
  if (!execution && recently) {
    count(queue, code, Outcome::SuppressedClass, now);
  } else if (times.size() >= kDailyEventLimit) {
    count(queue, code, Outcome::SuppressedDaily, now);
  } else {
    if (request_id && !safe_request_id(*request_id)) request_id.reset();
    auto id = random_event_id();
    if (!id) return;
    std::vector<Breadcrumb> crumbs;
    {
      std::lock_guard guard(history_mutex());
      const History& h = history();
      if (h.generation == g) {
        for (const Breadcrumb& b : h.entries) {
          if ((now > b.at ? now - b.at : 0) <= kBreadcrumbMaxAgeMs) crumbs.push_back(b);
        }
      }
    }
    if (frames.size() > kMaxFrames) frames.resize(kMaxFrames);
    Event event;
    event.id = std::move(*id);
    event.at = now;
    event.generation = g;
    event.code = code;
    event.request_id = std::move(request_id);
    event.context = correlation.sanitized();
    event.execution = std::move(execution);
    event.frames = std::move(frames);
    event.breadcrumbs = std::move(crumbs);
    event.release = release();
    event.build_info = build_info::current();
    event.environment = std::string(kEnvironment);
    event.os_version = os_version();
    event.runtime_version = std::string(kRuntimeVersion);
    queue.events.push_back(std::move(event));
    if (code != DiagnosticCode::ExecutionSummary) queue.recent.emplace_back(code, now);
    times.push_back(now);
    prune(queue, g, now);
  }
  if (save_document(root, times)) (void)save(root, queue);
}

void record_in_generation(const fs::path& root, DiagnosticCode code, std::optional<std::string> request_id,
                          std::vector<Frame> frames, bool check_generation, uint64_t generation) {
  enqueue(root, code, std::move(request_id), std::move(frames), check_generation, generation, Correlation{},
          std::nullopt);
}

namespace {

json::Value pending_entry(const Event& event) {
  auto text_or_null = [](const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); };
  return json::Object{{"at", event.at},
                      {"code", json::to_value(event.code)},
                      {"correlation", json::to_value(event.context)},
                      {"event_id", event.id},
                      {"operation_hash", text_or_null(first_span_text(event, "operation_hash"))},
                      {"request_id", text_or_null(event.request_id)},
                      {"run_hash", text_or_null(first_span_text(event, "run_hash"))}};
}

StatusError status_error(const QueueFileError& e) { return StatusError{e.message}; }
StatusError status_error(const FileError& e) { return StatusError{e.text}; }

}  // namespace

Result<json::Value, StatusError> status(const fs::path& root) {
  auto held = lock(root, kDiagnosticsLock);
  if (!held) return fail(StatusError{"Diagnostics are busy"});
  const auto current = settings(root);
  if (!consent(current)) {
    clear(root);
    return json::Value(json::Object{{"counters", json::Array{}},
                                    {"enabled", false},
                                    {"pending", json::Array{}},
                                    {"receipts", json::Array{}}});
  }
  if (auto kept = performance::maintain_locked(root, false); !kept) return fail(status_error(kept.error()));
  auto loaded = load_checked(root);
  if (!loaded) return fail(status_error(loaded.error()));
  Queue queue = std::move(*loaded);
  prune(queue, current->diagnostics_generation, platform::effects().wall_ms());
  if (auto aged = prune_acceptance(root, queue.accepted); !aged) return fail(status_error(aged.error()));
  if (auto saved = save(root, queue); !saved) return fail(status_error(saved.error()));

  json::Array pending;
  for (const Event& e : queue.events) pending.push_back(pending_entry(e));
  json::Array receipts;
  for (const Receipt& r : queue.receipts) receipts.push_back(json::to_value(r));
  json::Array counters;
  for (const Counter& c : queue.counters) counters.push_back(json::to_value(c));
  return json::Value(json::Object{{"counters", std::move(counters)},
                                  {"enabled", true},
                                  {"pending", std::move(pending)},
                                  {"receipts", std::move(receipts)},
                                  {"transport_configured", endpoint().has_value()}});
}

}  // namespace vd::diagnostics
