#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "config/profile.hpp"
#include "config/storage_migration.hpp"
#include "test_support.hpp"

namespace vd::config {
namespace {

using namespace vd::config::testing;
namespace fs = std::filesystem;
namespace sm = storage_migration;

const std::string kInUse = "Storage is in use. Wait for conversation processing or migration to finish.";

// Runs `body` in a child process that reports readiness through a pipe and then waits to be
// killed, so that the locks it took stay held by another process.
class Child {
 public:
  template <class F>
  explicit Child(F body) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      char ok = body() ? '1' : '0';
      (void)::write(fds[1], &ok, 1);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    char c = 0;
    ready_ = ::read(fds[0], &c, 1) == 1 && c == '1';
    ::close(fds[0]);
  }
  ~Child() { stop(); }
  bool ready() const { return ready_; }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

class StorageMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT", (dir.path() / "locks").c_str(), 1);
    auto p = profile::initialize(profile_dir());
    ASSERT_TRUE(p.ok()) << p.error().text();
    fs::create_directories(parent());
    write_text(data() / "run-1/transcript.jsonl", "{\"a\":1}\n");
    write_text(data() / "run-1/parts/segments.jsonl", std::string(300000, 'x'));  // more than two chunks
    write_text(data() / "run-1/audios/mic.opus", "opus");
    write_text(audio() / "run-1/source.wav", "RIFF");
  }
  void TearDown() override { ::unsetenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT"); }

  fs::path profile_dir() const { return dir.path() / "profile"; }
  fs::path data() const { return profile_dir() / "data"; }
  fs::path audio() const { return profile_dir() / "audio"; }
  fs::path parent() const { return dir.path() / "parent"; }
  Settings settings() const { return Settings::read(profile_dir() / "settings.json").value(); }
  void save(const Settings& s) { ASSERT_TRUE(profile::write_settings(profile_dir(), s).ok()); }

  std::string plan_error(const fs::path& destination_parent, sm::Target target = sm::Target::Conversations) {
    auto r = sm::plan(profile_dir(), target, destination_parent);
    return r.ok() ? std::string("<planned>") : r.error().text();
  }

  TempDir dir;
};

TEST_F(StorageMigrationTest, PlanListsOnlyTheTargetsFilesAndWritesNothing) {
  Settings s = settings();
  s.audio_storage_root = s.storage_root;  // one shared root
  save(s);
  write_text(data() / "run-1/echo-cancellation/x.bin", "12345");

  auto conv = sm::plan(profile_dir(), sm::Target::Conversations, parent());
  ASSERT_TRUE(conv.ok()) << conv.error().text();
  EXPECT_EQ(conv->source, fs::canonical(data()));
  EXPECT_EQ(conv->destination, fs::canonical(parent()) / "Zozovezor Conversations");
  EXPECT_EQ(conv->files, 2u);
  EXPECT_EQ(conv->bytes, 300008u);
  EXPECT_EQ(conv->revision.size(), 64u);
  EXPECT_EQ(conv->revision.find_first_not_of("0123456789abcdef"), std::string::npos);

  auto aud = sm::plan(profile_dir(), sm::Target::Audio, parent());
  ASSERT_TRUE(aud.ok()) << aud.error().text();
  EXPECT_EQ(aud->files, 2u);
  EXPECT_EQ(aud->bytes, 9u);
  EXPECT_EQ(aud->destination.filename(), "Zozovezor Audio");

  EXPECT_TRUE(fs::is_empty(parent()));
  EXPECT_FALSE(fs::exists(profile_dir() / "storage-migration.json"));
  // The same storage gives the same revision; a touched file changes it.
  EXPECT_EQ(sm::plan(profile_dir(), sm::Target::Conversations, parent())->revision, conv->revision);
  write_text(data() / "run-1/transcript.jsonl", "{\"a\":2}\n");
  EXPECT_NE(sm::plan(profile_dir(), sm::Target::Conversations, parent())->revision, conv->revision);
}

TEST_F(StorageMigrationTest, PlanChecks) {
  fs::create_symlink("/etc", data() / "run-1/link");
  EXPECT_EQ(plan_error(parent()),
            "Symbolic links inside storage are not supported: " + (fs::canonical(data()) / "run-1/link").native());
  fs::remove(data() / "run-1/link");

  write_text(dir.path() / "file", "x");
  fs::create_directories(parent() / "Zozovezor Conversations");
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {"relative/parent", "Choose an absolute destination folder."},
      {dir.path() / "file", "Choose a destination folder."},
      {dir.path() / "missing", "Storage operation failed: canonicalize: " + (dir.path() / "missing").native() +
                                   ": No such file or directory"},
      {data(), "The destination must not overlap existing conversation, audio, or recording storage."},
      {profile_dir() / "recording", "The destination must not overlap existing conversation, audio, or recording storage."},
      {parent(), "The destination already exists. Choose a different parent folder; existing data will not be merged "
                 "or overwritten."},
  };
  for (const auto& [where, text] : cases) EXPECT_EQ(plan_error(where), text) << where;

