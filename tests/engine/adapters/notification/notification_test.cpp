// The completion notification against stand-in programs and the real notify-send without a
// notification service; and no attempt at all outside a graphical session.

#include "adapters/notification/notification.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;

class Notification : public ::testing::Test {
 protected:
  // A session bus is named: the posting tests run as inside a desktop session.
  void SetUp() override {
    clear_session();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_.path() / "no-bus").string()).c_str(), 1);
  }
  void TearDown() override { clear_session(); }
  static void clear_session() {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
      ::unsetenv(name);
  }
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
  auto r = notify_transcription_completed(true);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().text().starts_with("desktop notification was not shown: notify-send exited with status ")) << r.error().text();
}

// A terminal without a desktop session (no bus, no display) runs nothing and reports nothing;
// any one of them, or the session bus at its place in the runtime folder, is a session.
TEST_F(Notification, OnlyAGraphicalSessionRunsTheClient) {
  const fs::path ran = dir_.path() / "ran";
  const fs::path p = program("touch '" + ran.string() + "'; exit 1");
  const fs::path runtime = dir_.path() / "runtime";
  fs::create_directories(runtime);
  const int bus = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(bus, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string bus_path = (runtime / "bus").string();
  ASSERT_LT(bus_path.size(), sizeof address.sun_path);
  std::copy(bus_path.begin(), bus_path.end(), address.sun_path);
  ASSERT_EQ(::bind(bus, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  clear_session();
  ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);  // a runtime folder without a bus
  EXPECT_TRUE(notify_transcription_completed(true, p).ok());
  EXPECT_FALSE(fs::exists(ran));

  const std::pair<const char*, std::string> sessions[] = {
      {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nowhere"},
      {"XDG_RUNTIME_DIR", runtime.string()}};
  for (const auto& [name, value] : sessions) {
    clear_session();
    ::setenv(name, value.c_str(), 1);
    EXPECT_FALSE(notify_transcription_completed(true, p).ok()) << name;
    EXPECT_TRUE(fs::exists(ran)) << name;
    fs::remove(ran);
  }
  ::close(bus);
}

}  // namespace
}  // namespace vd::adapters
