// `transcribe` of a recorded range with echo cancellation: the microphone heard the meeting
// application's voice (espeak-ng) 30 ms later at half the level (sox). With a broken runtime
// the command refuses to start; with a verified one, or with none (the source tree's worker),
// the microphone's capture is transcribed from the worker's cleaned audio, which is kept with
// its receipt and is what playback serves.

#include <cmath>
#include <fstream>

#include "adapters/playback_audio/playback_audio.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "common/json.hpp"
#include "e2e/engine_fixture.hpp"
#include "engine/adapters/echo_cancellation/echo_runtime.hpp"
#include "support/clock.hpp"
#include "support/run_tool.hpp"
#include "support/wav_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::string kApp = "com.example.Meeting";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

vd::json::Value parse(const std::string& text) {
  auto v = vd::json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : vd::json::Value();
}

std::string str(const vd::json::Value* v) {
  return v != nullptr && v->as_string() ? *v->as_string() : std::string("<not a string>");
}

double energy(const std::vector<std::int16_t>& samples) {
  double sum = 0;
  for (const auto s : samples) sum += double(s) * double(s);
  return samples.empty() ? 0.0 : sum / double(samples.size());
}

class TranscribeEcho : public vd::e2e::Engine {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/espeak-ng") || !fs::exists("/usr/bin/sox")) GTEST_SKIP() << "espeak-ng or sox missing";
    std::ofstream(config()) << "VIDUZA_DAZO_STORAGE_ROOT=" << (home() / "s").string() << "\n"
                            << "VIDUZA_DAZO_AUDIO_STORAGE_ROOT=" << (home() / "a").string() << "\n"
                            << "VIDUZA_DAZO_RECORDING_ROOT=" << root().string() << "\n";
    fs::create_directories(home() / "a" / "speakers");
    fs::create_directories(home() / "s" / "speakers");
    std::ofstream(home() / "a" / "speakers" / "Me.wav") << "RIFF";
    std::ofstream(home() / "s" / "speakers" / "Me.embedding.json") << R"({"speaker_id":"Me","model":"m","vector":[1]})";

    const fs::path raw = home() / "voice.wav";
    const fs::path app = home() / "app.wav";
    const fs::path mic = home() / "mic.wav";
    vd::test::run_tool({"/usr/bin/espeak-ng", "-v", "en", "-w", raw.string(),
          "The quarterly review starts at nine. Please bring the budget figures and the travel plans."});
    vd::test::run_tool({"/usr/bin/sox", raw.string(), "-r", "24000", "-c", "1", "-b", "16", app.string()});
    vd::test::run_tool({"/usr/bin/sox", app.string(), mic.string(), "vol", "0.5", "delay", "0.03"});
    auto voice = vd::test::wav_samples(read_text(app));
    auto echo = vd::test::wav_samples(read_text(mic));
    ASSERT_TRUE(voice && echo);
    echo->resize(voice->size());

