// The application bundle, as the build tree holds it and as `cmake --install` lays it out:
// - the desktop backend started from the build finds the recording agent, the login starter, the
//   on-device helper and the speaker runtime by itself;
// - the engine, the desktop and the launcher of one build read one profile;
// - an install into a temporary prefix carries the bundle, a valid desktop entry, its icon and
//   the `zozovezor` command, and removing it takes exactly that away, never the user's profile.
// Everything runs in a fresh home; nothing is rebuilt.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/subprocess.hpp"
#include "platform/login_item/login_item.hpp"
#include "support/eventually.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool executable_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

// "Key=value" lines of a desktop entry's main group.
std::map<std::string, std::string> entry_values(const std::string& text) {
  std::map<std::string, std::string> values;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const size_t equals = line.find('=');
    if (equals != std::string::npos && !line.starts_with("#")) values[line.substr(0, equals)] = line.substr(equals + 1);
    at = end + 1;
  }
  return values;
}

class Bundle : public ::testing::Test {
 protected:
  fs::path home() const { return dir_.path() / "home"; }
  fs::path data() const { return home() / ".local" / "share"; }
  // The profile folder of the build's identifier in a fresh home.
  fs::path build_profile() const {
    const std::string identifier = VD_BUNDLE_IDENTIFIER;
    if (identifier == "com.vidazir.zozovezor.prd") return data() / "zozovezor";
    if (identifier == "com.vuradizozez.viduza-dazo.desktop") return data() / "zozovezor-stg";
    return data() / ("vt-" + identifier.substr(identifier.rfind('.') + 1));
  }

  // A user's session: the home, its XDG folders, a PATH, nothing of ours.
  std::vector<std::string> session(bool xdg = true) const {
    std::vector<std::string> env{"HOME=" + home().string(), "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8",
                                 "TZ=UTC"};
    if (xdg) {
      env.push_back("XDG_DATA_HOME=" + data().string());
      env.push_back("XDG_CONFIG_HOME=" + (home() / ".config").string());
      env.push_back("XDG_CACHE_HOME=" + (home() / ".cache").string());
      env.push_back("XDG_STATE_HOME=" + (home() / ".local" / "state").string());
    }
    return env;
  }

  vd::SubprocessResult run(std::vector<std::string> argv, const std::vector<std::string>& env,
                           std::chrono::seconds limit = std::chrono::seconds(120)) {
    fs::create_directories(home());
    vd::Subprocess p{.argv = std::move(argv), .env = env, .working_dir = home(), .time_limit = limit};
    auto r = p.run();
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
    return r.ok() ? *r : vd::SubprocessResult{};
  }

  // One command of the desktop backend through the probe that lies in the build's bundle.
  vd::SubprocessResult probe(const std::string& command, const std::string& args = "{}", bool xdg = true) {
    return run({VD_PROBE_BINARY, command, args}, session(xdg));
  }

  // The settings file the desktop's managed connection uses (after any probe command), from the
  // desktop's state folder (the same with XDG_CONFIG_HOME as without it, here).
  std::string desktop_config_path() {
    auto connection = vd::json::parse(read_text(home() / ".config" / VD_BUNDLE_IDENTIFIER / "connection.json"));
    EXPECT_TRUE(connection.ok());
    const vd::json::Value* path = connection.ok() ? connection->find("config_path") : nullptr;
    return path != nullptr && path->is_string() ? *path->as_string() : std::string();
  }

  // `config show --json`'s settings file for one program of the build.
  std::string engine_config_path(const std::string& program, bool xdg = true) {
    const auto r = run({program, "config", "show", "--json"}, session(xdg));
    EXPECT_EQ(r.exit_code, 0) << program << ": " << r.stderr_data;
    auto shown = vd::json::parse(r.stdout_data);
    EXPECT_TRUE(shown.ok()) << r.stdout_data;
    const vd::json::Value* path = shown.ok() ? shown->find("config_path") : nullptr;
    return path != nullptr && path->is_string() ? *path->as_string() : std::string();
  }

  vd::test::TempDir dir_;
};

