// Echo cancellation of microphone captures against a real recording index and chunk files, a
// runtime verified before its worker runs, and real worker processes: the test runtime's
// NLMS canceller on espeak-ng speech, and small misbehaving workers for the failure paths.

#include "adapters/echo_cancellation/echo_cancellation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <mutex>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/playback_audio/playback_audio.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "common/hash.hpp"
#include "common/subprocess.hpp"
#include "engine/adapters/echo_cancellation/echo_runtime.hpp"
#include "support/cancelled_job.hpp"
#include "support/fake_transcriber.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_bytes.hpp"

namespace vd::adapters::echo_cancellation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kStart = 1'700'000'000'000;  // the run's range start
const std::string kApp = "com.example.Meeting";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
Bytes read_bytes(const fs::path& path) {
  const std::string text = read_text(path);
  return Bytes(text.begin(), text.end());
}
void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
void write_bytes(const fs::path& path, const Bytes& bytes) {
  write_bytes(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
std::string sha_of(const Bytes& bytes) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// The inner transcriber: keeps the audio it was handed, prepared captures included.
std::unique_ptr<test::FakeTranscriber> recognizer() {
  auto r = std::make_unique<test::FakeTranscriber>();
  r->preparation = true;
  return r;
}

using test::EchoRuntime;

std::string nlms_script() { return test::checkout_echo_canceller(); }

// A run's microphone source with one capture, over a recording root.
class EchoRun : public ::testing::Test {
 protected:
  fs::path text_root() const { return dir_.path() / "s"; }
  fs::path audio_root() const { return dir_.path() / "a"; }
  fs::path recording_root() const { return dir_.path() / "r"; }
  fs::path source_dir() const { return text_root() / "runs/R/sources/microphone"; }
  fs::path state_dir() const { return source_dir() / "captures" / (stem_ + ".requests"); }
  fs::path capture_file() const { return audio_root() / "runs/R/sources/microphone/audios" / (stem_ + ".wav"); }
  fs::path echo_dir() const { return audio_root() / "runs/R/sources/microphone/echo-cancellation" / stem_; }

  void timing(const std::string& text) { write_bytes(source_dir() / "captures" / (stem_ + ".timing.json"), text); }
  void timing(std::uint64_t start_ms, std::uint64_t duration_ms) {
    timing(R"({"capture_start_ms":)" + std::to_string(start_ms) + R"(,"duration_ms":)" +
           std::to_string(duration_ms) + "}");
  }

  EchoSnapshot snapshot(bool compress, std::vector<std::string> references = {kApp}) const {
    EchoSnapshot s;
    s.audio_compression_enabled = compress;
    s.audio_directory = "/elsewhere/echo-cancellation";
    s.lease_expires_at_unix_ms = 1;
    s.owner_run_id = "retro-1";
    s.recording_root = recording_root().string();
    s.settings.reference_applications = std::move(references);
    s.started_at_unix_ms = kStart;
    return s;
  }

  // The decorator as a saved run builds it, over `recognizer_`.
  std::unique_ptr<ports::Transcriber> wrapped(const EchoSnapshot& s, const platform::Environment& env) {
    EXPECT_TRUE(save_snapshot(source_dir(), s).ok());
    auto inner = recognizer();
    recognizer_ = inner.get();
    auto w = wrap_saved(std::move(inner), source_dir(), audio_root(), env);
    EXPECT_TRUE(w.ok()) << w.error().text;
    return w.ok() ? std::move(*w) : nullptr;
  }

  Result<domain::DiarizedTranscript, ports::TranscriberError> transcribe(ports::Transcriber& t, const Bytes& wav,
                                                                        bool with_state = true) {
    const ports::RecordedAudio audio{wav, ports::kWavMediaType};
    const std::vector<ports::KnownSpeakerSample> known;
    ports::UnreportedProgress progress;
    const ports::CaptureTranscriptionRequest request{.audio = audio, .known_speakers = known, .model = "m",
                                                     .keywords = {}, .progress = progress, .language = {},
                                                     .state_directory = with_state ? std::optional(state_dir())
                                                                                   : std::nullopt};
    return t.transcribe(request);
  }

  // A finalized chunk of `source` holding `samples` (24 kHz mono) from `start`.
  void add_chunk(const domain::RecordingSource& source, const std::string& id, std::uint64_t start,
                 const std::vector<std::int16_t>& samples) {
    auto store = SqliteRecordingStore::open(recording_root()).value();
    if (!session_) {
      ASSERT_TRUE(store.begin_session("s1", kStart - 60'000).ok());
      session_ = true;
    }
    const fs::path rel = fs::path("chunks") / (id + ".wav");
    const Bytes bytes = test::make_wav(samples);
    write_bytes(recording_root() / rel, bytes);
    const std::uint64_t end = start + samples.size() / 24;
    ports::StoredRecordingChunk c{id, "s1", source, rel, start, end, 24000, 1, 16, bytes.size(), std::nullopt};
    ASSERT_TRUE(store.persist_finalized_chunk(c).ok());
  }

  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(echo_dir(), ec))
      if (e.path().filename().string().rfind(".tmp", 0) == 0) out.push_back(e.path());
    return out;
  }

  test::TempDir dir_;
  test::FakeTranscriber* recognizer_ = nullptr;
  bool session_ = false;
  std::string stem_ = "capture-000001";  // the capture being transcribed
};

// ---- the worker exchange ------------------------------------------------------------------------

TEST(EchoWorker, ExitStatusErrorOutputAndTimeLimitBecomeTheirTexts) {
  const std::string failed = "echo_processing_failed: local preprocessing failed; original audio is preserved";
  struct Case {
    std::string name;
    std::string program;
    std::optional<std::string> expected;  // none: success
  };
  const Case cases[] = {
      {"success", "import sys; sys.exit(0)", std::nullopt},
      {"failure with error output", "import sys; sys.stderr.write('boom'); sys.exit(1)", failed},
      {"alignment named", "import sys; sys.stderr.write('x echo_alignment_unstable y'); sys.exit(3)",
       "echo_alignment_unstable: local preprocessing failed; original audio is preserved"},
      {"alignment named past the first 8192 bytes",
       "import sys; sys.stderr.write('e' * 8192 + 'echo_alignment_unstable'); sys.exit(3)", failed},
      {"a flood of error output", "import sys; sys.stderr.write('e' * 4000000); sys.exit(1)", failed},
      {"killed by a signal", "import os, signal; os.kill(os.getpid(), signal.SIGTERM)", failed},
      {"hang past the limit", "import time; time.sleep(60)", "echo_processing_timeout"},
  };
  for (const auto& c : cases) {
    const WorkerCommand command{{"/usr/bin/python3.11", "-c", c.program}, {"PATH=/usr/bin:/bin"}};
    const auto begun = std::chrono::steady_clock::now();
    // Only the hanging worker meets the limit; the others may start slowly on a loaded machine.
    auto r = wait(command, c.name == "hang past the limit" ? 1500ms : 60s);
    if (c.expected) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().text, *c.expected) << c.name;
    } else {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().text;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 30s) << c.name;
  }
  auto missing = wait(WorkerCommand{{"/nonexistent/python3.11", "x"}, {}}, 1s);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "echo_runtime_unavailable: No such file or directory");
}

