// The local diarizer against real worker processes: where its files are found, the exchange
// folder it writes and removes, the failure table of one run, and the test worker finding the
// turns of a two-voice conversation.

#include "adapters/community_diarizer/community_diarizer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/subprocess.hpp"
#include "support/cancelled_job.hpp"
#include "support/files.hpp"
#include "support/runtime_exits.hpp"
#include "support/temp_dir.hpp"

namespace vd::adapters::community_diarizer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
// gtest gives every test body a member named Setup.
using DiarizerSetup = Setup;

using SinkScope = test::RuntimeExitScope;

void put(const fs::path& p, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(vd::test::write_file(p, text, mode).ok());
}

// A development checkout holding the worker `script` and a prepared model; the interpreter is
// /bin/sh (through the venv setting) unless `python` is set.
struct Checkout {
  test::TempDir dir;
  DiarizerSetup setup;

  explicit Checkout(const std::string& script, bool python = false) {
    setup.checkout = dir.path() / "checkout";
    setup.env.set("PATH", "/usr/bin:/bin");
    put(setup.checkout / "workers/speaker/community_diarizer.py", script);
    put(setup.checkout / ".models/community-1/config.yaml", "pipeline: test\n");
    if (!python) {
      fs::create_directories(dir.path() / "venv/bin");
      fs::create_symlink("/bin/sh", dir.path() / "venv/bin/python");
      setup.env.set("VIDUZA_DAZO_PYTHON_VENV", (dir.path() / "venv").string());
    }
    setup.time_limit = 30s;
  }
};

const std::vector<uint8_t> kWav = {'R', 'I', 'F', 'F', 0, 1, 2, 3};

TEST(CommunityDiarizerPaths, ResolutionTable) {
  struct Case {
    const char* name;
    void (*arrange)(DiarizerSetup&, const fs::path& root);
    std::string error;  // empty: ready
  };
  const Case cases[] = {
      {"development checkout", [](DiarizerSetup&, const fs::path&) {}, ""},
      {"model folder from the setting", [](DiarizerSetup& s, const fs::path& root) {
         put(root / "elsewhere/config.yaml", "x");
         fs::remove_all(s.checkout / ".models");
         s.env.set(kModelDirVariable, (root / "elsewhere").string());
       }, ""},
      {"relative model folder", [](DiarizerSetup& s, const fs::path& root) {
         put(root / "elsewhere/config.yaml", "x");
         fs::current_path(root);
         s.env.set(kModelDirVariable, "elsewhere");
       }, kNotPrepared},
      {"no config.yaml", [](DiarizerSetup& s, const fs::path&) { fs::remove(s.checkout / ".models/community-1/config.yaml"); },
       kNotPrepared},
      {"no worker script", [](DiarizerSetup& s, const fs::path&) {
         fs::remove(s.checkout / "workers/speaker/community_diarizer.py");
       }, kNotPrepared},
      {"relative runtime folder", [](DiarizerSetup& s, const fs::path&) { s.env.set("VIDUZA_DAZO_BUNDLED_RUNTIME", "rt"); },
       "Runtime location must be an absolute path"},
      {"unverifiable runtime", [](DiarizerSetup& s, const fs::path& root) {
         fs::create_directories(root / "rt");
         s.env.set("VIDUZA_DAZO_BUNDLED_RUNTIME", (root / "rt").string());
       }, "Bundled Python is missing"},
  };
  const fs::path before = fs::current_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Checkout checkout("exit 0\n");
    c.arrange(checkout.setup, checkout.dir.path());
    auto paths = worker_paths(checkout.setup);
    auto available = check_available(checkout.setup);
    fs::current_path(before);
    if (c.error.empty()) {
      ASSERT_TRUE(paths.ok()) << paths.error().text;
      EXPECT_TRUE(available.ok());
      EXPECT_EQ(paths->script, checkout.setup.checkout / "workers/speaker/community_diarizer.py");
    } else {
      ASSERT_FALSE(paths.ok());
      EXPECT_EQ(paths.error().text, c.error);
      ASSERT_FALSE(available.ok());
      EXPECT_EQ(available.error().text, c.error);
      // Nothing starts: the failure is the same text as a local failure of a diarization.
      auto run = diarize(checkout.setup, kWav, std::nullopt);
      ASSERT_FALSE(run.ok());
      EXPECT_EQ(run.error().text(), "On-device transcription failed: " + c.error);
    }
  }
}

