// The display alignment store: the transcript it reads, the cache it keeps only for an
// unchanged transcript, and the local drafts of a real recording index with their key.

#include "adapters/transcript_alignment/transcript_alignment_store.hpp"

#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "domain/transcript_alignment.hpp"
#include "engine/adapters/conversation_library/edit_fixture.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using domain::DraftSegment;
using domain::TranscriptSource;
using test::put;
using test::slurp;

constexpr std::uint64_t T = 1735689600000;  // 2025-01-01T00:00:00Z
const TranscriptSource kApp = TranscriptSource::application("com.example.App");

std::string segment_line(const char* source, std::uint64_t start, std::uint64_t end, const char* text) {
  return std::string("{\"source\":\"") + source + "\",\"speaker_id\":\"A\",\"start_ms\":" + std::to_string(start) +
         ",\"end_ms\":" + std::to_string(end) + ",\"text\":\"" + text + "\"}\n";
}

std::string seg(std::uint64_t start, std::uint64_t end, const char* text) {
  return "{\"start_ms\":" + std::to_string(start) + ",\"end_ms\":" + std::to_string(end) + ",\"text\":\"" + text +
         "\"}";
}

class AlignmentStoreTest : public test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    recording_root_ = dir_ / "recordings";
    make_run("run", "{}", segment_line("microphone", T, T + 10000, "hello there") +
                              segment_line("application:com.example.App", T + 2000, T + 20000, "a b"));
  }

  FileSystemTranscriptAlignmentStore open() {
    auto store = FileSystemTranscriptAlignmentStore::open(text_root_, recording_root_, "run");
    EXPECT_TRUE(store.ok()) << store.error().text();
    return std::move(store).value();
  }

  // One draft and, when `model` is given, its current revision with `segments`.
  void add_draft(sqlite::Connection& db, std::int64_t id, const char* source, const char* bundle, const char* status,
                 std::int64_t revision, const char* model, const std::string& segments) {
    ASSERT_TRUE(db.execute("INSERT INTO local_drafts(id,epoch_id,source,bundle_id,start_ms,end_ms,status,revision) "
                           "VALUES(?,1,?,?,?,?,?,?)",
                           sqlite::Arguments{}
                               .add(id)
                               .add(source)
                               .add(bundle)
                               .add(static_cast<std::int64_t>(T))
                               .add(static_cast<std::int64_t>(T + 30000) + id)  // distinct ranges
                               .add(status)
                               .add(revision))
                    .ok());
    if (model == nullptr) return;
    ASSERT_TRUE(db.execute("INSERT INTO local_draft_revisions(draft_id,revision,created_ms,language,model,"
                           "input_start_ms,input_end_ms,chunk_ids_json,segments_json) VALUES(?,?,0,'en',?,0,0,'[]',?)",
                           sqlite::Arguments{}.add(id).add(revision).add(model).add(segments))
                    .ok());
  }

  void fill_index() {
    auto index = SqliteRecordingStore::open(recording_root_);
    ASSERT_TRUE(index.ok()) << index.error().text();
    auto& db = index->connection();
    ASSERT_TRUE(db.execute("INSERT INTO local_draft_epochs(id,start_ms) VALUES(1,0)").ok());
    add_draft(db, 1, "microphone", "", "ready", 1, "apple-speech-transcriber",
              "[" + seg(T + 1000, T + 3000, "hello") + "," + seg(T + 19000, T + 21000, "past the end") + "," +
                  seg(T + 500, T + 500, "empty") + "]");
    add_draft(db, 2, "application", "com.example.App", "ready", 1, "other-model", "[" + seg(T + 3000, T + 4000, "x") + "]");
    add_draft(db, 3, "application", "com.example.App", "failed", 0, nullptr, "");
    add_draft(db, 4, "application", "com.other.App", "ready", 1, "apple-speech-transcriber", "[]");  // no such source
    add_draft(db, 5, "application", "com.example.App", "ready", 2, nullptr, "");  // revision not saved yet
    add_draft(db, 6, "application", "com.example.App", "ready", 1, "apple-speech-transcriber",
              "[" + seg(T + 5000, T + 6000, "b") + "," + seg(T + 3000, T + 4000, "a") + "]");
    add_draft(db, 7, "application", "com.example.App", "ready", 1, "apple-speech-transcriber",
              "[" + seg(T + 3000, T + 4000, "a") + "]");
  }

  // The key rows of drafts 2, 3, 5, 6, 7 and, unless skipped, draft 1.
  std::string expected_key(bool with_microphone) const {
    auto row = [](std::int64_t id, std::int64_t rev, const char* status, const std::string& segments) {
      return json::Value(json::Array{id, rev, status, segments, "apple-speech-transcriber"}).to_compact();
    };
    std::string bytes;
    if (with_microphone)
      bytes += row(1, 1, "ready",
                   "[" + seg(T + 1000, T + 3000, "hello") + "," + seg(T + 19000, T + 21000, "past the end") + "," +
                       seg(T + 500, T + 500, "empty") + "]");
    bytes += json::Value(json::Array{std::int64_t{2}, std::int64_t{1}, "ready",
                                     "[" + seg(T + 3000, T + 4000, "x") + "]", "other-model"})
                 .to_compact();
    bytes += R"([3,0,"failed",null,null])";
    bytes += R"([5,2,"ready",null,null])";
    bytes += row(6, 1, "ready", "[" + seg(T + 5000, T + 6000, "b") + "," + seg(T + 3000, T + 4000, "a") + "]");
    bytes += row(7, 1, "ready", "[" + seg(T + 3000, T + 4000, "a") + "]");
    return sha256_hex(bytes);
  }

  fs::path recording_root_;
};