TEST(EchoWorker, TheRuntimeIsVerifiedAndLocatedBeforeTheCheckRuns) {
  EchoRuntime runtime(nlms_script());
  EXPECT_TRUE(check_available(runtime.env()).ok());

  platform::Environment relative = runtime.env();
  relative.unset(runtime_assets::kResourceRootVariable);
  relative.set(runtime_assets::kBundledRuntimeVariable, fs::relative(runtime.t.runtime).string());
  ASSERT_FALSE(check_available(relative).ok());

  platform::Environment missing = runtime.env();
  missing.unset(runtime_assets::kBundledRuntimeVariable);
  auto no_path = check_available(missing);
  ASSERT_FALSE(no_path.ok());
  EXPECT_EQ(no_path.error().text, "Managed runtime path is missing");

  // A runtime file changed after installation: nothing of it runs.
  write_bytes(runtime.t.runtime / "echo_canceller.py", std::string("import sys; sys.exit(0)\n"));
  auto changed = check_available(runtime.env());
  ASSERT_FALSE(changed.ok());
  EXPECT_NE(changed.error().text.find("echo_canceller.py"), std::string::npos) << changed.error().text;
}

// The desktop cancels a job with SIGTERM to the job's process group; the echo worker must be in it.
TEST(EchoWorker, ACancelledDesktopJobTakesTheWorkerWithIt) {
  test::TempDir dir;
  const fs::path pid_file = dir.path() / "worker.pid";
  EchoRuntime runtime("import os, time\nwith open('" + pid_file.string() +
                      "', 'w') as f:\n    f.write(f'{os.getpid()}\\n')\ntime.sleep(600)\n");
  platform::Environment env = runtime.env();
  env.set("VIDUZA_DAZO_DESKTOP_CANCELLABLE_JOB", "1");
  EXPECT_TRUE(test::worker_ends_with_cancelled_job([&] { (void)check_available(env); }, pid_file));
}

