#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <map>

#include "desktop_update/commands.hpp"
#include "desktop_update/pending.hpp"
#include "release_world.hpp"
#include "support/eventually.hpp"

namespace desktop::desktop_update {
namespace {

using namespace testing;
namespace cmd = commands;

// An installed bundle whose main program runs the staged install, with a downloaded update
// already requested (pending.json written by the install request).
class StagedInstall : public ::testing::Test {
 protected:
  ReleaseWorld world{VD_UPDATE_STARTER_PROGRAM};
  client::Updates updates;
  Host host = world.host();
  fs::path old_program_copy;

  void SetUp() override {
    ASSERT_EQ(cmd::download_app_update(updates, host)->state, "ready");
    ASSERT_TRUE(cmd::apply_app_update(updates, host, [] {}));
    ASSERT_TRUE(fs::exists(world.work() / "pending.json"));
  }

  pending::Options options() const {
    pending::Options o;
    o.target = world.target;
    o.verify = {world.bundle_key.public_spki(), "2.36"};
    o.environment = {"HOME=" + world.home.string(), "PATH=/usr/bin:/bin"};
    o.lock_wait = std::chrono::seconds(20);
    return o;
  }

  // Starts the installed program as the user would, with `arguments` after its path.
  vd::SubprocessResult start(const std::vector<std::string>& arguments, const std::vector<std::string>& env = {}) {
    const fs::path config = world.temp.path() / "starter.json";
    write_file(config, vd::json::Value(vd::json::Object{
                                           {"bundle_id", vd::json::Value(world.target.bundle_id)},
                                           {"app_name", vd::json::Value(world.target.app_name)},
                                           {"archive_name", vd::json::Value(world.target.archive_name)},
                                           {"base_url", vd::json::Value(world.target.base_url)},
                                           {"signing_key", vd::json::Value(world.target.signing_key)},
                                           {"team_id", vd::json::Value(world.target.team_id)},
                                           {"architecture", vd::json::Value(world.target.architecture)},
                                           {"bundle_key", vd::json::Value(world.bundle_key.public_spki())}})
                           .to_compact());
    vd::Subprocess p;
    p.argv = {(world.installed / "Contents/MacOS/Zozovezor").string()};
    p.argv.insert(p.argv.end(), arguments.begin(), arguments.end());
    p.env = {"HOME=" + world.home.string(), "PATH=/usr/bin:/bin", "ZOZOVEZOR_TEST_UPDATE=" + config.string()};
    p.env.insert(p.env.end(), env.begin(), env.end());
    p.time_limit = std::chrono::seconds(120);
    return p.run().value();
  }

  std::vector<fs::path> backups() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(world.home / ".local/state/zozovezor/app-backups", ec))
      out.push_back(e.path());
    return out;
  }
};

TEST_F(StagedInstall, TheNextStartInstallsKeepsABackupAndRunsTheNewProgram) {
  const std::string old_program = read_all(world.installed / "Contents/MacOS/Zozovezor");
  auto run = start({"--build-info"});
  ASSERT_TRUE(run.succeeded()) << run.status_text() << run.stdout_data << run.stderr_data;
  // The process was replaced by the new bundle's program, which reports the new build.
  auto reported = vd::json::from_text<vd::build_info::BuildInfo>(run.stdout_data);
  ASSERT_TRUE(reported) << run.stdout_data;
  EXPECT_EQ(*reported, world.release.build_info());

  auto installed = bundle::build_info(world.installed);
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->version, "2.1.0");
  auto folders = backups();
  ASSERT_EQ(folders.size(), 1u);
  const fs::path backup = folders[0] / "Zozovezor STG.app.disabled";
  EXPECT_EQ(read_all(backup / "Contents/MacOS/Zozovezor"), old_program);
  EXPECT_EQ(bundle::build_info(backup)->version, "2.0.0");

  EXPECT_FALSE(fs::exists(world.work() / "pending.json"));
  EXPECT_FALSE(fs::exists(world.work() / "ready.json"));
  EXPECT_TRUE(world.staging_dirs().empty());
  auto applied = pending::read(world.work() / "applied.json");
  ASSERT_TRUE(applied);
  EXPECT_TRUE(client::applied_matches(*applied, world.release.build_info()));

  // The new run reports the install as completed.
  Host now = host;
  now.build = world.release.build_info();
  client::Updates fresh;
  EXPECT_EQ(cmd::app_update_status(fresh, now).state, "completed");
}

