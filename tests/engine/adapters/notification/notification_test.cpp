// The completion notification against stand-in programs and the real notify-send without a
// notification service.

#include "adapters/notification/notification.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;

class Notification : public ::testing::Test {
 protected:
  fs::path program(const std::string& body) {
    const fs::path p = dir_.path() / "notify";
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0700);
    return p;
  }
  std::string recorded() {
    std::ifstream in(dir_.path() / "args");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  vd::test::TempDir dir_;
};

TEST_F(Notification, PostsTitleAndTextOfTheDisplayLanguage) {
  const fs::path p = program("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (dir_.path() / "args").string() + "'");
  ASSERT_TRUE(notify_transcription_completed(false, p).ok());
  EXPECT_EQ(recorded(), "--app-name=viduza-dazo\nviduza-dazo\n文字起こしが完了しました\n");
  ASSERT_TRUE(notify_transcription_completed(true, p).ok());
  EXPECT_EQ(recorded(), "--app-name=viduza-dazo\nviduza-dazo\nTranscription completed\n");
}

TEST_F(Notification, FailuresReadAsTheWarningTexts) {
  struct Case {
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"echo 'execution error' >&2; exit 1",
       "desktop notification was not shown: notify-send exited with status 1: execution error"},
      {"exit 3", "desktop notification was not shown: notify-send exited with status 3"},
      {"kill -9 $$", "desktop notification was not shown: notify-send was ended by a signal"},
  };
  for (const Case& c : cases) {
    auto r = notify_transcription_completed(false, program(c.body));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.text);
  }
  auto missing = notify_transcription_completed(false, dir_.path() / "absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "desktop notification was not shown: could not run notify-send: No such file or directory");
}

TEST_F(Notification, WithoutANotificationServiceTheRealClientFails) {
  if (!fs::exists(kNotifySend)) GTEST_SKIP() << "notify-send is not installed";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_.path() / "no-bus").string()).c_str(), 1);
  ::unsetenv("DISPLAY");
  auto r = notify_transcription_completed(true);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().text().starts_with("desktop notification was not shown: notify-send exited with status ")) << r.error().text();
}

}  // namespace
}  // namespace vd::adapters
