// The single-source capture pipeline against in-memory ports: windows, merge, metadata,
// failures, ordering and the preparation mode.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <sstream>
#include <system_error>

#include "application/usecase/capture.hpp"
#include "application/usecase/capture_result.hpp"
#include "capture_fakes.hpp"
#include "common/json.hpp"
#include "support/fake_interrupt.hpp"

namespace vd::test {
namespace {

using domain::ExactDuration;
using ports::TranscriberError;
using usecase::CaptureConfig;
using usecase::CaptureRunInputs;
using usecase::TranscriptionConcurrency;

CaptureConfig config_for(uint64_t recording_s, uint64_t capture_s = 60, uint64_t overlap_s = 10) {
  CaptureConfig c;
  c.policy = {ExactDuration::from_seconds(recording_s), ExactDuration::from_seconds(capture_s),
              ExactDuration::from_seconds(overlap_s)};
  c.keywords = {"Zozovezor"};
  c.language = ports::TranscriptionLanguage::of("ja");
  c.silence_threshold_dbfs = -45.5;
  c.silence_min_duration = ExactDuration::from_millis(800);
  c.tail_silence_min_duration = ExactDuration::from_millis(1500);
  c.model = "gpt-4o-transcribe";
  c.plain_json_response = true;
  return c;
}

struct SourceRun {
  explicit SourceRun(uint64_t audio_s, CaptureConfig c, TranscriptionConcurrency pool = TranscriptionConcurrency::bounded(3))
      : config(std::move(c)), recorder(speech_like_pcm(audio_s), kRate), concurrency(std::move(pool)) {}

  Result<usecase::CaptureRunResult, usecase::CaptureError> go() {
    CaptureRunInputs inputs{config, known, fixed_speaker, logger, recorder, transcriber, store,
                            concurrency, progress, interrupt};
    return usecase::run_capture_with_started_at_concurrency_and_progress(inputs, kStartedAt);
  }

