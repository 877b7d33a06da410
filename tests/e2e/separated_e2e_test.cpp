// A two-speaker conversation through the separated pipeline on the device: two espeak-ng voices
// taking turns, joined by sox into one imported file, diarized by the managed runtime's local
// diarizer, embedded by its speaker embedder and recognised by the on-device helper. One voice is
// registered beforehand (from other sentences) and must be recognised as that speaker; the other
// becomes an unknown speaker.

#include <fstream>
#include <set>

#include "common/json.hpp"
#include "e2e/engine_fixture.hpp"
#include "support/test_runtime.hpp"

namespace {

namespace fs = std::filesystem;

void run_tool(std::vector<std::string> argv) {
  vd::Subprocess p{.argv = std::move(argv), .env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=/tmp"},
                   .time_limit = std::chrono::minutes(2)};
  auto r = p.run();
  ASSERT_TRUE(r.ok() && r->succeeded()) << (r.ok() ? r->stderr_data : r.error().text);
}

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
    for (const char* tool : {"/usr/bin/espeak-ng", "/usr/bin/sox", "/usr/bin/ffmpeg", "/usr/bin/python3.11"}) {
      if (!fs::exists(tool)) return;
    }
    if (!fs::exists(fs::path(VD_SOURCE_DIR) / "tests/workers/community_diarizer.py")) return;
    work_ = new vd::test::TempDir();
    const fs::path w = work_->path();
    auto say = [&](const std::string& voice, const std::string& name, const std::string& text) {
      run_tool({"/usr/bin/espeak-ng", "-v", voice, "-s", "150", "-w", (w / (name + ".raw.wav")).string(), text});
      // 16 kHz mono with a pause after each turn.
      run_tool({"/usr/bin/sox", (w / (name + ".raw.wav")).string(), "-r", "16000", "-c", "1",
                (w / (name + ".wav")).string(), "pad", "0", "0.8"});
    };
    say("en+m3", "m1", "The quarterly review starts at nine in the morning on Monday.");
    say("en+f3", "f1", "I will send the slides and the sales report before lunch today.");
    say("en+m3", "m2", "Please bring the budget figures for the second half of the year.");
    say("en+f3", "f2", "The meeting room on the third floor is booked for the whole afternoon.");
    say("en+m3", "reg",
        "My voice sample for the library says several things about the weather, the trains and the "
        "garden behind the house, so that there is enough of it to register.");
    run_tool({"/usr/bin/sox", (w / "m1.wav").string(), (w / "f1.wav").string(), (w / "m2.wav").string(),
              (w / "f2.wav").string(), (w / "conversation.wav").string()});
    run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", (w / "conversation.wav").string(), "-c:a",
              "aac", "-b:a", "96k", (w / "conversation.m4a").string()});

    fs::create_directories(w / "release");
    vd::test::RuntimeSpec spec;
    spec.workers = {{"community_diarizer.py", fs::path(VD_SOURCE_DIR) / "tests/workers/community_diarizer.py"},
                    {"speaker_embedder.py", fs::path(VD_SOURCE_DIR) / "tests/workers/speaker_embedder.py"}};
    const vd::test::RuntimeRelease built = vd::test::build_runtime_release(w / "release", spec);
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
    if (work_ == nullptr) GTEST_SKIP() << "espeak-ng, sox, ffmpeg, python3.11 or the test workers missing";
    std::ofstream(config()) << "VIDUZA_DAZO_STORAGE_ROOT=" << (home() / "s").string() << "\n"
                            << "VIDUZA_DAZO_AUDIO_STORAGE_ROOT=" << (home() / "a").string() << "\n"
                            << "VIDUZA_DAZO_RECORDING_ROOT=" << (home() / "r").string() << "\n";
  }

  vd::SubprocessResult engine(std::vector<std::string> args) {
    args.insert(args.begin(), {"--config", config().string()});
    auto env = *env_;
    env.push_back("VIDUZA_DAZO_RUNTIME_LOCK_ROOT=" + (home() / "locks").string());
    return run(std::move(args), env, std::chrono::seconds(300));
  }

  fs::path config() const { return home() / "engine.env"; }
  static fs::path media(const std::string& name) { return work_->path() / name; }

  static inline vd::test::TempDir* work_ = nullptr;
  static inline std::vector<std::string>* env_ = nullptr;
};

TEST_F(SeparatedTranscription, TwoVoicesOneRegisteredAndOneUnknown) {
  auto added = engine({"speaker", "add", "alice", "--display-name", "Alice", media("reg.wav").string(), "0",
                       "--sample-duration-ms", "6000"});
  ASSERT_EQ(added.exit_code, 0) << added.stdout_data << added.stderr_data;

  auto r = engine({"transcribe", "--audio-file", media("conversation.m4a").string(), "--recorded-at",
                   "2026-03-01T10:00:00+09:00", "--processing-location", "local", "--transcription-language", "en",
                   "--json"});
  const auto v = parse(r.stdout_data);
  ASSERT_EQ(str(v, "status"), "completed") << r.stdout_data << r.stderr_data;
  EXPECT_EQ(r.exit_code, 0);

  // Every kept turn names its speaker; together they are the registered voice and one unknown.
  std::ifstream transcript(str(v, "transcript_path"));
  std::string line;
  std::set<std::string> speakers;
  std::vector<std::string> order;
  while (std::getline(transcript, line)) {
    const std::string speaker = str(parse(line), "speaker_id");
    speakers.insert(speaker);
    if (order.empty() || order.back() != speaker) order.push_back(speaker);
  }
  EXPECT_EQ(speakers, (std::set<std::string>{"alice", "UNKNOWN_1"})) << read_text(str(v, "transcript_path"));
  // The voices take turns as they were joined, alice first.
  EXPECT_EQ(order, (std::vector<std::string>{"alice", "UNKNOWN_1", "alice", "UNKNOWN_1"}));
}

}  // namespace
