#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <tuple>

#include "common/json.hpp"
#include "store_fixture.hpp"

namespace vd::adapters::testing {
namespace {

namespace fs = std::filesystem;
using domain::RecordingGapReason;

class RecordingIndexTest : public StoreTest {
 protected:
  void SetUp() override {
    store_.emplace(open_store());
    ASSERT_OK(store_->begin_session("s1", 1));
  }
  std::int64_t count(const std::string& table) {
    return *store_->connection().fetch_one("SELECT count(*) FROM " + table)->get_i64(0);
  }
  // "covered" or "<reason>:<detail>" per interval, with bounds.
  std::vector<std::string> describe(const domain::RecordingSourceCoverage& c) {
    std::vector<std::string> out;
    for (const auto& i : c.intervals) {
      std::string s = std::to_string(i.range.start_unix_ms) + "-" + std::to_string(i.range.end_unix_ms) + " ";
      if (i.state.is_covered()) {
        s += "covered";
      } else {
        const auto& g = std::get<domain::RecordingCoverageState::Gap>(i.state.value);
        s += std::string(domain::storage_value(g.reason)) + ":" + g.detail;
      }
      out.push_back(s);
    }
    return out;
  }
  std::optional<SqliteRecordingStore> store_;
};

TEST_F(RecordingIndexTest, SessionsChunksAndGapsAreStoredAsGiven) {
  ASSERT_OK(store_->snapshot_source("s1", app("com.example.Talk"), "Talk"));
  EXPECT_FALSE(store_->snapshot_source("s1", mic(), "again").ok());  // one snapshot per session
  ASSERT_OK(store_->finish_session("never-begun", 5, "capture ended"));
  ASSERT_OK(store_->finish_session("s1", 99, "capture ended"));
  auto session = store_->connection().fetch_one("SELECT ended_at_unix_ms, end_reason FROM recording_sessions");
  EXPECT_EQ(*session->get_i64(0), 99);
  EXPECT_EQ(*session->get_text(1), "capture ended");

  auto with_silence = chunk("c1", 0, 60000);
  with_silence.silence_samples = 123;
  ASSERT_OK(store_->persist_finalized_chunk(with_silence));
  ASSERT_OK(store_->persist_finalized_chunk(chunk("c2", 60000, 120000)));
  auto rows = store_->connection().fetch_all("SELECT silence_samples, state FROM recording_chunks ORDER BY chunk_id");
  EXPECT_EQ(*(*rows)[0].get_optional_i64(0), std::optional<std::int64_t>(123));
  EXPECT_EQ(*(*rows)[1].get_optional_i64(0), std::nullopt);
  EXPECT_EQ(*(*rows)[1].get_text(1), "finalized");

  auto dup = store_->persist_finalized_chunk(chunk("c2", 60000, 120000));
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().kind, RecordingStoreError::Kind::Query);
  EXPECT_FALSE(store_->persist_finalized_chunk(chunk("c3", 0, 1, mic(), "unknown-session")).ok());

  ASSERT_OK(store_->persist_gap(mic(), 120000, 130000, RecordingGapReason::Paused, "recording paused by user"));
  auto gap = store_->connection().fetch_one("SELECT source, application_bundle_id, reason, detail FROM recording_events");
  EXPECT_EQ(*gap->get_text(0), "microphone");
  EXPECT_EQ(*gap->get_optional_text(1), std::optional<std::string>(""));  // empty, never NULL
  EXPECT_EQ(*gap->get_text(2), "paused");
}

TEST_F(RecordingIndexTest, BadValuesAreRefusedAndNothingIsWritten) {
  for (const char* path : {"/tmp/a.opus", "chunks/../a.opus", ""}) {
    auto c = chunk("bad", 0, 1, mic(), "no-such-session");
    c.relative_path = path;
    auto r = store_->persist_finalized_chunk(c);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), std::string("recording chunk path must be a safe relative path: ") + path);
  }
  auto huge = store_->persist_finalized_chunk(chunk("big", 1ULL << 63, (1ULL << 63) + 1));
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().text(), "recording index query failed: value does not fit SQLite INTEGER: 9223372036854775808");
  EXPECT_EQ(count("recording_chunks"), 0);

  // A gap must not be empty or reversed: such a row would break every later coverage read.
  for (auto [s, e] : {std::pair<std::uint64_t, std::uint64_t>{10, 10}, {20, 10}}) {
    auto r = store_->persist_gap(mic(), s, e, RecordingGapReason::Error, "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "recording index query failed: recording range start must be before end: start_unix_ms=" +
                                    std::to_string(s) + " end_unix_ms=" + std::to_string(e));
  }
  EXPECT_EQ(count("recording_events"), 0);
}