// The worker's answer names the exchange folder, so the test can see that it is gone.
constexpr const char* kEchoWorker = R"SH(
request=$(cat "$1")
audio=$(printf '%s' "$request" | sed 's/^{"audio_path":"\([^"]*\)".*/\1/')
printf '%s' "$request" > "$(dirname "$audio")/../request-seen.json"
size=$(wc -c < "$audio")
printf '[{"anonymous_speaker":"%s","start_ms":0,"end_ms":%s,"extra":1},[" ",5,6]]' "$audio" "$size" > "$2"
)SH";

TEST(CommunityDiarizerRun, WritesTheExchangeAndRemovesIt) {
  Checkout checkout(kEchoWorker);
  // The exchange folder is made under TMPDIR, which the worker may also see.
  const fs::path tmp = checkout.dir.path() / "tmp";
  fs::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  for (std::optional<uint64_t> max : {std::optional<uint64_t>{}, std::optional<uint64_t>{3}}) {
    auto r = diarize(checkout.setup, kWav, max);
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_EQ(r->size(), 2u);
    const fs::path audio = (*r)[0].anonymous_speaker;
    EXPECT_EQ(audio.filename(), "audio.wav");
    EXPECT_EQ(audio.parent_path().parent_path(), tmp);
    EXPECT_EQ((*r)[0].end_ms, kWav.size());
    EXPECT_EQ((*r)[1], (domain::DiarizationSegment{" ", 5, 6}));
    EXPECT_FALSE(fs::exists(audio.parent_path())) << "the exchange folder outlived the run";
    auto seen = read_file(tmp / "request-seen.json");
    ASSERT_TRUE(seen.ok());
    const std::string max_text = max ? std::to_string(*max) : "null";
    EXPECT_EQ(*seen, R"({"audio_path":")" + audio.string() + R"(","max_speakers":)" + max_text +
                         R"(,"model_path":")" + (checkout.setup.checkout / ".models/community-1").string() + "\"}");
  }
  ::unsetenv("TMPDIR");
}

