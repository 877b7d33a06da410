#pragma once
// Opt-in diagnostics, local side: whether consent holds each time something is recorded,
// queueing or counting one event, keeping the queue within its bounds, withdrawing
// everything when consent is gone, and the status report of the `diagnostics` command.
// Every operation takes the profile root (the folder holding settings.json). Recording a
// diagnostic never reports a failure to the code that asked for it.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "diagnostics/diagnostic_event.hpp"
#include "diagnostics/execution.hpp"
#include "diagnostics/queue_files.hpp"

namespace vd::diagnostics {

inline constexpr uint64_t kDayMs = 86'400'000;
inline constexpr uint64_t kEventMaxAgeMs = 604'799'999;  // kept while at most this old
inline constexpr std::size_t kMaxEvents = 140;
inline constexpr std::size_t kMaxQueueBytes = 1'800'000;
inline constexpr std::size_t kMaxReceipts = 600;
inline constexpr uint64_t kReceiptMaxAgeMs = 2'592'000'000;
inline constexpr std::size_t kMaxCounters = 3000;
inline constexpr uint64_t kCounterDays = 29;
inline constexpr std::size_t kDailyEventLimit = 20;
inline constexpr std::size_t kMaxFrames = 20;
inline constexpr std::size_t kMaxBreadcrumbs = 20;
inline constexpr uint64_t kBreadcrumbMaxAgeMs = 299'999;
inline constexpr std::string_view kEnvironment = "prd";

// The process's recent state changes, recorded under one consent generation.
struct History {
  std::deque<Breadcrumb> entries;
  uint64_t generation = 0;

  void empty() {
    entries.clear();
    generation = 0;
  }
};

// The process-wide breadcrumb history and its mutex.
std::mutex& history_mutex();
History& history();

// "zozovezor@<version>+<revision>" of this build.
std::string release();

// Ages out accepted.json (`legacy`: the queue's own acceptance list, used while the file is missing).
Result<void, QueueFileError> prune_acceptance(const std::filesystem::path& root, const std::vector<uint64_t>& legacy);

void count(Queue& queue, DiagnosticCode code, Outcome outcome, uint64_t at);
void receipt(Queue& queue, const Event& event, Outcome outcome, uint64_t at);
void prune(Queue& queue, uint64_t generation, uint64_t now);

// Queues or counts one event; silently does nothing when the lock is busy, consent is off
// (then everything is cleared), the generation does not match, or a file cannot be used.
void enqueue(const std::filesystem::path& root, DiagnosticCode code, std::optional<std::string> request_id,
             std::vector<Frame> frames, bool check_generation, uint64_t generation, const Correlation& correlation,
             std::optional<Execution> execution);

void record_in_generation(const std::filesystem::path& root, DiagnosticCode code, std::optional<std::string> request_id,
                          std::vector<Frame> frames, bool check_generation, uint64_t generation);

// The operating-system version text, computed once per process.
std::string os_version();
// The version rule applied to a tool's output: digits and dots (at most 29 bytes), else "macos".
std::string os_version_from(const std::optional<std::string>& output);

// Withdraws the local diagnostics (the caller holds diagnostics.lock): every performance trace,
// the queue file and the breadcrumb history go; accepted.json only ages.
void clear(const std::filesystem::path& root);

struct StatusError {
  std::string message;
};

// The delivery state as a JSON object; "Diagnostics are busy" while another holds the lock.
Result<json::Value, StatusError> status(const std::filesystem::path& root);

// The "operation_hash" or "run_hash" text of the first span of an event's execution summary.
std::optional<std::string> first_span_text(const Event& event, std::string_view key);

}  // namespace vd::diagnostics
