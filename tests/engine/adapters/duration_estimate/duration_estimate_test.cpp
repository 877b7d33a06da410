// The local estimate of a transcription's speech recognition and diarization time: capture
// window arithmetic per source, the assumptions, and the refinement that measures speech with
// the engine's own worker in windows assembled from a real recording index, run by the
// development interpreter or by a verified runtime's, and counted in full when it cannot run.

#include "adapters/duration_estimate/duration_estimate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "common/files.hpp"
#include "common/subprocess.hpp"
#include "support/cancelled_job.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_runtime.hpp"

namespace vd::adapters::duration_estimate {
namespace {

namespace fs = std::filesystem;
using domain::PresetFilter;
using domain::PresetSource;
using domain::SpeakerCandidates;
using test::TempDir;

PresetSource diarize(PresetFilter filter = {}) { return PresetSource::diarize(SpeakerCandidates::all(), std::nullopt, filter); }
PresetFilter include(std::string speaker) { return PresetFilter{PresetFilter::Include{{std::move(speaker)}}}; }

StartRequest range_request(uint64_t start, uint64_t end, std::optional<PresetSource> microphone,
                           std::vector<domain::PresetApplication> applications = {}) {
  StartRequest r;
  r.input.value = Input::Recording{start, end};
  r.settings.microphone = std::move(microphone);
  r.settings.applications = std::move(applications);
  return r;
}

WorkerHost host_with_path(const std::string& path) {
  WorkerHost host;
  host.env = platform::Environment{};
  host.env.set("PATH", path);
  return host;
}

// Mono 16-bit samples at `rate`: a loud tone inside each [start_ms, end_ms) burst, silence elsewhere.
std::vector<int16_t> bursts(uint32_t rate, uint64_t total_ms, const std::vector<std::pair<uint64_t, uint64_t>>& on) {
  std::vector<int16_t> samples(total_ms * rate / 1000, 0);
  for (const auto& [start, end] : on) {
    for (uint64_t i = start * rate / 1000; i < end * rate / 1000 && i < samples.size(); ++i) {
      samples[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / rate));
    }
  }
  return samples;
}

std::vector<uint8_t> wav_of(uint32_t rate, const std::vector<int16_t>& samples) {
  return audio_codec::write_wav_pcm16(1, rate, samples).value();
}

TEST(DurationEstimate, CaptureWindows) {
  struct Case {
    uint64_t total_ms;
    std::vector<Window> windows;
  };
  const Case cases[] = {
      {9'000, {{0, 9'000}}},
      {480'000, {{0, 480'000}, {465'000, 15'000}}},
      {500'000, {{0, 480'000}, {465'000, 35'000}}},
      {945'000, {{0, 480'000}, {465'000, 480'000}, {930'000, 15'000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total_ms);
    EXPECT_EQ(windows(c.total_ms), c.windows);
  }
}

