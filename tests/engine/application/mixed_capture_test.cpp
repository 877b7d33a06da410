// Mixed multi-source capture: per-source threads under the shared pool, the trace they leave,
// merging, outcomes, title and persistence.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "application/usecase/mixed.hpp"
#include "capture_fakes.hpp"
#include "common/json.hpp"
#include "support/fake_interrupt.hpp"

namespace vd::test {
namespace {

using domain::ExactDuration;
using domain::TranscriptSource;
using performance::Stage;
using ports::MixedCaptureSourceStatus;
using ports::TranscriberError;
using usecase::TranscriptionConcurrency;

// One source's ports and its task, as the transcribe command assembles them.
struct SourceRig {
  SourceRig(uint64_t audio_s, ScriptedTranscriber& shared_transcriber, TranscriptionConcurrency pool,
            std::optional<std::string> fixed)
      : recorder(speech_like_pcm(audio_s), kRate), transcriber(shared_transcriber), concurrency(std::move(pool)),
        fixed_speaker(std::move(fixed)) {
    config.policy = {ExactDuration::from_seconds(audio_s), ExactDuration::from_seconds(60),
                     ExactDuration::from_seconds(10)};
    config.model = "gpt-4o-transcribe";
    config.plain_json_response = true;
  }

  usecase::SourceTask task() {
    return [this]() -> Result<usecase::CaptureRunResult, std::string> {
      usecase::CaptureRunInputs inputs{config, known, fixed_speaker, logger, recorder, transcriber, store,
                                       concurrency, progress, interrupt};
      auto r = usecase::run_capture_with_started_at_concurrency_and_progress(inputs, kStartedAt);
      if (!r.ok()) return fail(r.error().text());
      return std::move(r).value();
    };
  }

