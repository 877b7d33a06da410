// A two-speaker conversation through the separated pipeline on the device: two espeak-ng voices
// taking turns, joined by sox into one imported file, diarized by the managed runtime's local
// diarizer, embedded by its speaker embedder (both the checkout's own workers) and recognised by
// the on-device helper. One voice is registered beforehand (from other sentences) and must be
// recognised as that speaker; the other becomes an unknown speaker. A voice registered after a
// conversation and given to its relabel names its own lines only.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "common/json.hpp"
#include "e2e/stalled_workers.hpp"
#include "support/fake_openai.hpp"
#include "support/fake_pyannote.hpp"
#include "support/run_tool.hpp"
#include "support/test_runtime.hpp"

namespace {

namespace fs = std::filesystem;

using vd::test::run_tool;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

vd::json::Value parse(const std::string& text) {
  auto v = vd::json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : vd::json::Value();
}

std::string str(const vd::json::Value& v, std::string_view key) {
  const vd::json::Value* found = v.find(key);
  return found && found->as_string() ? *found->as_string() : std::string("<missing>");
}

class SeparatedTranscription : public vd::e2e::Engine {
 protected:
  // The voices and the test runtime are made once for the suite.
  static void SetUpTestSuite() {
    for (const char* tool : {"/usr/bin/espeak-ng", "/usr/bin/flite", "/usr/bin/sox", "/usr/bin/ffmpeg",
                             "/usr/bin/python3.11"}) {
      if (!fs::exists(tool)) return;
    }
    work_ = new vd::test::TempDir();
    const fs::path w = work_->path();
    // 16 kHz mono with a pause after each turn. SoX dithers with a time-seeded generator
    // unless told to repeat itself (-R): the same audio on every run.
    auto to_turn = [&](const std::string& name) {
      run_tool({"/usr/bin/sox", "-R", (w / (name + ".raw.wav")).string(), "-r", "16000", "-c", "1",
                (w / (name + ".wav")).string(), "pad", "0", "0.8"});
    };
    auto say = [&](const std::string& voice, const std::string& name, const std::string& text) {
      run_tool({"/usr/bin/espeak-ng", "-v", voice, "-s", "150", "-w", (w / (name + ".raw.wav")).string(), text});
      to_turn(name);
    };
    say("en+m3", "m1", "The quarterly review starts at nine in the morning on Monday.");
    say("en+f3", "f1", "I will send the slides and the sales report before lunch today.");
    say("en+m3", "m2", "Please bring the budget figures for the second half of the year.");
    say("en+f3", "f2", "The meeting room on the third floor is booked for the whole afternoon.");
    say("en+m3", "reg",
        "My voice sample for the library says several things about the weather, the trains and the "
        "garden behind the house, so that there is enough of it to register.");
    // A man and a woman of flite, whom the mean MFCCs the embedder made before scored 0.65 and
    // 0.70 against each other: one registration named them both.
    auto flite = [&](const std::string& voice, const std::string& name, const std::string& text) {
      run_tool({"/usr/bin/flite", "-voice", voice, "-t", text, "-o", (w / (name + ".raw.wav")).string()});
      to_turn(name);
    };
    flite("rms", "man1", "Good morning, did you bring the figures for the quarterly report today?");
    flite("slt", "woman1", "Yes, I have them here, and the marketing plan is ready as well.");
    flite("rms", "man2", "Great, let us go through the numbers before the meeting starts.");
    flite("slt", "woman2", "Sure, sales went up in the north but the south is still behind.");
    flite("rms", "man",
          "Here is how I sound when I read to the library: the weather was cold, the train was late, and the "
          "coffee at the station was better than usual.");
    flite("slt", "woman",
          "This is my own voice for the speaker library, reading a few lines about the bakery on the corner "
          "and the bus that comes at eight, so that the sample is long enough.");
    run_tool({"/usr/bin/sox", "-R", (w / "man1.wav").string(), (w / "woman1.wav").string(),
              (w / "man2.wav").string(), (w / "woman2.wav").string(), (w / "report.wav").string()});
    run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", (w / "report.wav").string(), "-c:a", "aac",
              "-b:a", "96k", (w / "report.m4a").string()});
    run_tool({"/usr/bin/sox", "-R", (w / "m1.wav").string(), (w / "f1.wav").string(), (w / "m2.wav").string(),
              (w / "f2.wav").string(), (w / "conversation.wav").string()});
    run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", (w / "conversation.wav").string(), "-c:a",
              "aac", "-b:a", "96k", (w / "conversation.m4a").string()});

    fs::create_directories(w / "release");
    const vd::test::RuntimeRelease built = vd::test::build_runtime_release(w / "release");
    vd::test::write_resource_root(w / "resources", built, built.file_url());
    vd::test::install_prepared_runtime(built, w / "runtime");
    env_ = new std::vector<std::string>(vd::test::runtime_environment(w / "resources", w / "runtime"));
  }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
    delete work_;
    work_ = nullptr;
  }

  void SetUp() override {
    if (work_ == nullptr) GTEST_SKIP() << "espeak-ng, flite, sox, ffmpeg or python3.11 missing";
    std::ofstream(config()) << "VIDUZA_DAZO_STORAGE_ROOT=" << (home() / "s").string() << "\n"
                            << "VIDUZA_DAZO_AUDIO_STORAGE_ROOT=" << (home() / "a").string() << "\n"
                            << "VIDUZA_DAZO_RECORDING_ROOT=" << (home() / "r").string() << "\n";
  }

  vd::SubprocessResult engine(std::vector<std::string> args, std::vector<std::string> extra_env = {}) {
    args.insert(args.begin(), {"--config", config().string()});
    auto env = *env_;
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    env.push_back("VIDUZA_DAZO_RUNTIME_LOCK_ROOT=" + (home() / "locks").string());
    return run(std::move(args), env, std::chrono::seconds(300));
  }

  fs::path config() const { return home() / "engine.env"; }
  static fs::path media(const std::string& name) { return work_->path() / name; }
  // Milliseconds of a 16 kHz mono 16-bit WAV made by sox.
  static std::uint64_t duration_ms(const std::string& name) {
    return (fs::file_size(media(name)) - 44) / 32;
  }
  std::vector<std::string> speakers_in_order(const std::string& transcript_path) {
    std::ifstream transcript(transcript_path);
    std::string line;
    std::vector<std::string> order;
    while (std::getline(transcript, line)) {
      const std::string speaker = str(parse(line), "speaker_id");
      if (order.empty() || order.back() != speaker) order.push_back(speaker);
    }
    return order;
  }
  void register_alice() {
    auto added = engine({"speaker", "add", "alice", "--display-name", "Alice", media("reg.wav").string(), "0",
                         "--sample-duration-ms", "6000"});
    ASSERT_EQ(added.exit_code, 0) << added.stdout_data << added.stderr_data;
  }

  static inline vd::test::TempDir* work_ = nullptr;
  static inline std::vector<std::string>* env_ = nullptr;
};

