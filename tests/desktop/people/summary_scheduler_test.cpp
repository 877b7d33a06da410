// The person-summary scheduler against a stub engine whose tick hangs until killed: a tick
// starts only when all five conditions hold, never twice at once, and the exit kills it.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <thread>

#include "adapters/speaker_summary/store.hpp"
#include "backend/setup/terms_gate.hpp"
#include "config/config.hpp"
#include "config/profile.hpp"
#include "desktop/stub_commands.hpp"
#include "backend/speakers/summary_scheduler.hpp"

namespace {

namespace fs = std::filesystem;
using namespace desktop::backend;
using desktop::speakers::SummaryScheduler;

// The tick writes its process id and waits; every other command answers nothing.
constexpr const char* kSummaryEngine = R"SH(case "$*" in
  *"speaker summary tick"*) echo $$ > "$D/tick.pid.tmp"; mv "$D/tick.pid.tmp" "$D/tick.pid"; exec sleep 600 ;;
esac
)SH";

class SummaryPasses : public desktop::test::StubCommands {
 protected:
  SummaryPasses() : StubCommands(kSummaryEngine) {
    fs::create_directories(profile());
    EXPECT_TRUE(vd::config::profile::initialize(profile()).ok());
    Connection c = connection(true);
    c.config_path = (profile() / "settings.json").string();
    ctx_.set_connection(c);
    set_terms_check([this](const Context&) -> Result<void> {
      if (!terms_accepted) return vd::fail(Error::invalid("terms_acceptance_required"));
      return {};
    });
    switch_summaries(true);
  }
  ~SummaryPasses() override {
    set_terms_check(nullptr);
    desktop::speakers::stop(scheduler_);
  }

  fs::path profile() const { return dir_.path() / "profile"; }
  void switch_summaries(bool on) {
    auto config = vd::config::Config::from_path(profile() / "settings.json",
                                                platform_environment(ctx_.environment()));
    ASSERT_TRUE(config.ok());
    ASSERT_TRUE(vd::adapters::speaker_summary::configure({config->storage_root, config->audio_storage_root}, on).ok());
  }
  bool ticked() const { return fs::exists(engine_dir() / "args") && file("args").find("tick") != std::string::npos; }
  // The tick's process id, once it has started.
  pid_t tick_pid() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(engine_dir() / "tick.pid")) return static_cast<pid_t>(std::stol(file("tick.pid")));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  bool terms_accepted = true;
  SummaryScheduler scheduler_;
};

TEST_F(SummaryPasses, NoTickUnlessEveryConditionHolds) {
  struct Case {
    const char* unmet;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"terms not accepted", [this] { terms_accepted = false; }},
      {"no connection", [this] { ctx_.set_connection(std::nullopt); }},
      {"unreadable configuration",
       [this] {
         Connection c = *ctx_.connection();
         c.config_path = (dir_.path() / "missing" / "settings.json").string();
         ctx_.set_connection(c);
       }},
      {"summaries off", [this] { switch_summaries(false); }},
      {"processing not ready", [this] { access_->state = "login_required"; }},
  };
  const auto connected = *ctx_.connection();
  for (const Case& c : cases) {
    c.make();
    EXPECT_FALSE(desktop::speakers::summary_pass(ctx_, scheduler_)) << c.unmet;
    EXPECT_FALSE(ticked()) << c.unmet;
    terms_accepted = true;
    ctx_.set_connection(connected);
    switch_summaries(true);
    access_->state = "ready";
  }
}

TEST_F(SummaryPasses, ExitKillsTheRunningTickAndRefusesLaterOnes) {
  bool ran = false;
  std::thread pass([&] { ran = desktop::speakers::summary_pass(ctx_, scheduler_); });
  const pid_t tick = tick_pid();
  ASSERT_GT(tick, 0);
  // While it runs, no second tick starts.
  auto second = desktop::speakers::run_summary_tick(ctx_, *ctx_.connection(), scheduler_);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().display(), "Summary scheduler stopped or busy");

  desktop::speakers::stop(scheduler_);
  pass.join();  // the pass sees the emptied slot and returns
  EXPECT_TRUE(ran);
  EXPECT_EQ(::kill(tick, 0), -1);
  EXPECT_EQ(errno, ESRCH);

  auto later = desktop::speakers::run_summary_tick(ctx_, *ctx_.connection(), scheduler_);
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().display(), "Summary scheduler stopped or busy");
}

TEST_F(SummaryPasses, AFinishedTickFreesTheSlot) {
  // The tick ends by itself this time; its failure status does not matter.
  std::thread pass([&] { desktop::speakers::summary_pass(ctx_, scheduler_); });
  const pid_t tick = tick_pid();
  ASSERT_GT(tick, 0);
  ::kill(tick, SIGTERM);
  pass.join();
  std::lock_guard lock(scheduler_.lock);
  EXPECT_FALSE(scheduler_.child.has_value());
  EXPECT_FALSE(scheduler_.stopped);
}

}  // namespace
