// Local drafts on a real recording index: switching, discovery of windows from recorded chunks,
// status, listing, retry, playback and the processing of one draft with a fake recogniser.

#include <gtest/gtest.h>

#include <fstream>

#include "adapters/local_drafts/draft_store.hpp"
#include "adapters/recording_suggestion/recording_suggestion.hpp"
#include "support/fake_transcriber.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_bytes.hpp"

namespace vd::adapters::local_drafts {
namespace {

constexpr uint64_t kMinute = 60'000;
constexpr uint64_t T10 = 1'765'620'000'000;  // a 10:00:00, on a five-minute boundary
constexpr uint64_t kHour = 60 * kMinute;

domain::TranscriptSegment segment(uint64_t start, uint64_t end, std::string text) {
  domain::TranscriptSegment s;
  s.start_ms = start;
  s.end_ms = end;
  s.text = std::move(text);
  return s;
}

class DraftStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = DraftStore::open(dir_.path());
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    store_.emplace(std::move(*opened));
    ASSERT_TRUE(rec().begin_session("s1", T10 - kHour).ok());
  }

  SqliteRecordingStore& rec() { return store_->recording_store(); }

  // A finalized microphone chunk with a silent 24 kHz WAV file and, unless `voiced` is
  // empty, its cached voice activity.
  void chunk(uint64_t start, uint64_t end, std::optional<bool> voiced = true, bool with_file = true) {
    const std::string id = "c" + std::to_string(++count_);
    const std::vector<std::int16_t> samples((end - start) * 24, 0);
    const auto wav = test::make_wav(samples);
    const std::filesystem::path relative = "chunks/" + id + ".wav";
    std::filesystem::create_directories(dir_.path() / "chunks");
    if (with_file) std::ofstream(dir_.path() / relative, std::ios::binary).write(
        reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    ports::StoredRecordingChunk c{id, "s1", domain::RecordingSource::microphone(), relative, start, end, 24000, 1, 16,
                                  wav.size(), std::nullopt};
    ASSERT_TRUE(rec().persist_finalized_chunk(c).ok());
    if (voiced) {
      StoredRecordingActivity a{id, recording_suggestion::kDetectorVersion, std::nullopt, std::nullopt,
                                *voiced ? 1000u : 0u};
      ASSERT_TRUE(rec().persist_recording_activity(a).ok());
    }
  }

  struct Row {
    uint64_t start, end;
    std::string status;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> drafts() {
    std::vector<Row> out;
    auto rows = rec().connection().fetch_all("SELECT start_ms,end_ms,status FROM local_drafts ORDER BY start_ms");
    EXPECT_TRUE(rows.ok());
    for (const auto& r : *rows) {
      out.push_back({static_cast<uint64_t>(*r.get_i64(0)), static_cast<uint64_t>(*r.get_i64(1)), *r.get_text(2)});
    }
    return out;
  }

  int64_t id_of(uint64_t start) {
    auto row = rec().connection().fetch_one("SELECT id FROM local_drafts WHERE start_ms=?",
                                            {static_cast<int64_t>(start)});
    EXPECT_TRUE(row.ok());
    return *row->get_i64(0);
  }

  test::TempDir dir_;
  std::optional<DraftStore> store_;
  int count_ = 0;
};

TEST_F(DraftStoreTest, SwitchingOpensAndClosesEpochsOnceEach) {
  ASSERT_TRUE(store_->set_enabled(true, T10).ok());
  ASSERT_TRUE(store_->set_enabled(true, T10 + 1).ok());
  auto control = rec().connection().fetch_one("SELECT generation FROM local_draft_control");
  EXPECT_EQ(*control->get_i64(0), 1);
  auto epochs = rec().connection().fetch_all("SELECT start_ms,end_ms FROM local_draft_epochs");
  ASSERT_EQ(epochs->size(), 1u);
  ASSERT_TRUE(store_->set_enabled(false, T10 + 5).ok());
  auto closed = rec().connection().fetch_one("SELECT end_ms FROM local_draft_epochs");
  EXPECT_EQ(*closed->get_i64(0), static_cast<int64_t>(T10 + 5));
}

TEST_F(DraftStoreTest, DiscoveryCutsRecordedWindowsAndWaitsForTheOneStillBeingRecorded) {
  ASSERT_TRUE(store_->set_enabled(true, T10).ok());
  chunk(T10 + 150'000, T10 + 5 * kMinute, std::nullopt, false);
  chunk(T10 + 5 * kMinute, T10 + 11 * kMinute, std::nullopt, false);

  ASSERT_TRUE(store_->discover(T10 + 11 * kMinute + 30'000, 24 * kHour).ok());
  const std::vector<Row> complete{{T10, T10 + 150'000, "missing"},
                                  {T10 + 150'000, T10 + 5 * kMinute, "pending"},
                                  {T10 + 5 * kMinute, T10 + 10 * kMinute, "pending"}};
  EXPECT_EQ(drafts(), complete);

  // A minute after the last chunk the partial window is cut too, and nothing is cut twice.
  ASSERT_TRUE(store_->discover(T10 + 12 * kMinute + 1, 24 * kHour).ok());
  ASSERT_TRUE(store_->discover(T10 + 12 * kMinute + 2, 24 * kHour).ok());
  auto all = complete;
  all.push_back({T10 + 10 * kMinute, T10 + 11 * kMinute, "pending"});
  EXPECT_EQ(drafts(), all);
}

TEST_F(DraftStoreTest, DiscoveryMarksGapsDefersOldWorkAndDropsExpiredDrafts) {
  ASSERT_TRUE(store_->set_enabled(true, T10).ok());
  chunk(T10, T10 + 2 * kMinute, std::nullopt, false);
  chunk(T10 + 3 * kMinute, T10 + 5 * kMinute, std::nullopt, false);
  ASSERT_TRUE(store_->set_enabled(false, T10 + 5 * kMinute).ok());
  ASSERT_TRUE(store_->discover(T10 + 6 * kMinute, 24 * kHour).ok());
  EXPECT_EQ(drafts(), (std::vector<Row>{{T10, T10 + 2 * kMinute, "pending"},
                                        {T10 + 2 * kMinute, T10 + 3 * kMinute, "missing"},
                                        {T10 + 3 * kMinute, T10 + 5 * kMinute, "pending"}}));

  // An hour later, untouched pending drafts are deferred; retry brings one back.
  ASSERT_TRUE(store_->discover(T10 + 2 * kHour, 24 * kHour).ok());
  EXPECT_EQ(drafts()[0].status, "deferred");
  ASSERT_TRUE(store_->retry(id_of(T10), T10 + 2 * kHour).ok());
  EXPECT_EQ(drafts()[0].status, "pending");

  // Past retention the drafts and their closed epoch are gone.
  ASSERT_TRUE(store_->discover(T10 + 25 * kHour, 24 * kHour).ok());
  EXPECT_TRUE(drafts().empty());
  EXPECT_EQ(*rec().connection().fetch_one("SELECT count(*) FROM local_draft_epochs")->get_i64(0), 0);
}

TEST_F(DraftStoreTest, StatusFollowsTheHeartbeatAndTheWork) {
  ASSERT_TRUE(store_->set_enabled(true, T10).ok());
  ASSERT_TRUE(store_->heartbeat(std::nullopt, T10).ok());
  EXPECT_EQ(store_->status(T10 + 29'999)->state, "running");
  EXPECT_EQ(store_->status(T10 + 30'000)->state, "unavailable");
  ASSERT_TRUE(store_->preparing().ok());
  EXPECT_EQ(store_->status(T10 + 1)->state, "processing");
  ASSERT_TRUE(store_->heartbeat(std::string("model missing"), T10).ok());
  auto failed = store_->status(T10 + 1);
  EXPECT_EQ(failed->state, "failed");
  EXPECT_EQ(failed->error, std::optional<std::string>("model missing"));
  ASSERT_TRUE(store_->set_enabled(false, T10 + 2).ok());
  EXPECT_EQ(store_->status(T10 + 3)->state, "stopping");  // fresh heartbeat, work still marked
  ASSERT_TRUE(store_->recover().ok());
  auto stopped = store_->status(T10 + 3);
  EXPECT_EQ(stopped->state, "stopped");
  EXPECT_FALSE(stopped->error.has_value());  // cleared by the switch
  EXPECT_EQ(json::to_compact(*stopped),
            R"({"enabled":false,"state":"stopped","pending":0,"failed":0,"latest_completed_ms":null,"error":null})");
}

TEST_F(DraftStoreTest, ListRangeIsAtMostADay) {
  EXPECT_TRUE(store_->list(0, 86'400'000).ok());
  for (auto [from, to] : {std::pair<uint64_t, uint64_t>{0, 86'400'001}, {5, 5}, {6, 5}}) {
    auto refused = store_->list(from, to);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "Choose a range of at most 24 hours");
  }
}

TEST_F(DraftStoreTest, ListNamesEachSourceByItsLatestSnapshot) {
  ASSERT_TRUE(store_->set_enabled(true, T10).ok());
  chunk(T10, T10 + 10 * kMinute, std::nullopt, false);
  const ports::StoredRecordingChunk call{"a1", "s1", domain::RecordingSource::application("com.example.call"),
                                         "chunks/a1.wav", T10, T10 + 5 * kMinute, 24000, 1, 16, 100, std::nullopt};
  ASSERT_TRUE(rec().persist_finalized_chunk(call).ok());
  ASSERT_TRUE(rec().snapshot_source("s1", domain::RecordingSource::microphone(), "Old name").ok());
  ASSERT_TRUE(rec().begin_session("s2", T10).ok());
  ASSERT_TRUE(rec().snapshot_source("s2", domain::RecordingSource::microphone(), "Microphone").ok());
  ASSERT_TRUE(store_->discover(T10 + 12 * kMinute, 24 * kHour).ok());

  auto list = store_->list(T10, T10 + 10 * kMinute);
  ASSERT_TRUE(list.ok()) << list.error().text();
  std::vector<std::pair<std::string, std::optional<std::string>>> named;
  for (const auto& item : list->items) named.emplace_back(item.source, item.source_name);
  const std::vector<std::pair<std::string, std::optional<std::string>>> expected{
      {"application:com.example.call", std::nullopt},
      {"microphone", "Microphone"},
      {"microphone", "Microphone"}};
  EXPECT_EQ(named, expected);
}

TEST_F(DraftStoreTest, ProcessingKeepsTheSegmentsOfTheWindowWithContextAround) {
  ASSERT_TRUE(store_->set_enabled(true, T10).ok());
  for (uint64_t m = 4; m < 12; ++m) chunk(T10 + m * kMinute, T10 + (m + 1) * kMinute);
  // The source is still being recorded: [10:10, 10:15) is not cut yet, so [10:05, 10:10) is newest.
  ASSERT_TRUE(store_->discover(T10 + 12 * kMinute + 30'000, 24 * kHour).ok());
  test::FakeTranscriber recogniser;
  recogniser.segments = {segment(2000, 4000, "before the window"), segment(12'000, 14'000, "inside"),
                         segment(20'000, 21'000, "  ")};
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(*store_->process_one_cancellable(recogniser, "en", T10 + 13 * kMinute, cancel));
  // [10:05, 10:10) is heard from 10:04:50 to 10:10:10: 320 s of 24 kHz audio.
  EXPECT_EQ(recogniser.audio_bytes, 44u + 320u * 24000u * 2u);

  auto list = store_->list(T10 + 5 * kMinute, T10 + 10 * kMinute);
  ASSERT_TRUE(list.ok()) << list.error().text();
  ASSERT_EQ(list->items.size(), 1u);
  const auto& item = list->items[0];
  EXPECT_EQ(item.status, "ready");
  EXPECT_EQ(item.revision, 1);
  EXPECT_TRUE(item.audio_available);
  EXPECT_EQ(item.audio_start_ms, T10 + 4 * kMinute + 50'000);
  EXPECT_EQ(item.segments, *json::parse(R"([{"start_ms":)" + std::to_string(T10 + 5 * kMinute + 2000) +
                                        R"(,"end_ms":)" + std::to_string(T10 + 5 * kMinute + 4000) +
                                        R"(,"text":"inside"}])"));
  auto audio = store_->audio(item.id, T10 + 14 * kMinute);
  ASSERT_TRUE(audio.ok()) << audio.error().text();
  EXPECT_EQ(audio->size(), 44u + 320u * 24000u * 2u);

  // An "empty" draft retried and processed again gets revision 2.
  const int64_t first = id_of(T10 + 5 * kMinute);
  recogniser.segments.clear();
  auto refused = store_->retry(first, T10 + 14 * kMinute);  // a "ready" draft cannot be retried
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "This draft cannot be retried");
  ASSERT_TRUE(store_->finish_status(first, "empty", std::nullopt, T10 + 14 * kMinute).ok());
  ASSERT_TRUE(store_->retry(first, T10 + 14 * kMinute).ok());
  ASSERT_TRUE(*store_->process_one_cancellable(recogniser, "en", T10 + 15 * kMinute, cancel));
  auto again = store_->list(T10 + 5 * kMinute, T10 + 10 * kMinute);
  ASSERT_EQ(again->items.size(), 1u);
  EXPECT_EQ(again->items[0].revision, 2);
  EXPECT_EQ(again->items[0].status, "empty");
  EXPECT_EQ(*rec().connection().fetch_one("SELECT count(*) FROM transcription_slots")->get_i64(0), 0);
}

TEST_F(DraftStoreTest, OutcomesOfOneDraft) {
  using E = ports::TranscriberError;
  struct Case {
    const char* name;
    bool voiced;
    bool remove_padding_file;
    std::optional<E> error;
    bool switch_during;
    bool cancelled;
    const char* status;
    int calls;
  };
  const Case cases[] = {
      {"silence", false, false, std::nullopt, false, false, "silence", 0},
      {"padding file missing", true, true, std::nullopt, false, false, "missing", 0},
      {"recogniser fails", true, false, E::with_message(E::Kind::AppleLocal, "boom"), false, false, "failed", 1},
      {"failure after cancel", true, false, E::with_message(E::Kind::AppleLocal, "cancelled"), false, true, "pending", 1},
      {"switched off and on meanwhile", true, false, std::nullopt, true, false, "pending", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    auto opened = DraftStore::open(root.path());
    ASSERT_TRUE(opened.ok());
    DraftStore store = std::move(*opened);
    auto& rec = store.recording_store();
    ASSERT_TRUE(rec.begin_session("s1", T10).ok());
    ASSERT_TRUE(store.set_enabled(true, T10).ok());
    for (const auto& [id, start, end] : {std::tuple{"c1", T10 + 4 * kMinute, T10 + 5 * kMinute},
                                         std::tuple{"c2", T10 + 5 * kMinute, T10 + 10 * kMinute}}) {
      const auto wav = test::make_wav(std::vector<std::int16_t>((end - start) * 24, 0));
      std::ofstream(root.path() / (std::string(id) + ".wav"), std::ios::binary)
          .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
      ASSERT_TRUE(rec.persist_finalized_chunk({id, "s1", domain::RecordingSource::microphone(),
                                               std::string(id) + ".wav", start, end, 24000, 1, 16, wav.size(),
                                               std::nullopt})
                      .ok());
      ASSERT_TRUE(rec.persist_recording_activity({id, recording_suggestion::kDetectorVersion, std::nullopt,
                                                  std::nullopt, c.voiced ? 900u : 0u})
                      .ok());
    }
    if (c.remove_padding_file) std::filesystem::remove(root.path() / "c1.wav");
    ASSERT_TRUE(store.discover(T10 + 12 * kMinute, 24 * kHour).ok());

    test::FakeTranscriber recogniser;
    recogniser.error = c.error;
    std::atomic<bool> cancel{c.cancelled};
    if (c.switch_during) {
      recogniser.during = [&] {
        auto other = DraftStore::open(root.path());
        ASSERT_TRUE(other.ok());
        ASSERT_TRUE(other->set_enabled(false, T10 + 12 * kMinute).ok());
        ASSERT_TRUE(other->set_enabled(true, T10 + 12 * kMinute).ok());
      };
    }
    auto taken = store.process_one_cancellable(recogniser, "en", T10 + 12 * kMinute, cancel);
    ASSERT_TRUE(taken.ok()) << taken.error().text();
    EXPECT_TRUE(*taken);
    EXPECT_EQ(recogniser.calls, c.calls);
    auto row = rec.connection().fetch_one("SELECT status,error,revision FROM local_drafts WHERE start_ms=?",
                                          {static_cast<int64_t>(T10 + 5 * kMinute)});
    ASSERT_TRUE(row.ok());
    EXPECT_EQ(*row->get_text(0), c.status);
    EXPECT_EQ(*row->get_optional_text(1), c.error && std::string(c.status) == "failed"
                                               ? std::optional<std::string>(c.error->text())
                                               : std::nullopt);
    EXPECT_EQ(*row->get_i64(2), 0);
    auto working = rec.connection().fetch_one("SELECT working_id FROM local_draft_control");
    EXPECT_FALSE(working->get_optional_i64(0)->has_value());
  }
}

TEST_F(DraftStoreTest, DraftsGiveWayToTheUsersTranscriptions) {
  ASSERT_TRUE(store_->set_enabled(true, T10).ok());
  chunk(T10, T10 + 5 * kMinute);
  ASSERT_TRUE(store_->discover(T10 + 7 * kMinute, 24 * kHour).ok());
  auto user = SqliteRecordingStore::open(dir_.path());
  ASSERT_TRUE(user.ok());
  ASSERT_TRUE(user->acquire_transcription_slot("run-1", T10 + 7 * kMinute, T10 + 20 * kMinute).ok());
  test::FakeTranscriber recogniser;
  std::atomic<bool> cancel{false};
  EXPECT_FALSE(*store_->process_one_cancellable(recogniser, "en", T10 + 7 * kMinute, cancel));
  EXPECT_EQ(recogniser.calls, 0);
  EXPECT_EQ(drafts()[0].status, "pending");
  ASSERT_TRUE(user->release_transcription_slot("run-1").ok());
  EXPECT_TRUE(*store_->process_one_cancellable(recogniser, "en", T10 + 7 * kMinute, cancel));
  EXPECT_EQ(drafts()[0].status, "empty");
}

}  // namespace
}  // namespace vd::adapters::local_drafts