TEST_F(SeparatedTranscription, TwoVoicesOneRegisteredAndOneUnknown) {
  register_alice();

  auto r = engine({"transcribe", "--audio-file", media("conversation.m4a").string(), "--recorded-at",
                   "2026-03-01T10:00:00+09:00", "--processing-location", "local", "--transcription-language", "en",
                   "--json"});
  const auto v = parse(r.stdout_data);
  ASSERT_EQ(str(v, "status"), "completed") << r.stdout_data << r.stderr_data;
  EXPECT_EQ(r.exit_code, 0);

  // Every turn names its speaker: the registered voice and one unknown, taking turns as they
  // were joined, alice first.
  EXPECT_EQ(speakers_in_order(str(v, "transcript_path")),
            (std::vector<std::string>{"alice", "UNKNOWN_1", "alice", "UNKNOWN_1"}))
      << read_text(str(v, "transcript_path"));
}

// The first thing a user of speaker names does: a conversation of a man and a woman (flite), transcribed
// on the device, has two unknown speakers; she registers only her own voice (from other
// sentences, as `speaker add` cuts six seconds) and relabels it with her registration. Her lines
// take her name and the man's stay unknown; with only the man registered, the reverse. Her
// registration as an earlier embedding model made it is embedded again from its sample first.
TEST_F(SeparatedTranscription, ARegisteredVoiceNamesItsOwnLinesAndNotTheOtherVoices) {
  std::ofstream(config(), std::ios::app) << "VIDUZA_DAZO_PROCESSING_LOCATION=local\n";
  auto r = engine({"transcribe", "--audio-file", media("report.m4a").string(), "--recorded-at",
                   "2026-03-01T10:00:00+09:00", "--transcription-language", "en", "--json"});
  const auto v = parse(r.stdout_data);
  ASSERT_EQ(str(v, "status"), "completed") << r.stdout_data << r.stderr_data;
  const std::string transcript = str(v, "transcript_path");
  ASSERT_EQ(speakers_in_order(transcript), (std::vector<std::string>{"UNKNOWN_1", "UNKNOWN_2", "UNKNOWN_1", "UNKNOWN_2"}))
      << read_text(transcript);

  auto added = engine({"speaker", "add", "anna", media("woman.wav").string(), "0", "--display-name", "Anna"});
  ASSERT_EQ(added.exit_code, 0) << added.stdout_data << added.stderr_data;
  const fs::path embedding = home() / "s" / "speakers" / "anna.embedding.json";
  EXPECT_NE(read_text(embedding).find("\"model\": \"cepstra-pitch-9\""), std::string::npos) << read_text(embedding);
  std::ofstream(embedding, std::ios::trunc)
      << R"({"speaker_id":"anna","model":"cepstra-pitch-3","vector":[1.2,-0.4,0.3,0.9,-1.1,0.2,0.5,-0.7,0.1,)"
         R"(0.6,-0.2,0.4,-0.9,0.8,0.3,-0.5]})";

  const std::string run_id = fs::path(str(v, "path")).filename().string();
  auto relabel = engine({"relabel", run_id, "--microphone-speaker", "anna"});
  ASSERT_EQ(relabel.exit_code, 0) << relabel.stdout_data << relabel.stderr_data;
  const auto order = speakers_in_order(transcript);
  ASSERT_EQ(order.size(), 4u) << read_text(transcript);
  EXPECT_EQ(order[1], "anna") << read_text(transcript);
  EXPECT_EQ(order[3], "anna") << read_text(transcript);
  EXPECT_TRUE(order[0].starts_with("UNKNOWN_")) << read_text(transcript);
  EXPECT_EQ(order[2], order[0]) << read_text(transcript);
  EXPECT_NE(read_text(embedding).find("\"model\": \"cepstra-pitch-9\""), std::string::npos) << read_text(embedding);

  // Only the man registered: his lines take his name, hers none.
  auto man = engine({"speaker", "add", "ben", media("man.wav").string(), "0", "--display-name", "Ben"});
  ASSERT_EQ(man.exit_code, 0) << man.stdout_data << man.stderr_data;
  auto again = engine({"relabel", run_id, "--microphone-speaker", "ben"});
  ASSERT_EQ(again.exit_code, 0) << again.stdout_data << again.stderr_data;
  const auto by_him = speakers_in_order(transcript);
  ASSERT_EQ(by_him.size(), 4u) << read_text(transcript);
  EXPECT_EQ(by_him[0], "ben") << read_text(transcript);
  EXPECT_EQ(by_him[2], "ben") << read_text(transcript);
  EXPECT_TRUE(by_him[1].starts_with("UNKNOWN_")) << read_text(transcript);
}