  Settings s = settings();
  s.audio_storage_root = (data() / "run-1").native();
  save(s);
  EXPECT_EQ(plan_error(dir.path()),
            "Nested conversation and audio roots cannot be migrated. Use separate roots or a shared root.");
  s.audio_storage_root = (profile_dir() / "recording/audio").native();
  fs::create_directories(s.audio_storage_root);
  save(s);
  EXPECT_EQ(plan_error(dir.path(), sm::Target::Audio),
            "Conversation storage overlaps recording storage. Separate the existing layout before migration.");
}

TEST_F(StorageMigrationTest, DevelopmentProfileStaysInsideItself) {
  const fs::path dev = dir.path() / ".dev/profile";
  ASSERT_TRUE(profile::initialize(dev).ok());
  EXPECT_EQ(sm::plan(dev, sm::Target::Conversations, parent()).error().text(),
            "Verification storage must remain inside its own profile.");
  fs::create_directories(dev / "moved");
  EXPECT_TRUE(sm::plan(dev, sm::Target::Conversations, dev / "moved").ok());
}

TEST_F(StorageMigrationTest, UsageLocksExcludePlanningAcrossProcesses) {
  const fs::path config = profile_dir() / "settings.json";
  {
    Child user([&] {
      auto usage = sm::profile_usage(config);
      auto roots = sm::roots_usage(config, platform::Environment{});
      if (!usage || !roots || roots->size() != 2) return false;
      static auto keep = std::make_pair(std::move(usage).value(), std::move(roots).value());
      return true;
    });
    ASSERT_TRUE(user.ready());
    // Other users share the locks; planning needs them alone.
    auto shared = sm::profile_usage(config);
    ASSERT_TRUE(shared.ok());
    ASSERT_TRUE(sm::roots_usage(config, platform::Environment{}).ok());
    shared->unlock();
    EXPECT_EQ(plan_error(parent()), kInUse);
  }
  EXPECT_TRUE(sm::plan(profile_dir(), sm::Target::Conversations, parent()).ok());

  // While a planner holds the usage lock alone, a command gets the in-use error.
  Child planner([&] {
    static auto held = sm::file_lock(profile_dir() / "storage-use.lock", true);
    return held.ok();
  });
  ASSERT_TRUE(planner.ready());
  auto busy = sm::profile_usage(config);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().kind, sm::Error::Kind::InUse);
  EXPECT_EQ(busy.error().text(), kInUse);
  EXPECT_EQ(mode_of(profile_dir() / "storage-use.lock"), 0600u);
  EXPECT_EQ(sm::profile_usage("settings.json").error().text(), "Missing profile directory");
}

