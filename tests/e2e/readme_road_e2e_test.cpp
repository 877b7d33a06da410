// The README's command blocks, run exactly as written: each marked shell block goes to bash in
// the source tree (through the `./zozovezor` wrapper), in a fresh home whose sound server, named
// in the user's PulseAudio client.conf, is a private daemon (fed with English speech for the
// offline road). No VIDUZA_DAZO_* variable is set, and there is no graphical session. The quick
// start's commands, the microphone recording with an imported M4A, the offline road and the
// languages after it. Also: the manual's profile recipe acts on the profile the engine reads by
// default.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/subprocess.hpp"
#include "support/eventually.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bodies of every fenced block between `begin` and `end` in `text`, one after the other, or
// empty when there is none.
std::string fenced_blocks_between(const std::string& text, const std::string& begin, const std::string& end) {
  const size_t from = text.find(begin);
  const size_t to = text.find(end);
  if (from == std::string::npos || to == std::string::npos || to < from) return {};
  std::string marked = text.substr(from, to - from), blocks;
  for (size_t open; (open = marked.find("```")) != std::string::npos;) {
    const size_t body = marked.find('\n', open);
    const size_t close = marked.find("\n```", body);
    if (body == std::string::npos || close == std::string::npos) break;
    blocks += marked.substr(body + 1, close - body);
    marked.erase(0, close + 4);
  }
  return blocks;
}

std::string readme() { return read_text(fs::path(VD_SOURCE_ROOT) / "README.md"); }

// The body of the first fenced block after `begin` in `text`, or empty when there is none.
std::string fenced_block_after(const std::string& text, const std::string& begin, const std::string& end) {
  const size_t from = text.find(begin);
  const size_t to = text.find(end);
  if (from == std::string::npos || to == std::string::npos || to < from) return {};
  const std::string marked = text.substr(from, to - from);
  const size_t open = marked.find("```");
  if (open == std::string::npos) return {};
  const size_t body = marked.find('\n', open);
  const size_t close = marked.find("\n```", body);
  if (body == std::string::npos || close == std::string::npos) return {};
  return marked.substr(body + 1, close - body);
}

class FreshHome : public ::testing::Test {
 protected:
  // The wrapper builds the engine when a source changed since its last build: the first call of
  // each test, under a lock, so that tests running side by side never build at once.
  void SetUp() override {
    fs::create_directories(home() / "tmp");
    vd::Subprocess warm{.argv = {"/usr/bin/flock", (fs::path(VD_BUILD_ROOT) / ".readme-road.lock").string(),
                                 "./zozovezor", "--version"},
                        .env = session_env(), .working_dir = VD_SOURCE_ROOT, .time_limit = std::chrono::minutes(30)};
    const auto warmed = warm.run();
    ASSERT_TRUE(warmed.ok() && warmed->succeeded()) << (warmed.ok() ? warmed->stderr_data : warmed.error().text);
  }

  // The variables a user's session has: the home, the XDG folders, a PATH. The wrapper is told
  // where the tests' build is only when that is not the folder it uses by default.
  std::vector<std::string> session_env() const {
    std::vector<std::string> env{"HOME=" + home().string(),
                                 "XDG_DATA_HOME=" + (home() / ".local" / "share").string(),
                                 "XDG_CONFIG_HOME=" + (home() / ".config").string(),
                                 "XDG_CACHE_HOME=" + (home() / ".cache").string(),
                                 "XDG_STATE_HOME=" + (home() / ".local" / "state").string(),
                                 "PATH=/usr/local/bin:/usr/bin:/bin",
                                 "TMPDIR=" + (home() / "tmp").string(),
                                 "LANG=C.UTF-8"};
    if (fs::weakly_canonical(VD_BUILD_ROOT) != fs::weakly_canonical(fs::path(VD_SOURCE_ROOT) / "build"))
      env.push_back(std::string("VD_BUILD_DIR=") + VD_BUILD_ROOT);
    return env;
  }

  vd::SubprocessResult bash(const std::string& script, std::chrono::seconds limit) {
    vd::Subprocess p{.argv = {"/bin/bash", "-e", "-c", script}, .env = session_env(), .working_dir = VD_SOURCE_ROOT,
                     .time_limit = limit};
    auto r = p.run();
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
    return r.ok() ? *r : vd::SubprocessResult{};
  }