// With the user's own keys: pyannote diarizes (a fake answering the turns as joined), OpenAI
// recognises each turn (a fake), and the runtime's embedder still identifies the voices.
TEST_F(SeparatedTranscription, OwnKeysDiarizeAndRecogniseThroughTheServices) {
  register_alice();
  vd::test::FakeOpenAi openai;
  openai.answer_transcription(200, R"({"text":"a turn"})");
  vd::test::FakePyannote pyannote;
  std::string segments = "[";
  std::uint64_t at = 0;
  int n = 0;
  for (const char* part : {"m1.wav", "f1.wav", "m2.wav", "f2.wav"}) {
    const std::uint64_t end = at + duration_ms(part) - 800;  // without the pause
    if (n > 0) segments += ",";
    segments += R"({"speaker":"SPEAKER_0)" + std::to_string(n % 2) + R"(","start":)" + std::to_string(at / 1000.0) +
                R"(,"end":)" + std::to_string(end / 1000.0) + "}";
    at += duration_ms(part);
    ++n;
  }
  pyannote.answer_polls({vd::test::FakePyannote::done_with(segments + "]")});
  std::ofstream(config(), std::ios::app) << "VIDUZA_DAZO_PROCESSING_MODE=byok\n";
  const std::vector<std::string> args{"transcribe", "--audio-file", media("conversation.m4a").string(), "--recorded-at",
                                      "2026-03-01T10:00:00+09:00", "--transcription-language", "en", "--json"};
  const std::vector<std::string> services{"OPENAI_API_KEY=sk-test", "VIDUZA_DAZO_OPENAI_BASE_URL=" + openai.base_url(),
                                          "VIDUZA_DAZO_PYANNOTE_BASE_URL=" + pyannote.base_url()};

  // Without a pyannote key the source fails before any audio leaves.
  auto refused = engine(args, services);
  EXPECT_NE(refused.exit_code, 0) << refused.stdout_data;
  const vd::json::Value answer = parse(refused.stdout_data);
  const vd::json::Value* error = answer.find("error");
  ASSERT_NE(error, nullptr) << refused.stdout_data;
  EXPECT_EQ(str(*error, "message").rfind("failed to send transcription request: BYOK", 0), 0u) << refused.stdout_data;
  EXPECT_TRUE(pyannote.requests().empty());
  EXPECT_TRUE(openai.transcription_requests().empty());

  auto with_key = services;
  with_key.push_back("PYANNOTE_API_KEY=pk-test");
  auto r = engine(args, with_key);
  const auto v = parse(r.stdout_data);
  ASSERT_EQ(str(v, "status"), "completed") << r.stdout_data << r.stderr_data;
  EXPECT_EQ(openai.transcription_requests().size(), 4u);
  EXPECT_EQ(speakers_in_order(str(v, "transcript_path")),
            (std::vector<std::string>{"alice", "UNKNOWN_1", "alice", "UNKNOWN_1"}))
      << read_text(str(v, "transcript_path"));
}

