#pragma once
// The person-summary scheduler: while the application runs, one background thread asks the
// engine every five minutes for one bounded pass of person-summary refresh
// (`speaker summary tick`), when the setup is done, an engine connection is set, summaries are
// switched on in the engine's storage and the account's cloud processing is ready. At exit the
// running pass is killed and no later one starts.

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>

#include "backend/core/context.hpp"

namespace desktop::speakers {

template <class T>
using Result = desktop::backend::Result<T>;

struct SummaryScheduler {
  std::mutex lock;
  std::optional<pid_t> child;  // the running tick, or none
  bool stopped = false;        // set once, at exit
};

inline constexpr std::chrono::seconds kSummaryInterval{300};
inline constexpr std::chrono::milliseconds kSummaryPoll{100};

// Runs one tick of `connection`'s engine and waits until it exits or a stop takes it.
// Refused with "Summary scheduler stopped or busy" after a stop or while a tick runs.
Result<void> run_summary_tick(const desktop::backend::Context& ctx, const desktop::backend::Connection& connection,
                              SummaryScheduler& scheduler);

// One pass: the five checks in order, then the tick. True when a tick was run.
bool summary_pass(const desktop::backend::Context& ctx, SummaryScheduler& scheduler);

// Kills a running tick and refuses every later one.
void stop(SummaryScheduler& scheduler);

// The application's scheduler: started once at set-up (a second call does nothing), stopped at
// exit. `ctx` outlives the process's run.
void start_summary_scheduler(const desktop::backend::Context& ctx);
void stop_summary_scheduler();

}  // namespace desktop::speakers
