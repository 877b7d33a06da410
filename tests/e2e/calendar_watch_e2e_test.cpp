// `calendar-watch` as the desktop starts it: the engine keeps the calendar files current from
// a loopback fake of Google, one watcher per directory, and ends when the connection is removed.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "common/files.hpp"
#include "common/json.hpp"
#include "engine_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_server.hpp"
#include "support/keyring_session.hpp"

namespace vd::e2e {
namespace {

constexpr const char* kCredentials =
    R"({"client": {"client_id": "cid", "client_secret": "secret"}, "refresh_token": "rt"})";

class CalendarWatchE2e : public Engine {
 protected:
  // One engine process on its own thread, so the test can watch it while it runs.
  class Watcher : public BackgroundRun {
   public:
    Watcher(CalendarWatchE2e& test, const std::string& service)
        : BackgroundRun([&test, service] {
            return test.run({"calendar-watch", "--directory", test.directory().string(), "--service", service},
                            test.env(), std::chrono::seconds(120));
          }) {}
  };


  void SetUp() override {
    keyring_ = test::KeyringSession::start();
    ASSERT_NE(keyring_, nullptr);
    google_.route("POST", "/token", [](const test::ReceivedRequest&, httplib::Response& res) {
      test::reply_json(res, 200, R"({"access_token": "tok"})");
    });
    google_.route("GET", "/calendar/v3/users/me/calendarList", [](const test::ReceivedRequest&, httplib::Response& res) {
      test::reply_json(res, 200, R"({"items": [{"id": "me@example.com", "summary": "Me", "primary": true}]})");
    });
  }

  std::vector<std::string> env() const {
    return {"DBUS_SESSION_BUS_ADDRESS=" + keyring_->bus_address(),
            "VIDUZA_DAZO_GOOGLE_OAUTH_BASE_URL=" + google_.base_url(),
            "VIDUZA_DAZO_GOOGLE_CALENDAR_BASE_URL=" + google_.base_url()};
  }
  std::filesystem::path directory() const { return home() / "calendar"; }

  std::optional<json::Value> file(const std::string& name) const {
    auto text = read_file(directory() / name);
    if (!text.ok()) return std::nullopt;
    auto value = json::parse(*text);
    if (!value.ok()) return std::nullopt;
    return *value;
  }

  std::unique_ptr<test::KeyringSession> keyring_;
  test::FakeServer google_;
};

TEST_F(CalendarWatchE2e, KeepsTheFilesCurrentAndEndsWhenTheConnectionIsRemoved) {
  ASSERT_TRUE(keyring_->store("svc-a", "calendar-v1", kCredentials));
  Watcher first(*this, "svc-a");
  // The first cycle saves the state after its pass: connected, with the cache written.
  ASSERT_TRUE(test::eventually([&] {
    auto schedules = file("schedules.json");
    return schedules && schedules->find("connected") && *schedules->find("connected") == json::Value(true);
  }));
  EXPECT_TRUE(file("google-calendar-cache.json").has_value());
  EXPECT_EQ(google_.request_count(), 2u);  // one token request, one calendar-list page

  // A second watcher of the same service finds the first and ends quietly.
  const auto second = run({"calendar-watch", "--directory", directory().string(), "--service", "svc-a"}, env());
  EXPECT_TRUE(second.succeeded()) << second.stderr_data;
  EXPECT_EQ(second.stderr_data, "");
  EXPECT_FALSE(first.done());

  // Removing the stored connection ends the watcher at its next cycle.
  ASSERT_TRUE(keyring_->remove("svc-a", "calendar-v1"));
  ASSERT_TRUE(test::eventually([&] { return first.done(); }, std::chrono::seconds(20)));
  EXPECT_TRUE(first.result().succeeded()) << first.result().stderr_data;
  EXPECT_EQ(*file("schedules.json")->find("connected"), json::Value(false));
}

// An interrupt ends the watcher by the signal itself, as it ends every command but the recorder.
TEST_F(CalendarWatchE2e, AnInterruptEndsTheWatcherByTheSignal) {
  ASSERT_TRUE(keyring_->store("svc-a", "calendar-v1", kCredentials));
  Watcher watcher(*this, "svc-a");
  int pid = 0;
  ASSERT_TRUE(test::eventually([&] {
    auto owner = file("watch-owner.json");
    const json::Value* found = owner ? owner->find("pid") : nullptr;
    if (found == nullptr || !found->as_u64()) return false;
    pid = static_cast<int>(*found->as_u64());
    return pid > 0;
  }));
  ::kill(pid, SIGINT);
  ASSERT_TRUE(test::eventually([&] { return watcher.done(); }, std::chrono::seconds(20)));
  EXPECT_FALSE(watcher.result().exited);
  EXPECT_EQ(watcher.result().signal, SIGINT);
}

TEST_F(CalendarWatchE2e, AWatcherForAnotherServiceTakesOver) {
  ASSERT_TRUE(keyring_->store("svc-a", "calendar-v1", kCredentials));
  ASSERT_TRUE(keyring_->store("svc-b", "calendar-v1", kCredentials));
  Watcher first(*this, "svc-a");
  ASSERT_TRUE(test::eventually([&] {
    auto owner = file("watch-owner.json");
    return owner && owner->find("service") && *owner->find("service") == json::Value("svc-a");
  }));
  Watcher second(*this, "svc-b");
  ASSERT_TRUE(test::eventually([&] { return first.done(); }));
  EXPECT_EQ(first.result().signal, SIGTERM);
  ASSERT_TRUE(test::eventually([&] {
    auto owner = file("watch-owner.json");
    return owner && owner->find("service") && *owner->find("service") == json::Value("svc-b");
  }));
  EXPECT_FALSE(second.done());
  ASSERT_TRUE(keyring_->remove("svc-b", "calendar-v1"));
  ASSERT_TRUE(test::eventually([&] { return second.done(); }, std::chrono::seconds(20)));
  EXPECT_TRUE(second.result().succeeded()) << second.result().stderr_data;
}

TEST_F(CalendarWatchE2e, StoreErrorsEndTheWatcherWithTheirText) {
  ASSERT_TRUE(keyring_->store("svc-a", "calendar-v1", kCredentials));
  std::filesystem::create_directories(directory());
  std::ofstream(directory() / "schedules.json") << "{broken";
  const auto r = run({"calendar-watch", "--directory", directory().string(), "--service", "svc-a"}, env());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stderr_data, "Invalid calendar data\n");
}

}  // namespace
}  // namespace vd::e2e
