// An update of the bundle this build made, end to end with its own programs: a release is made
// from the built bundle's files with a newer version in its property lists, signed with test
// keys and served on 127.0.0.1; the bundle's probe checks, downloads, verifies and requests the
// install on a copy of the built bundle; the copy's desktop program, started as a user starts
// it, installs the update and goes on as the new version, and the previous bundle is kept as
// the backup.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "build_info/order.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "common/subprocess.hpp"
#include "desktop/shell/shell_window.hpp"
#include "desktop_update/release.hpp"
#include "platform/bundle/info_plist.hpp"
#include "release_world.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"

namespace desktop::desktop_update {
namespace {

using namespace testing;

// A copy of a bundle folder with its links followed (the build tree links its modules from
// elsewhere), without the test build of the desktop program that the build puts beside it.
void copy_bundle(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const fs::path target = to / entry.path().filename();
    if (entry.path().filename() == "zozovezor-desktop-selftest") continue;
    if (fs::is_directory(entry.path())) {
      copy_bundle(entry.path(), target);
    } else {
      fs::copy_file(entry.path(), target);
      fs::permissions(target, fs::status(entry.path()).permissions());
    }
  }
}

// Sets the text of `key` in a property list written by the build.
std::string with_text(std::string xml, const std::string& key, const std::string& value) {
  const std::size_t at = xml.find("<key>" + key + "</key>");
  const std::size_t start = xml.find("<string>", at) + std::string("<string>").size();
  xml.replace(start, xml.find("</string>", start) - start, value);
  return xml;
}

class BuiltBundleUpdate : public ::testing::Test {
 protected:
  vd::test::TempDir temp;
  fs::path home = temp.path() / "home";
  fs::path apps = temp.path() / "apps";
  SigningKey release_key, bundle_key;
  vd::test::FakeServer server;
  std::string envelope, archive;

  // The user's environment, with the test release service and its keys.
  std::vector<std::string> environment() const {
    std::vector<std::string> env = vd::shell_test::user_environment(home);
    env.push_back(std::string(kUpdateBaseVariable) + "=" + server.base_url());
    env.push_back(std::string(kUpdateReleaseKeyVariable) + "=" + release_key.public_spki());
    env.push_back(std::string(kUpdateBundleKeyVariable) + "=" + bundle_key.public_spki());
    return env;
  }