TEST_F(RecordingIndexTest, ChunksForRangeOverlapByAtLeastOneMillisecond) {
  ASSERT_OK(store_->persist_finalized_chunk(chunk("b", 60000, 120000)));
  ASSERT_OK(store_->persist_finalized_chunk(chunk("a", 0, 60000)));
  ASSERT_OK(store_->persist_finalized_chunk(chunk("x", 0, 60000, app("com.example"))));
  auto r = store_->chunks_for_source_range(mic(), 60000, 61000);
  ASSERT_OK(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].chunk_id, "b");  // "a" only touches the range
  auto both = store_->finalized_chunks(mic(), 0, 120000);
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].chunk_id, "a");
  EXPECT_EQ((*both)[0].relative_path, fs::path("chunks/microphone/a.opus"));
}

TEST_F(RecordingIndexTest, CoverageCases) {
  struct Chunk {
    std::uint64_t s, e;
    const char* state = "finalized";
    std::optional<std::uint64_t> silence{};
  };
  struct Gap {
    std::uint64_t s, e;
    RecordingGapReason reason;
    const char* detail;
  };
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    std::vector<Gap> gaps;
    std::uint64_t start, end;
    std::vector<std::string> expected;
  };
  const std::string missing = "missing:no finalized recording chunk covers this range";
  const std::vector<Case> cases = {
      {"inside one chunk", {{0, 60000}}, {}, 1000, 2000, {"1000-2000 covered"}},
      {"adjacent chunks merge", {{0, 60000}, {60000, 120000}}, {}, 0, 120000, {"0-120000 covered"}},
      {"paused gap between chunks",
       {{0, 60000}, {70000, 130000}},
       {{60000, 70000, RecordingGapReason::Paused, "recording paused by user"}},
       0, 130000,
       {"0-60000 covered", "60000-70000 paused:recording paused by user", "70000-130000 covered"}},
      {"unexplained hole", {{0, 60000}, {70000, 130000}}, {}, 0, 130000,
       {"0-60000 covered", "60000-70000 " + missing, "70000-130000 covered"}},
      {"latest overlapping event decides",
       {},
       {{0, 100, RecordingGapReason::Sleep, "slept"}, {50, 150, RecordingGapReason::Error, "failed"}},
       0, 200,
       {"0-50 sleep:slept", "50-150 error:failed", "150-200 " + missing}},
      {"silence cleanup event never shows; compacted chunk covers",
       {{0, 100, "finalized", 4800}},
       {{0, 200, RecordingGapReason::SilenceCleanup, "compacted"}},
       0, 200,
       {"0-100 covered", "100-200 " + missing}},
      {"deleting chunk does not cover", {{0, 100, "deleting"}}, {}, 0, 100, {"0-100 " + missing}},
      {"same gap text merges across events",
       {},
       {{0, 10, RecordingGapReason::Expired, "gone"}, {10, 20, RecordingGapReason::Expired, "gone"}},
       0, 20,
       {"0-20 expired:gone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_OK(store_->connection().execute_batch("DELETE FROM recording_chunks; DELETE FROM recording_events;"));
    int n = 0;
    for (const auto& ch : c.chunks) {
      auto row = chunk("c" + std::to_string(n++), ch.s, ch.e);
      row.silence_samples = ch.silence;
      ASSERT_OK(persist(*store_, row));
      ASSERT_OK(store_->connection().execute("UPDATE recording_chunks SET state = ?1 WHERE chunk_id = ?2",
                                             sqlite::Arguments{}.add(ch.state).add(row.chunk_id)));
    }
    for (const auto& g : c.gaps) ASSERT_OK(store_->persist_gap(mic(), g.s, g.e, g.reason, g.detail));
    auto cov = store_->coverage_for_source(mic(), c.start, c.end);
    ASSERT_OK(cov);
    EXPECT_EQ(describe(*cov), c.expected);
  }
}

// The piece-by-piece definition, searched naively: every piece between neighbouring
// boundaries is covered by a spanning chunk, else takes the first stored gap (latest first)
// that overlaps it, else is missing; equal neighbours merge.
std::vector<std::string> reference_coverage(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& chunks,
                                            const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>>& gaps,
                                            std::uint64_t start, std::uint64_t end) {
  std::set<std::uint64_t> b{start, end};
  auto clip = [&](std::uint64_t v) { return std::clamp(v, start, end); };
  for (auto [s, e] : chunks) {
    if (s < end && e > start) b.insert({clip(s), clip(e)});
  }
  for (const auto& [s, e, d] : gaps) {
    if (s < end && e > start) b.insert({clip(s), clip(e)});
  }
  std::vector<std::pair<std::string, std::pair<std::uint64_t, std::uint64_t>>> out;
  for (auto it = b.begin(); std::next(it) != b.end(); ++it) {
    const std::uint64_t lo = *it, hi = *std::next(it);
    std::string state = "missing:no finalized recording chunk covers this range";
    bool covered = false;
    for (auto [s, e] : chunks) covered = covered || (s <= lo && e >= hi);
    if (covered) {
      state = "covered";
    } else {
      for (auto g = gaps.rbegin(); g != gaps.rend(); ++g) {
        if (std::get<0>(*g) < hi && std::get<1>(*g) > lo) {
          state = "error:" + std::get<2>(*g);
          break;
        }
      }
    }
    if (!out.empty() && out.back().second.second == lo && out.back().first == state) {
      out.back().second.second = hi;
    } else {
      out.push_back({state, {lo, hi}});
    }
  }
  std::vector<std::string> text;
  for (const auto& [state, r] : out) text.push_back(std::to_string(r.first) + "-" + std::to_string(r.second) + " " + state);
  return text;
}

TEST_F(RecordingIndexTest, CoverageMatchesThePieceByPieceDefinitionOnRandomData) {
  std::mt19937_64 rng(42);
  for (int round = 0; round < 40; ++round) {
    ASSERT_OK(store_->connection().execute_batch("DELETE FROM recording_chunks; DELETE FROM recording_events;"));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> chunks;
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> gaps;  // in insertion order
    const int n_chunks = static_cast<int>(rng() % 12), n_gaps = static_cast<int>(rng() % 12);
    auto batch = store_->connection().transaction();  // one commit per round keeps the test fast
    ASSERT_OK(batch);
    for (int i = 0; i < n_chunks; ++i) {
      std::uint64_t s = rng() % 1000, e = s + 1 + rng() % 200;
      chunks.emplace_back(s, e);
      ASSERT_OK(persist(*store_, chunk("c" + std::to_string(i), s, e)));
    }
    for (int i = 0; i < n_gaps; ++i) {
      std::uint64_t s = rng() % 1000, e = s + 1 + rng() % 300;
      std::string detail = "d" + std::to_string(rng() % 3);  // repeats so equal neighbours merge
      gaps.emplace_back(s, e, detail);
      ASSERT_OK(store_->persist_gap(mic(), s, e, RecordingGapReason::Error, detail));
    }
    ASSERT_OK(std::move(*batch).commit());
    const std::uint64_t start = rng() % 600, end = start + 1 + rng() % 600;
    auto cov = store_->coverage_for_source(mic(), start, end);
    ASSERT_OK(cov);
    EXPECT_EQ(describe(*cov), reference_coverage(chunks, gaps, start, end)) << "round " << round;
  }
}

TEST_F(RecordingIndexTest, CoverageReportJsonForChunksWithGaps) {
  ASSERT_OK(persist(*store_, chunk("a", 0, 60000)));
  ASSERT_OK(persist(*store_, chunk("b", 70000, 130000)));
  ASSERT_OK(store_->persist_gap(mic(), 60000, 70000, RecordingGapReason::Paused, "recording paused by user"));
  auto range = domain::RecordingRange::make(0, 140000);
  auto report = store_->coverage(*range, {mic(), app("com.example")});
  ASSERT_OK(report);
  EXPECT_FALSE(report->is_complete());
  EXPECT_EQ(json::to_compact(*report),
            R"({"requested_range":{"start_unix_ms":0,"end_unix_ms":140000},"sources":[)"
            R"({"source":{"source":"microphone"},"intervals":[)"
            R"({"start_unix_ms":0,"end_unix_ms":60000,"state":{"kind":"covered"}},)"
            R"({"start_unix_ms":60000,"end_unix_ms":70000,"state":{"kind":"gap","reason":"paused","detail":"recording paused by user"}},)"
            R"({"start_unix_ms":70000,"end_unix_ms":130000,"state":{"kind":"covered"}},)"
            R"({"start_unix_ms":130000,"end_unix_ms":140000,"state":{"kind":"gap","reason":"missing","detail":"no finalized recording chunk covers this range"}}]},)"
            R"({"source":{"source":"application","bundle_id":"com.example"},"intervals":[)"
            R"({"start_unix_ms":0,"end_unix_ms":140000,"state":{"kind":"gap","reason":"missing","detail":"no finalized recording chunk covers this range"}}]}]})");
  auto reversed = store_->coverage_for_source(mic(), 500, 100);
  ASSERT_FALSE(reversed.ok());
  EXPECT_EQ(reversed.error().text(),
            "recording index query failed: recording range start must be before end: start_unix_ms=500 end_unix_ms=100");
  auto empty = store_->coverage(*range, {});
  ASSERT_OK(empty);
  EXPECT_TRUE(empty->sources.empty());
}

// Rows that cannot be true, as an older index may hold them, decide nothing and hold up no
// other row: the coverage of the range goes on from the rows that are.
TEST_F(RecordingIndexTest, CoveragePassesOverRowsThatCannotBeTrue) {
  const char* inserts[] = {
      "INSERT INTO recording_events(source, application_bundle_id, start_unix_ms, end_unix_ms, reason, detail) "
      "VALUES ('microphone', '', 0, 100, 'bogus', 'x')",
      "INSERT INTO recording_events(source, application_bundle_id, start_unix_ms, end_unix_ms, reason, detail) "
      "VALUES ('microphone', '', -5, 100, 'paused', 'x')",
      "INSERT INTO recording_events(source, application_bundle_id, start_unix_ms, end_unix_ms, reason, detail) "
      "VALUES ('microphone', '', 90, 20, 'paused', 'x')",
      "INSERT INTO recording_chunks(chunk_id, session_id, source, application_bundle_id, start_unix_ms, end_unix_ms, "
      "relative_path, sample_rate, channels, bits_per_sample, byte_length, state) VALUES ('rev', 's1', 'microphone', "
      "'', 60, 10, 'chunks/microphone/rev.wav', 24000, 1, 16, 4, 'finalized')",
      "INSERT INTO recording_chunks(chunk_id, session_id, source, application_bundle_id, start_unix_ms, end_unix_ms, "
      "relative_path, sample_rate, channels, bits_per_sample, byte_length, state) VALUES ('out', 's1', 'microphone', "
      "'', 0, 100, '../outside.wav', 24000, 1, 16, 4, 'finalized')",
  };
  ASSERT_OK(persist(*store_, chunk("a", 0, 40)));
  ASSERT_OK(store_->persist_gap(mic(), 40, 70, RecordingGapReason::Paused, "recording paused by user"));
  for (const char* insert : inserts) ASSERT_OK(store_->connection().execute(insert));
  auto r = store_->coverage_for_source(mic(), 0, 100);
  ASSERT_OK(r);
  EXPECT_EQ(describe(*r), (std::vector<std::string>{"0-40 covered", "40-70 paused:recording paused by user",
                                                    "70-100 missing:no finalized recording chunk covers this range"}));
  auto listed = store_->chunks_for_source_range(mic(), 0, 100);
  ASSERT_OK(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().chunk_id, "a");
}

// The index lists a chunk whose file is gone, or is not whole: it no longer counts as
// covered, and its time says why.
TEST_F(RecordingIndexTest, AChunkWhoseFileIsGoneIsNotCoveredAndSaysWhy) {
  ASSERT_OK(persist(*store_, chunk("a", 0, 60000)));
  ASSERT_OK(persist(*store_, chunk("b", 60000, 120000)));
  ASSERT_OK(persist(*store_, chunk("c", 120000, 180000)));
  auto compacted = chunk("d", 180000, 240000);
  compacted.silence_samples = 4800;
  ASSERT_OK(store_->persist_finalized_chunk(compacted));  // compacted to silence: no file, still covers
  fs::remove(root() / "chunks/microphone/b.opus");
  fs::resize_file(root() / "chunks/microphone/c.opus", 2);
  auto r = store_->coverage_for_source(mic(), 0, 240000);
  ASSERT_OK(r);
  EXPECT_EQ(describe(*r),
            (std::vector<std::string>{
                "0-60000 covered",
                "60000-120000 missing:recording chunk b cannot be read: its file chunks/microphone/b.opus is gone",
                "120000-180000 missing:recording chunk c cannot be read: its file chunks/microphone/c.opus holds 2 "
                "bytes of the 4 it was stored with",
                "180000-240000 covered"}));
}

TEST_F(RecordingIndexTest, AvailableSourcesUseTheLatestSessionsSnapshot) {
  ASSERT_OK(store_->snapshot_source("s1", mic(), "Built-in Microphone"));
  ASSERT_OK(store_->begin_session("s2", 2));
  ASSERT_OK(store_->snapshot_source("s2", app("com.example.Talk"), "Talk"));
  ASSERT_OK(store_->begin_session("s3", 3));
  ASSERT_OK(store_->snapshot_source("s3", app("com.example.Talk"), "Talk 2"));
  ASSERT_OK(store_->persist_finalized_chunk(chunk("m", 0, 60000)));
  ASSERT_OK(store_->persist_finalized_chunk(chunk("t1", 0, 60000, app("com.example.Talk"), "s2")));
  ASSERT_OK(store_->persist_finalized_chunk(chunk("t2", 60000, 120000, app("com.example.Talk"), "s3")));
  auto sources = store_->available_sources(0, 120000);
  ASSERT_OK(sources);
  ASSERT_EQ(sources->size(), 2u);
  EXPECT_EQ(to_json_value((*sources)[0]).to_compact(),
            R"({"display_name":"Talk 2","source":{"bundle_id":"com.example.Talk","source":"application"}})");
  EXPECT_EQ(to_json_value((*sources)[1]).to_compact(),
            R"({"display_name":"Built-in Microphone","source":{"source":"microphone"}})");

  ASSERT_OK(store_->begin_session("s4", 4));
  ASSERT_OK(store_->persist_finalized_chunk(chunk("m2", 60000, 120000, mic(), "s4")));
  auto missing = store_->available_sources(0, 120000);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "failed to open recording index: recording source snapshot is missing");
}