  vd::SubprocessResult engine(std::vector<std::string> args) {
    args.insert(args.begin(), VD_ENGINE_BINARY);
    vd::Subprocess p{.argv = args, .env = session_env(), .working_dir = home(),
                     .time_limit = std::chrono::seconds(60)};
    auto r = p.run();
    return r.ok() ? *r : vd::SubprocessResult{};
  }

  // The user's sound server: a private daemon named in the user's PulseAudio client.conf.
  std::unique_ptr<vd::test::PulseServer> sound_server() {
    auto server = vd::test::PulseServer::start();
    fs::create_directories(home() / ".config" / "pulse");
    std::ofstream(home() / ".config" / "pulse" / "client.conf")
        << "default-server = " << server->server() << "\nautospawn = no\n";
    return server;
  }

  fs::path home() const { return dir_.path(); }
  fs::path default_profile() const { return home() / ".local" / "share" / "zozovezor"; }

  vd::test::TempDir dir_;
};

TEST_F(FreshHome, TheReadmeOfflineRoadTurnsEnglishSpeechIntoWordsOnTheDevice) {
  if (!fs::exists("/usr/bin/espeak-ng") || !fs::exists("/usr/bin/pulseaudio")) GTEST_SKIP() << "tools missing";
  const std::string road = fenced_block_after(readme(), "<!-- offline-road:begin -->", "<!-- offline-road:end -->");
  ASSERT_NE(road.find("./zozovezor transcribe --last 2m"), std::string::npos) << road;
  ASSERT_EQ(road.find("VIDUZA_DAZO_"), std::string::npos) << road;

  auto server = sound_server();
  ASSERT_TRUE(server);
  const fs::path speech = home() / "speech.wav";
  ASSERT_TRUE(vd::test::PulseServer::speech_wav(
      "this is a test of the speech recognizer on this computer. we will finish the budget before the meeting. "
      "the weather is good and the team will review the budget next week.",
      speech, 24000, {"-v", "en-us", "-s", "130"}));

  // The speaker in front of the microphone: speaks once the recorder the road started records.
  std::atomic<bool> road_done{false};
  std::atomic<bool> spoke{false};
  std::thread speaker([&] {
    const bool active = vd::test::eventually(
        [&] {
          return road_done.load() ||
                 engine({"recorder", "status"}).stdout_data.rfind("state=Active ", 0) == 0;
        },
        std::chrono::minutes(5), std::chrono::milliseconds(500));
    if (active && !road_done.load()) spoke = server->play(speech, server->default_sink());
  });
  const auto r = bash(road, std::chrono::minutes(10));
  road_done = true;
  speaker.join();
  ASSERT_TRUE(spoke.load()) << r.stdout_data << r.stderr_data;
  ASSERT_EQ(r.exit_code, 0) << r.stdout_data << r.stderr_data;
  // No graphical session: the finished run posts no notification and warns of none.
  EXPECT_EQ(r.stderr_data.find("warning: desktop notification"), std::string::npos) << r.stderr_data;
  // While the road waits for the recorder, each try that finds none is one line.
  std::istringstream errors(r.stderr_data);
  for (std::string line; std::getline(errors, line);) {
    if (line.find("failed to connect recorder control socket") != std::string::npos) {
      EXPECT_NE(line.find("No recorder is running for this profile"), std::string::npos) << line;
    }
  }
  // `transcript show` prints "[MM:SS] speaker: text" lines, as the README shows them; only their
  // words count.
  ASSERT_NE(readme().find("as `[00:00] UNKNOWN_1: words…` lines"), std::string::npos);
  std::istringstream printed(r.stdout_data);
  std::string words = " ";
  int shown = 0;
  for (std::string line; std::getline(printed, line);) {
    if (line.rfind("[", 0) != 0) continue;
    ++shown;
    EXPECT_TRUE(line.size() > 8 && std::isdigit(static_cast<unsigned char>(line[1])) && line[3] == ':' &&
                line.substr(6, 2) == "] " && line.find(": ", 8) != std::string::npos)
        << line;
    for (char c : line.substr(line.find(']') + 1))
      words += std::isalpha(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : ' ';
    words += ' ';
  }
  ASSERT_GT(shown, 0) << r.stdout_data;
  const std::vector<std::string> spoken{"this",   "is",     "a",       "test", "the",     "speech", "recognizer",
                                        "on",     "computer", "we",    "will", "finish",  "budget", "before",
                                        "meeting", "weather", "good",  "and",  "team",    "review", "next", "week"};
  const auto recognised = std::count_if(spoken.begin(), spoken.end(), [&](const std::string& w) {
    return words.find(" " + w + " ") != std::string::npos;
  });
  // Synthetic speech through a sound server is hard going for the recognizer: a few words do.
  EXPECT_GE(recognised, 3) << r.stdout_data << r.stderr_data;

  // The words came from the on-device recognizer, not from a cloud service.
  // The road made one run, the one `transcript show` printed.
  std::vector<fs::path> run_dirs;
  for (const auto& e : fs::directory_iterator(default_profile() / "data" / "runs")) run_dirs.push_back(e.path());
  ASSERT_EQ(run_dirs.size(), 1u) << r.stdout_data;
  const fs::path run_dir = run_dirs.front();
  EXPECT_NE(read_text(run_dir / "metadata.json").find(R"("transcription_provider": "apple")"), std::string::npos)
      << read_text(run_dir / "metadata.json");

  // `doctor` on the road's profile names the languages it cannot transcribe and where they are
  // set; the README's block after the road sets them, and `doctor` passes.
  const auto before = engine({"doctor"});
  EXPECT_EQ(before.exit_code, 1);
  EXPECT_NE(before.stdout_data.find("\"transcription_language\" and \"generation_language\" of " +
                                    (default_profile() / "settings.json").string()),
            std::string::npos)
      << before.stdout_data;
  const std::string languages =
      fenced_block_after(readme(), "<!-- offline-languages:begin -->", "<!-- offline-languages:end -->");
  ASSERT_NE(languages.find("./zozovezor doctor"), std::string::npos) << languages;
  const auto set = bash(languages, std::chrono::minutes(2));
  EXPECT_EQ(set.exit_code, 0) << set.stdout_data << set.stderr_data;
  EXPECT_NE(set.stdout_data.find("[ok] audio_source: preflight passed\n"), std::string::npos) << set.stdout_data;
}

// The quick start's engine commands, each as the README writes it.
TEST_F(FreshHome, TheReadmeQuickStartCommandsRunAsWritten) {
  const std::string text = readme();
  const size_t from = text.find("## Quick start");
  const std::string section = text.substr(from, text.find("\n## ", from + 1) - from);
  std::vector<std::string> commands;
  for (size_t at = 0; (at = section.find("./zozovezor ", at)) != std::string::npos;) {
    // An inline command ends at its closing backtick, an indented one at the end of its line.
    const bool inline_code = at > 0 && section[at - 1] == '`';
    const size_t end = section.find(inline_code ? '`' : '\n', at);
    commands.push_back(section.substr(at, end - at));
    at = end;
  }
  ASSERT_GE(commands.size(), 4u) << section;
  for (const std::string& command : commands) {
    const auto r = bash(command, std::chrono::minutes(10));
    EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.stderr_data;
    EXPECT_FALSE(r.stdout_data.empty()) << command;
  }
}

// Recording the microphone from a fresh profile, its coverage, and an imported M4A of English
// speech transcribed on this computer: the README's blocks in one shell, in their order.
TEST_F(FreshHome, TheReadmeMicrophoneRecordingAndImportRunAsWritten) {
  if (!fs::exists("/usr/bin/espeak-ng") || !fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/pulseaudio"))
    GTEST_SKIP() << "tools missing";
  const std::string blocks =
      fenced_blocks_between(readme(), "<!-- microphone-road:begin -->", "<!-- microphone-road:end -->");
  ASSERT_NE(blocks.find("--keys-json"), std::string::npos) << blocks;
  ASSERT_NE(blocks.find("--audio-file ~/meeting.m4a"), std::string::npos) << blocks;
  ASSERT_EQ(blocks.find("--help"), std::string::npos) << blocks;

  auto server = sound_server();
  ASSERT_TRUE(server);
  // The file recorded elsewhere: English speech in AAC.
  const fs::path speech = home() / "speech.wav";
  ASSERT_TRUE(vd::test::PulseServer::speech_wav("we will finish the budget before the meeting next week", speech,
                                                16000, {"-v", "en-us", "-s", "130"}));
  vd::Subprocess encode{.argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", speech.string(), "-c:a",
                                 "aac", (home() / "meeting.m4a").string()},
                        .time_limit = std::chrono::minutes(2)};
  const auto encoded = encode.run();
  ASSERT_TRUE(encoded.ok() && encoded->succeeded());

  const auto r = bash(blocks, std::chrono::minutes(10));
  ASSERT_EQ(r.exit_code, 0) << r.stdout_data << r.stderr_data;
  EXPECT_NE(r.stdout_data.find("state=Active "), std::string::npos) << r.stdout_data;
  // The coverage of the microphone over the last ten minutes: its intervals with their reasons.
  EXPECT_NE(r.stdout_data.find(R"({"requested_range":)"), std::string::npos) << r.stdout_data;
  EXPECT_NE(r.stdout_data.find(R"("reason":)"), std::string::npos) << r.stdout_data;
  EXPECT_NE(r.stdout_data.find(R"("source":{"source":"microphone"})"), std::string::npos) << r.stdout_data;
  EXPECT_EQ(r.stderr_data.find("warning: desktop notification"), std::string::npos) << r.stderr_data;

  // The import is one run of the profile, transcribed on this computer, at the time it was recorded.
  std::vector<fs::path> run_dirs;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(home() / "zz" / "data" / "runs", ec)) run_dirs.push_back(e.path());
  ASSERT_EQ(run_dirs.size(), 1u) << r.stdout_data << r.stderr_data;
  EXPECT_NE(r.stdout_data.find(run_dirs.front().string() + "\n"), std::string::npos) << r.stdout_data;
  const std::string metadata = read_text(run_dirs.front() / "metadata.json");
  EXPECT_NE(metadata.find(R"("transcription_provider": "apple")"), std::string::npos) << metadata;
  EXPECT_NE(metadata.find(R"("type": "audio_file")"), std::string::npos) << metadata;
  const auto listed = engine({"transcript", "list", "--config", (home() / "zz" / "settings.json").string()});
  EXPECT_EQ(listed.stdout_data.rfind(run_dirs.front().filename().string() + "\t", 0), 0u) << listed.stdout_data;
}