TEST_F(StagedInstall, AFailedSwapPutsTheOldBundleBack) {
  const std::string before = read_all(world.installed / "Contents/Info.plist");
  auto o = options();
  o.exchange = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::device_or_resource_busy); };
  auto r = pending::apply(world.installed, world.target.bundle_id, world.home, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, std::make_error_code(std::errc::device_or_resource_busy).message());
  EXPECT_EQ(read_all(world.installed / "Contents/Info.plist"), before);
  EXPECT_TRUE(fs::exists(world.work() / "pending.json"));
  EXPECT_EQ(world.staging_dirs().size(), 1u);
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_TRUE(fs::is_empty(backups()[0]));

  // The failure text at start-up, and the old program goes on starting.
  write_file(world.installed / "Contents/Resources/viduza-dazo.root", "\"relative\"");
  auto run = start({});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.stdout_data, "更新を完了できませんでした。更新データは保持されています。\nInvalid managed profile\n");
}

// Every entry of a bundle folder: its type, mode, and content or link target.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string entry = std::to_string(st.st_mode) + ":";
    if (S_ISREG(st.st_mode)) entry += read_all(it->path());
    if (S_ISLNK(st.st_mode)) entry += fs::read_symlink(it->path()).string();
    out[it->path().lexically_relative(root).string()] = std::move(entry);
  }
  return out;
}

