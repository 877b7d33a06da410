#pragma once
// The engine's side of the on-device models helper `viduza-dazo-apple-models`: finding the
// program, the process-wide slot that lets one helper run at a time, the cancel flag of the
// local-draft worker, and one helper run per request through request.json and response.json
// in a working directory.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "application/ports/performance.hpp"
#include "application/ports/transcriber.hpp"
#include "common/json.hpp"
#include "common/error.hpp"
#include "common/result.hpp"

namespace vd::adapters::apple_models {

inline constexpr const char* kHelperName = "viduza-dazo-apple-models";
inline constexpr std::chrono::seconds kExecutionLimit{300};

// The error of every bridge operation; `text()` is its display text.
struct ModelError {
  enum class Kind { Failed, Timeout, Busy, SlotTimeout, Cancelled, NotReady, Unavailable };
  Kind kind = Kind::Failed;
  std::string message{};  // Failed, NotReady, Unavailable
  uint64_t seconds = 0;   // Timeout

  static ModelError failed(std::string m) { return {Kind::Failed, std::move(m), 0}; }
  static ModelError timeout(uint64_t s) { return {Kind::Timeout, {}, s}; }
  static ModelError of(Kind k) { return {k, {}, 0}; }

  std::string text() const;
  // The trace reason of a span that ends with this error.
  performance::Reason reason() const;

  bool operator==(const ModelError&) const = default;
};

// How long a request may wait for the slot: without limit, not at all, or up to a duration.
struct WaitLimit {
  enum class Kind { None, Immediate, Duration };
  Kind kind = Kind::None;
  std::chrono::milliseconds duration{0};

  static WaitLimit none() { return {}; }
  static WaitLimit immediate() { return {Kind::Immediate, {}}; }
  static WaitLimit up_to(std::chrono::milliseconds d) { return {Kind::Duration, d}; }
};

class Slot;

// Holding a lease is holding the slot; ending it frees the slot and wakes every waiter.
class Lease {
 public:
  Lease(Lease&& other) noexcept : slot_(other.slot_) { other.slot_ = nullptr; }
  Lease& operator=(Lease&&) = delete;
  Lease(const Lease&) = delete;
  ~Lease();

 private:
  friend class Slot;
  explicit Lease(Slot* slot) : slot_(slot) {}
  Slot* slot_;
};

// At most one holder at a time; waiters are served in the order in which they arrived. The
// cancel flag is checked at least every 50 ms while a request waits.
class Slot {
 public:
  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // Fails with Cancelled, Busy (immediate limit), SlotTimeout (duration passed), or
  // "On-device model queue exhausted" once 2^64 - 1 tickets were drawn.
  Result<Lease, ModelError> acquire(const std::atomic<bool>& cancel, WaitLimit limit = WaitLimit::none());
  // The number of requests waiting now.
  size_t waiting();

 private:
  friend class Lease;
  void release();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<uint64_t> queue_;
  uint64_t next_ticket_ = 0;
  bool busy_ = false;
};

// The process-wide slot and cancel flag. Only the local-draft worker sets or clears the flag.
Slot& model_slot();
extern std::atomic<bool> cancel_local_draft;

// The helper beside the running engine, else (outside an application bundle) the one the
// engine's own build produced. The error is a display text.
Result<std::filesystem::path, Error> helper_path();

// What one helper run needs besides its request: the program, the cancel flag to watch.
struct RunContext {
  const std::atomic<bool>* cancel = &cancel_local_draft;
  std::filesystem::path helper{};
};

// One helper run in `directory` (owned by the caller): writes request.json, starts the
// helper with the request and response paths (no standard streams, no API keys), polls it
// every 50 ms until it exits, `time_limit` passes or the cancel flag is set (then kills it),
// and reads response.json. The files stay in the directory.
Result<json::Value, ModelError> run_model(const json::Value& request, const std::filesystem::path& directory,
                                          std::chrono::milliseconds time_limit, const RunContext& context);

// Where a bridge sends its requests: the helper found by `helper_path` unless a program is
// named, the process-wide slot and cancel flag, and the execution limit of every request.
struct Bridge {
  std::optional<std::filesystem::path> helper{};
  std::chrono::milliseconds time_limit = kExecutionLimit;
  Slot* slot = &model_slot();
  const std::atomic<bool>* cancel = &cancel_local_draft;

  // Resolve the helper, wait for the slot (span "local_model_wait"), run the helper under the
  // lease (span "local_model_run"), release the slot.
  Result<json::Value, ModelError> invoke(const json::Value& request, const std::filesystem::path& directory,
                                         WaitLimit wait = WaitLimit::none()) const;
};

// The bridge every engine caller uses: the found helper, the process-wide slot.
Result<json::Value, ModelError> invoke_with_policy(const json::Value& request, const std::filesystem::path& directory,
                                                   std::chrono::milliseconds time_limit, WaitLimit wait);

// Makes sure the speech assets of `language` ("ja", "en") are installed before local drafts.
Result<void, ports::TranscriberError> prepare_local_drafts(const std::string& language, const Bridge& bridge = {});

// The display text of a JSON reading error.
std::string json_error_text(const json::Error& error);

}  // namespace vd::adapters::apple_models