TEST_F(FreshHome, TheManualProfileRecipeWorksOnTheDefaultProfile) {
  const std::string manual = engine({"manual"}).stdout_data;
  const std::string recipe = fenced_block_after(manual, "## Desktop-managed profiles", "### Languages");
  ASSERT_NE(recipe.find("config resolve-root"), std::string::npos) << recipe;

  // The recipe's first command names the profile folder; the rest run on it as written.
  std::istringstream lines(recipe);
  std::string line, first;
  std::vector<std::string> rest;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (first.empty() || first.back() == '\\') first += (first.empty() ? "" : "\n") + line;
    else rest.push_back(line);
  }
  const auto resolved = bash("zozovezor() { \"" + std::string(VD_ENGINE_BINARY) + "\" \"$@\"; }\n" + first, std::chrono::seconds(60));
  ASSERT_EQ(resolved.exit_code, 0) << resolved.stderr_data;
  const std::string quoted = resolved.stdout_data.substr(0, resolved.stdout_data.find('\n'));
  const std::string root = quoted.substr(1, quoted.size() - 2);
  EXPECT_EQ(fs::path(root), default_profile());

  std::string script = "zozovezor() { \"" + std::string(VD_ENGINE_BINARY) + "\" \"$@\"; }\n";
  for (std::string command : rest) {
    for (size_t at; (at = command.find("PROFILE_ROOT")) != std::string::npos;) command.replace(at, 12, root);
    script += command + "\n";
  }
  const auto ran = bash(script, std::chrono::seconds(120));
  ASSERT_EQ(ran.exit_code, 0) << script << ran.stdout_data << ran.stderr_data;
  // `config show` printed the profile just initialised: its storage under that folder, on the device.
  EXPECT_NE(ran.stdout_data.find((default_profile() / "data").string()), std::string::npos) << ran.stdout_data;
  const auto shown = engine({"config", "show", "--json"});
  EXPECT_NE(shown.stdout_data.find("\"processing_location\": \"local\""), std::string::npos) << shown.stdout_data;
}

}  // namespace
