#pragma once
// Background upkeep beside the recorder's workers: the silence maintenance thread, which
// proves newly finalized chunks silent, compacts the middles of long silent runs and deletes
// their files, and the per-chunk activity cache threads. Both only log their failures.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "adapters/continuous_recorder/recorder_shared.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "diagnostics/line_logger.hpp"

namespace vd::adapters {

inline constexpr auto kSilenceFirstPass = std::chrono::seconds(60);
inline constexpr auto kSilencePassInterval = std::chrono::seconds(60);
inline constexpr auto kSilencePassBudget = std::chrono::seconds(2);
inline constexpr std::int64_t kSilenceChecksPerPass = 32;
inline constexpr std::size_t kSilenceCompactionsPerPass = 32;
inline constexpr std::uint64_t kSilenceKeptMs = 60'000;

// The clocks one pass reads; tests replace them.
struct SilenceClock {
  std::function<Result<std::uint64_t, ContinuousRecorderError>()> wall_ms = [] { return unix_time_ms(); };
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
};

// The state of the maintenance thread between passes: its own store connection, opened at
// the first pass and kept.
class SilenceMaintenance {
 public:
  SilenceMaintenance(std::filesystem::path root, std::shared_ptr<std::atomic<bool>> stop,
                     diagnostics::LineLogger logger, SilenceClock clock = {})
      : root_(std::move(root)), stop_(std::move(stop)), logger_(std::move(logger)), clock_(std::move(clock)) {}

  // One bounded pass; a failure ends it early and is logged as deferred.
  void pass();
  // Passes once a minute, the first a minute after the call, until `stop` is set.
  void run();
  // Between passes, sleeps on `wakeup` (notified when `stop` is set) instead of looking at
  // `stop` in short steps.
  void wake_with(std::shared_ptr<RecorderWakeup> wakeup) { wakeup_ = std::move(wakeup); }

 private:
  Result<void, RecordingStoreError> run_pass();
  bool out_of_budget(std::chrono::steady_clock::time_point started) const;

  std::filesystem::path root_;
  std::shared_ptr<std::atomic<bool>> stop_;
  diagnostics::LineLogger logger_;
  SilenceClock clock_;
  std::optional<SqliteRecordingStore> store_{};
  std::shared_ptr<RecorderWakeup> wakeup_{};
};

// Starts the maintenance thread on the service's shared state; none (after logging) when the
// thread cannot be started. The thread ends once the shared `stop` is set.
std::optional<std::thread> spawn_silence_maintenance(const std::filesystem::path& root,
                                                     const RecorderSharedState& shared,
                                                     const diagnostics::LineLogger& logger);

}  // namespace vd::adapters