class StorageSummaryTest : public StoreTest {
 protected:
  void write_chunk_file(const std::string& rel, std::size_t bytes) {
    fs::create_directories((root() / rel).parent_path());
    std::ofstream(root() / rel, std::ios::binary) << std::string(bytes, 'x');
  }
};

TEST_F(StorageSummaryTest, NeverUsedRootAndMissingIndex) {
  auto empty = SqliteRecordingStore::storage_summary(root());
  ASSERT_OK(empty);
  EXPECT_EQ(to_json_value(*empty).to_compact(),
            R"({"bytes":0,"duration_ms":0,"newest_unix_ms":null,"oldest_unix_ms":null,"unavailable_chunks":0})");
  fs::create_directories(root() / "chunks");
  auto missing = SqliteRecordingStore::storage_summary(root());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "failed to open recording index: recording index is missing");
}

TEST_F(StorageSummaryTest, CountsAvailableAudioOnceAndFlagsLostFiles) {
  {
    SqliteRecordingStore s = open_store();
    ASSERT_OK(s.begin_session("s1", 1));
    auto add = [&](const std::string& id, std::uint64_t start, std::uint64_t end, std::uint64_t length,
                   std::optional<std::uint64_t> silence = std::nullopt) {
      auto c = chunk(id, start, end);
      c.byte_length = length;
      c.silence_samples = silence;
      ASSERT_OK(s.persist_finalized_chunk(c));
    };
    add("a", 600000, 660000, 10);  // whole file
    write_chunk_file("chunks/microphone/a.opus", 10);
    add("b", 630000, 690000, 10);  // overlaps a: counted from 660000
    write_chunk_file("chunks/microphone/b.opus", 10);
    add("short", 700000, 760000, 10);  // shorter than its length: unavailable, bytes counted
    write_chunk_file("chunks/microphone/short.opus", 4);
    add("empty", 760000, 820000, 0);  // 0 bytes: unavailable
    write_chunk_file("chunks/microphone/empty.opus", 0);
    add("gone", 820000, 880000, 10);  // no file
    add("silent", 1140000, 1200000, 10, 4800);  // compacted, file gone: still available
    add("dir", 900000, 960000, 10);  // not a regular file
    fs::create_directories(root() / "chunks/microphone/dir.opus");
  }
  auto all = SqliteRecordingStore::storage_summary(root());
  ASSERT_OK(all);
  EXPECT_EQ(to_json_value(*all).to_compact(),
            R"({"bytes":24,"duration_ms":150000,"newest_unix_ms":1200000,"oldest_unix_ms":600000,"unavailable_chunks":4})");

  // Chunks whose end lies in [600000, 1200000): "silent" ends at 1200000 and is left out.
  auto ranged = SqliteRecordingStore::summarize_storage(root(), std::make_pair(std::uint64_t{660000}, std::uint64_t{1200000}));
  ASSERT_OK(ranged);
  EXPECT_EQ(ranged->duration_ms, 90000u);
  EXPECT_EQ(ranged->newest_unix_ms, std::optional<std::uint64_t>(690000));
  EXPECT_EQ(ranged->unavailable_chunks, 4u);
}