TEST_F(AlignmentStoreTest, DraftsOfTheRunWithTheirKey) {
  fill_index();
  auto store = open();
  auto segments = store.transcript();
  ASSERT_TRUE(segments.ok()) << segments.error().text();
  auto drafts = store.drafts(*segments);
  ASSERT_TRUE(drafts.ok()) << drafts.error().text();
  ASSERT_TRUE(drafts->has_value());
  const auto& d = **drafts;
  EXPECT_EQ(d.draft_key, expected_key(true));
  EXPECT_EQ(d.by_source.size(), 2u);
  EXPECT_EQ(d.by_source.at(TranscriptSource::microphone()), (std::vector<DraftSegment>{{T + 1000, T + 3000, "hello"}}));
  EXPECT_EQ(d.by_source.at(kApp),
            (std::vector<DraftSegment>{{T + 3000, T + 4000, "a"}, {T + 5000, T + 6000, "b"}}));
}

TEST_F(AlignmentStoreTest, EchoCancelledMicrophoneDraftsAreLeftOut) {
  fill_index();
  put(run_dir("run") / "sources/microphone/echo-cancellation.json", "{}");
  auto store = open();
  auto drafts = store.drafts(*store.transcript());
  ASSERT_TRUE(drafts.ok()) << drafts.error().text();
  ASSERT_TRUE(drafts->has_value());
  EXPECT_EQ((*drafts)->draft_key, expected_key(false));
  EXPECT_FALSE((*drafts)->by_source.contains(TranscriptSource::microphone()));
}

TEST_F(AlignmentStoreTest, NoDraftsWithoutIndexOrWallClockTimes) {
  auto store = open();
  auto segments = *store.transcript();
  EXPECT_FALSE(store.drafts(segments)->has_value());  // no index yet
  fill_index();
  EXPECT_TRUE(store.drafts(segments)->has_value());
  for (auto& s : segments) s.start_ms -= T;  // offsets from the run start
  EXPECT_FALSE(store.drafts(segments)->has_value());
  EXPECT_FALSE(store.drafts({})->has_value());
}

TEST_F(AlignmentStoreTest, CacheIsSavedOnlyForTheUnchangedTranscript) {
  auto store = open();
  EXPECT_FALSE(store.cached()->has_value());
  domain::TranscriptAlignment alignment;
  alignment.version = 1;
  alignment.input_key = domain::input_key(*store.transcript());
  alignment.draft_key = "k";
  alignment.segments = {{0, {{0, T + 1000}, {6, T + 2000}}}};
  ASSERT_TRUE(store.save(alignment).ok());
  const fs::path cache = run_dir("run") / "display-alignment.json";
  EXPECT_EQ(slurp(cache).back(), '}');  // compact, no line feed
  EXPECT_EQ(store.cached()->value(), alignment);

  // A speaker correction rewrote the transcript in the meantime.
  put(run_dir("run") / "transcript.jsonl", segment_line("microphone", T, T + 10000, "changed"));
  auto stale = alignment;
  stale.draft_key = "other";
  auto refused = store.save(stale);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "Transcript changed during display alignment");
  EXPECT_EQ(store.cached()->value(), alignment);

  put(cache, "{not json");
  EXPECT_FALSE(store.cached()->has_value());
}

TEST_F(AlignmentStoreTest, OpenChecksTheRunAndSharesItsLock) {
  auto missing = FileSystemTranscriptAlignmentStore::open(text_root_, recording_root_, "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "transcription run was not found: missing");
  // Readers share the run: a transcription holding it does not block the store.
  test::RunLockHolder transcription(text_root_, "run");
  ASSERT_TRUE(transcription.held());
  EXPECT_TRUE(FileSystemTranscriptAlignmentStore::open(text_root_, recording_root_, "run").ok());
}

}  // namespace
}  // namespace vd::adapters