  CaptureConfig config;
  std::vector<ports::KnownSpeakerSample> known{{"alice", {1, 2, 3}}};
  std::optional<std::string> fixed_speaker;
  FakeLogger logger;
  FakeRecorder recorder;
  ScriptedTranscriber transcriber;
  FakeCaptureStore store;
  TranscriptionConcurrency concurrency;
  FakeProgress progress;
  test::FakeInterrupt interrupt;
};

std::vector<std::string> texts(const std::vector<domain::MergedTranscriptSegment>& segments) {
  std::vector<std::string> out;
  for (const auto& s : segments) out.push_back(s.text);
  return out;
}

std::vector<std::string> blocks(uint64_t from, uint64_t to) {
  std::vector<std::string> out;
  for (uint64_t s = from; s < to; s += 5) out.push_back(block_text(s));
  return out;
}

TEST(CapturePipeline, SpeechOf150SecondsGivesThreeCapturesOneMergedTranscriptAndMetadata) {
  SourceRun run(150, config_for(150));
  auto result = run.go();
  ASSERT_TRUE(result.ok()) << result.error().text();

  const std::map<uint64_t, std::pair<uint64_t, uint64_t>> windows{
      {1, {0, 60000}}, {2, {50000, 60000}}, {3, {100000, 50000}}};
  EXPECT_EQ(run.store.timings, windows);
  EXPECT_EQ(run.store.transcript_order, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(result->transcripts.size(), 3u);
  EXPECT_TRUE(result->failures.empty());
  EXPECT_EQ(result->started_at_unix_ms, kStartedAt);

  // Every five-second block once, in order, on the run's timeline.
  EXPECT_EQ(texts(result->segments), blocks(0, 150));
  for (const auto& segment : result->segments) {
    const uint64_t second = std::stoull(segment.text.substr(3, 3));
    EXPECT_EQ(segment.start_ms, second * 1000) << segment.text;
  }
  EXPECT_EQ(run.store.merged, result->segments);
  EXPECT_EQ(run.store.audit_entries, 2u);

  EXPECT_EQ(run.progress.queued, 3);
  EXPECT_EQ(run.progress.succeeded, 3);
  EXPECT_EQ(run.progress.closed, 1);
  EXPECT_TRUE(run.logger.has("all transcription queued: total=3"));
  EXPECT_TRUE(run.logger.has("recording finished"));
  EXPECT_TRUE(run.recorder.closed);

  ASSERT_TRUE(run.store.metadata.has_value());
  EXPECT_EQ(json::to_pretty(*run.store.metadata),
            R"({
  "started_at_unix_ms": 1700000000000,
  "recording_duration_ms": 150000,
  "capture_duration_ms": 60000,
  "capture_overlap_ms": 10000,
  "capture_silence_threshold_dbfs": -45.5,
  "capture_silence_min_duration_ms": 800,
  "capture_tail_silence_min_duration_ms": 1500,
  "transcription_model": "gpt-4o-transcribe",
  "transcription_language": "ja",
  "transcription_keywords": [
    "Zozovezor"
  ],
  "response_format": "json",
  "chunking_strategy": "auto",
  "merge_policy": {
    "min_overlap_chars": 10,
    "min_alignment_ratio": 0.8,
    "min_trigram_similarity": 0.55
  },
  "fixed_speaker": null,
  "known_speakers": [
    "alice"
  ],
  "diarization_max_speakers": null,
  "speaker_output_filter": {
    "mode": "all"
  },
  "initial_speaker_output_filter": {
    "mode": "all"
  }
})");
}

// Audio shorter than the configured recording duration must end at the end of the audio.
TEST(CapturePipeline, WindowsFollowTheAudioAndTheConfiguredDuration) {
  struct Case {
    uint64_t audio_s, recording_s;
    std::map<uint64_t, std::pair<uint64_t, uint64_t>> windows;
  };
  const std::vector<Case> cases{
      {150, 600, {{1, {0, 60000}}, {2, {50000, 60000}}, {3, {100000, 50000}}}},
      {110, 110, {{1, {0, 60000}}, {2, {50000, 60000}}, {3, {100000, 10000}}}},
      {110, 600, {{1, {0, 60000}}, {2, {50000, 60000}}, {3, {100000, 10000}}}},
      {45, 600, {{1, {0, 45000}}}},
  };
  for (const auto& c : cases) {
    SourceRun run(c.audio_s, config_for(c.recording_s));
    auto result = run.go();
    ASSERT_TRUE(result.ok()) << c.audio_s << "/" << c.recording_s << ": " << result.error().text();
    EXPECT_EQ(run.store.timings, c.windows) << c.audio_s << "/" << c.recording_s;
    EXPECT_TRUE(run.logger.has("recording finished"));
  }
}

TEST(CapturePipeline, EmptyRecordingQueuesNothing) {
  SourceRun run(0, config_for(0));
  auto result = run.go();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(run.progress.closed, 1);
  EXPECT_EQ(run.progress.queued, 0);
  EXPECT_FALSE(run.logger.has("all transcription queued: total=0"));
  EXPECT_TRUE(result->transcripts.empty() && result->segments.empty() && result->failures.empty());
}

TEST(CapturePipeline, RetryableFailureIsRecordedAndTheRunGoesOn) {
  SourceRun run(150, config_for(150));
  run.transcriber.failures.emplace(50, TranscriberError::of(TranscriberError::Kind::Unavailable));
  auto result = run.go();
  ASSERT_TRUE(result.ok()) << result.error().text();
  ASSERT_EQ(result->failures.size(), 1u);
  EXPECT_EQ(result->failures[0], (usecase::CaptureTranscriptionFailure{"asr_unavailable", 2, 50000}));
  EXPECT_EQ(run.store.failures, (std::map<uint64_t, std::string>{{2, "asr_unavailable"}}));
  EXPECT_EQ(run.store.transcript_order, (std::vector<uint64_t>{1, 3}));
  EXPECT_EQ(run.progress.failed, 1);
  EXPECT_TRUE(run.logger.has("transcription failed for capture 2, continuing: asr_unavailable"));
  EXPECT_TRUE(run.logger.has("capture run completed with partial transcription failures: succeeded=2 failed=1 total=3"));
}

TEST(CapturePipeline, FatalFailureEndsTheRunAfterEarlierCapturesAreStored) {
  SourceRun run(150, config_for(150));
  run.transcriber.failures.emplace(50, TranscriberError::api_status(503, "busy"));
  auto result = run.go();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "transcription failed: transcription api returned 503: busy");
  EXPECT_EQ(run.store.transcript_order, (std::vector<uint64_t>{1}));
  // The failed capture keeps its cause; the run's saved state shows what failed.
  EXPECT_EQ(run.store.failures, (std::map<uint64_t, std::string>{{2, "transcription api returned 503: busy"}}));
  EXPECT_FALSE(run.logger.has("transcription failed for capture 2, continuing: transcription api returned 503: busy"));
  EXPECT_EQ(run.progress.succeeded + run.progress.failed, 3);  // capture 3 still received
}

TEST(CapturePipeline, AccessFailureStopsCallingTheTranscriber) {
  SourceRun run(150, config_for(150), TranscriptionConcurrency::bounded(1));
  run.transcriber.failures.emplace(0, TranscriberError::of(TranscriberError::Kind::LoginRequired));
  auto result = run.go();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(run.transcriber.windows, (std::vector<uint64_t>{0}));
  ASSERT_EQ(result->failures.size(), 3u);
  for (const auto& f : result->failures) EXPECT_EQ(f.error, "asr_login_required: sign in from Settings > Account");
}

// Faults of the recorder, store, logger and progress reporter at the start, in the middle and
// at the end of a run of three captures (0, 50 and 100 s). Every run returns with every thread
// ended; captures queued before a fault of the capture loop are still transcribed and stored.
TEST(CapturePipeline, ErrorPathsEndTheRunWithTheFirstFault) {
  struct ErrorCase {
    const char* name;
    std::function<void(SourceRun&)> arrange;
    const char* error;
    std::vector<uint64_t> stored;  // transcripts, in storing order
    std::vector<uint64_t> timed;   // captures whose audio and timing were stored
    int queue_closed;              // source_queue_closed reports
    int received;                  // results reported by the coordinator
  };
  const std::string io = "logger write failed: " + std::make_error_code(std::errc::io_error).message();
  const std::string pipe = "logger write failed: " + std::make_error_code(std::errc::broken_pipe).message();
  const std::string disk = "capture persistence failed: " + FakeCaptureStore::disk_full().text();
  const ErrorCase cases[] = {
      {"logger fails at start", [](SourceRun& r) { r.logger.fail_prefix = "recording started"; }, io.c_str(), {}, {},
       0, 0},
      {"progress fails at the first queueing", [](SourceRun& r) { r.progress.fail_event = "capture_queued"; },
       pipe.c_str(), {}, {1}, 0, 0},
      {"recording fails in the middle of the loop", [](SourceRun& r) { r.recorder.fail_capture_at_ms = 50000; },
       "recording failed: stream callback failed: device lost", {1}, {1}, 0, 1},
      {"boundary wait fails in the middle of the loop", [](SourceRun& r) { r.recorder.fail_wait = 3; },
       "recording failed: stream callback failed: stream stalled", {1, 2}, {1, 2}, 0, 2},
      {"store fails for audio in the middle of the loop", [](SourceRun& r) { r.store.fail_timing_at = 2; },
       disk.c_str(), {1}, {1}, 0, 1},
      {"store fails for a transcript in the middle of the run", [](SourceRun& r) { r.store.fail_transcript_at = 2; },
       disk.c_str(), {1}, {1, 2, 3}, 1, 3},
      {"logger fails in the coordinator",
       [](SourceRun& r) { r.logger.fail_prefix = "transcription response received for capture 1"; }, io.c_str(), {},
       {1, 2, 3}, 1, 3},
      {"progress fails in the coordinator", [](SourceRun& r) { r.progress.fail_event = "capture_succeeded"; },
       pipe.c_str(), {}, {1, 2, 3}, 1, 0},
      {"logger fails when recording finishes", [](SourceRun& r) { r.logger.fail_prefix = "recording finished"; },
       io.c_str(), {1, 2, 3}, {1, 2, 3}, 0, 3},
      {"progress fails when the queue closes", [](SourceRun& r) { r.progress.fail_event = "source_queue_closed"; },
       pipe.c_str(), {1, 2, 3}, {1, 2, 3}, 0, 3},
      {"logger fails on the closing lines", [](SourceRun& r) { r.logger.fail_prefix = "all transcription queued"; },
       io.c_str(), {1, 2, 3}, {1, 2, 3}, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SourceRun run(150, config_for(150));
    c.arrange(run);
    auto result = run.go();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), c.error);
    EXPECT_EQ(run.store.transcript_order, c.stored);
    std::vector<uint64_t> timed;
    for (const auto& [index, timing] : run.store.timings) timed.push_back(index);
    EXPECT_EQ(timed, c.timed);
    EXPECT_EQ(run.progress.closed, c.queue_closed);
    const int received = run.progress.succeeded + run.progress.failed;
    if (c.received > 0) {
      EXPECT_EQ(received, c.received);
    }
    // The session is closed once started; a run that failed before starting never opened one.
    EXPECT_EQ(run.recorder.closed.load(), run.recorder.waits > 0);
    // The closing lines follow only a loop that ended normally, the second only after the first.
    const bool closing_logged = c.queue_closed == 1 && run.logger.fail_prefix != "all transcription queued";
    EXPECT_EQ(run.logger.has("all transcription queued: total=3"), closing_logged);
    EXPECT_EQ(run.logger.has("recording closed; waiting for transcription requests to finish"), closing_logged);
  }
}