// ---- the snapshot and the decorator ---------------------------------------------------------------

TEST_F(EchoRun, SourcesWithoutASnapshotKeepTheirTranscriber) {
  auto inner = recognizer();
  ports::Transcriber* raw = inner.get();
  const fs::path app_dir = text_root() / "runs/R/sources/application_com.example.Meeting";
  auto w = wrap_saved(std::move(inner), app_dir, audio_root(), {});
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->get(), raw);
  EXPECT_FALSE(fs::exists(app_dir));
}

TEST_F(EchoRun, TheSnapshotIsReadStrictlyAndTheEchoRootFollowsTheStorage) {
  EchoSnapshot s = snapshot(true);
  ASSERT_TRUE(save_snapshot(source_dir(), s).ok());
  const std::string text = read_text(source_dir() / "echo-cancellation.json");
  EXPECT_EQ(text.rfind("{\n  \"audio_compression_enabled\": true,\n  \"audio_directory\"", 0), 0u) << text;

  auto w = wrap_saved(recognizer(), source_dir(), audio_root(), {});
  ASSERT_TRUE(w.ok()) << w.error().text;
  const auto* echo = dynamic_cast<const EchoTranscriber*>(w->get());
  ASSERT_NE(echo, nullptr);
  s.audio_directory = (audio_root() / "runs/R/sources/microphone/echo-cancellation").string();
  EXPECT_EQ(echo->snapshot(), s);

  json::Value v = parse(text);
  v.as_object()->erase("audio_compression_enabled");
  write_bytes(source_dir() / "echo-cancellation.json", v.to_pretty());
  auto plain = wrap_saved(recognizer(), source_dir(), audio_root(), {});
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(dynamic_cast<const EchoTranscriber*>(plain->get())->snapshot().audio_compression_enabled);

  (*v.as_object())["extra"] = 1u;
  write_bytes(source_dir() / "echo-cancellation.json", v.to_pretty());
  auto strict = wrap_saved(recognizer(), source_dir(), audio_root(), {});
  ASSERT_FALSE(strict.ok());
  EXPECT_NE(strict.error().text.find("extra"), std::string::npos) << strict.error().text;
}

TEST_F(EchoRun, CapturesWithoutUsableTimingFailBeforeAnythingIsRecorded) {
  auto t = wrapped(snapshot(false), {});
  const Bytes wav = test::make_wav(std::vector<std::int16_t>(2400, 5));
  struct Case {
    std::optional<std::string> timing;  // none: no timing file
    std::string expected;
  };
  const Case cases[] = {
      {R"({"capture_start_ms":-1,"duration_ms":100})", "echo_capture_start_missing"},
      {R"({"capture_start_ms":1.5,"duration_ms":100})", "echo_capture_start_missing"},
      {R"({"duration_ms":100})", "echo_capture_start_missing"},
      {R"({"capture_start_ms":0,"duration_ms":"100"})", "echo_capture_duration_missing"},
      {R"({"capture_start_ms":0,"duration_ms":0})",
       "recording range start must be before end: start_unix_ms=1700000000000 end_unix_ms=1700000000000"},
      {R"({"capture_start_ms":18446744073709551615,"duration_ms":1})", "echo_time_overflow"},
  };
  for (const auto& c : cases) {
    timing(*c.timing);
    auto r = transcribe(*t, wav);
    ASSERT_FALSE(r.ok()) << *c.timing;
    EXPECT_EQ(r.error().text(), "Audio preprocessing failed: " + c.expected) << *c.timing;
  }
  auto no_state = transcribe(*t, wav, false);
  ASSERT_FALSE(no_state.ok());
  EXPECT_EQ(no_state.error().text(), "Audio preprocessing failed: echo_capture_timing_missing");
  EXPECT_TRUE(recognizer_->heard.empty());
  EXPECT_FALSE(fs::exists(echo_dir() / "near-context.wav"));
}