    // Ten minutes ago: the application's voice from 1 s into the range, heard by the microphone.
    from_ = (vd::test::wall_clock_ms() - 600'000) / 1000 * 1000;
    const std::uint64_t length_ms = 1000 + voice->size() / 24 + 1000;
    to_ = from_ + length_ms;
    std::vector<std::int16_t> microphone(length_ms * 24, 0);
    std::copy(echo->begin(), echo->end(), microphone.begin() + 24'000);
    std::vector<std::int16_t> application(length_ms * 24, 0);
    std::copy(voice->begin(), voice->end(), application.begin() + 24'000);
    add_chunk(vd::domain::RecordingSource::microphone(), "mic", microphone);
    add_chunk(vd::domain::RecordingSource::application(kApp), "app", application);
  }

  void add_chunk(const vd::domain::RecordingSource& source, const std::string& id,
                 const std::vector<std::int16_t>& samples) {
    auto store = vd::adapters::SqliteRecordingStore::open(root());
    ASSERT_TRUE(store.ok());
    if (!session_) {
      ASSERT_TRUE(store->begin_session("s1", from_ - 1000).ok());
      session_ = true;
    }
    const fs::path rel = fs::path("chunks") / (id + ".wav");
    fs::create_directories(root() / "chunks");
    const Bytes bytes = vd::test::make_wav(samples);
    std::ofstream(root() / rel, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    vd::ports::StoredRecordingChunk c{id,  "s1", source, rel,          from_, from_ + samples.size() / 24,
                                      24000, 1,  16,     bytes.size(), std::nullopt};
    ASSERT_TRUE(store->persist_finalized_chunk(c).ok());
  }

  vd::SubprocessResult transcribe(std::vector<std::string> env) {
    return run({"--config", config().string(), "transcribe", "--from-unix-ms", std::to_string(from_), "--to-unix-ms",
                std::to_string(to_), "--processing-location", "local", "--transcription-language", "en",
                "--microphone-fixed-speaker", "Me", "--reference-app", kApp, "--json"},
               std::move(env), std::chrono::seconds(300));
  }

  // One echo-cancelled transcription of the range with `variables` set, checked end to end.
  void transcribed_and_cleaned(const std::vector<std::string>& variables);

  fs::path root() const { return home() / "r"; }
  fs::path config() const { return home() / "engine.env"; }

  std::uint64_t from_ = 0;
  std::uint64_t to_ = 0;
  bool session_ = false;
};

TEST_F(TranscribeEcho, NothingStartsWithoutAWorkingCanceller) {
  // A runtime folder that holds no runtime.
  auto r = transcribe({"VIDUZA_DAZO_BUNDLED_RUNTIME=" + (home() / "r").string()});
  EXPECT_EQ(r.exit_code, 2) << r.stdout_data << r.stderr_data;
  const auto v = parse(r.stdout_data);
  EXPECT_EQ(str(v.find("error")->find("code")), "echo_runtime_unavailable");
  EXPECT_EQ(str(v.find("error")->find("message")), "Bundled Python is missing");
  EXPECT_FALSE(fs::exists(home() / "s" / "runs"));
}

// The same canceller serves a verified runtime and, with no runtime configured, the source tree
// the engine was built from.
TEST_F(TranscribeEcho, TheMicrophoneIsTranscribedFromItsEchoCancelledAudio) {
  vd::test::EchoRuntime runtime(vd::test::checkout_echo_canceller());
  for (const auto& variables : {runtime.variables(), std::vector<std::string>{}}) {
    SCOPED_TRACE(variables.empty() ? "source tree" : "verified runtime");
    transcribed_and_cleaned(variables);
  }
}

void TranscribeEcho::transcribed_and_cleaned(const std::vector<std::string>& variables) {
  auto r = transcribe(variables);
  ASSERT_EQ(r.exit_code, 0) << r.stdout_data << r.stderr_data;
  const auto v = parse(r.stdout_data);
  EXPECT_EQ(str(v.find("status")), "completed");
  const std::string run_id = str(v.find("run_id"));

  const auto snapshot = parse(read_text(home() / "s/runs" / run_id / "sources/microphone/echo-cancellation.json"));
  EXPECT_EQ(*snapshot.find("started_at_unix_ms")->as_u64(), from_);
  EXPECT_EQ(snapshot.find("settings")->to_compact(), R"({"reference_applications":["com.example.Meeting"]})");

  const fs::path microphone = home() / "a/runs" / run_id / "sources/microphone";
  const fs::path capture = microphone / "audios/capture-000001.wav";
  const fs::path echo = microphone / "echo-cancellation/capture-000001";
  const auto receipt = parse(read_text(echo / "result.json"));
  EXPECT_EQ(str(receipt.find("audio_file")), "processed.wav");
  EXPECT_EQ(*receipt.find("trim_start_ms")->as_u64(), 0u);

  // The stored capture keeps the echo; what playback serves is the cleaned audio, 10 dB quieter.
  auto played = vd::adapters::playback_audio::read(capture, "microphone");
  ASSERT_TRUE(played.ok()) << played.error().text();
  const std::string processed = read_text(echo / "processed.wav");
  EXPECT_EQ(*played, Bytes(processed.begin(), processed.end()));
  const auto raw = vd::test::wav_samples(read_text(capture));
  const auto cleaned = vd::test::wav_samples(std::string(played->begin(), played->end()));
  ASSERT_TRUE(raw && cleaned);
  EXPECT_EQ(raw->size(), cleaned->size());
  EXPECT_GT(10.0 * std::log10(energy(*raw) / energy(*cleaned)), 10.0);
  // The application's own source was not part of the run, and nothing was echo-processed for it.
  EXPECT_FALSE(fs::exists(home() / "a/runs" / run_id / "sources/application_com.example.Meeting"));
}

}  // namespace
