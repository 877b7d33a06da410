#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/profile.hpp"
#include "test_support.hpp"

namespace vd::config {
namespace {

using namespace vd::config::testing;
namespace fs = std::filesystem;

class ProfileTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir / "profile"; }
  Profile init() {
    auto p = profile::initialize(root());
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().text());
    return p.ok() ? *p : Profile{};
  }
  TempDir dir;
};

TEST(ProfileRoot, ResolveRoot) {
  TempDir dir;
  fs::path support = dir.path();
  EXPECT_EQ(profile::resolve_root(support, "com.vidazir.zozovezor.prd"), support / "zozovezor");
  write_text(support / "zozovezor/settings.json", "{}");
  write_text(support / "vt-prd/settings.env", "");
  EXPECT_EQ(profile::resolve_root(support, "com.vidazir.zozovezor.prd"), support / "vt-prd");
  EXPECT_EQ(profile::resolve_root(support, "com.vuradizozez.viduza-dazo.desktop"), support / "zozovezor-stg");
  EXPECT_EQ(profile::resolve_root(support, "net.sample.viewer"), support / "vt-viewer");
  EXPECT_EQ(profile::resolve_root(support, "nodots"), support / "vt-nodots");
  EXPECT_EQ(profile::resolve_root(support, "net.sample."), support / "vt-");
}

TEST_F(ProfileTest, InitializeCreatesPrivateFoldersAndFilesWhateverTheUmask) {
  mode_t old = ::umask(0);
  Profile p = init();
  ::umask(old);
  EXPECT_EQ(p.root, root());
  EXPECT_EQ(p.retention_hours, 72u);
  EXPECT_EQ(p.max_gib, 30u);
  EXPECT_EQ(*p.to_json(), R"({"audio_compression_enabled":false,"root":")" + root().native() + R"(","config_path":")" +
                              (root() / "settings.json").native() + R"(","retention_hours":72,"max_gib":30})");
  for (const char* d : {"", "state", "data", "audio", "recording"}) EXPECT_EQ(mode_of(root() / d), 0700u) << d;
  for (const char* f : {"settings.json", "settings.lock", "state/agent.lock", "recording/recorder-runtime.lock"}) {
    EXPECT_EQ(mode_of(root() / f), 0600u) << f;
  }
  // A later change keeps settings.json private under a permissive umask too.
  old = ::umask(0);
  ASSERT_TRUE(profile::save_audio_compression(root(), true).ok());
  ::umask(old);
  EXPECT_EQ(mode_of(root() / "settings.json"), 0600u);
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(root())) EXPECT_EQ(e.path().filename().native().find(".tmp"), std::string::npos);
}

TEST_F(ProfileTest, InitializeCreatesOnlyWhatIsMissingAndLeavesExistingFoldersAlone) {
  // An existing root shared like /tmp (sticky, world-writable) and storage folders the user
  // made keep their modes; only the folders made here are private.
  struct Case {
    const char* folder;
    mode_t mode;  // 0: missing before
  } cases[] = {{"", 01777}, {"data", 0755}, {"recording", 0750}, {"audio", 0}, {"state", 0}};
  for (const auto& c : cases) {
    if (c.mode == 0) continue;
    fs::create_directories(root() / c.folder);
    ASSERT_EQ(::chmod((root() / c.folder).c_str(), c.mode), 0);
  }
  mode_t old = ::umask(0);
  init();
  init();
  ::umask(old);
  for (const auto& c : cases) EXPECT_EQ(mode_of(root() / c.folder), c.mode == 0 ? 0700u : c.mode) << c.folder;
  EXPECT_EQ(mode_of(root() / "settings.json"), 0600u);
}

TEST_F(ProfileTest, PathsThatCannotBeWrittenAsUtf8JsonAreRefusedBeforeAnythingIsWritten) {
  const fs::path bad_root = dir / "profile\xff";
  auto r = profile::initialize(bad_root);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Invalid settings JSON: path contains invalid UTF-8 characters");
  EXPECT_TRUE(fs::is_empty(dir.path()));

  init();
  std::string before = read_text(root() / "settings.json");
  for (auto field : {&Settings::storage_root, &Settings::audio_storage_root, &Settings::recording_root}) {
    Settings s = *Settings::read(root() / "settings.json");
    s.*field = (dir / "moved\xc3").native();
    auto w = profile::write_settings(root(), s);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().text(), "Invalid settings JSON: path contains invalid UTF-8 characters");
    EXPECT_EQ(read_text(root() / "settings.json"), before);
  }
}