TEST(DurationEstimate, SumsTheWindowsOfEverySourceWithoutRefinement) {
  TempDir dir;
  const auto app = [](std::string id, PresetSource s) { return domain::PresetApplication{std::move(id), std::move(s)}; };
  struct Case {
    const char* name;
    StartRequest request;
    std::string answer;  // the estimate as JSON, or the error text
  };
  StartRequest echo = range_request(0, 60'000, diarize());
  echo.settings.microphone_echo_cancellation = domain::MicrophoneEchoCancellation{{"org.example.Call"}};
  StartRequest relabel;
  relabel.input.value = Input::Relabel{"run", std::nullopt};
  const std::string plain_assumptions = R"("assumptions":["capture_overlap","summary_excluded"])";
  const Case cases[] = {
      {"diarized microphone and plain application", range_request(0, 60'000, diarize(), {app("a", PresetSource::plain())}),
       R"({"asr_ms":120000,"assumptions":["capture_overlap","summary_excluded"],"basis":"duration","diarization_ms":60000})"},
      {"two windows counted twice over their overlap", range_request(1'000, 481'000, diarize()),
       R"({"asr_ms":495000,"assumptions":["capture_overlap","summary_excluded"],"basis":"duration","diarization_ms":495000})"},
      {"echo-cancelled microphone", echo,
       R"({"asr_ms":60000,"assumptions":["before_echo_cancellation","capture_overlap","summary_excluded"],"basis":"duration","diarization_ms":60000})"},
      {"two filtered sources, one assumption",
       range_request(0, 10'000, diarize(include("alice")), {app("a", diarize(include("bob")))}),
       R"({"asr_ms":20000,"assumptions":["before_speaker_filter","capture_overlap","summary_excluded"],"basis":"duration","diarization_ms":20000})"},
      {"a whole day", range_request(0, 86'400'000, PresetSource::fixed("me")), ""},
      {"longer than a day", range_request(0, 86'400'001, PresetSource::plain()), "estimate_range_too_long"},
      {"empty range", range_request(7, 7, PresetSource::plain()),
       "recording range start must be before end: start_unix_ms=7 end_unix_ms=7"},
      {"no source", range_request(0, 1'000, std::nullopt), "estimate_no_sources"},
      {"relabel", relabel, "estimate_input_unsupported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto estimated = estimate(dir / "recording", c.request, false, host_with_path("/usr/bin:/bin"));
    if (c.answer.empty()) {
      EXPECT_TRUE(estimated.ok()) << estimated.error().text;
    } else if (c.answer.front() == '{') {
      ASSERT_TRUE(estimated.ok()) << estimated.error().text;
      EXPECT_EQ(json::to_compact(json::to_value(*estimated)), c.answer);
    } else {
      ASSERT_FALSE(estimated.ok());
      EXPECT_EQ(estimated.error().text, c.answer);
    }
  }
}

// A recording index holding 20 s of microphone audio from t=1000 ms: speech from 2 s to 8 s.
class RecordedMicrophone : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = SqliteRecordingStore::open(root()).value();
    ASSERT_TRUE(store.begin_session("s", 1'000).ok());
    ASSERT_TRUE(store.snapshot_source("s", domain::RecordingSource::microphone(), "Microphone").ok());
    ports::StoredRecordingChunk c;
    c.chunk_id = "c1";
    c.session_id = "s";
    c.source = domain::RecordingSource::microphone();
    c.relative_path = fs::path("chunks") / c.source.storage_key() / "c1.wav";
    c.start_unix_ms = 1'000;
    c.end_unix_ms = 21'000;
    c.sample_rate = 24000;
    c.channels = 1;
    c.bits_per_sample = 16;
    const auto wav = wav_of(24000, bursts(24000, 20'000, {{2'000, 8'000}}));
    fs::create_directories((root() / c.relative_path).parent_path());
    ASSERT_TRUE(vd::test::write_file(root() / c.relative_path,
                                  std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()))
                    .ok());
    c.byte_length = wav.size();
    ASSERT_TRUE(store.persist_finalized_chunk(c).ok());
  }
  fs::path root() const { return dir_ / "recording"; }
  TempDir dir_;
};

TEST_F(RecordedMicrophone, RefinementCountsTheSpeechTheWorkerMeasures) {
  const auto request = range_request(1'000, 21'000, diarize());
  // The tone from 2 s to 8 s, padded by 150 ms on each side.
  const std::string measured =
      R"({"asr_ms":6300,"assumptions":["capture_overlap","summary_excluded"],"basis":"speech","diarization_ms":20000})";
  auto dev = estimate(root(), request, true, host_with_path("/usr/bin:/bin"));
  ASSERT_TRUE(dev.ok()) << dev.error().text;
  EXPECT_EQ(json::to_compact(json::to_value(*dev)), measured);

  // A verified runtime's interpreter runs it just the same; a damaged one is never started.
  TempDir release_dir;
  const auto built = test::build_runtime_release(release_dir.path());
  test::write_resource_root(release_dir / "resources", built, built.file_url());
  const fs::path runtime = test::managed_runtime_directory(release_dir / "profile", built);
  test::install_prepared_runtime(built, runtime);
  WorkerHost managed = host_with_path("/nowhere");
  managed.env.set("VIDUZA_DAZO_RESOURCE_ROOT", (release_dir / "resources").string());
  managed.env.set("VIDUZA_DAZO_BUNDLED_RUNTIME", runtime.string());
  auto prepared = estimate(root(), request, true, managed);
  ASSERT_TRUE(prepared.ok()) << prepared.error().text;
  EXPECT_EQ(json::to_compact(json::to_value(*prepared)), measured);

  std::string edited = built.files.at("python/bin/python3.11");
  edited.back() = ' ';
  ASSERT_TRUE(vd::test::write_file(runtime / "python/bin/python3.11", edited, 0755).ok());
  const std::string unavailable =
      R"({"asr_ms":20000,"assumptions":["analysis_unavailable","capture_overlap","summary_excluded"],"basis":"duration","diarization_ms":20000})";
  auto damaged = estimate(root(), request, true, managed);
  ASSERT_TRUE(damaged.ok()) << damaged.error().text;
  EXPECT_EQ(json::to_compact(json::to_value(*damaged)), unavailable);

  // An interpreter that cannot start: the windows count in full.
  WorkerHost broken = host_with_path("/nowhere");
  fs::create_directories(release_dir / "venv/bin");
  ASSERT_TRUE(vd::test::write_file(release_dir / "venv/bin/python", "not a program\n", 0644).ok());
  broken.env.set("VIDUZA_DAZO_PYTHON_VENV", (release_dir / "venv").string());
  auto none = estimate(root(), request, true, broken);
  ASSERT_TRUE(none.ok()) << none.error().text;
  EXPECT_EQ(json::to_compact(json::to_value(*none)), unavailable);
}

// The desktop cancels a job with SIGTERM to the job's process group; the estimate worker must be in it.
TEST_F(RecordedMicrophone, ACancelledDesktopJobTakesTheWorkerWithIt) {
  TempDir venv;
  const fs::path pid_file = venv / "worker.pid";
  fs::create_directories(venv / "bin");
  ASSERT_TRUE(vd::test::write_file(venv / "bin/python", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 600\n",
                                0755)
                  .ok());
  WorkerHost host = host_with_path("/usr/bin:/bin");
  host.env.set("VIDUZA_DAZO_PYTHON_VENV", venv.path().string());
  host.env.set("VIDUZA_DAZO_DESKTOP_CANCELLABLE_JOB", "1");
  host.limit = std::chrono::minutes(10);
  const auto request = range_request(1'000, 21'000, diarize());
  EXPECT_TRUE(test::worker_ends_with_cancelled_job([&] { (void)estimate(root(), request, true, host); }, pid_file));
}

TEST_F(RecordedMicrophone, WindowsAreAnalysedOnlyWhenFullyRecordedAndLongEnough) {
  struct Case {
    const char* name;
    StartRequest request;
    std::string answer;
  };
  const Case cases[] = {
      {"beyond the recording",
       range_request(1'000, 31'000, diarize()),
       R"({"asr_ms":30000,"assumptions":["audio_unavailable","capture_overlap","summary_excluded"],"basis":"duration","diarization_ms":30000})"},
      {"a 9.999 s window is not analysed",
       range_request(2'000, 11'999, diarize()),
       R"({"asr_ms":9999,"assumptions":["capture_overlap","summary_excluded"],"basis":"duration","diarization_ms":9999})"},
      {"a filtered source is not analysed",
       range_request(1'000, 21'000, diarize(include("alice"))),
       R"({"asr_ms":20000,"assumptions":["before_speaker_filter","capture_overlap","summary_excluded"],"basis":"duration","diarization_ms":20000})"},
      // The tone fills the window's first 4 s: 4.15 s with its padding.
      {"a 10 s window is analysed",
       range_request(5'000, 15'000, diarize()),
       R"({"asr_ms":4150,"assumptions":["capture_overlap","summary_excluded"],"basis":"speech","diarization_ms":10000})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto estimated = estimate(root(), c.request, true, host_with_path("/usr/bin:/bin"));
    ASSERT_TRUE(estimated.ok()) << estimated.error().text;
    EXPECT_EQ(json::to_compact(json::to_value(*estimated)), c.answer);
  }
}

// An imported file is cut into its windows for the worker: 20 s of lossless (ALAC) audio
// with the tone from 2 s to 8 s measures as the same 6.3 s of speech as the recorded range.
TEST(DurationEstimate, RefinementMeasuresTheSpeechOfAnImportedFile) {
  if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const auto wav = wav_of(16000, bursts(16000, 20'000, {{2'000, 8'000}}));
  ASSERT_TRUE(vd::test::write_file(dir / "tone.wav", std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()))
                  .ok());
  Subprocess convert;
  convert.argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", (dir / "tone.wav").string(),
                  "-c:a", "alac", (dir / "tone.m4a").string()};
  convert.env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=/tmp"};
  convert.time_limit = std::chrono::minutes(2);
  auto converted = convert.run();
  ASSERT_TRUE(converted.ok()) << converted.error().text;
  ASSERT_TRUE(converted->succeeded()) << converted->stderr_data;

  StartRequest request;
  request.input.value = Input::File{(dir / "tone.m4a").string(), "2026-01-01T00:00:00Z"};
  request.settings.microphone = diarize();
  auto estimated = estimate(dir / "recording", request, true, host_with_path("/usr/bin:/bin"));
  ASSERT_TRUE(estimated.ok()) << estimated.error().text;
  EXPECT_EQ(json::to_compact(json::to_value(*estimated)),
            R"({"asr_ms":6300,"assumptions":["capture_overlap","summary_excluded"],"basis":"speech","diarization_ms":20000})");
}

TEST(DurationEstimateWorker, PadsSpeechAndMergesPausesUnderTwoSeconds) {
  struct Case {
    std::vector<std::pair<uint64_t, uint64_t>> on;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
  };
  const Case cases[] = {
      {{{1'000, 2'000}, {4'200, 5'000}}, {{850, 5'150}}},                // 1900 ms apart after padding
      {{{1'000, 2'000}, {4'300, 5'000}}, {{850, 2'150}, {4'150, 5'150}}},  // 2000 ms apart
      {{{100, 2'000}, {2'050, 2'500}}, {{0, 2'650}}},                       // a 50 ms pause is bridged; padding stops at 0
      {{{3'000, 3'050}}, {}},                                               // 50 ms is no speech
      {{{5'900, 6'000}}, {{5'750, 6'000}}},                                 // padding stops at the end
  };
  // A worker run once per call and one kept for many captures answer alike; the kept one
  // survives audio it cannot read.
  SpeechRangeWorkers kept(host_with_path("/usr/bin:/bin"));
  for (const Case& c : cases) {
    const auto wav = wav_of(16000, bursts(16000, 6'000, c.on));
    auto ranges = fixed_speech_ranges(wav, 6'000, host_with_path("/usr/bin:/bin"));
    ASSERT_TRUE(ranges.ok()) << ranges.error().text;
    EXPECT_EQ(*ranges, c.ranges);
    auto from_kept = kept.fixed_speech_ranges(wav, 6'000);
    ASSERT_TRUE(from_kept.ok()) << from_kept.error().text;
    EXPECT_EQ(*from_kept, c.ranges);
  }
  auto failed = fixed_speech_ranges({1, 2, 3}, 6'000, host_with_path("/usr/bin:/bin"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "estimate_analysis_unavailable");
  auto failed_kept = kept.fixed_speech_ranges({1, 2, 3}, 6'000);
  ASSERT_FALSE(failed_kept.ok());
  EXPECT_EQ(failed_kept.error().text, "estimate_analysis_unavailable");
  auto after = kept.fixed_speech_ranges(wav_of(16000, bursts(16000, 6'000, cases[0].on)), 6'000);
  ASSERT_TRUE(after.ok()) << after.error().text;
  EXPECT_EQ(*after, cases[0].ranges);
  EXPECT_EQ(kept.started(), 1u);
}

// Captures measured at the same time each get a kept worker of their own; each worker is
// started once and answers every later capture.
TEST(DurationEstimateWorker, KeptWorkersServeConcurrentCaptures) {
  SpeechRangeWorkers kept(host_with_path("/usr/bin:/bin"));
  kept.prestart(3);  // as an import does while it decodes: no capture starts a worker of its own
  const auto wav = wav_of(16000, bursts(16000, 6'000, {{1'000, 2'000}}));
  const std::vector<std::pair<uint64_t, uint64_t>> expected = {{850, 2'150}};
  for (int round = 0; round < 3; ++round) {
    std::vector<std::jthread> callers;
    std::atomic<int> right{0};
    for (int i = 0; i < 3; ++i) {
      callers.emplace_back([&] {
        auto ranges = kept.fixed_speech_ranges(wav, 6'000);
        if (ranges.ok() && *ranges == expected) ++right;
      });
    }
    callers.clear();
    EXPECT_EQ(right.load(), 3);
  }
  EXPECT_EQ(kept.started(), 3u);
}

// Workers that cannot be started ahead leave the failure to the first capture, which reports it.
TEST(DurationEstimateWorker, APrestartThatCannotStartLeavesTheFailureToTheCapture) {
  TempDir venv;
  fs::create_directories(venv.path() / "bin");
  ASSERT_TRUE(vd::test::write_file(venv.path() / "bin/python", "not a program\n", 0644).ok());
  WorkerHost broken = host_with_path("/nowhere");
  broken.env.set("VIDUZA_DAZO_PYTHON_VENV", venv.path().string());
  SpeechRangeWorkers kept(broken);
  kept.prestart(3);
  EXPECT_EQ(kept.started(), 0u);
  EXPECT_FALSE(kept.fixed_speech_ranges(wav_of(16000, bursts(16000, 6'000, {{1'000, 2'000}})), 6'000).ok());
}

// Both workers read the WAV through the speaker workers' one reader, the per-capture one from
// its file and the kept one in place in its buffer: chunks before the data (an odd-sized one
// padded to even) are walked past, a data chunk cut short mid-sample keeps its whole samples,
// and audio that is not mono 16-bit PCM, or has no data chunk, is refused without ending the
// kept worker.
TEST(DurationEstimateWorker, BothWorkersWalkTheChunksOfAWav) {
  const auto plain = wav_of(16000, bursts(16000, 6'000, {{1'000, 2'000}}));
  const std::vector<std::pair<uint64_t, uint64_t>> expected = {{850, 2'150}};
  // plain: "RIFF" size "WAVE", "fmt " 16 bytes at 12, "data" at 36.
  auto with_chunk = [&](std::string_view name, std::vector<uint8_t> body) {
    std::vector<uint8_t> out(plain.begin(), plain.begin() + 36);
    out.insert(out.end(), name.begin(), name.end());
    const auto size = static_cast<uint32_t>(body.size());
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(size >> (8 * k)));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2 == 1) out.push_back(0);
    out.insert(out.end(), plain.begin() + 36, plain.end());
    return out;
  };
  auto stereo = plain;
  stereo[22] = 2;
  std::vector<uint8_t> no_data(plain.begin(), plain.begin() + 36);
  std::vector<uint8_t> cut_short(plain.begin(), plain.end() - 1);
  SpeechRangeWorkers kept(host_with_path("/usr/bin:/bin"));
  struct Case {
    const char* name;
    std::vector<uint8_t> wav;
    bool measured;
  };
  const Case cases[] = {
      {"plain", plain, true},
      {"a list chunk of odd size before the data", with_chunk("LIST", {'I', 'N', 'F', 'O', 'x'}), true},
      {"a data chunk cut short mid-sample", cut_short, true},
      {"stereo", stereo, false},
      {"no data chunk", no_data, false},
      {"not a RIFF file", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ranges = kept.fixed_speech_ranges(c.wav, 6'000);
    ASSERT_EQ(ranges.ok(), c.measured);
    if (c.measured) { EXPECT_EQ(*ranges, expected); }
    auto from_file = fixed_speech_ranges(c.wav, 6'000, host_with_path("/usr/bin:/bin"));
    ASSERT_EQ(from_file.ok(), c.measured);
    if (c.measured) { EXPECT_EQ(*from_file, expected); }
  }
  EXPECT_EQ(kept.started(), 1u);
}

}  // namespace
}  // namespace vd::adapters::duration_estimate