TEST_F(EchoRun, AStoredResultIsServedOnlyWhileItsReceiptMatches) {
  // No runtime is configured: any worker run would fail.
  auto t = wrapped(snapshot(true), {});
  timing(0, 100);
  const Bytes capture = test::make_wav(std::vector<std::int16_t>(2400, 300));
  const Bytes cleaned = test::make_wav(std::vector<std::int16_t>(2400, 7));
  fs::create_directories(echo_dir());
  auto stored = store_audio(echo_dir() / "processed.opus", cleaned, true);
  ASSERT_TRUE(stored.ok()) << stored.error().text;
  json::Object receipt{{"audio_file", "processed.opus"}, {"original_sha256", sha_of(capture)},
                       {"sha256", sha_of(*stored)}, {"capture_start_ms", 0u}, {"duration_ms", 100u}};
  ASSERT_TRUE(write_json_atomic(echo_dir() / "result.json", json::Value(receipt)).ok());

  ASSERT_TRUE(transcribe(*t, capture).ok());
  ASSERT_EQ(recognizer_->heard.size(), 1u);
  EXPECT_EQ(recognizer_->heard[0], *stored);

  const std::string mismatch =
      "Audio preprocessing failed: echo_cache_mismatch: processed audio changed; original audio is preserved";
  auto other_capture = transcribe(*t, test::make_wav(std::vector<std::int16_t>(2400, 301)));
  ASSERT_FALSE(other_capture.ok());
  EXPECT_EQ(other_capture.error().text(), mismatch);

  ASSERT_TRUE(store_audio(echo_dir() / "processed.opus", test::make_wav(std::vector<std::int16_t>(2400, 9)), true));
  auto other_processed = transcribe(*t, capture);
  ASSERT_FALSE(other_processed.ok());
  EXPECT_EQ(other_processed.error().text(), mismatch);
  EXPECT_EQ(recognizer_->heard.size(), 1u);
  EXPECT_TRUE(fs::exists(echo_dir() / "result.json"));
}

// ---- worker runs ----------------------------------------------------------------------------------

TEST_F(EchoRun, WorkerFailuresLeaveTheRecordedSignalsForTheNextAttempt) {
  const std::string failed = "echo_processing_failed: local preprocessing failed; original audio is preserved";
  // Copies the near signal to the output, then misbehaves as told.
  auto script = [](const std::string& tail) {
    return "import json, shutil, sys, time\n"
           "if sys.argv[1] == '--check': sys.exit(0)\n"
           "req = json.load(open(sys.argv[1]))\n"
           "shutil.copy(req['near'], req['output'])\n" +
           tail + "\n";
  };
  struct Case {
    std::string name;
    std::string tail;
    std::string expected_prefix;
  };
  const Case cases[] = {
      {"non-zero exit", "sys.stderr.write('numpy exploded'); sys.exit(1)", failed},
      {"bad JSON", "open(sys.argv[2], 'w').write('{not json'); sys.exit(0)", "key must be a string"},
      {"result not an object", "open(sys.argv[2], 'w').write('[1]'); sys.exit(0)",
       "echo worker result is not a JSON object"},
      {"missing output", "import os; os.remove(req['output']); open(sys.argv[2], 'w').write('{}')",
       "open: "},
      {"hang", "time.sleep(60)", "echo_processing_timeout"},
  };
  timing(0, 100);
  const Bytes capture = test::make_wav(std::vector<std::int16_t>(2400, 300));
  add_chunk(domain::RecordingSource::application(kApp), "app", kStart, std::vector<std::int16_t>(2400, 40));
  for (const auto& c : cases) {
    EchoRuntime runtime(script(c.tail));
    auto t = wrapped(snapshot(false), runtime.env());
    // A short limit for the worker that hangs; the others get time to fail in their own way on
    // a loaded machine.
    dynamic_cast<EchoTranscriber&>(*t).set_worker_time_limit(c.name == "hang" ? 2s : 60s);
    auto r = transcribe(*t, capture);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text().rfind("Audio preprocessing failed: " + c.expected_prefix, 0), 0u)
        << c.name << ": " << r.error().text();
    EXPECT_FALSE(fs::exists(echo_dir() / "result.json")) << c.name;
    EXPECT_FALSE(fs::exists(echo_dir() / "processed.wav")) << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name;
    EXPECT_EQ(read_bytes(echo_dir() / "near-context.wav"), capture) << c.name;
    EXPECT_TRUE(fs::exists(echo_dir() / "reference-0.wav")) << c.name;
  }
  EXPECT_TRUE(recognizer_->heard.empty());
}