TEST_F(StorageSummaryTest, ReaderRefusalsReachTheSummary) {
  { SqliteRecordingStore s = open_store(); }
  auto c = sqlite::Connection::connect(root() / "index.sqlite3", false);
  ASSERT_OK(c->execute_batch("DELETE FROM schema_migrations WHERE version = 4"));
  auto r = SqliteRecordingStore::storage_summary(root());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "failed to open recording index: recording migrations are pending or newer than this application");
}

// A row whose path would leave the root is never examined, and a row that cannot be true is
// counted unavailable: the summary of the other chunks goes on.
TEST_F(StorageSummaryTest, UnsafeOrUntrueRowsAreUnavailableAndNeverExamined) {
  {
    SqliteRecordingStore s = open_store();
    ASSERT_OK(s.begin_session("s1", 1));
    ASSERT_OK(persist(s, chunk("a", 0, 60000)));
    ASSERT_OK(persist(s, chunk("b", 60000, 120000)));
    ASSERT_OK(persist(s, chunk("c", 120000, 180000)));
    ASSERT_OK(s.connection().execute("UPDATE recording_chunks SET relative_path = '../outside.opus' WHERE chunk_id='a'"));
    ASSERT_OK(s.connection().execute("UPDATE recording_chunks SET start_unix_ms = 130000 WHERE chunk_id='b'"));
  }
  std::ofstream(dir_.path() / "outside.opus") << "xxxx";
  auto r = SqliteRecordingStore::storage_summary(root());
  ASSERT_OK(r);
  EXPECT_EQ(r->unavailable_chunks, 2u);
  EXPECT_EQ(r->duration_ms, 60000u);
  EXPECT_EQ(r->bytes, 4u);
  EXPECT_EQ(r->oldest_unix_ms, 120000u);
}

}  // namespace
}  // namespace vd::adapters::testing
