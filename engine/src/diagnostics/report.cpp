#include "diagnostics/report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "common/files.hpp"
#include "platform/effects/effects.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "diagnostics/locks.hpp"
#include "diagnostics/queueing.hpp"

namespace vd::diagnostics {

namespace fs = std::filesystem;

namespace {

std::atomic<ReportSink*> g_sink{nullptr};

struct RootCell {
  std::once_flag once;
  std::optional<fs::path> value;
  std::atomic<bool> set{false};
};
RootCell& root_cell() {
  static RootCell cell;
  return cell;
}

constexpr uint64_t kHistoryWindowMs = 300'000;

// An optional "+" then decimal digits, within 64 bits.
std::optional<uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::string> random_attempt_id() {
  unsigned char bytes[16];
  if (!platform::effects().random_bytes(bytes)) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(kHex[bytes[i] >> 4]);
    id.push_back(kHex[bytes[i] & 15]);
  }
  return id;
}

}  // namespace

bool set_root(const fs::path& root) {
  RootCell& cell = root_cell();
  bool mine = false;
  std::call_once(cell.once, [&] {
    cell.value = root;
    cell.set.store(true, std::memory_order_release);
    mine = true;
  });
  return mine;
}

const std::optional<fs::path>& root() {
  static const std::optional<fs::path> none;
  RootCell& cell = root_cell();
  return cell.set.load(std::memory_order_acquire) ? cell.value : none;
}

void report(DiagnosticCode code, std::optional<std::string> request_id, std::vector<Frame> frames) {
  if (ReportSink* sink = g_sink.load()) sink->report(code);
  const auto& r = root();
  if (!r) return;
  enqueue(*r, code, std::move(request_id), std::move(frames), false, 0, Correlation{}, std::nullopt);
}

StateChange state(StateChange change) {
  if (ReportSink* sink = g_sink.load()) sink->state(change);
  const auto& r = root();
  if (!r) return change;
  const auto current = settings(*r);
  std::lock_guard guard(history_mutex());
  History& h = history();
  if (!consent(current)) {
    h.empty();
    return change;
  }
  if (h.generation != current->diagnostics_generation) {
    h.entries.clear();
    h.generation = current->diagnostics_generation;
  }
  const uint64_t now = platform::effects().wall_ms();
  std::erase_if(h.entries, [&](const Breadcrumb& b) { return (now > b.at ? now - b.at : 0) >= kHistoryWindowMs; });
  h.entries.push_back(Breadcrumb{now, change});
  while (h.entries.size() > kMaxBreadcrumbs) h.entries.pop_front();
  return change;
}

ReportSink* set_report_sink(ReportSink* sink) { return g_sink.exchange(sink); }

DiagnosticAttempt DiagnosticAttempt::at_root(const std::optional<fs::path>& root) {
  DiagnosticAttempt a;
  a.root_ = root;
  if (!root) return a;
  const auto current = settings(*root);
  if (!consent(current)) return a;
  const uint64_t g = current->diagnostics_generation;
  if (const auto raw = platform::effects().env("ZOZOVEZOR_OPERATION_GENERATION"); raw && is_valid_utf8(*raw)) {
    const auto parsed = parse_u64(*raw);
    if (!parsed || *parsed != g) return a;
  }
  a.active_ = true;
  a.generation_ = g;
  a.correlation_.attempt_id = random_attempt_id();
  return a;
}

void DiagnosticAttempt::failed(DiagnosticCode code) const {
  if (!active_ || !root_) return;
  enqueue(*root_, code, std::nullopt, {}, true, generation_, correlation_, std::nullopt);
}

DiagnosticAttempt DiagnosticAttempt::capture(const fs::path& directory) const {
  DiagnosticAttempt copy = *this;
  if (!active_) return copy;
  const fs::path file = directory / "recovery-scope.json";
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || st.st_size > 4096) return copy;
  auto text = read_file(file, 4096);
  if (!text) return copy;
  auto parsed = json::parse(*text);
  if (!parsed) return copy;
  auto safe_text = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* v = parsed->is_object() ? parsed->find(key) : nullptr;
    if (v == nullptr || v->as_string() == nullptr || !safe_request_id(*v->as_string())) return std::nullopt;
    return *v->as_string();
  };
  copy.correlation_.scope_id = safe_text("scope_id");
  copy.correlation_.previous_request_id = safe_text("previous_request_id");
  return copy;
}

CloudAttempt::CloudAttempt(DiagnosticCode c, std::string id)
    : attempt((state(StateChange::ProcessingStarted), DiagnosticAttempt::make())),
      request_id(std::move(id)),
      code(c) {}

CloudAttempt::CloudAttempt(CloudAttempt&& other) noexcept
    : attempt(std::move(other.attempt)),
      request_id(std::move(other.request_id)),
      pending(std::exchange(other.pending, false)),
      code(other.code) {}

CloudAttempt::~CloudAttempt() {
  if (!pending || !attempt.active() || !attempt.root_path()) return;
  enqueue(*attempt.root_path(), code, request_id, {}, true, attempt.generation(), attempt.correlation(),
          std::nullopt);
}

}  // namespace vd::diagnostics