TEST_F(ProfileTest, InitializeExistingProfileWritesNothingAndChecksMovedStorage) {
  init();
  std::string before = read_text(root() / "settings.json");
  fs::remove_all(root() / "state");
  fs::remove_all(root() / "data");
  // The recorder may be running: initialize takes no recorder lock when settings exist.
  auto recorder = profile::lock(root() / "recording/recorder-runtime.lock", "held");
  ASSERT_TRUE(recorder.ok());
  init();
  EXPECT_TRUE(fs::is_directory(root() / "state"));
  EXPECT_TRUE(fs::is_directory(root() / "data"));
  EXPECT_EQ(read_text(root() / "settings.json"), before);

  auto s = Settings::read(root() / "settings.json");
  ASSERT_TRUE(s.ok());
  s->storage_root = (dir / "moved").native();
  ASSERT_TRUE(profile::write_settings(root(), *s).ok());
  auto moved = profile::initialize(root());
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().text(), "Invalid desktop profile: Storage is unavailable: " + (dir / "moved").native() +
                                      ". Restore access to this folder before continuing.");
  EXPECT_FALSE(fs::exists(dir / "moved"));
}

TEST_F(ProfileTest, InitializeRefusesWhileAgentOrRecorderRunsAndAdoptsLegacy) {
  fs::create_directories(root() / "state");
  auto agent = profile::lock(root() / "state/agent.lock", "held");
  ASSERT_TRUE(agent.ok());
  auto busy = profile::initialize(root());
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().text(), "Invalid desktop profile: stop the recording agent before migrating settings");
  EXPECT_FALSE(fs::exists(root() / "settings.json"));
  agent->unlock();

  write_text(root() / "settings.env", "# legacy\n");
  auto no_reader = profile::initialize(root());
  ASSERT_FALSE(no_reader.ok());
  EXPECT_EQ(no_reader.error().kind, ProfileError::Kind::Settings);
  auto adopted = profile::initialize(root(), [](const fs::path& r, const fs::path&) -> Result<Settings, SettingsError> {
    Settings s = Settings::new_for(r);
    s.recording_retention_hours = 24;
    return s;
  });
  ASSERT_TRUE(adopted.ok()) << adopted.error().text();
  EXPECT_EQ(adopted->retention_hours, 24u);
  EXPECT_TRUE(fs::exists(root() / "settings.env"));
}

TEST_F(ProfileTest, SettingsChanges) {
  init();
  auto out_of_range = profile::save_retention(root(), 721, std::nullopt);
  ASSERT_FALSE(out_of_range.ok());
  EXPECT_EQ(out_of_range.error().text(), "Invalid desktop profile: Recording retention must be 1\u2013720 hours");
  EXPECT_FALSE(profile::save_retention(root(), 0, std::nullopt).ok());
  auto relative = profile::save_retention("rel", 10, std::nullopt);
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error().text(), "Invalid desktop profile: profile root must be absolute");

  auto ok = profile::save_retention(root(), 720, std::nullopt);
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->retention_hours, 720u);
  EXPECT_EQ(ok->max_gib, 30u);
  auto gib = profile::save_retention(root(), 10, 10241);
  ASSERT_FALSE(gib.ok());
  EXPECT_EQ(gib.error().kind, ProfileError::Kind::Settings);

  {
    auto recorder = profile::lock(root() / "recording/recorder-runtime.lock", "held");
    ASSERT_TRUE(recorder.ok());
    auto busy = profile::save_audio_compression(root(), true);
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().text(), "Invalid desktop profile: stop the recorder before changing audio storage");
    auto busy_retention = profile::save_retention(root(), 5, std::nullopt);
    ASSERT_FALSE(busy_retention.ok());
    EXPECT_EQ(busy_retention.error().text(), "Invalid desktop profile: stop the recorder before changing retention");
  }
  {
    auto agent = profile::lock(root() / "state/agent.lock", "held");
    ASSERT_TRUE(agent.ok());
    auto busy = profile::save_retention(root(), 5, std::nullopt);
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().text(), "Invalid desktop profile: stop the recording agent before changing retention");
    // The processing location takes no agent or recorder lock.
    auto s = Settings::read(root() / "settings.json");
    s->processing_location.reset();
    s->legacy_processing = ProcessingProviders{ModelProvider::Apple, ModelProvider::Cloud, DiarizationProvider::Cloud};
    ASSERT_TRUE(profile::write_settings(root(), *s).ok());
    ASSERT_TRUE(profile::save_processing_location(root(), ProcessingDestination::Local).ok());
  }
  std::string text = read_text(root() / "settings.json");
  EXPECT_EQ(text.find("legacy_processing"), std::string::npos);
  EXPECT_NE(text.find("\"processing_location\": \"local\""), std::string::npos);
  EXPECT_EQ(profile::read(root())->retention_hours, 720u);
}

