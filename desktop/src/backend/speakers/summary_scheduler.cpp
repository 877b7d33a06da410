#include "backend/speakers/summary_scheduler.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "desktop_api/desktop_api.hpp"
#include "backend/core/context.hpp"
#include "backend/core/detached.hpp"
#include "backend/core/runner.hpp"
#include "backend/setup/terms_gate.hpp"
#include "common/files.hpp"
#include "platform/effects/effects.hpp"

namespace desktop::speakers {

using desktop::backend::Connection;
using desktop::backend::Context;
using desktop::backend::Error;

namespace {

constexpr const char* kBusy = "Summary scheduler stopped or busy";

struct Application {
  std::mutex lock;
  std::shared_ptr<SummaryScheduler> scheduler;  // none until started
};

Application& application() {
  static Application a;
  return a;
}

}  // namespace

Result<void> run_summary_tick(const Context& ctx, const Connection& connection, SummaryScheduler& scheduler) {
  VD_TRY_ASSIGN(process, desktop::backend::command(ctx, connection, {"speaker", "summary", "tick"}));
  {
    std::unique_lock lock(scheduler.lock);
    if (scheduler.stopped || scheduler.child) return vd::fail(Error::io(kBusy));
    auto pid = desktop::backend::spawn_detached(process);
    if (!pid) return vd::fail(Error::io(std::move(pid).error()));
    scheduler.child = *pid;
  }
  for (;;) {
    {
      std::unique_lock lock(scheduler.lock);
      if (!scheduler.child) return {};  // a stop took it
      auto ended = desktop::backend::poll_exit(*scheduler.child);
      if (!ended) {
        scheduler.child.reset();
        return vd::fail(Error::io(vd::errno_text(ended.error())));
      }
      if (*ended) {
        scheduler.child.reset();
        return {};
      }
    }
    vd::platform::effects().sleep(kSummaryPoll);
  }
}

bool summary_pass(const Context& ctx, SummaryScheduler& scheduler) {
  if (!desktop::backend::service_terms_current(ctx)) return false;
  auto connection = ctx.configured();
  if (!connection) return false;
  const auto env = desktop::backend::platform_environment(ctx.environment());
  auto config = vd::config::Config::from_path(connection->config_path, env);
  if (!config) return false;
  const vd::adapters::speaker_summary::Roots roots{config->storage_root, config->audio_storage_root};
  auto enabled = vd::adapters::speaker_summary::enabled(roots);
  if (!enabled || !*enabled) return false;
  auto access = desktop::backend::processing_access(ctx);
  if (!access || *access != "ready") return false;
  (void)run_summary_tick(ctx, *connection, scheduler);  // the engine records its own outcome
  return true;
}

void stop(SummaryScheduler& scheduler) {
  std::unique_lock lock(scheduler.lock);
  scheduler.stopped = true;
  if (auto child = scheduler.child) {
    scheduler.child.reset();
    desktop::backend::kill_and_reap(*child);  // errors are of no use here
  }
}

void start_summary_scheduler(const Context& ctx) {
  Application& app = application();
  std::shared_ptr<SummaryScheduler> scheduler;
  {
    std::lock_guard lock(app.lock);
    if (app.scheduler) return;
    app.scheduler = std::make_shared<SummaryScheduler>();
    scheduler = app.scheduler;
  }
  try {
    std::thread([&ctx, scheduler] {
      for (;;) {
        summary_pass(ctx, *scheduler);
        vd::platform::effects().sleep(kSummaryInterval);
      }
    }).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

void stop_summary_scheduler() {
  std::shared_ptr<SummaryScheduler> scheduler;
  {
    std::lock_guard lock(application().lock);
    scheduler = application().scheduler;
  }
  if (scheduler) stop(*scheduler);
}

}  // namespace desktop::speakers
