// The process behind a stream, as a sound server reports it, found among real processes: ordinary
// ones, and ones in sandboxes made as Flatpak makes them (their own pid namespace, where the
// program is pid 1, and a `.flatpak-info` at their root).
#include "platform/audio/stream_origin.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "support/fake_application.hpp"
#include "support/flatpak_sandbox.hpp"
#include "support/temp_dir.hpp"

namespace vd::platform::audio {
namespace {

namespace fs = std::filesystem;

// The host pid of the sandbox started through `launcher` (unshare) once its pid 1 runs `program`:
// before that it is still the shell that sets the sandbox up, and no stream could come from it.
std::int32_t sandboxed_child(int launcher, const fs::path& program) {
  std::int32_t found = 0;
  test::eventually([&] {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream status(entry.path() / "status");
      std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
      const auto ns = namespace_pids(text);
      if (ns.size() < 2 || ns.back() != 1) continue;
      // Its parent is the unshare that forked it.
      std::ifstream stat(entry.path() / "stat");
      std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const auto close = s.rfind(')');
      int ppid = 0;
      char state = 0;
      if (close != std::string::npos && std::sscanf(s.c_str() + close + 2, "%c %d", &state, &ppid) == 2 &&
          ppid == launcher && std::filesystem::exists(entry.path() / "root/.flatpak-info") &&
          fs::path(process_executable(std::stoi(name))).filename() == program.filename()) {
        found = std::stoi(name);
        return true;
      }
    }
    return false;
  });
  return found;
}

TEST(StreamOrigin, TheSandboxsOwnPidIsMappedToTheHostByWhatTheServerProves) {
  if (!test::flatpak_sandboxes_work()) GTEST_SKIP() << "no mount and pid namespaces here";
  // The whole process table is looked at, so the programs and applications bear this process's
  // pid: another run of this test beside it (another build's suite) fits none of them.
  const std::string tag = std::to_string(::getpid());
  const std::string player_one = "player-one-" + tag, player_two = "player-two-" + tag;
  const std::string app_a = "org.example.A" + tag, app_b = "org.example.B" + tag, app_c = "org.example.C" + tag;
  test::TempDir dir;
  const fs::path one = dir.path() / "bin" / player_one;
  const fs::path two = dir.path() / "bin" / player_two;
  fs::create_directories(one.parent_path());
  for (const auto& p : {one, two}) fs::copy_file(fs::canonical("/bin/sleep"), p);
  test::TempDir roots;
  auto sandbox = [&](const std::string& id, const fs::path& program) {
    return std::make_unique<test::BackgroundProgram>(
        test::flatpak_sandbox_argv(roots.path(), id, {dir.path()}, {program.string(), "60"}),
        std::vector<std::string>{"PATH=/usr/bin:/bin"}, SIGKILL);
  };
  auto a = sandbox(app_a, one);
  auto b = sandbox(app_b, two);
  auto c = sandbox(app_c, two);
  test::BackgroundProgram plain({one.string(), "60"}, {"PATH=/usr/bin:/bin"});
  ASSERT_TRUE(test::eventually([&] { return a->pid() > 0 && b->pid() > 0 && c->pid() > 0 && plain.pid() > 0; }));
  // Every sandbox and the plain process run their programs before anything is asked: the
  // answers depend on all of them (two sandboxes fit "player-two", not one).
  const std::int32_t in_a = sandboxed_child(a->pid(), one);
  ASSERT_NE(in_a, 0);
  ASSERT_NE(sandboxed_child(b->pid(), two), 0);
  ASSERT_NE(sandboxed_child(c->pid(), two), 0);
  ASSERT_TRUE(test::eventually([&] { return fs::path(process_executable(plain.pid())).filename() == player_one; }));

  struct Case {
    const char* what;
    StreamOrigin origin;
    std::int32_t host;
  };
  for (const Case& k : {
           // PipeWire names the Flatpak: its pid 1 running that program, and never the host's pid 1.
           Case{"portal id", {1, player_one, app_a}, in_a},
           Case{"portal id of another app", {1, player_one, app_b}, 0},
           // PulseAudio names nothing: the one sandbox whose pid 1 runs that program.
           Case{"program of one sandbox", {1, player_one, ""}, in_a},
           // Two applications' sandboxes fit: nobody's rather than the wrong one's.
           Case{"program of two sandboxes", {1, player_two, ""}, 0},
           Case{"ordinary process", {plain.pid(), player_one, ""}, plain.pid()},
           Case{"ordinary process, other program", {plain.pid(), player_two, ""}, 0},
           Case{"no pid", {0, player_one, ""}, 0},
           // PipeWire marks what is a sandbox's: an unmarked stream that reports a sandbox's pid
           // and program is a host program's, never the sandbox's.
           Case{"PipeWire, unmarked, a sandbox's pid and program", {1, player_one, "", true}, 0},
           Case{"PipeWire, marked", {1, player_one, app_a, true}, in_a},
           Case{"PipeWire, ordinary process", {plain.pid(), player_one, "", true}, plain.pid()},
       }) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(host_pid_of(k.origin), k.host);
    EXPECT_EQ(host_pid_of(k.origin), k.host);  // asked again, the process table answers the same
  }
  // The stream that fits two applications' sandboxes is said to while it does, to each of them.
  (void)host_pid_of({1, player_two, ""});
  for (const std::string& app : {app_b, app_c}) {
    const auto notes = unresolved_origin_notes(app);
    ASSERT_EQ(notes.size(), 1u) << app;
    EXPECT_NE(notes[0].find("\"" + player_two + "\""), std::string::npos) << notes[0];
    EXPECT_NE(notes[0].find("recorded for no application"), std::string::npos) << notes[0];
  }
  EXPECT_TRUE(unresolved_origin_notes(app_a).empty());
}

TEST(StreamOrigin, TextsOfTheProcessTable) {
  EXPECT_EQ(namespace_pids("Name:\tx\nNSpid:\t4242\t1\nNSpgid:\t4242\t1\n"), (std::vector<std::int32_t>{4242, 1}));
  EXPECT_EQ(namespace_pids("NSpid:\t77\n"), (std::vector<std::int32_t>{77}));
  EXPECT_TRUE(namespace_pids("Name:\tx\nPid:\t77\n").empty());
  EXPECT_TRUE(namespace_pids("NSpid:\t77\tx\n").empty());
  for (const auto& [text, pid] : std::vector<std::pair<std::string, std::int32_t>>{
           {"1", 1}, {"4242", 4242}, {"0", 0}, {"-3", 0}, {"12a", 0}, {"", 0}, {"99999999999", 0}}) {
    EXPECT_EQ(parse_process_id(text), pid) << text;
  }
}

}  // namespace
}  // namespace vd::platform::audio