TEST(CapturePipeline, ResultsArrivingOutOfOrderAreStoredInCaptureOrder) {
  SourceRun run(150, config_for(150));
  run.transcriber.delays.emplace(0, std::chrono::milliseconds(150));
  run.transcriber.delays.emplace(50, std::chrono::milliseconds(75));
  auto result = run.go();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(run.store.transcript_order, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(texts(result->segments), blocks(0, 150));
}

TEST(CapturePipeline, FixedSpeakerRelabelsEveryStoredAndReturnedSegment) {
  SourceRun run(150, config_for(150));
  run.fixed_speaker = "Mika";
  auto result = run.go();
  ASSERT_TRUE(result.ok());
  for (const auto& [index, transcript] : run.store.transcripts) {
    for (const auto& s : transcript.segments) {
      EXPECT_EQ(s.speaker_id, "Mika");
      EXPECT_FALSE(s.diarization.has_value());
    }
  }
  for (const auto& s : result->segments) EXPECT_EQ(s.speaker_id, "Mika");
  EXPECT_EQ(run.store.metadata->fixed_speaker, std::optional<std::string>("Mika"));
}

TEST(CapturePipeline, SerialSourceWithPreparationPreparesAndFinishesEveryCapture) {
  auto shared = TranscriptionConcurrency::bounded(3);
  SourceRun run(150, config_for(150), TranscriptionConcurrency::serial_within(shared));
  run.transcriber.preparation = true;
  auto result = run.go();
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(run.transcriber.prepared, 3);
  EXPECT_EQ(run.transcriber.finished, 3);
  EXPECT_EQ(run.transcriber.max_in_flight, 1);
  EXPECT_EQ(texts(result->segments), blocks(0, 150));
}

TEST(CapturePipeline, InterruptBetweenCapturesQueuesTheRecordedTail) {
  // The monitor asks to stop once capture 1 is queued; the recorder still holds 150 s, so one
  // last capture covers 50 s to the end of what was recorded.
  test::FakeInterrupt monitor;
  monitor.from_question = 2;
  CaptureConfig config = config_for(600);
  FakeLogger logger;
  FakeRecorder recorder(speech_like_pcm(150), kRate);
  ScriptedTranscriber transcriber;
  FakeCaptureStore store;
  FakeProgress progress;
  std::vector<ports::KnownSpeakerSample> known;
  CaptureRunInputs inputs{config, known, std::nullopt, logger, recorder, transcriber, store,
                          TranscriptionConcurrency::bounded(3), progress, monitor};
  auto result = usecase::run_capture_with_started_at_concurrency_and_progress(inputs, kStartedAt);
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(store.timings, (std::map<uint64_t, std::pair<uint64_t, uint64_t>>{{1, {0, 60000}}, {2, {50000, 100000}}}));
  EXPECT_TRUE(logger.has("interrupt received, finalizing recorded audio"));
}

// Windows held by a run: read (the store sees each window's audio right after the read) and
// not yet handed back by the transcriber.
struct HeldWindows {
  std::mutex mutex;
  std::condition_variable changed;
  int read = 0;
  int returned = 0;
  int most = 0;
};

// Counts the windows the store sees (each right after its read) and the most held at once.
void count_held(FakeCaptureStore& store, HeldWindows& held) {
  store.before_processing_audio = [&held](uint64_t) {
    {
      std::lock_guard lock(held.mutex);
      ++held.read;
      held.most = std::max(held.most, held.read - held.returned);
    }
    held.changed.notify_all();
  };
}

// Holds each capture until the run holds as many windows as it may, has read them all, or has
// read more than it may hold (which a reader that runs ahead does at once). A reader that never
// reads ahead is let go after a while, however slow the machine, and shows in `most`.
void hold_captures(ScriptedTranscriber& transcriber, HeldWindows& held, int allowed, int windows) {
  transcriber.answer = [&held, allowed, windows, recognise = std::move(transcriber.answer)](const std::vector<uint8_t>& wav) {
    {
      std::unique_lock lock(held.mutex);
      held.changed.wait_for(lock, std::chrono::seconds(10), [&] {
        return held.read > allowed || held.read - held.returned >= allowed || held.read == windows;
      });
    }
    auto result = recognise(wav);
    std::lock_guard lock(held.mutex);
    ++held.returned;
    return result;
  };
}

TEST(CapturePipeline, ReadsOneWindowAheadOfTheWorkers) {
  struct Case {
    const char* name;
    bool serial_with_preparation;
    int held;  // one window per worker and one read ahead; a serial source prepares one while finishing another
  };
  for (const Case& c : {Case{"two workers", false, 3}, Case{"serial with preparation", true, 2}}) {
    SCOPED_TRACE(c.name);
    const auto shared = TranscriptionConcurrency::bounded(c.serial_with_preparation ? 3 : 2);
    const CaptureConfig config = config_for(600);
    HeldWindows held;
    FakeLogger logger;
    FakeRecorder recorder(speech_like_pcm(600), kRate);
    ScriptedTranscriber transcriber;
    hold_captures(transcriber, held, c.held, 12);
    transcriber.preparation = c.serial_with_preparation;
    FakeCaptureStore store;
    count_held(store, held);
    FakeProgress progress;
    test::FakeInterrupt interrupt;
    std::vector<ports::KnownSpeakerSample> known;
    CaptureRunInputs inputs{config, known, std::nullopt, logger, recorder, transcriber, store,
                            c.serial_with_preparation ? TranscriptionConcurrency::serial_within(shared) : shared,
                            progress, interrupt};
    auto result = usecase::run_capture_with_started_at_concurrency_and_progress(inputs, kStartedAt);
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(held.read, 12);
    EXPECT_EQ(held.most, c.held);
    EXPECT_EQ(store.transcript_order, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(texts(result->segments), blocks(0, 600));
  }
}

// Counts the windows read from a session, for a store that waits on them.
struct ReadCount {
  std::mutex mutex;
  std::condition_variable changed;
  int reads = 0;
};

// Reading a window (a copy of its samples) and storing the one before it (a file write) go on
// at once; each window is still stored, timed and queued in capture order.
TEST(CapturePipeline, ReadsTheNextWindowWhileTheLastIsStored) {
  const CaptureConfig config = config_for(150);
  ReadCount count;
  FakeRecorder recorder(speech_like_pcm(150), kRate);
  recorder.after_capture = [&count] {
    {
      std::lock_guard lock(count.mutex);
      ++count.reads;
    }
    count.changed.notify_all();
  };
  // The store takes the first window only once the run has read the second (or gives up after a
  // while and notes that it had to).
  FakeCaptureStore store;
  bool second_read_first = false;
  store.before_processing_audio = [&](uint64_t index) {
    if (index != 1) return;
    std::unique_lock lock(count.mutex);
    second_read_first = count.changed.wait_for(lock, std::chrono::seconds(20), [&] { return count.reads >= 2; });
  };
  FakeLogger logger;
  ScriptedTranscriber transcriber;
  FakeProgress progress;
  test::FakeInterrupt interrupt;
  std::vector<ports::KnownSpeakerSample> known;
  CaptureRunInputs inputs{config, known, std::nullopt, logger, recorder, transcriber, store,
                          TranscriptionConcurrency::bounded(3), progress, interrupt};
  auto result = usecase::run_capture_with_started_at_concurrency_and_progress(inputs, kStartedAt);
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_TRUE(second_read_first);
  EXPECT_EQ(store.timings, (std::map<uint64_t, std::pair<uint64_t, uint64_t>>{
                               {1, {0, 60000}}, {2, {50000, 60000}}, {3, {100000, 50000}}}));
  EXPECT_EQ(store.transcript_order, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(texts(result->segments), blocks(0, 150));
  EXPECT_TRUE(logger.has("all transcription queued: total=3"));
}

TEST(CaptureResult, DebugOutputIsWrittenOnlyWhenEnabled) {
  domain::DiarizedTranscript t;
  t.text = "hello";
  std::ostringstream out;
  ASSERT_TRUE(usecase::write_debug_transcript(false, {t}, out).ok());
  EXPECT_EQ(out.str(), "");
  ASSERT_TRUE(usecase::write_debug_transcript(true, {t, t}, out).ok());
  EXPECT_EQ(out.str(), json::to_pretty(t) + "\n" + json::to_pretty(t) + "\n");
}

}  // namespace
}  // namespace vd::test