TEST(CommunityDiarizerRun, FailureTable) {
  struct Case {
    const char* name;
    std::string script;
    std::string message;  // after "On-device transcription failed: "; a prefix when it ends in '*'
    int runtime_exits;
  };
  const Case cases[] = {
      {"exit 2 after a line on stderr", "echo 'model could not load' >&2; exit 2",
       "Community-1 failed (exit status: 2): model could not load\n", 1},
      {"killed by a signal", "kill -9 $$", "Community-1 failed (signal: 9 (SIGKILL)): ", 1},
      {"no answer file", "exit 0", "open: *", 0},
      {"answer that is not JSON", "echo 'Traceback' > \"$2\"", "expected value at line 1 column 1", 0},
      {"answer that is not a segment list", "echo '{\"segments\":[]}' > \"$2\"", "invalid type: map*", 0},
      {"empty label", R"(echo '[{"anonymous_speaker":"","start_ms":0,"end_ms":5}]' > "$2")", kInvalidSegment, 0},
      {"zero length", R"(echo '[["A",0,5],["B",500,500]]' > "$2")", kInvalidSegment, 0},
      {"no segments", "echo '[]' > \"$2\"", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SinkScope sink;
    Checkout checkout(c.script);
    auto r = diarize(checkout.setup, kWav, std::nullopt);
    if (c.message.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_TRUE(r->empty());
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ports::TranscriberError::Kind::AppleLocal);
    const std::string text = r.error().text();
    const std::string expected = "On-device transcription failed: " + c.message;
    if (expected.back() == '*') {
      EXPECT_EQ(text.rfind(expected.substr(0, expected.size() - 1), 0), 0u) << text;
    } else {
      EXPECT_EQ(text, expected);
    }
    EXPECT_EQ(sink.sink.runtime_exits, c.runtime_exits);
  }
}

TEST(CommunityDiarizerRun, HangingWorkerIsKilledAtItsLimit) {
  SinkScope sink;
  Checkout checkout("exec sleep 600");
  checkout.setup.time_limit = 300ms;
  auto r = diarize(checkout.setup, kWav, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "On-device transcription failed: Community-1 timed out after one hour");
  EXPECT_EQ(sink.sink.runtime_exits, 0);
}

// The desktop cancels a job with SIGTERM to the job's process group; the diarizer must be in it.
TEST(CommunityDiarizerRun, ACancelledDesktopJobTakesTheWorkerWithIt) {
  Checkout checkout("");
  const fs::path pid_file = checkout.dir.path() / "worker.pid";
  put(checkout.setup.checkout / "workers/speaker/community_diarizer.py",
      "echo $$ > '" + pid_file.string() + "'\nexec sleep 600\n");
  checkout.setup.env.set("VIDUZA_DAZO_DESKTOP_CANCELLABLE_JOB", "1");
  checkout.setup.time_limit = 10min;
  EXPECT_TRUE(test::worker_ends_with_cancelled_job([&] { (void)diarize(checkout.setup, kWav, std::nullopt); }, pid_file));
}

TEST(CommunityDiarizerRun, WorkerSeesOnlyItsAllowedEnvironment) {
  Checkout checkout("env > \"$(dirname \"$1\")/../env-seen\"; echo '[]' > \"$2\"");
  const fs::path tmp = checkout.dir.path() / "tmp";
  fs::create_directories(tmp);
  checkout.setup.env.set("TMPDIR", tmp.string());
  ::setenv("TMPDIR", tmp.c_str(), 1);
  checkout.setup.env.set("OPENAI_API_KEY", "sk-test");
  checkout.setup.env.set("HF_TOKEN", "hf-test");
  checkout.setup.env.set("PYTHONPATH", "/elsewhere");
  checkout.setup.env.set("HF_HUB_OFFLINE", "0");
  auto r = diarize(checkout.setup, kWav, std::nullopt);
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(r.ok()) << r.error().text();
  auto seen = read_file(tmp / "env-seen");
  ASSERT_TRUE(seen.ok());
  for (const char* gone : {"OPENAI_API_KEY", "HF_TOKEN", "PYTHONPATH", "VIDUZA_DAZO_PYTHON_VENV"}) {
    EXPECT_EQ(seen->find(std::string(gone) + "="), std::string::npos) << gone;
  }
  for (const char* set : {"HF_HUB_OFFLINE=1\n", "HF_HUB_DISABLE_TELEMETRY=1\n", "PYANNOTE_METRICS_ENABLED=0\n",
                          "PYTHONNOUSERSITE=1\n", "PYTHONDONTWRITEBYTECODE=1\n", "PATH=/usr/bin:/bin\n"}) {
    EXPECT_NE(seen->find(set), std::string::npos) << set;
  }
}

// The source tree's worker finds the four turns of two alternating synthetic voices.
TEST(CommunityDiarizerWorker, FindsTheTurnsOfTwoVoices) {
  test::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> turns = {
      {"en+m3", "Good morning, did you finish the budget numbers for the next quarter?"},
      {"en+f3", "Yes, I sent them to the finance team yesterday evening after lunch."},
      {"en+m3", "Great, then we can review everything together on Monday."},
      {"en+f3", "Sounds good, I will book a room for us at ten."},
  };
  std::vector<std::string> sox = {"/usr/bin/sox", "-R"};  // -R: the same dither on every run
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const std::string out = (dir.path() / ("t" + std::to_string(i) + ".wav")).string();
    auto spoken = Subprocess{.argv = {"/usr/bin/espeak-ng", "-v", turns[i].first, "-w", out, turns[i].second}}.run();
    ASSERT_TRUE(spoken.ok() && spoken->succeeded());
    sox.push_back(out);
  }
  const fs::path conversation = dir.path() / "conversation.wav";
  sox.insert(sox.end(), {"-r", "16000", conversation.string()});
  auto joined = Subprocess{.argv = sox}.run();
  ASSERT_TRUE(joined.ok() && joined->succeeded()) << (joined.ok() ? joined->stderr_data : joined.error().text);

  // The source tree as the engine finds it with nothing configured: its worker and model, run
  // by the development interpreter.
  DiarizerSetup source;
  source.env.set("PATH", "/usr/bin:/bin");
  ASSERT_EQ(source.checkout, fs::path(VD_SOURCE_DIR));
  source.time_limit = 120s;
  auto wav = read_file(conversation);
  ASSERT_TRUE(wav.ok());
  auto r = diarize(source, std::vector<uint8_t>(wav->begin(), wav->end()), 2);
  ASSERT_TRUE(r.ok()) << r.error().text();
  std::vector<std::string> speakers;
  for (const auto& s : *r) {
    if (speakers.empty() || speakers.back() != s.anonymous_speaker) speakers.push_back(s.anonymous_speaker);
  }
  EXPECT_EQ(speakers, (std::vector<std::string>{"SPEAKER_00", "SPEAKER_01", "SPEAKER_00", "SPEAKER_01"}));
}

}  // namespace
}  // namespace vd::adapters::community_diarizer
