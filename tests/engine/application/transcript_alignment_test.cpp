#include "application/usecase/transcript_alignment.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_alignment_store.hpp"

namespace {
using namespace vd;
using domain::DraftSegment;
using domain::SegmentAlignment;
using domain::SentenceCut;
using domain::SourcedTranscriptSegment;
using domain::TranscriptAlignment;
using domain::TranscriptSource;
using ports::AlignmentError;

SourcedTranscriptSegment seg(TranscriptSource source, std::string text, uint64_t start, uint64_t end) {
  SourcedTranscriptSegment s;
  s.source = std::move(source);
  s.speaker_id = "UNKNOWN";
  s.text = std::move(text);
  s.start_ms = start;
  s.end_ms = end;
  return s;
}

const TranscriptSource kMic = TranscriptSource::microphone();
const TranscriptSource kApp = TranscriptSource::application("org.example.Call");

// Drafts that cut "abc. def. ghi" at byte 5 (500 ms) and byte 10 (1000 ms).
ports::AlignmentDrafts mic_drafts(std::string key) {
  ports::AlignmentDrafts d;
  d.draft_key = std::move(key);
  d.by_source[kMic] = {DraftSegment{100, 500, "abc"}, DraftSegment{500, 1000, "def"}, DraftSegment{1000, 2000, "ghi"}};
  return d;
}

test::FakeAlignmentStore two_source_run() {
  test::FakeAlignmentStore store;
  store.segments = {seg(kApp, "abc. def. ghi", 0, 2000), seg(kMic, "abc. def. ghi", 0, 2000)};
  return store;
}

TEST(AlignTranscriptDisplay, WithoutDraftsOrCacheReturnsAnEmptyAlignmentAndSavesNothing) {
  auto store = two_source_run();
  auto got = usecase::align_transcript_display(store);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, (TranscriptAlignment{1, domain::input_key(store.segments), "", {}}));
  EXPECT_TRUE(store.saves.empty());
}

TEST(AlignTranscriptDisplay, CutsOnlySegmentsWhoseSourceHasDraftsAndSavesThem) {
  auto store = two_source_run();
  store.found = mic_drafts("d1");
  auto got = usecase::align_transcript_display(store);
  ASSERT_TRUE(got.ok()) << got.error().text();
  const TranscriptAlignment want{1, domain::input_key(store.segments), "d1", {SegmentAlignment{1, {{5, 500}, {10, 1000}}}}};
  EXPECT_EQ(*got, want);
  EXPECT_EQ(store.saves, std::vector<TranscriptAlignment>{want});

  // Unchanged transcript and drafts: the saved result comes back without another save.
  auto again = usecase::align_transcript_display(store);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, want);
  EXPECT_EQ(store.saves.size(), 1u);
}

TEST(AlignTranscriptDisplay, NewDraftsRefineTheCacheKeepingEarlierCutsAtTheirBytes) {
  auto store = two_source_run();
  const std::string key = domain::input_key(store.segments);
  // Earlier cuts: one at 0 ms and one whose time no longer rises are dropped by the walk.
  store.cache = TranscriptAlignment{1, key, "d1", {SegmentAlignment{1, {{7, 0}, {5, 400}, {1, 0}}}, SegmentAlignment{0, {{3, 50}}}}};
  store.found = mic_drafts("d2");
  auto got = usecase::align_transcript_display(store);
  ASSERT_TRUE(got.ok());
  const TranscriptAlignment want{
      1, key, "d2", {SegmentAlignment{0, {{3, 50}}}, SegmentAlignment{1, {{5, 400}, {10, 1000}}}}};
  EXPECT_EQ(*got, want);
  EXPECT_EQ(store.saves, std::vector<TranscriptAlignment>{want});
}

TEST(AlignTranscriptDisplay, StaleOrForeignCacheIsIgnored) {
  struct Case {
    std::string name;
    uint32_t version;
    bool same_key;
  };
  for (const Case& c : {Case{"changed transcript", 1, false}, Case{"other version", 2, true}}) {
    auto store = two_source_run();
    const std::string key = domain::input_key(store.segments);
    store.cache = TranscriptAlignment{c.version, c.same_key ? key : "old", "d1", {SegmentAlignment{1, {{7, 300}}}}};

    // Without drafts a stale cache is not returned.
    auto bare = usecase::align_transcript_display(store);
    ASSERT_TRUE(bare.ok()) << c.name;
    EXPECT_EQ(*bare, (TranscriptAlignment{1, key, "", {}})) << c.name;

    // With drafts of the same key the cuts are recomputed from the drafts alone.
    store.found = mic_drafts("d1");
    auto got = usecase::align_transcript_display(store);
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(*got, (TranscriptAlignment{1, key, "d1", {SegmentAlignment{1, {{5, 500}, {10, 1000}}}}})) << c.name;
  }
}

TEST(AlignTranscriptDisplay, DraftReadFailureIsHiddenOnlyByAValidCache) {
  auto store = two_source_run();
  store.drafts_failure = AlignmentError{"drafts unreadable"};
  auto got = usecase::align_transcript_display(store);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "drafts unreadable");

  const TranscriptAlignment cached{1, domain::input_key(store.segments), "d1", {SegmentAlignment{1, {{5, 500}}}}};
  store.cache = cached;
  auto hidden = usecase::align_transcript_display(store);
  ASSERT_TRUE(hidden.ok());
  EXPECT_EQ(*hidden, cached);
  EXPECT_TRUE(store.saves.empty());
}

TEST(AlignTranscriptDisplay, SaveRefusalIsReturned) {
  auto store = two_source_run();
  store.found = mic_drafts("d1");
  store.save_failure = AlignmentError{"transcript changed"};
  auto got = usecase::align_transcript_display(store);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "transcript changed");
  EXPECT_FALSE(store.cache.has_value());
}

}  // namespace