TEST_F(StorageMigrationTest, RootsUsageRefusesAMovedRootThatIsGone) {
  Settings s = settings();
  s.storage_root = (dir.path() / "gone").native();
  s.audio_storage_root = s.storage_root;
  fs::create_directories(s.storage_root);
  save(s);
  fs::remove(s.storage_root);
  auto r = sm::roots_usage(profile_dir() / "settings.json", platform::Environment{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "Storage is unavailable: " + s.storage_root + ". Restore access to this folder before continuing.");
}

TEST_F(StorageMigrationTest, MigrateCopiesVerifiesAndSwitches) {
  EXPECT_FALSE(sm::status(profile_dir())->has_value());
  EXPECT_EQ(sm::output_json(std::optional<sm::Status>{}).value(), "null");

  ::umask(0);
  auto plan = sm::plan(profile_dir(), sm::Target::Conversations, parent());
  ASSERT_TRUE(plan.ok()) << plan.error().text();
  auto st = sm::migrate(profile_dir(), *plan);
  ::umask(022);
  ASSERT_TRUE(st.ok()) << st.error().text();
  EXPECT_EQ(st->phase, "complete");
  EXPECT_EQ(st->error, std::nullopt);
  EXPECT_EQ(st->copied_bytes, 300008u);
  EXPECT_EQ(st->active, plan->destination);
  EXPECT_EQ(settings().storage_root, plan->destination.native());
  EXPECT_EQ(settings().audio_storage_root, audio().native());

  const fs::path dest = plan->destination;
  EXPECT_EQ(read_text(dest / "run-1/transcript.jsonl"), "{\"a\":1}\n");
  EXPECT_EQ(read_text(dest / "run-1/parts/segments.jsonl"), std::string(300000, 'x'));
  EXPECT_FALSE(fs::exists(dest / "run-1/audios"));
  EXPECT_EQ(mode_of(dest), 0700u);
  EXPECT_EQ(mode_of(dest / "run-1/parts"), 0700u);
  EXPECT_EQ(mode_of(dest / "run-1/transcript.jsonl"), 0600u);
  EXPECT_EQ(read_text(data() / "run-1/transcript.jsonl"), "{\"a\":1}\n");  // originals stay
  EXPECT_EQ(mode_of(profile_dir() / "storage-migration.json"), 0600u);

  const std::string journal = read_text(profile_dir() / "storage-migration.json");
  EXPECT_EQ(journal, "{\"plan\":{\"target\":\"conversations\",\"source\":\"" + plan->source.native() +
                         "\",\"destination\":\"" + dest.native() + "\",\"files\":2,\"bytes\":300008,\"revision\":\"" +
                         plan->revision + "\"},\"phase\":\"complete\",\"copied_bytes\":300008,\"error\":null,"
                         "\"active\":\"" + dest.native() + "\"}");
  auto later = sm::status(profile_dir());
  ASSERT_TRUE(later.ok() && later->has_value());
  EXPECT_EQ(**later, *st);
  EXPECT_EQ(sm::output_json(*later).value(),
            "{\"active\":\"" + dest.native() + "\",\"copied_bytes\":300008,\"error\":null,\"phase\":\"complete\","
            "\"plan\":{\"bytes\":300008,\"destination\":\"" + dest.native() + "\",\"files\":2,\"revision\":\"" +
            plan->revision + "\",\"source\":\"" + plan->source.native() + "\",\"target\":\"conversations\"}}");
  for (const auto& e : fs::directory_iterator(profile_dir())) {
    EXPECT_EQ(e.path().filename().native().find(".tmp"), std::string::npos) << e.path();
  }
}

TEST_F(StorageMigrationTest, StalePlanCreatesNothing) {
  auto plan = sm::plan(profile_dir(), sm::Target::Conversations, parent());
  ASSERT_TRUE(plan.ok());
  write_text(data() / "run-1/new.json", "{}");
  auto r = sm::migrate(profile_dir(), *plan);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Storage changed since confirmation. Review the migration again.");
  EXPECT_TRUE(fs::is_empty(parent()));
  EXPECT_FALSE(fs::exists(profile_dir() / "storage-migration.json"));
}

TEST_F(StorageMigrationTest, FailedSwitchIsAFailedStatusNotAnError) {
  auto plan = sm::plan(profile_dir(), sm::Target::Audio, parent());
  ASSERT_TRUE(plan.ok());
  auto settings_lock = sm::file_lock(profile_dir() / "settings.lock", true);  // someone changes settings
  ASSERT_TRUE(settings_lock.ok());
  auto st = sm::migrate(profile_dir(), *plan);
  ASSERT_TRUE(st.ok()) << st.error().text();
  EXPECT_EQ(st->phase, "failed");
  EXPECT_EQ(st->error, kInUse);
  EXPECT_EQ(st->active, audio());
  EXPECT_EQ(settings().audio_storage_root, audio().native());
  EXPECT_TRUE(fs::exists(plan->destination / "run-1/source.wav"));  // the partial copy stays
  settings_lock->unlock();
  EXPECT_EQ((*sm::status(profile_dir()))->phase, "failed");
  // No resumption into the same parent.
  EXPECT_EQ(plan_error(parent(), sm::Target::Audio),
            "The destination already exists. Choose a different parent folder; existing data will not be merged or "
            "overwritten.");
}

TEST_F(StorageMigrationTest, StatusTellsARunningMigrationFromAnInterruptedOne) {
  auto plan = sm::plan(profile_dir(), sm::Target::Conversations, parent());
  ASSERT_TRUE(plan.ok());
  const sm::Status copying{*plan, "copying", 8, std::nullopt, data()};
  {
    Child migrator([&] {
      static auto lock = sm::file_lock(profile_dir() / "storage-migration.lock", true);
      return lock.ok() && sm::journal(profile_dir(), copying).ok();
    });
    ASSERT_TRUE(migrator.ready());
    auto running = sm::status(profile_dir());
    ASSERT_TRUE(running.ok() && running->has_value());
    EXPECT_EQ(**running, copying);
    auto second = sm::migrate(profile_dir(), *plan);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().kind, sm::Error::Kind::InUse);
  }  // killed
  auto after = sm::status(profile_dir());
  ASSERT_TRUE(after.ok() && after->has_value());
  EXPECT_EQ((*after)->phase, "interrupted");
  EXPECT_EQ((*after)->copied_bytes, 8u);

  // A journal that says complete while settings.json names the old root is interrupted too.
  ASSERT_TRUE(sm::journal(profile_dir(), sm::Status{*plan, "complete", 8, std::nullopt, plan->destination}).ok());
  auto stale = sm::status(profile_dir());
  EXPECT_EQ((*stale)->phase, "interrupted");
  EXPECT_EQ((*stale)->active, data());
}