// A transcription stopped by SIGTERM while the local diarizer works on a capture (a diarizer
// that never answers): the run stops in order and exits 130, the diarizer's folder with the
// capture's audio goes with it, and the folder an earlier run left when it was killed outright
// is swept when this one starts. Nothing is left in the run's temporary folder.
class StoppedTranscription : public vd::e2e::StalledWorkers {
 protected:
  static void SetUpTestSuite() { make_suite({"community_diarizer.py"}); }
  static void TearDownTestSuite() { remove_suite(); }

  // The names in the run's temporary folder.
  std::vector<std::string> temporary_entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp())) out.push_back(e.path().filename().string());
    return out;
  }

};

TEST_F(StoppedTranscription, SigtermRemovesTheCapturedAudioAndAFolderLeftByAKilledRun) {
  // The folder of a run that was killed outright: its process is gone.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const fs::path stale = tmp() / ("viduza-dazo-diarizer-" + std::to_string(gone) + "-Ab12Cd");
  fs::create_directories(stale);
  std::ofstream(stale / "audio.wav") << "RIFF";

  std::atomic<int> pid{0};
  vd::Subprocess p{.argv = {VD_ENGINE_BINARY, "--config", config().string(), "transcribe", "--audio-file",
                            speech().string(), "--recorded-at", "2026-03-01T10:00:00+09:00",
                            "--processing-location", "local", "--transcription-language", "en", "--json"},
                   .env = environment("community_diarizer.py"),
                   .working_dir = home(),
                   .time_limit = std::chrono::minutes(10)};
  p.on_started = [&](int started) { pid = started; };
  vd::e2e::BackgroundRun run([&] {
    auto r = p.run();
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : vd::SubprocessResult{};
  });

  // Wait until the diarizer has the capture's audio in its folder.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  fs::path working;
  while (working.empty() && !run.done() && std::chrono::steady_clock::now() < deadline) {
    if (pid != 0) {
      const std::string prefix = "viduza-dazo-diarizer-" + std::to_string(pid.load()) + "-";
      for (const auto& name : temporary_entries()) {
        if (name.rfind(prefix, 0) == 0 && fs::exists(tmp() / name / "audio.wav")) working = tmp() / name;
      }
    }
    if (working.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(working.empty()) << "the diarizer never started: " << (run.done() ? run.result().stderr_data : "");
  EXPECT_FALSE(fs::exists(stale)) << "swept at the start";

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  while (!run.done()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const vd::SubprocessResult& r = run.result();
  EXPECT_TRUE(r.exited) << r.status_text();
  EXPECT_EQ(r.exit_code, 130) << r.stdout_data << r.stderr_data;
  EXPECT_EQ(temporary_entries(), std::vector<std::string>{});
  // The run is saved with the stopped capture as a failed part.
  const vd::json::Value v = parse(r.stdout_data);
  EXPECT_NE(str(v, "status"), "completed") << r.stdout_data;
  EXPECT_TRUE(fs::is_directory(str(v, "path"))) << r.stdout_data;
}

}  // namespace