// The desktop started from the build (no resource folder named for it) finds every program
// and the speaker runtime of its bundle: the agent answers the microphone check, the login
// starter makes login start available, and the speaker models are ready.
TEST_F(Bundle, DesktopFromTheBuildFindsTheAgentLoginStarterHelperAndRuntime) {
  struct Case {
    const char* command;
    const char* args;
    const char* answer_holds;  // a piece of the answer
  } cases[] = {
      // The agent (Contents/Library/LoginItems/Dadoduvovo.app) answered the check.
      {"setup_sources_access", R"({"microphone":true,"applications":false,"request":false})", "microphone"},
      // The login starter (Contents/Library/LoginItems/Vezaravadi.app) is there to register.
      {"login_start_state", "{}", R"("status":"not_registered")"},
  };
  for (const auto& c : cases) {
    const auto r = probe(c.command, c.args);
    EXPECT_EQ(r.exit_code, 0) << c.command << ": " << r.stderr_data;
    EXPECT_NE(r.stdout_data.find(c.answer_holds), std::string::npos) << c.command << ": " << r.stdout_data;
  }

  // The speaker runtime (Contents/Resources/runtime with its manifest) passes the engine's checks,
  // and the on-device helper beside the engine answers for English speech.
  const auto status =
      probe("local_model_status", R"({"languageOverrides":{"transcription_language":"en","generation_language":"en"}})");
  ASSERT_EQ(status.exit_code, 0) << status.stderr_data;
  auto answer = vd::json::parse(status.stdout_data);
  ASSERT_TRUE(answer.ok()) << status.stdout_data;
  for (const char* model : {"diarization", "identification", "speech"}) {
    const vd::json::Value* state = answer->find(model) != nullptr ? answer->find(model)->find("state") : nullptr;
    ASSERT_NE(state, nullptr) << model << " in " << status.stdout_data;
    EXPECT_EQ(*state, vd::json::Value("ready")) << model << " in " << status.stdout_data;
  }
}