TEST(StorageMigrationJson, PlanArgumentAndJournalReading) {
  const std::string plan =
      R"({"target":"audio","source":"/s","destination":"/p/Zozovezor Audio","files":1,"bytes":2,"revision":"ab","x":0})";
  auto p = sm::plan_from_json(plan);
  ASSERT_TRUE(p.ok()) << p.error().text();
  EXPECT_EQ(p->target, sm::Target::Audio);
  EXPECT_EQ(p->destination, fs::path("/p/Zozovezor Audio"));
  EXPECT_EQ(sm::plan_from_json(R"({"target":"audio","source":"/s","destination":"/d","files":1,"bytes":2})")
                .error()
                .text(),
            "missing field `revision` at line 1 column 71");
  EXPECT_EQ(sm::plan_from_json(R"({"target":"video"})").error().kind, sm::Error::Kind::Json);
  EXPECT_EQ(sm::plan_from_json(R"({"files":1,"files":1})").error().kind, sm::Error::Kind::Json);

  sm::Status s{*p, "copying", 0, std::nullopt, "/s"};
  s.plan.source = std::string("/bad\xff");
  EXPECT_EQ(sm::journal_text(s).error().text(), "path contains invalid UTF-8 characters");

  TempDir dir;
  write_text(dir.path() / "storage-migration.json", "{\"plan\":" + plan + ",\"phase\":\"copying\"}");
  auto broken = sm::status(dir.path());
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind, sm::Error::Kind::Json);
}

}  // namespace
}  // namespace vd::config