  vd::SubprocessResult probe(const fs::path& app, const std::string& command) {
    vd::Subprocess p{.argv = {(app / "Contents/MacOS/zozovezor-desktop-probe").string(), command, "{}"},
                     .env = environment(),
                     .working_dir = home,
                     .time_limit = std::chrono::minutes(5)};
    auto run = p.run();
    EXPECT_TRUE(run) << (run ? "" : run.error().text);
    return run ? *run : vd::SubprocessResult{};
  }
};

TEST_F(BuiltBundleUpdate, TheBuiltBundleUpdatesItselfAndKeepsThePreviousAsBackup) {
  auto target = Target::with(VD_BUNDLE_IDENTIFIER, server.base_url(), release_key.public_spki());
  if (!target) GTEST_SKIP() << "the build's identifier has no updates";
  const auto built = vd::platform::read_info_plist(VD_BUNDLE_DIR);
  ASSERT_TRUE(built);
  const std::string revision = built->text("ZozovezorRevision").value_or("");
  if (revision.size() != 40) GTEST_SKIP() << "the build knows no source revision";
  vd::shell_test::make_runtime_dir(home);

  // The installed copy, and the release: the same files with the next version, signed.
  const fs::path installed = apps / target->app_name;
  copy_bundle(VD_BUNDLE_DIR, installed);
  const fs::path made = temp.path() / "release" / target->app_name;
  copy_bundle(installed, made);
  const std::string old_version = *built->text("CFBundleShortVersionString");
  auto tuple = vd::build_info::tuple(old_version).value();
  const std::string new_version =
      std::to_string(tuple[0]) + "." + std::to_string(tuple[1]) + "." + std::to_string(tuple[2] + 1);
  const std::string new_build = "7" + *built->text("CFBundleVersion");
  for (const fs::path& bundle : {made, made / "Contents/Library/LoginItems/Dadoduvovo.app",
                                 made / "Contents/Library/LoginItems/Vezaravadi.app"}) {
    std::string xml = read_all(bundle / "Contents/Info.plist");
    xml = with_text(xml, "CFBundleShortVersionString", new_version);
    xml = with_text(xml, "CFBundleVersion", new_build);
    xml = with_text(xml, "ViduzaDazoBuild", new_version + "-" + revision);
    write_file(bundle / "Contents/Info.plist", xml);
  }
  sign_bundle(made, bundle_key, target->bundle_id, target->team_id);
  archive = zip_bundle(made, temp.path() / "release.zip");
  const std::string manifest = read_all(made / "Contents/Resources/runtime/runtime-manifest.json");

  auto value = release_value(*target);
  auto& record = *value.as_object();
  record["version"] = vd::json::Value(new_version);
  record["build"] = vd::json::Value(new_build);
  record["revision"] = vd::json::Value(revision);
  record["minimumSystemVersion"] = vd::json::Value(*built->text("LSMinimumSystemVersion"));
  const std::string sha = vd::sha256_hex(archive);
  record["artifact"] = vd::json::Value(vd::json::Object{
      {"url", vd::json::Value(target->base_url + "/app/" + std::string(release::platform_path()) + "/" + sha + "/" +
                              target->archive_name)},
      {"sha256", vd::json::Value(sha)},
      {"bytes", vd::json::Value(static_cast<uint64_t>(archive.size()))},
      {"format", vd::json::Value("zip")}});
  record["runtime"] = vd::json::Value(vd::json::Object{
      {"sha256", vd::json::Value(vd::sha256_hex(manifest))},
      {"bytes", vd::json::Value(static_cast<uint64_t>(manifest.size()))}});
  envelope = signed_envelope(release_key, value.to_compact());
  server.route("GET", "/updates/" + std::string(release::platform_path()) + "/latest.json",
               [this](const vd::test::ReceivedRequest&, httplib::Response& res) {
                 res.set_content(envelope, "application/json");
               });
  server.route("GET", "/app/.*", [this](const vd::test::ReceivedRequest&, httplib::Response& res) {
    res.set_content(archive, "application/zip");
  });

  // The copy's own probe: check, download (verified and staged), install request.
  const auto status = [](const vd::SubprocessResult& r) {
    auto answer = vd::json::parse(r.stdout_data);
    const vd::json::Value* state = answer ? answer->find("state") : nullptr;
    return state && state->is_string() ? *state->as_string() : r.stdout_data + r.stderr_data;
  };
  auto checked = probe(installed, "check_app_update");
  ASSERT_EQ(status(checked), "available") << checked.stdout_data << checked.stderr_data;
  EXPECT_NE(checked.stdout_data.find("\"version\":\"" + new_version + "\""), std::string::npos) << checked.stdout_data;
  auto downloaded = probe(installed, "download_app_update");
  ASSERT_EQ(status(downloaded), "ready") << downloaded.stdout_data << downloaded.stderr_data;
  auto requested = probe(installed, "apply_app_update");
  ASSERT_EQ(requested.exit_code, 0) << requested.stdout_data << requested.stderr_data;
  const fs::path work = apps / (".zozovezor-update-" + target->bundle_id);
  ASSERT_TRUE(fs::is_regular_file(work / "pending.json"));

  // The copy's desktop program, started as a user starts it, under a virtual display and a
  // session bus: once it holds its name on the bus, the program that runs is the one at the
  // install path, and the install path holds the new version.
  vd::shell_test::WindowStart start{.program = installed / "Contents/MacOS/zozovezor-desktop",
                                    .env = environment(),
                                    .home = home,
                                    .driver = "\"$1\" >desktop.log 2>&1 &\n"
                                              "pid=$!\n"
                                              "if timeout 300 gdbus wait --session --timeout 300 \"$2\"; then\n"
                                              "  readlink /proc/$pid/exe >running.txt\n"
                                              "else\n"
                                              "  echo never registered >running.txt\n"
                                              "fi\n"
                                              "kill $pid; wait $pid; exit 0\n",
                                    .args = {target->bundle_id},
                                    .limit = std::chrono::minutes(8),
                                    .logs = {"desktop.log"}};
  ASSERT_TRUE(vd::shell_test::run_window(std::move(start)));
  EXPECT_EQ(read_all(home / "running.txt"), (installed / "Contents/MacOS/zozovezor-desktop").string() + "\n")
      << read_all(home / "desktop.log");

  const auto now = vd::platform::read_info_plist(installed);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->text("CFBundleShortVersionString"), new_version);
  EXPECT_EQ(read_all(installed / "Contents/Info.plist"), read_all(made / "Contents/Info.plist"));
  EXPECT_FALSE(fs::exists(work / "pending.json"));
  auto applied = pending::read(work / "applied.json");
  ASSERT_TRUE(applied);
  EXPECT_EQ(*applied->find("version"), vd::json::Value(new_version));

  // The previous bundle, whole, in one backup folder.
  std::vector<fs::path> backups;
  for (const auto& e : fs::directory_iterator(home / ".local/state/zozovezor/app-backups"))
    backups.push_back(e.path() / (target->app_name + ".disabled"));
  ASSERT_EQ(backups.size(), 1u);
  const auto previous = vd::platform::read_info_plist(backups[0]);
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous->text("CFBundleShortVersionString"), old_version);
  EXPECT_EQ(read_all(backups[0] / "Contents/Info.plist"), read_all(fs::path(VD_BUNDLE_DIR) / "Contents/Info.plist"));
  EXPECT_EQ(read_all(backups[0] / "Contents/Resources/viduza-dazo"),
            read_all(fs::path(VD_BUNDLE_DIR) / "Contents/Resources/viduza-dazo"));
}

}  // namespace
}  // namespace desktop::desktop_update