// Reports the environment the process started with (less PWD, which the test runtime's sh
// launcher adds), the files it was given and its request; its output is the capture's part of
// the near signal.
const char* const kReportingWorker =
    "import json, os, sys, wave\n"
    "if sys.argv[1] == '--check': sys.exit(0)\n"
    "req = json.load(open(sys.argv[1]))\n"
    "files = sorted(os.listdir(os.path.dirname(sys.argv[1])))\n"
    "near = wave.open(req['near'])\n"
    "frames = near.readframes(near.getnframes())\n"
    "skip = req['trim_start_ms'] * 48\n"
    "out = wave.open(req['output'], 'wb')\n"
    "out.setnchannels(1); out.setsampwidth(2); out.setframerate(24000)\n"
    "out.writeframes(frames[skip:skip + req['duration_ms'] * 48]); out.close()\n"
    "env = sorted(e.split(b'=')[0].decode() for e in open('/proc/self/environ', 'rb').read().split(b'\\0') if e)\n"
    "env = [e for e in env if e != 'PWD']\n"
    "result = {'environment': env, 'files': files, 'near_samples': len(frames) // 2, 'request': req}\n"
    "json.dump(dict(result, sha256='worker'), open(sys.argv[2], 'w'))\n";

TEST_F(EchoRun, TheWorkerSeesOnlyItsFilesAndAnEnvironmentOfThreeVariables) {
  EchoRuntime runtime(kReportingWorker);
  ::setenv("OPENAI_API_KEY", "sk-must-not-leak", 1);
  ::setenv("PYTHONPATH", "/nonexistent", 1);
  timing(0, 100);
  const Bytes capture = test::make_wav(std::vector<std::int16_t>(2400, 300));
  auto t = wrapped(snapshot(false, {}), runtime.env());
  ASSERT_TRUE(transcribe(*t, capture).ok());
  const json::Value result = parse(read_text(echo_dir() / "result.json"));
  EXPECT_EQ(result.find("environment")->to_compact(), R"(["PATH","PYTHONDONTWRITEBYTECODE","PYTHONNOUSERSITE"])");
  EXPECT_EQ(result.find("files")->to_compact(), R"(["near.wav","request.json"])");
  const json::Value& request = *result.find("request");
  EXPECT_EQ(request.find("references")->to_compact(), "[]");
  EXPECT_EQ(request.find("reference_gaps")->to_compact(), "[]");
  EXPECT_EQ(request.find("trim_start_ms")->to_compact(), "0");
  EXPECT_EQ(request.find("duration_ms")->to_compact(), "100");
  // The engine's receipt replaces the worker's own "sha256".
  EXPECT_EQ(*result.find("sha256")->as_string(), sha_of(capture));
  EXPECT_TRUE(leftovers().empty());
  ::unsetenv("OPENAI_API_KEY");
  ::unsetenv("PYTHONPATH");
}