  usecase::CaptureConfig config;
  std::vector<ports::KnownSpeakerSample> known;
  FakeRecorder recorder;
  ScriptedTranscriber& transcriber;
  TranscriptionConcurrency concurrency;
  std::optional<std::string> fixed_speaker;
  FakeLogger logger;
  FakeCaptureStore store;
  FakeProgress progress;
  test::FakeInterrupt interrupt;
};

// The wall clock a source that ends without a run result is stamped with.
uint64_t fixed_clock() { return kStartedAt; }

ports::MixedCaptureSessionMetadata base_metadata() {
  ports::MixedCaptureSessionMetadata m;
  m.origin = ports::TranscriptionOrigin::recording_range(kStartedAt, kStartedAt + 150000, {"c2", "c1", "c2"});
  m.mode = "mixed";
  m.title_generation.method = "pending";
  return m;
}

const TranscriptSource kMic = TranscriptSource::microphone();
const TranscriptSource kMeet = TranscriptSource::application("com.example.Meet");

TEST(MixedCapture, TwoSourcesUnderTheSharedPoolLeaveAConnectedTrace) {
  auto trace = std::make_shared<FakeSpanRecorder>();
  auto shared = TranscriptionConcurrency::bounded(3);
  ScriptedTranscriber transcriber;
  for (uint64_t s : {0, 50, 100}) transcriber.delays.emplace(s, std::chrono::milliseconds(60));
  // Fixed speakers: each source takes its permits straight from the shared pool.
  SourceRig mic(150, transcriber, shared, "Mika");
  SourceRig meet(150, transcriber, shared, "Guest");
  FakeMixedStore store;
  FakeTitleGenerator titles;

  uint64_t job_id = 0;
  auto result = performance::Context::make(trace).enter([&] {
    performance::Span job = performance::Span::begin(Stage::job);
    job_id = job.id();
    auto r = job.context().enter([&] {
      std::vector<std::pair<TranscriptSource, usecase::SourceTask>> sources;
      sources.emplace_back(kMic, mic.task());
      sources.emplace_back(kMeet, meet.task());
      return usecase::run_mixed_capture_with_metadata_factory(store, titles, base_metadata, std::move(sources), fixed_clock);
    });
    std::move(job).finish(performance::Outcome::succeeded);
    return r;
  });
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_TRUE(result->completed_without_failures());
  EXPECT_LE(transcriber.max_in_flight, 3);
  EXPECT_GE(transcriber.max_in_flight, 2);

  // Source spans sit under the job, one per source, in list order of their fields.
  auto sources = trace->of(Stage::source);
  ASSERT_EQ(sources.size(), 2u);
  std::set<uint64_t> source_ids;
  std::set<uint64_t> kinds_seen;
  for (const auto& s : sources) {
    EXPECT_EQ(s.parent, job_id);
    EXPECT_EQ(s.outcome, performance::Outcome::succeeded);
    source_ids.insert(s.id);
    kinds_seen.insert(*s.fields.source_index);
    EXPECT_EQ(s.fields.source_kind, *s.fields.source_index == 0 ? performance::SourceKind::microphone
                                                                 : performance::SourceKind::application);
  }
  EXPECT_EQ(kinds_seen, (std::set<uint64_t>{0, 1}));

  // Captures under their source; queue waits under their capture with the pool's parallelism.
  auto captures = trace->of(Stage::capture);
  ASSERT_EQ(captures.size(), 6u);
  std::map<uint64_t, uint64_t> capture_parent;
  for (const auto& c : captures) {
    ASSERT_TRUE(c.parent.has_value());
    EXPECT_TRUE(source_ids.count(*c.parent));
    EXPECT_TRUE(c.fields.capture_index.has_value());
    EXPECT_EQ(c.outcome, performance::Outcome::succeeded);
    capture_parent[c.id] = *c.parent;
  }
  for (const auto& w : trace->of(Stage::local_slot_wait)) {
    ASSERT_TRUE(w.parent && capture_parent.count(*w.parent));
    EXPECT_EQ(w.fields.parallelism, std::optional<uint64_t>(3));
    EXPECT_EQ(w.outcome, performance::Outcome::succeeded);
  }
  for (const auto& a : trace->of(Stage::audio_read)) EXPECT_TRUE(a.parent && source_ids.count(*a.parent));

  // Every merge runs under its source and depends on a capture of that source.
  auto merges = trace->of(Stage::merge);
  ASSERT_EQ(merges.size(), 6u);
  for (const auto& m : merges) {
    ASSERT_TRUE(m.parent && source_ids.count(*m.parent));
    bool depends_on_own_capture = false;
    for (uint64_t d : m.dependencies) {
      if (capture_parent.count(d) && capture_parent[d] == *m.parent) depends_on_own_capture = true;
    }
    EXPECT_TRUE(depends_on_own_capture);
  }

  // The title is generated under the job after both sources were joined.
  auto summaries = trace->of(Stage::summary);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].parent, job_id);
  EXPECT_EQ(std::set<uint64_t>(summaries[0].dependencies.begin(), summaries[0].dependencies.end()), source_ids);

  // Final transcript: both sources on the wall clock, microphone first at equal times.
  ASSERT_TRUE(store.final_segments.has_value());
  ASSERT_EQ(store.final_segments->size(), 60u);
  EXPECT_EQ((*store.final_segments)[0].source, kMic);
  EXPECT_EQ((*store.final_segments)[0].speaker_id, "Mika");
  EXPECT_EQ((*store.final_segments)[0].start_ms, kStartedAt);
  EXPECT_EQ((*store.final_segments)[1].source, kMeet);
  EXPECT_EQ((*store.final_segments)[59].start_ms, kStartedAt + 145000);

  ASSERT_TRUE(store.metadata.has_value());
  EXPECT_EQ(store.metadata->title, std::optional<std::string>("Weekly sync"));
  EXPECT_EQ(titles.seen_start, kStartedAt);
  EXPECT_EQ(json::to_compact(store.metadata->origin),
            R"({"type":"recording_range","start_unix_ms":1700000000000,"end_unix_ms":1700000150000,)"
            R"("recording_chunk_ids":["c1","c2"]})");
  EXPECT_EQ(json::to_compact(store.metadata->source_outcomes),
            R"([{"source":"microphone","started_at_unix_ms":1700000000000,"status":"succeeded",)"
            R"("transcription_failure_count":0,"error_message":null},)"
            R"({"source":"application:com.example.Meet","started_at_unix_ms":1700000000000,"status":"succeeded",)"
            R"("transcription_failure_count":0,"error_message":null}])");
  EXPECT_EQ(result->diarized_transcripts.size(), 6u);
}