TEST_F(ProfileTest, InvalidSettingsAreNeverWritten) {
  init();
  std::string before = read_text(root() / "settings.json");
  Settings s = *Settings::read(root() / "settings.json");
  s.schema_version = 3;
  auto r = profile::write_settings(root(), s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Invalid settings: unsupported schema version");
  EXPECT_EQ(read_text(root() / "settings.json"), before);
}

// Waits for a byte from the other process.
void wait_for(int fd) {
  char c;
  ASSERT_EQ(::read(fd, &c, 1), 1);
}

TEST_F(ProfileTest, SecondProcessChangingSettingsGetsTheBusyText) {
  init();
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Holds the settings lock the way a running settings change does.
    auto held = profile::lock(root() / "settings.lock", profile::kSettingsBusy);
    char c = held.ok() ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(held.ok() ? 0 : 1);
  }
  wait_for(ready[0]);
  for (auto r : {profile::save_retention(root(), 5, std::nullopt), profile::save_audio_compression(root(), true)}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "Invalid desktop profile: another settings update is in progress");
  }
  auto loc = profile::save_processing_location(root(), ProcessingDestination::Local);
  ASSERT_FALSE(loc.ok());
  EXPECT_EQ(loc.error().text(), "Invalid desktop profile: another settings update is in progress");
  (void)!::write(release[1], "x", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(profile::save_retention(root(), 5, std::nullopt).ok());
}

TEST_F(ProfileTest, ConcurrentProcessesLoseNoChangeAndNeverTearTheFile) {
  init();
  // Each child repeats its own change until it is not busy; a reader checks every version.
  auto run_child = [&](int which) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    for (int i = 0; i < 200; ++i) {
      bool done = false;
      for (int attempt = 0; attempt < 10000 && !done; ++attempt) {
        if (which == 0) done = profile::save_retention(root(), 1 + (i % 700), std::nullopt).ok();
        else if (which == 1) done = profile::save_audio_compression(root(), i % 2 == 1).ok();
        else done = Settings::read(root() / "settings.json").ok();
        if (!done) ::usleep(50);
      }
      if (!done) ::_exit(2);
    }
    ::_exit(0);
  };
  pid_t pids[] = {run_child(0), run_child(1), run_child(2)};
  for (pid_t pid : pids) {
    ASSERT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto p = profile::read(root());
  ASSERT_TRUE(p.ok()) << p.error().text();
  // The last change of each writer survives the other's writes.
  EXPECT_EQ(p->retention_hours, 1u + (199 % 700));
  EXPECT_TRUE(p->audio_compression_enabled);
}

TEST_F(ProfileTest, DevelopmentUsageLock) {
  auto plain = profile::development_usage_lock(dir / "x/profile");
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->has_value());
  EXPECT_FALSE(fs::exists(dir / "x"));

  auto dev = profile::development_usage_lock(dir / "repo/.dev/profile");
  ASSERT_TRUE(dev.ok()) << dev.error().text();
  ASSERT_TRUE(dev->has_value());
  EXPECT_EQ(mode_of(dir / "repo/.dev/profile-use.lock"), 0600u);
  // Shared: a second engine may use the profile at the same time.
  auto second = profile::development_usage_lock(dir / "repo/.dev/profile");
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->has_value());

  bool busy = false;
  auto refresher = FileLock::try_lock_exclusive(dir / "repo/.dev/empty-use.lock", busy);
  ASSERT_TRUE(refresher.ok());
  ASSERT_FALSE(busy);
  pid_t child = ::fork();
  if (child == 0) {
    auto r = profile::development_usage_lock(dir / "repo/.dev/empty");
    bool expected = !r.ok() && r.error().text() ==
                                   "Invalid desktop profile: development data is being refreshed; retry after initialization";
    ::_exit(expected ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace vd::config
