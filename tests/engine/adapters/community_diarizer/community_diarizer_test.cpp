// The local diarizer against real worker processes: where its files are found, the exchange
// folder it writes and removes, the failure table of one run, and the test worker finding the
// turns of a two-voice conversation.

#include "adapters/community_diarizer/community_diarizer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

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
    EXPECT_EQ(sink.sink.runtime_exits(), c.runtime_exits);
  }
}

TEST(CommunityDiarizerRun, HangingWorkerIsKilledAtItsLimit) {
  SinkScope sink;
  Checkout checkout("exec sleep 600");
  checkout.setup.time_limit = 300ms;
  auto r = diarize(checkout.setup, kWav, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "On-device transcription failed: Community-1 timed out after one hour");
  EXPECT_EQ(sink.sink.runtime_exits(), 0);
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

// The source tree's worker finds the four turns of two alternating synthetic voices, and a
// speaker limit holds even for two voices it would otherwise keep apart.
TEST(CommunityDiarizerWorker, FindsTheTurnsOfTwoVoices) {
  const std::vector<std::string> lines = {
      "Good morning, did you finish the budget numbers for the next quarter?",
      "Yes, I sent them to the finance team yesterday evening after lunch.",
      "Great, then we can review everything together on Monday.",
      "Sounds good, I will book a room for us at ten.",
  };
  struct Case {
    const char* name;
    std::string first, second;  // espeak-ng voices taking turns
    uint64_t max_speakers;
    std::vector<std::string> speakers;  // the labels in order of turns, repeats folded
  };
  const Case cases[] = {
      {"male and female", "en+m3", "en+f3", 2, {"SPEAKER_00", "SPEAKER_01", "SPEAKER_00", "SPEAKER_01"}},
      {"formants a scaling apart, at most one speaker", "en+m3", "en-us", 1, {"SPEAKER_00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::vector<std::string> sox = {"/usr/bin/sox", "-R"};  // -R: the same dither on every run
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string out = (dir.path() / ("t" + std::to_string(i) + ".wav")).string();
      const std::string& voice = i % 2 == 0 ? c.first : c.second;
      auto spoken = Subprocess{.argv = {"/usr/bin/espeak-ng", "-v", voice, "-w", out, lines[i]}}.run();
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
    auto r = diarize(source, std::vector<uint8_t>(wav->begin(), wav->end()), c.max_speakers);
    ASSERT_TRUE(r.ok()) << r.error().text();
    std::vector<std::string> speakers;
    for (const auto& s : *r) {
      if (speakers.empty() || speakers.back() != s.anonymous_speaker) speakers.push_back(s.anonymous_speaker);
    }
    EXPECT_EQ(speakers, c.speakers);
  }
}

// A recording cut off in the middle of a word: speech runs up to its last frame.
TEST(CommunityDiarizerWorker, SpeechUpToTheLastFrame) {
  test::TempDir dir;
  const std::string spoken = (dir.path() / "spoken.wav").string();
  const fs::path cut = dir.path() / "cut.wav";
  auto said = Subprocess{.argv = {"/usr/bin/espeak-ng", "-v", "en+m3", "-w", spoken,
                                  "The quarterly review starts at nine in the morning on Monday"}}.run();
  ASSERT_TRUE(said.ok() && said->succeeded());
  auto trimmed = Subprocess{.argv = {"/usr/bin/sox", "-R", spoken, "-b", "16", "-r", "16000", cut.string(), "trim", "0", "2"}}.run();
  ASSERT_TRUE(trimmed.ok() && trimmed->succeeded());
  DiarizerSetup source;
  source.env.set("PATH", "/usr/bin:/bin");
  source.time_limit = 120s;
  auto wav = read_file(cut);
  ASSERT_TRUE(wav.ok());
  auto r = diarize(source, std::vector<uint8_t>(wav->begin(), wav->end()), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_GE(r->front().end_ms, 1900u);
}

// Recordings of known speakers, each case joining clips with silence between them (or none):
// one voice must stay one speaker however its clips differ and wherever it pauses, and different
// voices must keep apart, even for an answer of a second, with steady noise under them too. Each
// clip's speaker is the label that covers most of it; the letters of `turns` name the expected
// speaker of each clip, so the case states both how many speakers there are and who spoke when.
TEST(CommunityDiarizerWorker, CountsTheSpeakersOfRealRecordings) {
  const std::string ps = "/usr/share/pocketsphinx/test/data/";
  if (!fs::exists(ps + "cards/001.wav")) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
  struct Clip {
    std::string voice;  // espeak-ng voice and options separated by spaces, or "file"
    std::string text;   // what espeak-ng says (SSML after "-m"), or the recording's path under `ps`
                        // (.raw: 16 kHz 16-bit)
  };
  struct Case {
    const char* name;
    std::vector<Clip> clips;
    double gap_s;       // 0: each clip's own silence at its ends is cut too, so the voices meet
    std::string turns;
    std::string codec{};  // "aac" or "alac": the joined recording goes through an M4A and back, as
                          // an import does
    std::string noise{};  // "pinknoise -30": sox makes this noise at this level (dBFS) and mixes
                          // it under the joined recording
    std::size_t noise_from = 0;  // the clip the noise starts with: what comes before has none
    std::optional<uint64_t> most{};  // the most speakers there can be
  };
  const std::string s1 = "The quarterly review starts at nine in the morning on Monday.";
  const std::string s2 = "I will send the slides and the sales report before lunch today.";
  const std::string s3 = "Please bring the budget figures for the second half of the year.";
  const std::string s4 = "The meeting room on the third floor is booked for the whole afternoon.";
  const std::string s5 = "We should ask the team whether the new schedule works for everyone.";
  const std::string s6 = "Thank you, that sounds like a good plan for the rest of the week.";
  const std::string long1 =
      "When we met on Tuesday, after the long review of the budget, we agreed that the new plan, which the team "
      "had drafted in March, should go to the board before the end of the month.";
  const std::string long2 =
      "If the figures hold, and I think they will, we can hire two more people in the autumn, move the launch to "
      "October, and still finish the year ahead of the forecast.";
  const std::string lib = "librivox/sense_and_sensibility_01_austen_64kb-0";
  // A short phrase, a pause of 0.4 s, and the sentence.
  const auto opening = [](const std::string& voice, const std::string& text, const std::string& first = "Well, okay.") {
    return Clip{voice + " -m", "<speak>" + first + "<break time=\"400ms\"/>" + text + "</speak>"};
  };
  std::vector<Clip> dialogue;  // three voices, each opening with a short sentence, said four times
  for (int i = 0; i < 4; ++i) {
    dialogue.insert(dialogue.end(), {opening("en+m3", s1, "Good morning."), opening("en+f2", s2, "Sure."),
                                     opening("en-us -p 80", s5, "Right.")});
  }
  // A meeting of three voices whose turns pause at a comma, said twice over.
  const char* const meeting[] = {
      "Good morning everyone, let us look at the budget for the next quarter before lunch.",
      "Thank you, the numbers for the marketing team are higher than we planned last month.",
      "I think we should move two projects to the spring and keep the rest as they are.",
      "Can we agree on the new schedule today, or do we need another meeting next week?",
      "I would like to see the revised figures first, then we can decide on Friday.",
      "That works for me, I will send the spreadsheet to everyone this afternoon."};
  const char* const members[] = {"en-us", "en-us+f3", "en-us+m7"};
  std::vector<Clip> meeting_twice;
  for (int i = 0; i < 12; ++i) meeting_twice.push_back({members[i % 3], meeting[i % 6]});
  // `first`, then `then` with the pitch raised by `percent` (espeak-ng's SSML: +50% is about 4.5
  // semitones, +70% about 6).
  const auto raised = [](const std::string& voice, const std::string& first, const std::string& then, int percent) {
    return Clip{voice + " -m", "<speak>" + first + "<prosody pitch=\"+" + std::to_string(percent) + "%\">" + then +
                                   "</prosody></speak>"};
  };
  const std::string memo =
      "A note for Monday, before the review. The supplier called this morning, and the parts will arrive on "
      "Thursday, not on Tuesday as we planned. That moves the first test by two days, so the report for the board, "
      "which was due on Friday, will go out the week after. I spoke to Anna about the budget, and she thinks we can "
      "keep the second team, if the travel costs stay where they are. Please ask the finance office for the "
      "figures of the last quarter, the ones with the new rates, and send them to me before lunch.";
  const Case cases[] = {
      {"one slow voice twice", {{"en+m1 -s 100", s3}, {"en+m1 -s 100", s2}}, 1.5, "AA"},
      {"one slow female voice twice", {{"en+f2 -s 100", s3}, {"en+f2 -s 100", s2}}, 1.5, "AA"},
      {"one voice twice", {{"en+m3", s1}, {"en+m3", s2}}, 1.5, "AA"},
      {"en-us twice", {{"en-us", s1}, {"en-us", s2}}, 1.5, "AA"},
      {"one low voice, six turns", {{"en-us -p 20", s1}, {"en-us -p 20", s2}, {"en-us -p 20", s3},
                                     {"en-us -p 20", s4}, {"en-us -p 20", s5}, {"en-us -p 20", s6}}, 0.8, "AAAAAA"},
      {"one reader, five clips", {{"file", lib + "870.wav"}, {"file", lib + "880.wav"}, {"file", lib + "890.wav"},
                                  {"file", lib + "920.wav"}, {"file", lib + "930.wav"}}, 1.5, "AAAAA"},
      {"another reader, five clips", {{"file", "cards/001.wav"}, {"file", "cards/002.wav"}, {"file", "cards/003.wav"},
                                      {"file", "cards/004.wav"}, {"file", "cards/005.wav"}}, 1.5, "AAAAA"},
      {"male and female alternating", {{"en+m3", s1}, {"en+f3", s2}, {"en+m3", s3}, {"en+f3", s4}}, 0.8, "ABAB"},
      {"slow male and female alternating", {{"en+m1 -s 100", s1}, {"en+f2 -s 100", s2}, {"en+m1 -s 100", s3},
                                            {"en+f2 -s 100", s4}}, 0.8, "ABAB"},
      {"low and high pitch alternating", {{"en-us -p 20", s1}, {"en-us -p 80", s2}, {"en-us -p 20", s3},
                                          {"en-us -p 80", s4}}, 0.8, "ABAB"},
      {"two readers alternating", {{"file", lib + "870.wav"}, {"file", "cards/002.wav"}, {"file", lib + "880.wav"},
                                   {"file", "cards/005.wav"}}, 1.0, "ABAB"},
      {"a reader and a synthetic voice", {{"file", lib + "870.wav"}, {"en+m3", s1}, {"file", lib + "890.wav"},
                                          {"en+m3", s3}}, 1.0, "ABAB"},
      {"three voices in turn", {{"en+m3", s1}, {"en+f2", s2}, {"en-us -p 80", s3}, {"en+m3", s4}, {"en+f2", s5},
                                {"en-us -p 80", s6}}, 0.8, "ABCABC"},
      {"two readers and a synthetic voice", {{"file", lib + "870.wav"}, {"file", "cards/002.wav"}, {"en+f2", s1},
                                             {"file", lib + "890.wav"}, {"file", "cards/005.wav"}, {"en+f2", s2}},
       1.0, "ABCABC"},
      {"one low voice, four close turns", {{"en-us -p 20", s1}, {"en-us -p 20", s2}, {"en-us -p 20", s3},
                                           {"en-us -p 20", s4}}, 0.8, "AAAA"},
      {"two male voices of one pitch alternating", {{"en+m1", s1}, {"en+m3", s2}, {"en+m1", s3}, {"en+m3", s4}},
       0.8, "ABAB"},
      {"two slow male voices of one pitch alternating", {{"en-us -s 100", s1}, {"en+m1 -s 100", s2},
                                                         {"en-us -s 100", s3}, {"en+m1 -s 100", s4}}, 0.8, "ABAB"},
      {"two female voices of one pitch alternating", {{"en+f2", s1}, {"en+f3", s2}, {"en+f2", s3}, {"en+f3", s4}},
       0.8, "ABAB"},
      {"a reader of short clips and a synthetic voice", {{"file", "cards/001.wav"}, {"en+f2", s1},
                                                          {"file", "cards/003.wav"}, {"en+f2", s3}}, 1.0, "ABAB"},
      {"three voices of near pitch in turn", {{"en+m1", s1}, {"en+f3", s2}, {"en-us", s3}, {"en+m1", s4},
                                              {"en+f3", s5}, {"en-us", s6}}, 0.8, "ABCABC"},
      // One pitch and close mean cepstra; en+m3's formants lie about 4% below en-us's.
      {"two voices of one pitch whose formants differ by a scaling", {{"en+m3", s1}, {"en-us", s2}, {"en+m3", s3},
                                                                      {"en-us", s4}}, 0.8, "ABAB"},
      {"the same two voices, fast", {{"en+m3 -s 220", s1}, {"en-us -s 220", s2}, {"en+m3 -s 220", s3},
                                     {"en-us -s 220", s4}}, 0.8, "ABAB"},
      {"the same two voices, slow", {{"en+m3 -s 100", s1}, {"en-us -s 100", s2}, {"en+m3 -s 100", s3},
                                     {"en-us -s 100", s4}}, 0.8, "ABAB"},
      // Conversations as people make them: phrase pauses, answers of a second or two, no pause
      // between voices, and the loss of AAC.
      {"long sentences with phrase pauses, one voice", {{"en-us", long1}, {"en-us", long2}}, 1.0, "AA"},
      {"the same through AAC", {{"en-us", long1}, {"en-us", long2}}, 1.0, "AA", "aac"},
      {"a reader and another man's short turns", {{"file", lib + "870.wav"}, {"file", "goforward.raw"},
                                                  {"file", lib + "880.wav"}, {"file", "goforward.raw"}}, 1.0, "ABAB"},
      {"the same through AAC", {{"file", lib + "870.wav"}, {"file", "goforward.raw"}, {"file", lib + "880.wav"},
                                {"file", "goforward.raw"}}, 1.0, "ABAB", "aac"},
      // The command is one recording played twice: its second hearing takes the first's label,
      // and still tells that it is a recording, not the reader heard once.
      {"a reader and another man's command played twice", {{"file", lib + "870.wav"}, {"file", "goforward.raw"},
                                                           {"file", lib + "920.wav"}, {"file", "goforward.raw"}},
       1.0, "ABAB", "aac"},
      {"one short answer inside a monologue", {{"en+m3", long2}, {"en+f2", "Right, okay then."}, {"en+m3", s5}},
       1.0, "ABA"},
      {"a voice following another without a pause", {{"en+m3", s1}, {"en+f2", s2}, {"en+m3", s3}, {"en+f2", s4}},
       0.0, "ABAB"},
      // A room: steady noise about 20 dB below the speech keeps the pauses between turns.
      {"two men under pink noise", {{"en-us", s1}, {"en+m1", s2}, {"en-us", s3}, {"en+m1", s4}}, 1.0, "ABAB", "",
       "pinknoise -30"},
      {"three voices under pink noise, through ALAC", {{"en+m3", s1}, {"en+f2", s2}, {"en-us -p 80", s3},
                                                      {"en+m3", s4}, {"en+f2", s5}, {"en-us -p 80", s6}},
       1.0, "ABCABC", "alac", "pinknoise -30"},
      {"three voices under brown noise", {{"en+m3", s1}, {"en+f2", s2}, {"en-us -p 80", s3}, {"en+m3", s4},
                                          {"en+f2", s5}, {"en-us -p 80", s6}}, 1.0, "ABCABC", "", "brownnoise -36"},
      {"a man and a woman over a fan's hum", {{"en+m3", s1}, {"en+f3", s2}, {"en+m3", s3}, {"en+f3", s4}}, 1.0,
       "ABAB", "", "hum -30"},
      {"one voice's phrase pauses under pink noise", {{"en-us", long1}, {"en-us", long2}}, 1.0, "AA", "aac",
       "pinknoise -30"},
      // One voice opening every turn with the same phrase, alone and answered; a dialogue said four
      // times: the repeats give no voice of their own.
      {"a repeated opening", {opening("en+m3", s1), opening("en+m3", s2), opening("en+m3", s3), opening("en+m3", s4)},
       1.0, "AAAA"},
      {"a repeated opening, answered", {opening("en-us", s1), {"en+m1", s2}, opening("en-us", s3), {"en+m1", s4},
                                        opening("en-us", s5), {"en+m1", s6}}, 1.0, "ABABAB", "aac"},
      {"a dialogue of three said four times", dialogue, 1.0, "ABCABCABCABC"},
      {"a meeting said twice under pink noise", meeting_twice, 1.0, "ABCABCABCABC", "", "pinknoise -30"},
      // Near voices: a man's answer about 4 semitones above the man around it; one voice at two rates.
      {"a near man's short answer", {{"en-us", long1}, {"en+m3 -p 70", "Yes, that works."}, {"en-us", long2}}, 1.0,
       "ABA", "aac"},
      {"one voice at two rates, through ALAC", {{"en-us -s 120", s1}, {"en-us -s 220", s2}, {"en-us -s 120", s3},
                                                {"en-us -s 220", s4}}, 1.0, "AAAA", "alac"},
      // One voice's phrases: a slow memo with phrase pauses; a comma after which the pitch rises
      // 4 to 5 semitones; a sentence whose end rises 6 semitones without a pause, with at most two
      // speakers given. Noise that starts after the first turn, the first part silent.
      {"a slow memo with phrase pauses", {{"en+m3 -s 130", memo}}, 1.0, "A"},
      {"a comma, then a higher pitch",
       {raised("en-us", "Good morning everyone,", "let us look at the budget for the next quarter.", 50),
        raised("en+f2", "Thank you,", "the numbers for the marketing team are higher than we planned.", 50),
        raised("en-us", "I think,", "we should move two projects to the spring and keep the rest.", 50),
        raised("en+f2", "That works for me,", "I will send the spreadsheet to everyone this afternoon.", 50)},
       1.0, "ABAB"},
      {"a sentence whose end rises, at most two speakers",
       {raised("en-us", "The quarterly review starts at nine", "in the morning on Monday.", 70), {"en+m1", s2},
        raised("en-us", "Please bring the budget figures", "for the second half of the year.", 70), {"en+m1", s4},
        raised("en-us", "The meeting room on the third floor is booked", "for the whole afternoon.", 70)},
       1.0, "ABABA", "", "", 0, 2},
      {"pink noise from the second turn on", {{"file", "goforward.raw"}, {"en+m3", s1}, {"en+f3", s2}, {"en+m3", s3},
                                              {"en+f3", s4}}, 1.0, "ABCBC", "", "pinknoise -30", 1},
  };

  DiarizerSetup source;
  source.env.set("PATH", "/usr/bin:/bin");
  source.time_limit = 120s;
  // The cases are independent and each mostly waits on its tools and worker: they run side by side,
  // a few at a time, and report in table order.
  std::vector<std::string> lines(std::size(cases));
  std::vector<char> rights(std::size(cases), 0);
  const auto run_case = [&](std::size_t index) {
    const Case& c = cases[index];
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // Every clip as 16 kHz mono 16-bit with the gap after it (the last one's trimmed below).
    std::vector<std::string> sox = {"/usr/bin/sox", "-R"};
    std::vector<std::pair<uint64_t, uint64_t>> spans;  // each clip's place in the joined file, ms
    uint64_t at = 0;
    for (std::size_t i = 0; i < c.clips.size(); ++i) {
      const Clip& clip = c.clips[i];
      std::string in = ps + clip.text;
      if (clip.voice != "file") {
        in = (dir.path() / ("s" + std::to_string(i) + ".wav")).string();
        std::vector<std::string> espeak = {"/usr/bin/espeak-ng", "-w", in, "-v"};
        std::istringstream words(clip.voice);
        for (std::string w; words >> w;) espeak.push_back(w);
        espeak.push_back(clip.text);
        auto spoken = Subprocess{.argv = espeak}.run();
        ASSERT_TRUE(spoken.ok() && spoken->succeeded());
      }
      const std::string out = (dir.path() / ("c" + std::to_string(i) + ".wav")).string();
      const std::string pad = i + 1 < c.clips.size() ? std::to_string(c.gap_s) : "0";
      std::vector<std::string> convert = {"/usr/bin/sox", "-R"};
      if (in.ends_with(".raw")) convert.insert(convert.end(), {"-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1"});
      convert.insert(convert.end(), {in, "-b", "16", "-r", "16000", "-c", "1", out});
      // Silence at both ends cut: leading silence, reversed, leading silence again, reversed.
      if (c.gap_s == 0) convert.insert(convert.end(), {"silence", "1", "0.02", "1%", "reverse", "silence", "1", "0.02", "1%", "reverse"});
      convert.insert(convert.end(), {"pad", "0", pad});
      auto converted = Subprocess{.argv = convert}.run();
      ASSERT_TRUE(converted.ok() && converted->succeeded());
      const uint64_t ms = (fs::file_size(out) - 44) / 32;
      const uint64_t gap_ms = i + 1 < c.clips.size() ? static_cast<uint64_t>(c.gap_s * 1000) : 0;
      spans.emplace_back(at, at + ms - gap_ms);
      at += ms;
      sox.push_back(out);
    }
    const fs::path joined = dir.path() / "joined.wav";
    sox.push_back(joined.string());
    auto made = Subprocess{.argv = sox}.run();
    ASSERT_TRUE(made.ok() && made->succeeded());
    if (!c.noise.empty()) {
      const std::string kind = c.noise.substr(0, c.noise.find(' ')), level = c.noise.substr(c.noise.find(' ') + 1);
      const std::string noise = (dir.path() / "noise.wav").string(), mixed = (dir.path() / "mixed.wav").string();
      const double from_s = spans[c.noise_from].first / 1000.0;
      std::vector<std::string> make = {"/usr/bin/sox", "-R", "-n", "-r", "16000", "-c", "1", "-b", "16", noise,
                                       "synth", std::to_string(at / 1000.0 - from_s)};
      if (kind == "hum") {  // a fan: brown noise and a 100 Hz hum with two harmonics
        make.insert(make.end(), {"brownnoise", "vol", "0.5", "synth", "sine", "mix", "100", "synth", "sine", "mix",
                                 "200", "synth", "sine", "mix", "300"});
      } else {
        make.push_back(kind);
      }
      make.insert(make.end(), {"vol", level + "dB", "pad", std::to_string(from_s)});
      auto made_noise = Subprocess{.argv = make}.run();
      ASSERT_TRUE(made_noise.ok() && made_noise->succeeded());
      auto mix = Subprocess{.argv = {"/usr/bin/sox", "-R", "-m", joined.string(), noise, mixed}}.run();
      ASSERT_TRUE(mix.ok() && mix->succeeded());
      fs::rename(mixed, joined);
    }
    if (!c.codec.empty()) {
      const std::string m4a = (dir.path() / "joined.m4a").string();
      std::vector<std::string> encode = {"/usr/bin/ffmpeg", "-loglevel", "error", "-i", joined.string(), "-c:a",
                                         c.codec};
      if (c.codec == "aac") encode.insert(encode.end(), {"-b:a", "64k"});
      encode.push_back(m4a);
      auto encoded = Subprocess{.argv = encode}.run();
      ASSERT_TRUE(encoded.ok() && encoded->succeeded());
      auto decoded = Subprocess{.argv = {"/usr/bin/ffmpeg", "-loglevel", "error", "-y", "-i", m4a, "-ar", "16000", "-ac",
                                         "1", "-c:a", "pcm_s16le", joined.string()}}.run();
      ASSERT_TRUE(decoded.ok() && decoded->succeeded());
    }

    auto wav = read_file(joined);
    ASSERT_TRUE(wav.ok());
    auto r = diarize(source, std::vector<uint8_t>(wav->begin(), wav->end()), c.most);
    ASSERT_TRUE(r.ok()) << r.error().text();
    // Each clip's speaker, letters given in order of first appearance.
    std::map<std::string, char> letters;
    std::string got;
    for (const auto& [start, end] : spans) {
      std::map<std::string, uint64_t> cover;
      for (const auto& s : *r) {
        const uint64_t a = std::max(start, s.start_ms), b = std::min(end, s.end_ms);
        if (a < b) cover[s.anonymous_speaker] += b - a;
      }
      auto most = std::max_element(cover.begin(), cover.end(),
                                   [](const auto& x, const auto& y) { return x.second < y.second; });
      if (most == cover.end()) {
        got += '-';
        continue;
      }
      got += letters.try_emplace(most->first, static_cast<char>('A' + letters.size())).first->second;
    }
    std::set<std::string> labels;
    for (const auto& s : *r) labels.insert(s.anonymous_speaker);
    const std::set<char> expected_speakers(c.turns.begin(), c.turns.end());
    const bool right = got == c.turns && labels.size() == expected_speakers.size();
    rights[index] = right;
    lines[index] = std::string(right ? "ok    " : "WRONG ") + c.name + ": expected " +
                   std::to_string(expected_speakers.size()) + " speakers " + c.turns + ", got " +
                   std::to_string(labels.size()) + " " + got + "\n";
    EXPECT_EQ(got, c.turns);
    EXPECT_EQ(labels.size(), expected_speakers.size());
  };
  std::atomic<std::size_t> next{0};
  {
    const std::size_t width = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::vector<std::jthread> workers;
    for (std::size_t w = 0; w < width; ++w) {
      workers.emplace_back([&] {
        for (std::size_t i = next++; i < std::size(cases); i = next++) run_case(i);
      });
    }
  }
  std::string report;
  int wrong = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    report += lines[i].empty() ? std::string("WRONG ") + cases[i].name + ": did not finish\n" : lines[i];
    wrong += !rights[i];
  }
  std::cout << report << wrong << " of " << std::size(cases) << " cases wrong\n";
}

}  // namespace
}  // namespace vd::adapters::community_diarizer
