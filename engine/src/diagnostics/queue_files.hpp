#pragma once
// The two documents in which the opt-in diagnostics keep their state, in the `diagnostics`
// folder of the profile root: `queue.json` (events waiting for delivery, receipts, daily
// counters and recently queued codes) and `accepted.json` (the times at which events were
// queued). Reads are size-limited; writes replace a document whole through a temporary file.
// None of these operations takes a lock: callers hold the profile's diagnostics lock.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "diagnostics/diagnostic_event.hpp"

namespace vd::diagnostics {

inline constexpr uint64_t kQueueFileLimit = 2'000'000;
inline constexpr uint64_t kAcceptanceFileLimit = 4096;

// A failed read or write of a diagnostics document.
struct QueueFileError {
  enum class Kind : uint8_t {
    Io,             // the operating system refused; `code` is the errno value
    InvalidData,    // oversized, or not a valid document
    UnexpectedEof,  // the document stops early
  };
  Kind kind = Kind::Io;
  int code = 0;
  std::string message{};

  bool operator==(const QueueFileError&) const = default;
};

// The queue document.
struct Queue {
  std::deque<Event> events;
  std::deque<Receipt> receipts;
  std::vector<Counter> counters;
  // A code and the Unix milliseconds at which an event of that code was queued.
  std::vector<std::pair<DiagnosticCode, uint64_t>> recent;
  // Acceptance times carried by an older queue file; read, never written.
  std::vector<uint64_t> accepted;

  bool operator==(const Queue&) const = default;
};

// The acceptance document: Unix milliseconds, one per queued event, in queueing order.
struct Acceptance {
  std::vector<uint64_t> accepted;

  bool operator==(const Acceptance&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<Queue>);
const json::RecordDesc& json_describe(json::Tag<Acceptance>);

// `<root>/diagnostics`, `<root>/diagnostics/queue.json`, `<root>/diagnostics/accepted.json`.
std::filesystem::path diagnostics_dir(const std::filesystem::path& root);
std::filesystem::path queue_path(const std::filesystem::path& root);
std::filesystem::path acceptance_path(const std::filesystem::path& root);

// The queue of `queue.json`; an empty queue when the file does not exist.
Result<Queue, QueueFileError> load_checked(const std::filesystem::path& root);

// Like load_checked, but any failure yields an empty queue.
Queue load(const std::filesystem::path& root);

// Replaces `queue.json` with the compact form of `queue` (without the `accepted` key).
Result<void, QueueFileError> save(const std::filesystem::path& root, const Queue& queue);

// Replaces `accepted.json` with the given times.
Result<void, QueueFileError> save_document(const std::filesystem::path& root,
                                           const std::vector<uint64_t>& accepted);

// The times of `accepted.json`, or a copy of `fallback` when the file does not exist.
Result<std::vector<uint64_t>, QueueFileError> acceptance(const std::filesystem::path& root,
                                                         const std::vector<uint64_t>& fallback);

}  // namespace vd::diagnostics