TEST_F(EchoRun, TheNearSignalReachesUpTo20SecondsBeforeTheCapture) {
  // The microphone holds 100 over the range's first 5 s and 200 from then on.
  add_chunk(domain::RecordingSource::microphone(), "early", kStart, std::vector<std::int16_t>(5 * 24'000, 100));
  add_chunk(domain::RecordingSource::microphone(), "late", kStart + 5'000, std::vector<std::int16_t>(22 * 24'000, 200));
  EchoRuntime runtime(kReportingWorker);
  struct Case {
    std::string stem;
    std::uint64_t capture_start_ms;
    std::uint64_t context_ms;
    std::int16_t first_sample;  // where the near signal starts tells the near range
  };
  const Case cases[] = {
      {"capture-000001", 6'000, 6'000, 100},   // context back to the range start
      {"capture-000002", 25'000, 20'000, 200},  // at most 20 s: from 5 s on
  };
  for (const auto& c : cases) {
    stem_ = c.stem;
    timing(c.capture_start_ms, 1'000);
    auto t = wrapped(snapshot(false, {}), runtime.env());
    const Bytes capture = test::make_wav(std::vector<std::int16_t>(24'000, 200));
    ASSERT_TRUE(transcribe(*t, capture).ok()) << c.stem;
    const json::Value result = parse(read_text(echo_dir() / "result.json"));
    EXPECT_EQ(*result.find("request")->find("trim_start_ms")->as_u64(), c.context_ms) << c.stem;
    EXPECT_EQ(*result.find("near_samples")->as_u64(), (c.context_ms + 1'000) * 24) << c.stem;
    const auto near = *test::wav_samples(read_text(echo_dir() / "near-context.wav"));
    EXPECT_EQ(near.front(), c.first_sample) << c.stem;
    EXPECT_EQ(near.back(), 200) << c.stem;
    // The worker's output, the capture's part of the near signal, is what the transcriber hears.
    EXPECT_EQ(recognizer_->heard.at(0), capture) << c.stem;
  }
}

// The application's voice (espeak-ng) and a microphone that hears it 30 ms later at half the
// level (sox); the recording root holds both, the application's from 1 s into the range.
class SpeakerEcho : public EchoRun {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists("/usr/bin/espeak-ng") || !fs::exists("/usr/bin/sox")) return;
    media_ = new test::TempDir();
    const fs::path raw = media_->path() / "voice.wav";
    const fs::path app = media_->path() / "app.wav";
    const fs::path mic = media_->path() / "mic.wav";
    auto tool = [](std::vector<std::string> argv) {
      Subprocess p{.argv = std::move(argv), .env = {"PATH=/usr/bin:/bin", "HOME=/tmp"}, .time_limit = 2min};
      auto r = p.run();
      return r.ok() && r->succeeded();
    };
    const bool made =
        tool({"/usr/bin/espeak-ng", "-v", "en", "-w", raw.string(),
              "The quarterly review starts at nine. Please bring the budget figures and the travel plans."}) &&
        tool({"/usr/bin/sox", raw.string(), "-r", "24000", "-c", "1", "-b", "16", app.string()}) &&
        tool({"/usr/bin/sox", app.string(), mic.string(), "vol", "0.5", "delay", "0.03"});
    if (!made) return;
    voice_ = new std::vector<std::int16_t>(*test::wav_samples(read_text(app)));
    echo_ = new std::vector<std::int16_t>(*test::wav_samples(read_text(mic)));
    echo_->resize(voice_->size());
  }
  static void TearDownTestSuite() {
    delete voice_;
    delete echo_;
    delete media_;
    voice_ = echo_ = nullptr;
    media_ = nullptr;
  }
  void SetUp() override {
    if (voice_ == nullptr) GTEST_SKIP() << "espeak-ng or sox missing";
    // Microphone over [0, end) of the range; the application's voice from 1000 ms on.
    end_ms_ = 1000 + voice_->size() / 24 + 500;
    std::vector<std::int16_t> mic(end_ms_ * 24, 0);
    std::copy(echo_->begin(), echo_->end(), mic.begin() + 24'000);
    add_chunk(domain::RecordingSource::microphone(), "mic", kStart, mic);
    std::vector<std::int16_t> app(mic.size() - 24'000, 0);
    std::copy(voice_->begin(), voice_->end(), app.begin());
    add_chunk(domain::RecordingSource::application(kApp), "app", kStart + 1000, app);
    mic_ = mic;
  }
  // The microphone's capture of [start, end) of the range, as the run stored it.
  Bytes capture(std::uint64_t start_ms) const {
    return test::make_wav(std::vector<std::int16_t>(mic_.begin() + static_cast<std::ptrdiff_t>(start_ms * 24),
                                                    mic_.end()));
  }
  static double energy(const Bytes& wav) {
    const auto samples = *test::wav_samples(std::string(wav.begin(), wav.end()));
    double sum = 0;
    for (const auto s : samples) sum += double(s) * double(s);
    return sum / double(samples.size());
  }

  static inline test::TempDir* media_ = nullptr;
  static inline std::vector<std::int16_t>* voice_ = nullptr;
  static inline std::vector<std::int16_t>* echo_ = nullptr;
  std::vector<std::int16_t> mic_;
  std::uint64_t end_ms_ = 0;
};

TEST_F(SpeakerEcho, TheApplicationsVoiceIsRemovedFromTheMicrophoneAndTheResultIsKept) {
  EchoRuntime runtime(nlms_script());
  constexpr std::uint64_t kCaptureStart = 3000;
  const Bytes raw = capture(kCaptureStart);
  write_bytes(capture_file(), raw);
  timing(kCaptureStart, end_ms_ - kCaptureStart);
  auto t = wrapped(snapshot(false), runtime.env());
  auto r = transcribe(*t, raw);
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(recognizer_->heard.size(), 1u);
  const Bytes cleaned = recognizer_->heard[0];

  // At least 10 dB less echo than the microphone heard.
  const double drop_db = 10.0 * std::log10(energy(raw) / energy(cleaned));
  EXPECT_GT(drop_db, 10.0) << drop_db;
  EXPECT_EQ(test::wav_samples(std::string(cleaned.begin(), cleaned.end()))->size(), raw.size() / 2 - 22);

  // The near signal reaches 3 s back to the range start; the application's first second is a gap.
  const json::Value result = parse(read_text(echo_dir() / "result.json"));
  EXPECT_EQ(*result.find("trim_start_ms")->as_u64(), kCaptureStart);
  const json::Value& gaps = *result.find("reference_gaps");
  ASSERT_EQ(gaps.as_array()->size(), 1u) << gaps.to_compact();
  EXPECT_EQ(gaps.as_array()->at(0).find("start_ms")->to_compact(), "0");
  EXPECT_EQ(gaps.as_array()->at(0).find("end_ms")->to_compact(), "1000");
  EXPECT_EQ(gaps.as_array()->at(0).find("source")->to_compact(),
            R"({"bundle_id":"com.example.Meeting","source":"application"})");
  EXPECT_EQ(*result.find("original_sha256")->as_string(), sha_of(raw));
  EXPECT_EQ(*result.find("sha256")->as_string(), sha_of(cleaned));
  EXPECT_EQ(*result.find("audio_file")->as_string(), "processed.wav");
  EXPECT_EQ(*result.find("capture_start_ms")->as_u64(), kCaptureStart);
  EXPECT_EQ(test::wav_samples(read_text(echo_dir() / "near-context.wav"))->size(), mic_.size());

  // Playback hears the cleaned audio because the receipt vouches for it.
  auto played = playback_audio::read(capture_file(), "microphone");
  ASSERT_TRUE(played.ok()) << played.error().text();
  EXPECT_EQ(*played, cleaned);

  // A second run is served from the echo directory: with the runtime gone, no worker could run.
  fs::remove_all(runtime.t.runtime);
  auto again = wrapped(snapshot(false), runtime.env());
  ASSERT_TRUE(transcribe(*again, raw).ok());
  EXPECT_EQ(recognizer_->heard.at(0), cleaned);

  // A changed capture is neither played nor transcribed with the stale result.
  Bytes changed = raw;
  changed.back() ^= 1;
  write_bytes(capture_file(), changed);
  auto stale = playback_audio::read(capture_file(), "microphone");
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().text(), "Processed microphone audio does not match this capture");
  EXPECT_FALSE(transcribe(*again, changed).ok());
}

TEST_F(SpeakerEcho, CompressedRunsKeepOpusFilesWhileTheWorkerReadsWav) {
  EchoRuntime runtime(nlms_script());
  const Bytes raw = capture(0);
  timing(0, end_ms_);
  auto t = wrapped(snapshot(true), runtime.env());
  // Prepared ahead: the processed audio reaches the inner transcriber's finish.
  const ports::RecordedAudio audio{raw, ports::kWavMediaType};
  const std::vector<ports::KnownSpeakerSample> known;
  ports::UnreportedProgress progress;
  const ports::CaptureTranscriptionRequest request{.audio = audio, .known_speakers = known, .model = "m",
                                                   .keywords = {}, .progress = progress, .language = {},
                                                   .state_directory = state_dir()};
  auto prepared = t->prepare_capture(request);
  ASSERT_TRUE(prepared.ok()) << prepared.error().text();
  ASSERT_NE(*prepared, nullptr);
  ASSERT_TRUE((*prepared)->finish(request).ok());
  ASSERT_EQ(recognizer_->heard.size(), 1u);

  for (const char* name : {"near-context.opus", "reference-0.opus", "processed.opus"})
    EXPECT_EQ(read_text(echo_dir() / name).rfind("OggS", 0), 0u) << name;
  const json::Value result = parse(read_text(echo_dir() / "result.json"));
  EXPECT_EQ(*result.find("audio_file")->as_string(), "processed.opus");
  EXPECT_EQ(*result.find("trim_start_ms")->as_u64(), 0u);
  auto decoded = audio_codec::read(echo_dir() / "processed.opus");
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, recognizer_->heard[0]);
  EXPECT_EQ(*result.find("sha256")->as_string(), sha_of(*decoded));
}

}  // namespace
}  // namespace vd::adapters::echo_cancellation
