// Diagnostics consent: the generation moves with every change, the interface hears of it, and
// reports made under an earlier consent period are dropped.

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <thread>

#include "desktop/settings/settings_fixture.hpp"
#include "config/settings.hpp"
#include "common/file_lock.hpp"
#include "platform/effects/effects.hpp"
#include "support/fake_effects.hpp"

namespace {

namespace fs = std::filesystem;
using vd::settings_test::Desktop;

class Diagnostics : public Desktop {
 protected:
  std::uint64_t generation() {
    auto s = vd::config::Settings::read(profile() / "settings.json");
    EXPECT_TRUE(s.ok());
    return s.ok() ? s->diagnostics_generation : 0;
  }
  std::string queue() { return read(profile() / "diagnostics" / "queue.json"); }
  fs::path trace() const { return profile() / "performance" / "trace-abc123.performance.jsonl"; }
  static std::string frames(int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + R"({"function":"render","lineno":)" + std::to_string(i) + "}";
    return out + "]";
  }
};

TEST_F(Diagnostics, ConsentPeriodsAndReports) {
  managed();
  EXPECT_EQ(ok("diagnostic_settings"), "false");
  EXPECT_EQ(ok("diagnostic_consent"), "null");
  const std::uint64_t before = generation();

  EXPECT_EQ(ok("save_diagnostic_settings", R"({"enabled":true})"), "null");
  EXPECT_EQ(generation(), before + 1);
  const std::string now = std::to_string(before + 1);
  EXPECT_EQ(ok("diagnostic_consent"), now);
  EXPECT_EQ(ok("diagnostic_settings"), "true");
  ASSERT_EQ(events_->events.size(), 1u);
  EXPECT_EQ(events_->events[0], std::make_pair(std::string("diagnostics-consent-changed"), now));

  // Made under the period before: accepted and dropped.
  EXPECT_EQ(ok("report_diagnostic", R"({"code":"ui_exception","frames":[{"function":"stale","lineno":1}],"generation":)" +
                                        std::to_string(before) + "}"),
            "null");
  EXPECT_EQ(queue().find("stale"), std::string::npos);
  EXPECT_EQ(ok("report_diagnostic", R"({"code":"ui_rejection","frames":)" + frames(20) + R"(,"generation":)" + now + "}"),
            "null");
  EXPECT_NE(queue().find("render"), std::string::npos);

  // Turning it off withdraws what was queued and tells the interface null.
  EXPECT_EQ(ok("save_diagnostic_settings", R"({"enabled":false})"), "null");
  EXPECT_EQ(generation(), before + 2);
  EXPECT_EQ(ok("diagnostic_consent"), "null");
  EXPECT_EQ(queue().find("render"), std::string::npos);
  ASSERT_EQ(events_->events.size(), 2u);
  EXPECT_EQ(events_->events[1].second, "null");
}

TEST_F(Diagnostics, GenerationSaturatesInsteadOfStartingOver) {
  managed();
  auto s = vd::config::Settings::read(profile() / "settings.json");
  ASSERT_TRUE(s.ok());
  s->diagnostics_generation = std::numeric_limits<std::uint64_t>::max() - 1;
  ASSERT_TRUE(vd::config::profile::write_settings(profile(), *s).ok());
  for (const char* enabled : {"true", "false", "true"}) {
    ok("save_diagnostic_settings", std::string(R"({"enabled":)") + enabled + "}");
  }
  EXPECT_EQ(generation(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(ok("diagnostic_consent"), std::to_string(std::numeric_limits<std::uint64_t>::max()));
}

TEST_F(Diagnostics, RefusedEventsAndConnections) {
  managed();
  const struct {
    const char* code;
    int frames;
  } invalid[] = {{"runtime_exit", 0}, {"ui_exception", 21}};
  for (const auto& c : invalid) {
    EXPECT_EQ(failure("report_diagnostic", std::string(R"({"code":")") + c.code + R"(","frames":)" + frames(c.frames) +
                                               R"(,"generation":0})"),
              "Invalid diagnostic event")
        << c.code;
  }
  EXPECT_EQ(failure("report_diagnostic", R"({"code":"no_such_code","frames":[],"generation":0})"),
            "invalid args `code`: expected a diagnostic code");

  unmanaged();
  for (const char* name : {"diagnostic_settings", "diagnostic_consent"}) {
    EXPECT_EQ(failure(name), "Diagnostics require the managed profile") << name;
  }
  EXPECT_EQ(failure("save_diagnostic_settings", R"({"enabled":true})"), "Diagnostics require the managed profile");
  EXPECT_EQ(failure("report_diagnostic", R"({"code":"ui_exception","frames":[],"generation":0})"),
            "Diagnostics require the managed profile");
  // The event is judged before the connection.
  EXPECT_EQ(failure("report_diagnostic", R"({"code":"runtime_exit","frames":[],"generation":0})"), "Invalid diagnostic event");
  EXPECT_TRUE(events_->events.empty());
}

TEST_F(Diagnostics, BusySettingsChangeNothingAndSendNothing) {
  managed();
  const std::uint64_t before = generation();
  bool busy = false;
  auto held = vd::FileLock::try_lock_exclusive(profile() / "settings.lock", busy);
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(failure("save_diagnostic_settings", R"({"enabled":true})"),
            "Invalid desktop profile: another settings update is in progress");
  held->unlock();
  EXPECT_EQ(generation(), before);
  EXPECT_TRUE(events_->events.empty());
}

// What each save leaves behind: performance traces go only with a saved withdrawal; the queue
// goes before the settings are touched, and again after they were saved.
TEST_F(Diagnostics, EachSaveLeavesTracesAndQueueAsItsChoiceSays) {
  const struct {
    const char* name;
    bool enabled;
    bool settings_busy;
    bool traces_left;
  } cases[] = {
      {"enabling keeps the traces", true, false, true},
      {"withdrawing deletes every trace", false, false, false},
      {"a refused withdrawal deletes nothing", false, true, true},
      {"a refused enabling deletes nothing", true, true, true},
  };
  managed();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A trace as the recorder starts it: its identification line.
    write(trace(), R"({"fields":{},"format":"zozovezor-performance","kind":"metadata","offset_us":0,)"
                   R"("schema_version":1,"span_id":0})" "\n");
    write(profile() / "diagnostics" / "queue.json", R"({"events":[]})");
    const std::uint64_t before = generation();
    std::optional<vd::FileLock> settings_lock;
    if (c.settings_busy) {
      bool busy = false;
      auto held = vd::FileLock::try_lock_exclusive(profile() / "settings.lock", busy);
      ASSERT_TRUE(held.ok() && !busy);
      settings_lock = std::move(held).value();
    }
    const std::string args = std::string(R"({"enabled":)") + (c.enabled ? "true" : "false") + "}";
    {
      // Every write of settings.json is preceded by a stray queue file, as a writer that ignored
      // the collection lock would leave one.
      vd::test::FakeEffects stray;
      stray.before_replace = [root = profile()](const fs::path& path) {
        if (path.filename() != "settings.json") return;
        fs::create_directories(root / "diagnostics");
        std::ofstream(root / "diagnostics" / "queue.json") << "{}";
      };
      vd::platform::ScopedEffects scoped(stray);
      if (c.settings_busy) {
        EXPECT_EQ(failure("save_diagnostic_settings", args),
                  "Invalid desktop profile: another settings update is in progress");
      } else {
        EXPECT_EQ(ok("save_diagnostic_settings", args), "null");
      }
    }
    settings_lock.reset();
    EXPECT_EQ(generation(), before + (c.settings_busy ? 0 : 1));
    EXPECT_EQ(fs::exists(trace()), c.traces_left);
    EXPECT_FALSE(fs::exists(profile() / "diagnostics" / "queue.json"));
  }
}

// True once some process waits for the flock of `path` (a blocked entry of /proc/locks).
bool someone_waits_for(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  }
  return false;
}

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The collection lock held by an engine process is waited for, not reported busy; a send in
// flight under the old choice is waited for once the choice is saved.
TEST_F(Diagnostics, SaveWaitsForTheCollectionLockThenForADeliveryInFlight) {
  managed();
  const struct {
    const char* lock;
    bool saved_while_waiting;
  } cases[] = {{"diagnostics.lock", false}, {"diagnostics-delivery.lock", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lock);
    const std::uint64_t before = generation();
    bool busy = false;
    auto held = vd::FileLock::try_lock_exclusive(profile() / c.lock, busy);
    ASSERT_TRUE(held.ok() && !busy);
    auto saving = std::async(std::launch::async, [&] { return call("save_diagnostic_settings", R"({"enabled":true})"); });
    ASSERT_TRUE(eventually([&] { return someone_waits_for(profile() / c.lock); }));
    EXPECT_EQ(generation(), before + (c.saved_while_waiting ? 1 : 0));
    held->unlock();
    auto done = saving.get();
    ASSERT_TRUE(done.ok()) << done.error().display();
    EXPECT_EQ(generation(), before + 1);
  }
}

}  // namespace