// The command manual lies in the resource folder of the build's bundle, where the desktop's
// "open the manual" finds it and hands it to the system's opener (here a stand-in that notes it).
TEST_F(Bundle, DesktopOpensTheCommandManualOfTheBundle) {
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  const fs::path opened = dir_.path() / "opened.txt";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > " << opened.string() << "\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  auto env = session();
  for (auto& entry : env)
    if (entry.starts_with("PATH=")) entry = "PATH=" + bin.string() + ":/usr/bin:/bin";
  const auto r = run({VD_PROBE_BINARY, "open_cli_manual", "{}"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
  ASSERT_TRUE(vd::test::eventually([&] { return !read_text(opened).empty(); }));
  const fs::path manual = fs::path(VD_PROBE_BINARY).parent_path().parent_path() / "Resources/cli-manual.md";
  EXPECT_EQ(read_text(opened), manual.string());
  EXPECT_EQ(read_text(manual), read_text(VD_SOURCE_DIR "/engine/docs/manual.md"));
}

// The login starter of the build accepts its place in the bundle (the application's identifier,
// its own with ".login") and goes on to the profile: with none made yet it records that failure
// in the profile's state folder, where a starter outside a proper bundle writes nothing.
TEST_F(Bundle, LoginStarterOfTheBuildAcceptsItsBundle) {
  const auto r = run({VD_STARTER_BINARY}, session());
  EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
  auto record = vd::json::parse(read_text(build_profile() / "state" / "login-start.json"));
  ASSERT_TRUE(record.ok()) << r.stderr_data;
  const vd::json::Value* error = record->find("error");
  ASSERT_NE(error, nullptr);
  ASSERT_TRUE(error->is_string());
  EXPECT_EQ(error->as_string()->find("configuration is invalid"), std::string::npos) << *error->as_string();
}

// The engine as the README runs it (build/engine/viduza-dazo), the desktop and the bundle's
// launcher read the same settings file when nothing names one, with or without XDG folders.
TEST_F(Bundle, EngineDesktopAndLauncherOfTheBuildReadOneProfile) {
  for (bool xdg : {true, false}) {
    SCOPED_TRACE(xdg ? "with XDG folders" : "with HOME only");
    fs::remove_all(home());
    const auto started = probe("login_start_state", "{}", xdg);
    ASSERT_EQ(started.exit_code, 0) << started.stderr_data;
    const std::string desktop = desktop_config_path();
    EXPECT_EQ(fs::path(desktop), build_profile() / "settings.json");
    EXPECT_EQ(engine_config_path(VD_BINARY_DIR "/engine/viduza-dazo", xdg), desktop);
    EXPECT_EQ(engine_config_path(VD_LAUNCHER_BINARY, xdg), desktop);
  }
}

// `cmake --install` into a prefix that is the user's own ~/.local, beside the user's profile;
// then scripts/uninstall.
TEST_F(Bundle, InstallLaysOutTheBundleWithItsEntryIconAndCommandAndUninstallLeavesTheProfile) {
  const fs::path prefix = home() / ".local";
  fs::create_directories(prefix);
  const auto installed = run({VD_CMAKE, "--install", VD_BINARY_DIR, "--prefix", prefix.string()},
                             {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home().string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.stdout_data << installed.stderr_data;

  const fs::path app = prefix / "lib/zozovezor/Zozovezor.app";
  const fs::path contents = app / "Contents";
  for (const char* program : {"MacOS/zozovezor-desktop", "Resources/viduza-dazo", "Resources/viduza-dazo-launcher",
                              "Resources/viduza-dazo-apple-models", "Resources/runtime/python/bin/python3.11",
                              "Library/LoginItems/Dadoduvovo.app/Contents/MacOS/dadoduvovo",
                              "Library/LoginItems/Vezaravadi.app/Contents/MacOS/Vezaravadi"}) {
    EXPECT_TRUE(executable_file(contents / program)) << program;
  }
  for (const char* file : {"Info.plist", "Resources/cli-manual.md", "Resources/runtime/runtime-manifest.json",
                           "Frameworks/libvd-ffmpeg.so", "Library/LoginItems/Dadoduvovo.app/Contents/Info.plist",
                           "Library/LoginItems/Dadoduvovo.app/Contents/Resources/menubar-recording.svg"}) {
    EXPECT_TRUE(fs::is_regular_file(contents / file)) << file;
  }
  EXPECT_NE(read_text(contents / "Info.plist").find("<string>" VD_BUNDLE_IDENTIFIER "</string>"), std::string::npos);
  EXPECT_NE(read_text(contents / "Library/LoginItems/Vezaravadi.app/Contents/Info.plist")
                .find("<string>" VD_BUNDLE_IDENTIFIER ".login</string>"),
            std::string::npos);

  // The desktop entry: valid, starting the installed program, the icon and the link scheme of
  // the build, and the window's class.
  const fs::path entry = prefix / "share/applications" / (std::string(VD_BUNDLE_IDENTIFIER) + ".desktop");
  ASSERT_TRUE(fs::is_regular_file(entry));
  const auto valid = run({"/usr/bin/desktop-file-validate", entry.string()}, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(valid.exit_code, 0) << valid.stdout_data << valid.stderr_data;
  EXPECT_EQ(valid.stdout_data, "");
  auto values = entry_values(read_text(entry));
  EXPECT_EQ(values["Exec"], "\"" + (contents / "MacOS/zozovezor-desktop").string() + "\" %U");
  EXPECT_EQ(values["Icon"], VD_BUNDLE_IDENTIFIER);
  EXPECT_EQ(values["StartupWMClass"], VD_BUNDLE_IDENTIFIER);
  EXPECT_EQ(values["MimeType"], "x-scheme-handler/" VD_LINK_SCHEME ";");

  // The icon in the hicolor theme, scalable and (where the build could draw them) in sizes.
  const fs::path icons = prefix / "share/icons/hicolor";
  EXPECT_TRUE(fs::is_regular_file(icons / "scalable/apps" / (std::string(VD_BUNDLE_IDENTIFIER) + ".svg")));
  if (VD_ICON_PNGS) {
    for (const char* size : {"16x16", "48x48", "256x256"}) {
      const fs::path png = icons / size / "apps" / (std::string(VD_BUNDLE_IDENTIFIER) + ".png");
      EXPECT_EQ(read_text(png).substr(1, 3), "PNG") << png;
    }
  }

  // `zozovezor` on PATH is the bundle's launcher: it runs the installed engine.
  const fs::path command = prefix / "bin/zozovezor";
  EXPECT_EQ(fs::canonical(command), fs::canonical(contents / "Resources/viduza-dazo-launcher"));
  const auto version = run({command.string(), "--version"}, session());
  EXPECT_EQ(version.exit_code, 0) << version.stderr_data;
  const auto built_version = run({VD_BINARY_DIR "/engine/viduza-dazo", "--version"}, session());
  EXPECT_EQ(version.stdout_data, built_version.stdout_data);
  EXPECT_FALSE(version.stdout_data.empty());

  // A profile of the user's (as the desktop makes it), through the installed engine; the
  // command reaches it and finds the installed speaker runtime and helper ready.
  const fs::path profile = build_profile();
  {
    const auto made = run({(contents / "Resources/viduza-dazo").string(), "config", "initialize", "--root",
                           profile.string()},
                          session());
    ASSERT_EQ(made.exit_code, 0) << made.stderr_data;
    const auto models = run({command.string(), "config", "local-models", "--language", "en"}, session());
    EXPECT_EQ(models.exit_code, 0) << models.stderr_data;
    EXPECT_EQ(models.stdout_data.find("repair"), std::string::npos) << models.stdout_data;
  }
  fs::create_directories(profile);
  std::ofstream(profile / "notes.txt") << "mine";
  std::ofstream(prefix / "share/applications/other.desktop") << "[Desktop Entry]\n";

  // Uninstall: everything the install listed goes; the profile and the user's own files stay.
  const fs::path record = prefix / "lib/zozovezor/install-manifest.txt";
  std::vector<std::string> listed;
  {
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) listed.push_back(line);
  }
  EXPECT_GT(listed.size(), 10u);
  const auto removed = run({VD_SOURCE_DIR "/scripts/uninstall", prefix.string()}, {"PATH=/usr/local/bin:/usr/bin:/bin"});
  ASSERT_EQ(removed.exit_code, 0) << removed.stdout_data << removed.stderr_data;
  for (const auto& relative : listed) {
    if (relative.ends_with('/')) continue;  // a folder the install made: gone only when empty
    std::error_code ec;
    EXPECT_FALSE(fs::exists(fs::symlink_status(prefix / relative, ec))) << relative;
  }
  EXPECT_FALSE(fs::exists(prefix / "lib"));
  EXPECT_FALSE(fs::exists(prefix / "bin"));
  EXPECT_FALSE(fs::exists(prefix / "share/icons"));
  EXPECT_EQ(read_text(profile / "notes.txt"), "mine");
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/applications/other.desktop"));
  EXPECT_TRUE(fs::is_regular_file(profile / "settings.json"));
}

// The processes whose program (the kernel's link, a removed file's included) lies in `folder`,
// each as "pid program".
std::vector<std::string> processes_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    std::string program = fs::read_symlink(entry.path() / "exe", ec).string();
    if (ec) continue;
    if (program.ends_with(" (deleted)")) program.resize(program.size() - 10);
    if (program.starts_with(folder.string() + "/")) out.push_back(pid + " " + program);
  }
  return out;
}

// Uninstall while the installed bundle records with login start on (its window closed): the
// agent is asked to quit and stops its recorder, nothing of the bundle runs afterwards, and the
// login start entry that started the removed bundle goes; another program's entry stays, and so
// do the profile and its recording.
TEST_F(Bundle, UninstallStopsTheRecordingAgentAndRemovesItsLoginStart) {
  if (!fs::exists("/usr/bin/pulseaudio")) GTEST_SKIP() << "pulseaudio missing";
  const auto server = vd::test::PulseServer::start();
  ASSERT_TRUE(server);
  fs::create_directories(home() / ".config" / "pulse");
  std::ofstream(home() / ".config" / "pulse" / "client.conf")
      << "default-server = " << server->server() << "\nautospawn = no\n";
  const fs::path prefix = home() / ".local";
  const auto installed = run({VD_CMAKE, "--install", VD_BINARY_DIR, "--prefix", prefix.string()},
                             {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home().string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.stdout_data << installed.stderr_data;
  const fs::path app = prefix / "lib/zozovezor/Zozovezor.app";
  // The desktop's commands through the probe placed in the installed bundle, as its desktop.
  const fs::path desktop = app / "Contents/MacOS/zozovezor-desktop-probe";
  fs::copy_file(VD_PROBE_BINARY, desktop);
  const auto desktop_command = [&](const std::string& command, const std::string& args) {
    const auto r = run({desktop.string(), command, args}, session());
    EXPECT_EQ(r.exit_code, 0) << command << ": " << r.stderr_data;
    return r.stdout_data;
  };
  desktop_command("accept_service_terms", R"({"version":"2026-11-20","diagnostics":false})");
  const fs::path recording = build_profile() / "recording";
  fs::create_directories(recording);
  std::ofstream(recording / "sources.json")
      << R"({"version":1,"revision":1,"saved_at_unix_ms":1,"sources":[)"
      << R"({"source":{"source":"microphone"},"display_name":"Microphone","enabled":true}]})";
  desktop_command("start_recorder", "{}");
  EXPECT_EQ(desktop_command("save_login_start", R"({"enabled":true})"), "\"enabled\"\n");
  const fs::path autostart = home() / ".config/autostart";
  const fs::path login_entry = autostart / (std::string(VD_BUNDLE_IDENTIFIER) + ".login.desktop");
  ASSERT_TRUE(fs::is_regular_file(login_entry));
  // Another copy's login start, which this uninstall leaves alone.
  std::ofstream(autostart / "other.desktop")
      << vd::platform::autostart_entry(home() / "other/Vezaravadi").value_or("");
  // The agent and its recorder run from the installed bundle, the recorder writing chunks.
  ASSERT_TRUE(vd::test::eventually([&] { return processes_in(app).size() >= 2; }, std::chrono::seconds(60)));
  const auto running = processes_in(app);
  const auto with = [&](const char* piece) {
    return std::any_of(running.begin(), running.end(), [&](const std::string& p) { return p.find(piece) != p.npos; });
  };
  EXPECT_TRUE(with("/MacOS/dadoduvovo")) << testing::PrintToString(running);
  EXPECT_TRUE(with("/Resources/viduza-dazo")) << testing::PrintToString(running);
  fs::remove(desktop);

  const auto removed = run({VD_SOURCE_DIR "/scripts/uninstall", prefix.string()}, session(), std::chrono::seconds(300));
  ASSERT_EQ(removed.exit_code, 0) << removed.stdout_data << removed.stderr_data;
  EXPECT_EQ(processes_in(app), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(app));
  EXPECT_FALSE(fs::exists(login_entry));
  EXPECT_TRUE(fs::is_regular_file(autostart / "other.desktop"));
  // The agent stopped as asked: its stop is kept in the profile, and the recording stays.
  EXPECT_EQ(read_text(build_profile() / "state/agent-stop"), "stop");
  EXPECT_TRUE(fs::is_regular_file(recording / "index.sqlite3"));
  EXPECT_TRUE(fs::is_regular_file(build_profile() / "settings.json"));
}

// From a prefix whose path holds '%', '=', a space and quotes, the installed menu entry and the
// login start entry each start their program when GLib launches them (each program replaced by a
// script that notes its start), and uninstall finds the login start entry of that prefix.
TEST_F(Bundle, EntriesOfAnOddPrefixStartTheirProgramsAndUninstallFindsTheLoginEntry) {
  const fs::path prefix = home() / "a%b=c \"d\" 'e'";
  const auto installed = run({VD_CMAKE, "--install", VD_BINARY_DIR, "--prefix", prefix.string()},
                             {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home().string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.stdout_data << installed.stderr_data;
  const fs::path contents = prefix / "lib/zozovezor/Zozovezor.app/Contents";
  const fs::path ran = home() / "ran";
  for (const char* program : {"MacOS/zozovezor-desktop", "Library/LoginItems/Vezaravadi.app/Contents/MacOS/Vezaravadi"}) {
    fs::remove(contents / program);
    std::ofstream(contents / program) << "#!/bin/sh\necho \"$0\" >> '" << ran.string() << "'\n";
    fs::permissions(contents / program, fs::perms::owner_all);
  }
  const fs::path starter = contents / "Library/LoginItems/Vezaravadi.app/Contents/MacOS/Vezaravadi";
  vd::platform::Environment env;
  env.set("HOME", home().string());
  ASSERT_TRUE(vd::platform::register_login_item(env, "org.example.odd.login", starter).ok());
  const fs::path login_entry = home() / ".config/autostart/org.example.odd.login.desktop";
  const fs::path menu_entry = prefix / "share/applications" / (std::string(VD_BUNDLE_IDENTIFIER) + ".desktop");
  std::string expected;
  for (const fs::path& entry : {menu_entry, login_entry}) {
    SCOPED_TRACE(entry.string());
    const auto valid = run({"/usr/bin/desktop-file-validate", entry.string()}, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(valid.exit_code, 0) << valid.stdout_data << valid.stderr_data;
    const auto launched = run({"/usr/bin/gio", "launch", entry.string()}, {"PATH=/usr/bin:/bin", "HOME=" + home().string()});
    EXPECT_EQ(launched.exit_code, 0) << launched.stdout_data << launched.stderr_data;
    expected += (entry == menu_entry ? contents / "MacOS/zozovezor-desktop" : starter).string() + "\n";
    EXPECT_TRUE(vd::test::eventually([&] { return read_text(ran) == expected; }, std::chrono::seconds(30)))
        << read_text(ran);
  }

  const auto removed = run({VD_SOURCE_DIR "/scripts/uninstall", prefix.string()}, session());
  ASSERT_EQ(removed.exit_code, 0) << removed.stdout_data << removed.stderr_data;
  EXPECT_FALSE(fs::exists(login_entry));
  EXPECT_FALSE(fs::exists(menu_entry));
}

// Every path under `root`, relative to it, in order.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) paths.push_back(fs::relative(entry.path(), root).string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// An install into a private prefix, done twice over, then removed: the folders the install made
// go with its files, and a folder that was there before stays, even empty.
TEST_F(Bundle, UninstallOfAPrivatePrefixRemovesTheFoldersTheInstallMade) {
  const fs::path prefix = home() / "prefix";
  fs::create_directories(prefix / "bin");
  for (int i = 0; i < 2; ++i) {
    const auto installed = run({VD_CMAKE, "--install", VD_BINARY_DIR, "--prefix", prefix.string()},
                               {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home().string()});
    ASSERT_EQ(installed.exit_code, 0) << installed.stdout_data << installed.stderr_data;
  }
  // The record lists the folders the install made, each as a line ending in "/".
  std::set<std::string> listed;
  {
    std::ifstream in(prefix / "lib/zozovezor/install-manifest.txt");
    for (std::string line; std::getline(in, line);) listed.insert(line);
  }
  for (const char* made : {"lib/", "lib/zozovezor/", "share/", "share/applications/", "share/icons/hicolor/scalable/apps/"}) {
    EXPECT_TRUE(listed.contains(made)) << made;
  }
  EXPECT_FALSE(listed.contains("bin/"));
  EXPECT_FALSE(listed.contains("./"));

  const auto removed = run({VD_SOURCE_DIR "/scripts/uninstall", prefix.string()}, {"PATH=/usr/local/bin:/usr/bin:/bin"});
  ASSERT_EQ(removed.exit_code, 0) << removed.stdout_data << removed.stderr_data;
  EXPECT_EQ(tree(prefix), std::vector<std::string>{"bin"});

  // A prefix the install made itself is removed with the rest, once nothing else is in it.
  const fs::path made = home() / "new" / "prefix";
  const auto installed = run({VD_CMAKE, "--install", VD_BINARY_DIR, "--prefix", made.string()},
                             {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home().string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.stdout_data << installed.stderr_data;
  const auto gone = run({VD_SOURCE_DIR "/scripts/uninstall", made.string()}, {"PATH=/usr/local/bin:/usr/bin:/bin"});
  ASSERT_EQ(gone.exit_code, 0) << gone.stdout_data << gone.stderr_data;
  EXPECT_FALSE(fs::exists(made));
}

}  // namespace
