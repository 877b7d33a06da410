// Diagnostics consent: the generation moves with every change, the interface hears of it, and
// reports made under an earlier consent period are dropped.

#include <limits>

#include "desktop/settings/settings_fixture.hpp"
#include "config/settings.hpp"
#include "common/file_lock.hpp"

namespace {

using vd::settings_test::Desktop;

class Diagnostics : public Desktop {
 protected:
  std::uint64_t generation() {
    auto s = vd::config::Settings::read(profile() / "settings.json");
    EXPECT_TRUE(s.ok());
    return s.ok() ? s->diagnostics_generation : 0;
  }
  std::string queue() { return read(profile() / "diagnostics" / "queue.json"); }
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

}  // namespace