TEST(MixedCapture, RetryableCaptureFailureMakesThePartialFailureOutcome) {
  auto shared = TranscriptionConcurrency::bounded(3);
  ScriptedTranscriber transcriber;
  transcriber.failures.emplace(50, TranscriberError::of(TranscriberError::Kind::RateLimited));
  SourceRig mic(150, transcriber, TranscriptionConcurrency::serial_within(shared), std::nullopt);
  FakeMixedStore store;
  FakeTitleGenerator titles;
  std::vector<std::pair<TranscriptSource, usecase::SourceTask>> sources;
  sources.emplace_back(kMic, mic.task());
  auto result = usecase::run_mixed_capture_with_metadata_factory(store, titles, base_metadata, std::move(sources), fixed_clock);
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_FALSE(result->completed_without_failures());
  ASSERT_EQ(result->source_outcomes.size(), 1u);
  EXPECT_EQ(result->source_outcomes[0].status, MixedCaptureSourceStatus::PartialFailure);
  EXPECT_EQ(result->source_outcomes[0].transcription_failure_count, 1u);
  EXPECT_EQ(mic.store.failures, (std::map<uint64_t, std::string>{{2, "asr_rate_limited"}}));
  EXPECT_EQ(json::to_compact(store.metadata->source_outcomes[0].status), R"("partial_failure")");
}

// A source that heard nothing is finished, and the run "no speech", only when its recording was
// not stopped and every capture was transcribed; otherwise the texts wait for the retry.
TEST(MixedCapture, NothingHeardIsNoSpeechOnlyWhenEverySourceFinished) {
  struct Row {
    const char* name;
    bool interrupted;
    bool failed_capture;
    MixedCaptureSourceStatus status;
    const char* method;
  };
  const Row rows[] = {
      {"finished", false, false, MixedCaptureSourceStatus::Succeeded, "no_speech"},
      {"stopped with every capture it took transcribed", true, false, MixedCaptureSourceStatus::PartialFailure,
       "pending"},
      {"a capture failed", false, true, MixedCaptureSourceStatus::PartialFailure, "pending"},
  };
  for (const Row& row : rows) {
    FakeMixedStore store;
    FakeTitleGenerator titles;
    std::vector<std::pair<TranscriptSource, usecase::SourceTask>> sources;
    sources.emplace_back(kMic, [&row]() -> Result<usecase::CaptureRunResult, std::string> {
      usecase::CaptureRunResult r;
      r.started_at_unix_ms = kStartedAt;
      r.interrupted = row.interrupted;
      if (row.failed_capture) r.failures.push_back({"the transcription was stopped", 2, 50000});
      return r;
    });
    auto result = usecase::run_mixed_capture_with_metadata_factory(store, titles, base_metadata, std::move(sources),
                                                                   fixed_clock);
    ASSERT_TRUE(result.ok()) << row.name;
    EXPECT_EQ(result->source_outcomes[0].status, row.status) << row.name;
    EXPECT_EQ(result->completed_without_failures(), row.status == MixedCaptureSourceStatus::Succeeded) << row.name;
    ASSERT_TRUE(store.metadata.has_value());
    EXPECT_EQ(store.metadata->title_generation.method, row.method) << row.name;
  }
}

