// Ownership of a calendar directory: taking it, leaving a current owner alone, stopping older
// watchers (SIGTERM, then SIGKILL) and never signalling a process that is not a watcher.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

#include "adapters/calendar/watch.hpp"
#include "common/files.hpp"
#include "common/subprocess.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace vd::adapters::calendar {
namespace {

// Holds the lock of the file in argv[2]; with "ignore" in argv[1] it ignores SIGTERM.
constexpr const char* kHolder = R"(
import fcntl, signal, sys, time
f = open(sys.argv[2], "a+")
fcntl.flock(f, fcntl.LOCK_EX)
if sys.argv[1] == "ignore":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
time.sleep(60)
)";

// A process holding watch.lock, run on its own thread until it ends.
class Holder {
 public:
  Holder(const std::filesystem::path& dir, bool ignore_term, bool looks_like_watcher) {
    std::vector<std::string> argv{"/usr/bin/python3", "-c", kHolder, ignore_term ? "ignore" : "exit",
                                  (dir / kWatchLockFile).string()};
    if (looks_like_watcher) argv.insert(argv.end(), {"calendar-watch", "--directory", dir.string()});
    thread_ = std::thread([this, argv] {
      Subprocess p{.argv = argv, .env = {"PATH=/usr/bin:/bin"}, .time_limit = std::chrono::seconds(90)};
      p.on_started = [this](int pid) { pid_ = pid; };
      auto r = p.run();
      if (r.ok()) result_ = *r;
      done_ = true;
    });
    // Held once a lock attempt of ours is refused.
    EXPECT_TRUE(test::eventually([&] {
      bool busy = false;
      auto probe = FileLock::try_lock_exclusive(dir / kWatchLockFile, busy);
      return probe.ok() && busy;
    }));
  }
  ~Holder() {
    if (!done_ && pid_ > 0) ::kill(-pid_, SIGKILL);
    thread_.join();
  }
  bool done() const { return done_; }
  const SubprocessResult& result() const { return result_; }
  int pid() const { return pid_; }

 private:
  std::thread thread_;
  std::atomic<int> pid_{0};
  std::atomic<bool> done_{false};
  SubprocessResult result_{};
};

std::optional<Owner> owner_of(const std::filesystem::path& dir) {
  auto text = read_file(dir / kOwnerFile);
  if (!text.ok()) return std::nullopt;
  auto owner = json::from_text<Owner>(*text);
  if (!owner.ok()) return std::nullopt;
  return *owner;
}

TEST(CalendarWatch, FreeDirectoryIsTakenAndTheOwnerRecorded) {
  test::TempDir dir;
  std::ofstream(dir / kOwnerFile) << "{corrupt";  // treated as no owner
  auto watch = SyncWatch::acquire_for_service(dir.path(), std::string("svc"));
  ASSERT_TRUE(watch.ok()) << watch.error().text();
  ASSERT_TRUE(watch->has_value());
  auto owner = owner_of(dir.path());
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(owner->pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(owner->protocol, "sync-v2");
  EXPECT_EQ(owner->service, std::optional<std::string>("svc"));
  EXPECT_FALSE(owner->identity.empty());
  EXPECT_NE(owner->identity.find(' '), std::string::npos);  // the start time as ps prints it
  EXPECT_EQ(read_file(dir / kOwnerFile)->rfind("{\"pid\":", 0), 0u);      // compact
  EXPECT_TRUE(std::filesystem::exists(dir / "schedules.json"));

  // The same service again finds its current owner and leaves it alone.
  auto second = SyncWatch::acquire_for_service(dir.path(), std::string("svc"));
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_FALSE(second->has_value());
}

TEST(CalendarWatch, OlderWatchersAreStoppedTermFirstThenKill) {
  for (const bool ignores_term : {false, true}) {
    SCOPED_TRACE(ignores_term ? "ignores SIGTERM" : "exits on SIGTERM");
    test::TempDir dir;
    Holder older(dir.path(), ignores_term, true);
    auto watch = SyncWatch::acquire_for_service(dir.path(), std::string("svc"));
    ASSERT_TRUE(watch.ok()) << watch.error().text();
    EXPECT_TRUE(watch->has_value());
    ASSERT_TRUE(test::eventually([&] { return older.done(); }));
    EXPECT_EQ(older.result().signal, ignores_term ? SIGKILL : SIGTERM);
  }
}

TEST(CalendarWatch, AHolderThatIsNotAWatcherIsNeverSignalled) {
  test::TempDir dir;
  Holder stranger(dir.path(), false, false);
  auto watch = SyncWatch::acquire_for_service(dir.path(), std::string("svc"));
  ASSERT_FALSE(watch.ok());
  const std::string text = "Could not stop the previous Calendar watcher; restart Zozovezor";
  EXPECT_EQ(watch.error().text(), text);
  EXPECT_FALSE(stranger.done());
  EXPECT_NE(read_file(dir / "schedules.json")->find(text), std::string::npos);
}

TEST(CalendarWatch, HoldersAreFoundThroughProc) {
  test::TempDir dir;
  Holder holder(dir.path(), false, true);
  auto pids = holders_of(dir / kWatchLockFile);
  ASSERT_TRUE(pids.ok()) << pids.error().text();
  EXPECT_EQ(*pids, std::vector<int32_t>{holder.pid()});
}

}  // namespace
}  // namespace vd::adapters::calendar