// The install killed right after each step of the replacement, with the backup root on another
// file system where one is at hand (so the previous bundle is copied, not renamed, away).
// Each step, with the atomic exchange and on a file system without it (two renames).
class KilledInstall : public StagedInstall,
                      public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {
 protected:
  std::optional<fs::path> other_file_system;
  void SetUp() override {
    StagedInstall::SetUp();
    struct stat here {}, shm {};
    if (::stat(world.temp.path().c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev) {
      std::string pattern = "/dev/shm/vd-test-XXXXXX";
      if (::mkdtemp(pattern.data()) != nullptr) other_file_system = fs::path(pattern);
    }
    if (other_file_system && !fs::exists(world.home / ".local/state")) {
      fs::create_directories(world.home / ".local");
      fs::create_directory_symlink(*other_file_system, world.home / ".local/state");
    }
  }
  void TearDown() override {
    std::error_code ec;
    if (other_file_system) fs::remove_all(*other_file_system, ec);
    StagedInstall::TearDown();
  }
};

TEST_P(KilledInstall, LeavesAWholeBundleAndTheNextStartFinishes) {
  const std::string step = std::get<0>(GetParam());
  const std::string exchange = std::get<1>(GetParam());
  const auto old_tree = tree(world.installed);
  const auto new_tree = tree(world.work() / world.staging_dirs().at(0) / world.target.app_name);
  ASSERT_NE(old_tree, new_tree);

  std::vector<std::string> env{"ZOZOVEZOR_TEST_KILL_AT=" + step};
  if (!exchange.empty()) env.push_back("ZOZOVEZOR_TEST_NO_EXCHANGE=" + exchange);
  auto killed = start({"--build-info"}, env);
  ASSERT_EQ(killed.signal, SIGKILL) << killed.status_text() << killed.stdout_data << killed.stderr_data;
  // The install path holds one whole bundle: the previous one until the exchange, then the new.
  const auto now = tree(world.installed);
  EXPECT_EQ(now, step == std::string("backup-folder") ? old_tree : new_tree) << step;

  // The next start runs the new program (installing first when the exchange had not happened).
  auto next = start({"--build-info"}, exchange.empty() ? std::vector<std::string>{}
                                                       : std::vector<std::string>{"ZOZOVEZOR_TEST_NO_EXCHANGE=" + exchange});
  ASSERT_TRUE(next.succeeded()) << next.status_text() << next.stdout_data << next.stderr_data;
  auto reported = vd::json::from_text<vd::build_info::BuildInfo>(next.stdout_data);
  ASSERT_TRUE(reported) << next.stdout_data;
  EXPECT_EQ(*reported, world.release.build_info());
  // The new program's own start-up finishes what the killed install left.
  auto finished = pending::apply(world.installed, world.target.bundle_id, world.home, options());
  ASSERT_TRUE(finished) << finished.error().text;
  EXPECT_FALSE(*finished);
  EXPECT_EQ(tree(world.installed), new_tree);
  EXPECT_FALSE(fs::exists(world.work() / "pending.json"));
  EXPECT_FALSE(fs::exists(world.work() / "ready.json"));
  EXPECT_TRUE(world.staging_dirs().empty());
  auto applied = pending::read(world.work() / "applied.json");
  ASSERT_TRUE(applied);
  EXPECT_TRUE(client::applied_matches(*applied, world.release.build_info()));
  // The previous bundle is kept whole in a backup folder.
  int kept = 0;
  for (const auto& folder : backups()) {
    const fs::path backup = folder / "Zozovezor STG.app.disabled";
    if (!fs::exists(backup)) continue;
    ++kept;
    EXPECT_EQ(tree(backup), old_tree);
  }
  EXPECT_EQ(kept, 1);
}

INSTANTIATE_TEST_SUITE_P(EachStep, KilledInstall,
                         ::testing::Combine(::testing::Values("backup-folder", "exchanged", "moved", "cleaned",
                                                              "installed"),
                                            ::testing::Values("", "EINVAL", "ENOTSUP")));

TEST_F(StagedInstall, AStagedBundleThatIsALinkIsRefused) {
  // A link to another bundle folder inside the work directory passes the containment check of
  // its resolved path; it must still be refused, as moving it would install a dangling link.
  const fs::path generation = world.work() / world.staging_dirs().at(0);
  const fs::path elsewhere = world.work() / "pending-moved";
  fs::rename(generation, elsewhere);
  fs::create_directories(generation);
  fs::create_directory_symlink(elsewhere / world.target.app_name, generation / world.target.app_name);
  const auto before = tree(world.installed);
  auto r = pending::apply(world.installed, world.target.bundle_id, world.home, options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Pending update must remain inside its update directory");
  EXPECT_EQ(tree(world.installed), before);
  EXPECT_TRUE(fs::exists(world.work() / "pending.json"));
}

TEST_F(StagedInstall, AnUnsignedOrBadlySignedRequestIsRefusedBeforeUse) {
  const std::string generation = world.staging_dirs().at(0);
  const std::string before = read_all(world.installed / "Contents/Info.plist");
  auto request = pending::read(world.work() / "pending.json").value();
  const std::string envelope = client::staged_update(request).value().second;
  SigningKey other;
  const std::string foreign = signed_envelope(other, vd::json::Value(release_value(world.target)).to_compact());
  const auto bytes = [](const std::string& s) {
    vd::json::Array a;
    for (unsigned char c : s) a.emplace_back(static_cast<uint64_t>(c));
    return vd::json::Value(std::move(a));
  };
  struct Case {
    const char* name;
    vd::json::Value request;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no envelope", vd::json::Value(vd::json::Object{{"generation", vd::json::Value(generation)}}),
       "update_invalid_release"},
      {"another key's envelope",
       vd::json::Value(vd::json::Object{{"generation", vd::json::Value(generation)}, {"envelope", bytes(foreign)}}),
       "update_invalid_signature"},
      // The folder name is not even looked at before the signature holds.
      {"another key's envelope, escaping folder",
       vd::json::Value(vd::json::Object{{"generation", vd::json::Value("../../elsewhere")}, {"envelope", bytes(foreign)}}),
       "update_invalid_signature"},
      {"generation a number",
       vd::json::Value(vd::json::Object{{"generation", vd::json::Value(uint64_t{7})}, {"envelope", bytes(envelope)}}),
       "Missing update generation"},
      {"generation with a slash",
       vd::json::Value(vd::json::Object{{"generation", vd::json::Value("pending-x/y")}, {"envelope", bytes(envelope)}}),
       "Invalid pending update directory"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(client::atomic_json(world.work() / "pending.json", c.request));
    auto r = pending::apply(world.installed, world.target.bundle_id, world.home, options());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text, c.message) << c.name;
    EXPECT_EQ(read_all(world.installed / "Contents/Info.plist"), before) << c.name;
    EXPECT_TRUE(backups().empty()) << c.name;
  }
}

TEST_F(StagedInstall, ARequestNoNewerThanTheInstalledBundleIsDropped) {
  write_bundle(world.installed, world.release.build_info(), world.target, world.release, world.bundle_key,
               VD_UPDATE_STARTER_PROGRAM, world.profile);
  auto r = pending::apply(world.installed, world.target.bundle_id, world.home, options());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(*r);
  EXPECT_FALSE(fs::exists(world.work() / "pending.json"));
  EXPECT_TRUE(fs::exists(world.work() / "ready.json"));
  EXPECT_TRUE(backups().empty());
}

TEST_F(StagedInstall, ABusyBundleIsNotReplaced) {
  BusyProgram busy(world.installed);
  ASSERT_TRUE(busy.started());
  auto r = pending::apply(world.installed, world.target.bundle_id, world.home, options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text,
            "別のZozovezorウィンドウまたは処理が動いています。処理の完了後にZozovezorを終了して開き直してください。");
  EXPECT_TRUE(fs::exists(world.work() / "pending.json"));
}

}  // namespace
}  // namespace desktop::desktop_update