TEST(MixedCapture, FailedSourcesBecomeOutcomesAndAllFailedIsStillPersisted) {
  FakeMixedStore store;
  FakeTitleGenerator titles;
  ScriptedTranscriber transcriber;
  SourceRig good(60, transcriber, TranscriptionConcurrency::bounded(3), std::nullopt);
  {
    std::vector<std::pair<TranscriptSource, usecase::SourceTask>> sources;
    sources.emplace_back(kMic, []() -> Result<usecase::CaptureRunResult, std::string> { return fail(std::string("mic gone")); });
    sources.emplace_back(kMeet, good.task());
    auto result = usecase::run_mixed_capture_with_metadata_factory(store, titles, base_metadata, std::move(sources), fixed_clock);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->source_outcomes[0].status, MixedCaptureSourceStatus::Failed);
    EXPECT_EQ(result->source_outcomes[0].error_message, std::optional<std::string>("mic gone"));
    for (const auto& s : result->segments) EXPECT_EQ(s.source, kMeet);
    EXPECT_FALSE(result->segments.empty());
  }
  {
    std::vector<std::pair<TranscriptSource, usecase::SourceTask>> sources;
    sources.emplace_back(kMic, []() -> Result<usecase::CaptureRunResult, std::string> { return fail(std::string("mic gone")); });
    sources.emplace_back(kMeet, []() -> Result<usecase::CaptureRunResult, std::string> {
      throw std::runtime_error("boom");
    });
    FakeMixedStore all_failed;
    auto result = usecase::run_mixed_capture_with_metadata_factory(all_failed, titles, base_metadata, std::move(sources), fixed_clock);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(),
              "all mixed capture sources failed: Microphone: mic gone, "
              "Application { bundle_id: \"com.example.Meet\" }: capture thread panicked");
    ASSERT_TRUE(all_failed.final_segments.has_value());
    EXPECT_TRUE(all_failed.final_segments->empty());
    ASSERT_TRUE(all_failed.metadata.has_value());
    EXPECT_EQ(all_failed.metadata->source_outcomes.size(), 2u);
  }
  {
    // Each source in its debug form, escaped: a quote in a bundle id keeps the quoting intact.
    std::vector<std::pair<TranscriptSource, usecase::SourceTask>> sources;
    sources.emplace_back(TranscriptSource::application("com.ex\"a\\mple"),
                         []() -> Result<usecase::CaptureRunResult, std::string> { return fail(std::string("gone")); });
    sources.emplace_back(TranscriptSource::file(),
                         []() -> Result<usecase::CaptureRunResult, std::string> { return fail(std::string("no file")); });
    FakeMixedStore all_failed;
    auto result = usecase::run_mixed_capture_with_metadata_factory(all_failed, titles, base_metadata, std::move(sources), fixed_clock);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(),
              "all mixed capture sources failed: Application { bundle_id: \"com.ex\\\"a\\\\mple\" }: gone, "
              "File: no file");
  }
}

TEST(MixedCapture, InvalidSourceListsAndPersistenceFailures) {
  FakeMixedStore store;
  FakeTitleGenerator titles;
  bool ran = false;
  auto task = [&ran]() -> Result<usecase::CaptureRunResult, std::string> {
    ran = true;
    return usecase::CaptureRunResult{};
  };
  const std::vector<std::vector<TranscriptSource>> invalid{
      {}, {kMic, kMic}, {kMeet, TranscriptSource::application("com.example.Meet")}};
  for (const auto& list : invalid) {
    std::vector<std::pair<TranscriptSource, usecase::SourceTask>> sources;
    for (const auto& s : list) sources.emplace_back(s, task);
    auto result = usecase::run_mixed_capture_with_metadata_factory(store, titles, base_metadata, std::move(sources), fixed_clock);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "capture sources must be nonempty and distinct");
  }
  EXPECT_FALSE(ran);

  store.fail_segments = true;
  std::vector<std::pair<TranscriptSource, usecase::SourceTask>> sources;
  sources.emplace_back(kMic, task);
  auto result = usecase::run_mixed_capture_with_metadata_factory(store, titles, base_metadata, std::move(sources), fixed_clock);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "mixed capture persistence failed: failed to write capture file: disk full");
  EXPECT_FALSE(store.metadata.has_value());
}

TEST(MixedCapture, MergeOrdersByTimeThenSourceKindThenKey) {
  auto segment = [](uint64_t start, uint64_t end, std::string text) {
    domain::MergedTranscriptSegment s;
    s.start_ms = start;
    s.end_ms = end;
    s.speaker_id = "S";
    s.text = std::move(text);
    return s;
  };
  const auto zoom = TranscriptSource::application("us.zoom");
  const auto merged = usecase::merge_source_segments({
      {{segment(0, 10, "file"), segment(5, 6, "f-b"), segment(5, 6, "f-a")}, TranscriptSource::file(), 100},
      {{segment(0, 10, "zoom")}, zoom, 100},
      {{segment(0, 10, "meet")}, kMeet, 100},
      {{segment(0, 10, "mic")}, kMic, 100},
  });
  std::vector<std::string> order;
  for (const auto& s : merged) order.push_back(s.text);
  EXPECT_EQ(order, (std::vector<std::string>{"mic", "meet", "zoom", "file", "f-a", "f-b"}));
  EXPECT_EQ(merged[0].start_ms, 100u);
}

}  // namespace
}  // namespace vd::test
