// Relabelling the captures of one saved source and rebuilding the run's final output, over
// in-memory stores and a scripted relabeler.

#include "application/usecase/relabel.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "capture_fakes.hpp"
#include "support/fake_relabel_output_store.hpp"
#include "support/fake_relabel_run_store.hpp"
#include "support/fake_relabeler.hpp"

namespace vd::usecase {
namespace {

using domain::SpeakerTimelineSegment;
using domain::TranscriptSegment;

ports::StoredRelabelCapture capture(std::uint64_t index, std::uint64_t start, std::vector<TranscriptSegment> segments) {
  ports::StoredRelabelCapture c;
  c.audio.bytes = {1, 2, 3};
  c.capture_index = index;
  c.capture_start_ms = start;
  for (const auto& s : segments) c.transcript.text += s.text;
  c.transcript.segments = std::move(segments);
  return c;
}

TranscriptSegment seg(std::string speaker, std::uint64_t start, std::uint64_t end, std::string text) {
  TranscriptSegment s;
  s.speaker_id = std::move(speaker);
  s.start_ms = start;
  s.end_ms = end;
  s.text = std::move(text);
  return s;
}

std::vector<std::string> speakers_of(const std::vector<TranscriptSegment>& segments) {
  std::vector<std::string> out;
  for (const auto& s : segments) out.push_back(s.speaker_id);
  return out;
}

TEST(RelabelCaptures, RelabelsEveryCaptureKeepsAllSpeakersInCapturesAndFiltersTheMergedTranscript) {
  test::FakeRelabelRunStore store;
  store.captures = {capture(1, 0, {seg("SPEAKER_00", 0, 4000, "good morning all "), seg("SPEAKER_01", 4000, 9000, "hello there")}),
                    capture(2, 30000, {seg("SPEAKER_00", 1000, 5000, "next part")})};
  test::FakeRelabeler relabeler;
  relabeler.timelines[1] = {{"alice", std::string("scope-1"), 0, 4000}, {"bob", std::string("scope-1"), 4000, 9000}};
  relabeler.timelines[2] = {{"bob", std::string("scope-1"), 0, 6000}};
  test::FakeLogger logger;
  test::FakeProgress progress;

  auto counts = relabel_captures_with_progress(relabeler, store, logger,
                                               domain::SpeakerOutputFilter::exclude({"bob"}), progress);
  ASSERT_TRUE(counts.ok()) << counts.error().text();
  ASSERT_TRUE(store.rewritten && store.merged);
  EXPECT_EQ(speakers_of((*store.rewritten)[0].transcript.segments), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(speakers_of((*store.rewritten)[1].transcript.segments), (std::vector<std::string>{"bob"}));
  EXPECT_EQ((*store.rewritten)[0].transcript.segments[0].diarization->speaker_scope, "scope-1");
  EXPECT_EQ((*store.rewritten)[1].capture_start_ms, 30000u);
  EXPECT_EQ((*store.rewritten)[1].audio.bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  // The merged transcript holds only alice, on the source's timeline.
  ASSERT_EQ(store.merged->size(), 1u);
  EXPECT_EQ((*store.merged)[0].speaker_id, "alice");
  EXPECT_EQ(counts->captures, 2u);
  EXPECT_EQ(counts->merged_segments, 1u);
  EXPECT_EQ(progress.queued, 2);
  EXPECT_EQ(progress.closed, 1);
  EXPECT_EQ(progress.succeeded, 2);
  EXPECT_EQ(logger.lines, (std::vector<std::string>{"speaker relabel request sent for capture 1",
                                                    "speaker relabel request sent for capture 2"}));
}

TEST(RelabelCaptures, AFixedSpeakerTakesEverySegmentAndDropsItsEvidence) {
  test::FakeRelabelRunStore store;
  TranscriptSegment late = seg("SPEAKER_03", 5000000, 5001000, "late words");
  late.diarization = domain::DiarizationEvidence{std::pair<std::string, std::uint64_t>("k", 0), "s", true};
  store.captures = {capture(4, 0, {seg("SPEAKER_00", 0, 10, "a"), late})};
  ports::FixedSpeakerRelabeler relabeler("guest");
  test::FakeLogger logger;
  test::FakeProgress progress;
  auto counts = relabel_captures_with_progress(relabeler, store, logger, domain::SpeakerOutputFilter::all(), progress);
  ASSERT_TRUE(counts.ok());
  for (const auto& s : (*store.rewritten)[0].transcript.segments) {
    EXPECT_EQ(s.speaker_id, "guest");
    EXPECT_FALSE(s.diarization.has_value());
  }
  for (const auto& s : *store.merged) EXPECT_EQ(s.speaker_id, "guest");
}

TEST(RelabelCaptures, AFailingCaptureStopsTheRelabelBeforeAnythingIsWritten) {
  test::FakeRelabelRunStore store;
  for (std::uint64_t i = 1; i <= 5; ++i) store.captures.push_back(capture(i, i * 1000, {seg("S", 0, 10, "x")}));
  test::FakeRelabeler relabeler;
  relabeler.failures.emplace(3, test::FakeRelabeler::down("diarizer down"));
  test::FakeLogger logger;
  test::FakeProgress progress;
  auto counts = relabel_captures_with_progress(relabeler, store, logger, domain::SpeakerOutputFilter::all(), progress);
  ASSERT_FALSE(counts.ok());
  EXPECT_EQ(counts.error().kind, RelabelRunError::Kind::Relabel);
  EXPECT_EQ(counts.error().text(),
            ports::TranscriberError::with_message(ports::TranscriberError::Kind::HttpClient, "diarizer down").text());
  EXPECT_EQ(progress.succeeded, 2);
  EXPECT_EQ(progress.failed, 1);
  EXPECT_EQ(logger.lines.size(), 3u);
  EXPECT_FALSE(store.rewritten.has_value());
  EXPECT_FALSE(store.merged.has_value());
}

TEST(RelabelCaptures, ReporterAndLoggerFailuresStopWithTheirOwnTexts) {
  struct Case {
    std::string progress_event;
    std::string log_prefix;
    std::string text;
    bool relabeler_asked;
  };
  const std::string broken = std::make_error_code(std::errc::broken_pipe).message();
  const std::string io = std::make_error_code(std::errc::io_error).message();
  const std::vector<Case> cases = {
      {"source_queue_closed", "", "failed to write relabel progress: " + broken, false},
      {"capture_succeeded", "", "failed to write relabel progress: " + broken, true},
      {"", "speaker relabel", "failed to write relabel log: " + io, false},
  };
  for (const Case& c : cases) {
    test::FakeRelabelRunStore store;
    store.captures = {capture(1, 0, {seg("S", 0, 10, "x")})};
    test::FakeRelabeler relabeler;
    test::FakeLogger logger;
    logger.fail_prefix = c.log_prefix;
    test::FakeProgress progress;
    progress.fail_event = c.progress_event;
    auto r = relabel_captures_with_progress(relabeler, store, logger, domain::SpeakerOutputFilter::all(), progress);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(!relabeler.asked.empty(), c.relabeler_asked) << c.text;
    EXPECT_FALSE(store.rewritten.has_value());
  }
}

TEST(RelabelCaptures, ASourceWithoutCapturesWritesEmptyLists) {
  test::FakeRelabelRunStore store;
  test::FakeRelabeler relabeler;
  test::FakeLogger logger;
  test::FakeProgress progress;
  auto counts = relabel_captures_with_progress(relabeler, store, logger, domain::SpeakerOutputFilter::all(), progress);
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(*counts, (RelabelCounts{0, 0}));
  EXPECT_EQ(progress.queued, 0);
  EXPECT_EQ(progress.closed, 1);
  EXPECT_TRUE(logger.lines.empty());
  EXPECT_TRUE(store.rewritten && store.rewritten->empty());
  EXPECT_TRUE(store.merged && store.merged->empty());
}

TEST(RelabelCaptures, TranscriptEndIsTheLargestSegmentEnd) {
  domain::DiarizedTranscript t;
  EXPECT_EQ(transcript_end_ms(t), 0u);
  t.segments = {seg("a", 0, 1200, ""), seg("b", 0, 900, ""), seg("c", 0, 3000, "")};
  EXPECT_EQ(transcript_end_ms(t), 3000u);
}

TEST(RefreshRelabelOutput, MergesTheSourcesOnTheWallClockAndWritesTranscriptThenTitle) {
  test::FakeRelabelOutputStore store;
  store.sources = {{domain::TranscriptSource::microphone(), 10000, {seg("alice", 500, 900, "mic")}},
                   {domain::TranscriptSource::application("com.example.Meet"), 10200, {seg("bob", 0, 200, "app")}}};
  test::FakeTitleGenerator generator;
  auto r = refresh_relabel_output(store, generator);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, std::optional<std::uint64_t>(2));
  ASSERT_TRUE(store.final_segments);
  EXPECT_EQ((*store.final_segments)[0].speaker_id, "bob");
  EXPECT_EQ((*store.final_segments)[0].start_ms, 10200u);
  EXPECT_EQ((*store.final_segments)[1].start_ms, 10500u);
  EXPECT_EQ(store.calls, (std::vector<std::string>{"sources", "started", "final", "metadata"}));
  EXPECT_EQ(*store.title, std::optional<std::string>("Weekly sync"));
  EXPECT_EQ(generator.seen_segments, 2u);
}

TEST(RefreshRelabelOutput, ARunWithoutMergedSourcesChangesNothing) {
  test::FakeRelabelOutputStore store;
  test::FakeTitleGenerator generator;
  auto r = refresh_relabel_output(store, generator);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(store.calls, (std::vector<std::string>{"sources"}));
}

}  // namespace
}  // namespace vd::usecase