namespace desktop::desktop_update {
namespace {

using namespace testing;

class ResidentAgent : public ::testing::Test {
 protected:
  vd::test::TempDir temp;
  fs::path bundle = temp.path() / "apps/Zozovezor STG.app";
  fs::path profile = temp.path() / "profile";
  fs::path state = profile / "state";
  fs::path recordings = temp.path() / "recordings";

  void SetUp() override {
    fs::create_directories(state);
    fs::create_directories(recordings);
  }
  void configure(const fs::path& parent_app) {
    write_file(state / "agent-config.json",
               vd::json::Value(vd::json::Object{{"schema_version", vd::json::Value(uint64_t{1})},
                                                {"owner", vd::json::Value("owner-hash")},
                                                {"config_path", vd::json::Value((profile / "settings.json").string())},
                                                {"state_directory", vd::json::Value(state.string() + "/")},
                                                {"recording_root", vd::json::Value(recordings.string())},
                                                {"parent_app", vd::json::Value(parent_app.string())}})
                   .to_compact());
  }
};

TEST_F(ResidentAgent, ARunningAgentOfThisBundleIsAskedToStopForTheUpgrade) {
  // No agent configured: nothing to stop or wait for.
  EXPECT_TRUE(pending::stop_resident(bundle, profile)->empty());

  configure(bundle);
  // Configured but idle: the three locks are only waited for.
  auto idle = pending::stop_resident(bundle, profile);
  ASSERT_TRUE(idle) << idle.error().text;
  EXPECT_EQ(idle->size(), 3u);
  EXPECT_FALSE(fs::exists(state / "agent-stop"));

  bool busy = false;
  auto agent = vd::FileLock::try_lock_exclusive(state / "agent.lock", busy);
  ASSERT_TRUE(agent && !busy);
  auto running = pending::stop_resident(bundle, profile);
  ASSERT_TRUE(running) << running.error().text;
  EXPECT_EQ(read_all(state / "agent-stop"), "upgrade");
  EXPECT_EQ(read_all(state / "agent-upgrade.json"), read_all(state / "agent-config.json"));
  auto held = pending::held(state / "agent.lock");
  EXPECT_TRUE(held && *held);

  // A user's stop already under way stays as it is.
  fs::remove(state / "agent-upgrade.json");
  write_file(state / "agent-stop", "user");
  ASSERT_TRUE(pending::stop_resident(bundle, profile));
  EXPECT_EQ(read_all(state / "agent-stop"), "user");
  EXPECT_FALSE(fs::exists(state / "agent-upgrade.json"));

  // An agent that another copy of the application started is never stopped by this one.
  configure(temp.path() / "elsewhere/Zozovezor STG.app");
  auto other = pending::stop_resident(bundle, profile);
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().text.starts_with("別の場所から起動したZozovezorの常駐録音")) << other.error().text;
}

TEST(UpdateStatus, AFreshInstallationIsIdleAndABuildOutsideItsBundleUnavailable) {
  ReleaseWorld world;
  client::Updates updates;
  auto idle = commands::app_update_status(updates, world.host());
  EXPECT_EQ(vd::json::to_compact(idle), R"({"state":"idle","version":null,"notes":null,"received":0,"total":0,"error":null})");
  EXPECT_FALSE(fs::exists(world.work()));

  Host loose = world.host();
  loose.executable = world.temp.path() / "bin/zozovezor";
  client::Updates other;
  auto unavailable = commands::app_update_status(other, loose);
  EXPECT_EQ(unavailable.state, "unavailable");
  EXPECT_EQ(unavailable.error, "update_unavailable");
  EXPECT_EQ(commands::check_app_update(other, loose).error(), "update_unavailable");
}

}  // namespace
}  // namespace desktop::desktop_update
