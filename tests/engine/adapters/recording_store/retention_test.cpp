// Retention and quota cleanup on a real index with real chunk files.

#include <fstream>
#include <limits>
#include <map>
#include <set>

#include "store_fixture.hpp"

namespace vd::adapters::testing {
namespace {

namespace fs = std::filesystem;

struct ChunkRow {
  std::string id;
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t bytes = 10;
};

class RetentionTest : public StoreTest {
 protected:
  void SetUp() override {
    store_.emplace(open_store());
    ASSERT_OK(store().begin_session("s1", 1));
  }
  SqliteRecordingStore& store() { return *store_; }
  // An empty temp dir and a new index, for the next case of a table.
  void fresh() {
    store_.reset();
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    SetUp();
  }

  void write_file(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "data";
  }
  // Indexes the chunk and writes its audio file and sidecar.
  void add(const ChunkRow& c) {
    auto row = chunk(c.id, c.start, c.end);
    row.byte_length = c.bytes;
    ASSERT_OK(store().persist_finalized_chunk(row));
    write_file(root() / row.relative_path);
    write_file(sidecar(c.id));
  }
  fs::path audio(const std::string& id) { return root() / ("chunks/microphone/" + id + ".opus"); }
  fs::path sidecar(const std::string& id) { return root() / ("chunks/microphone/" + id + ".json"); }
  void sql(const std::string& statement) { ASSERT_OK(store().connection().execute_batch(statement)); }
  std::int64_t count(const std::string& query) {
    auto row = store().connection().fetch_one(query);
    EXPECT_TRUE(row.ok());
    return row.ok() ? *row->get_i64(0) : -1;
  }
  std::set<std::string> chunk_ids(const std::string& state = "finalized") {
    std::set<std::string> out;
    auto rows = store().connection().fetch_all("SELECT chunk_id FROM recording_chunks WHERE state = ?1",
                                               sqlite::Arguments{}.add(state));
    for (const auto& r : *rows) out.insert(*r.get_text(0));
    return out;
  }
  // "reason:detail" of every event, in insertion order.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    auto rows = store().connection().fetch_all("SELECT reason, detail FROM recording_events ORDER BY event_id");
    for (const auto& r : *rows) out.push_back(*r.get_text(0) + ":" + *r.get_text(1));
    return out;
  }

  std::optional<SqliteRecordingStore> store_;
};

// ---- selection ------------------------------------------------------------------------------

struct SelectionCase {
  std::string name;
  std::vector<ChunkRow> chunks;
  std::map<std::string, std::uint64_t> pending_unlinks;  // chunk id -> bytes
  std::uint64_t now, retention, quota;
  std::vector<std::string> deleted;  // "id:reason" in deletion order
  std::uint64_t bytes_deleted, bytes_remaining;
};

TEST_F(RetentionTest, ChoosesExpiredThenOldestOverQuota) {
  const std::vector<SelectionCase> cases = {
      {"nothing old and within quota: empty report, remaining counts pending unlinks",
       {{"a", 100, 200}, {"b", 200, 300}}, {{"b", 7}}, 1000, 900, 100, {}, 0, 27},
      {"retention beyond now: cutoff 0, quota deletions only",
       {{"a", 100, 200}, {"b", 200, 300}, {"c", 300, 400}}, {}, 1000, 5000, 15, {"a:quota", "b:quota"}, 20, 10},
      {"end exactly at the cutoff is not expired",
       {{"a", 50, 199}, {"b", 100, 200}}, {}, 1000, 800, 1000, {"a:expired"}, 10, 10},
      {"expired chunks go whatever the quota",
       {{"a", 100, 200}, {"b", 200, 300}, {"c", 300, 400}}, {}, 1000, 650, 1'000'000,
       {"a:expired", "b:expired"}, 20, 10},
      {"expired first, then quota in the same order",
       {{"a", 100, 200}, {"b", 200, 300, 50}, {"c", 300, 400, 50}}, {}, 1000, 750, 50,
       {"a:expired", "b:quota"}, 60, 50},
      {"equal end times are taken in chunk-id order",
       {{"z", 100, 300}, {"m", 150, 300}, {"a", 200, 300}}, {}, 1000, 5000, 20, {"a:quota"}, 10, 20},
      {"first chunk within quota stops the selection; no later chunk is skipped to",
       {{"a", 100, 200, 5}, {"b", 200, 300, 100}}, {}, 1000, 5000, 100, {"a:quota"}, 5, 100},
      {"compacted chunk: reduces the total by nothing, still deleted, its unlink bytes count",
       {{"a", 100, 200, 0}, {"b", 200, 300}, {"c", 300, 400}}, {{"a", 30}}, 1000, 5000, 10,
       {"a:quota", "b:quota"}, 40, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    for (const auto& item : c.chunks) add(item);
    for (const auto& [id, bytes] : c.pending_unlinks) {
      sql("INSERT INTO recording_silence_unlinks(chunk_id, relative_path, byte_length) VALUES ('" + id +
          "', 'chunks/microphone/" + id + ".opus', " + std::to_string(bytes) + ")");
    }
    auto report = store().cleanup(c.now, c.retention, c.quota);
    ASSERT_OK(report);

    std::vector<std::string> expected_ids, expected_events;
    std::set<std::string> deleted;
    for (const auto& d : c.deleted) {
      const std::string id = d.substr(0, d.find(':'));
      expected_ids.push_back(id);
      expected_events.push_back(d.substr(d.find(':') + 1) + ":recording chunk " + id + " was deleted");
      deleted.insert(id);
    }
    EXPECT_EQ(report->deleted_chunk_ids, expected_ids);
    EXPECT_EQ(report->bytes_deleted, c.bytes_deleted);
    EXPECT_EQ(report->bytes_remaining, c.bytes_remaining);
    EXPECT_EQ(events(), expected_events);
    for (const auto& item : c.chunks) {
      const bool gone = deleted.count(item.id) > 0;
      EXPECT_EQ(fs::exists(audio(item.id)), !gone) << item.id;
      EXPECT_EQ(fs::exists(sidecar(item.id)), !gone) << item.id;
      EXPECT_EQ(chunk_ids().count(item.id) == 0, gone) << item.id;
      EXPECT_EQ(count("SELECT COUNT(*) FROM recording_silence_unlinks WHERE chunk_id = '" + item.id + "'"),
                (!gone && c.pending_unlinks.count(item.id)) ? 1 : 0)
          << item.id;
    }
    // What the index still accounts for matches the report.
    auto usage = store().disk_usage_bytes();
    ASSERT_OK(usage);
    EXPECT_EQ(*usage, c.bytes_remaining);
  }
}

TEST_F(RetentionTest, EventCarriesTheChunkSourceAndRange) {
  auto row = chunk("x", 100, 200, app("org.example.App"));
  row.relative_path = "chunks/app/x.opus";
  ASSERT_OK(store().persist_finalized_chunk(row));
  ASSERT_OK(store().cleanup(1000, 10, 0));
  auto r = store().connection().fetch_one(
      "SELECT source, application_bundle_id, start_unix_ms, end_unix_ms FROM recording_events");
  ASSERT_OK(r);
  EXPECT_EQ(*r->get_text(0), "application");
  EXPECT_EQ(*r->get_text(1), "org.example.App");
  EXPECT_EQ(*r->get_i64(2), 100);
  EXPECT_EQ(*r->get_i64(3), 200);
}

// ---- leases ---------------------------------------------------------------------------------

TEST_F(RetentionTest, LeasedChunksStayUnlessTheLeaseIsAnExpiredOrphan) {
  struct Case {
    std::string name;
    std::uint64_t lease_expires;
    bool run_holds_slot;
    bool deleted;
  };
  const std::vector<Case> cases = {
      {"live lease", 2000, false, false},
      {"expired lease of a run that still holds a slot", 500, true, false},
      {"expired orphan lease", 500, false, true},
      {"orphan lease expiring exactly now", 1000, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    add({"old", 100, 200});
    add({"new", 900, 950});
    sql("INSERT INTO recording_chunk_leases(chunk_id, owner_run_id, expires_at_unix_ms) VALUES ('old', 'run-1', " +
        std::to_string(c.lease_expires) + ")");
    if (c.run_holds_slot) {
      // Its expiry lies in the future, so the reap at the start keeps it.
      sql("INSERT INTO transcription_slots(slot_id, owner_run_id, acquired_at_unix_ms, expires_at_unix_ms) "
          "VALUES (1, 'run-1', 0, 99999)");
    }
    auto report = store().cleanup(1000, 500, 0);
    ASSERT_OK(report);
    EXPECT_EQ(chunk_ids().count("old") == 0, c.deleted);
    EXPECT_EQ(fs::exists(audio("old")), !c.deleted);
    // Quota 0 takes every unleased chunk, the recent one included.
    EXPECT_EQ(chunk_ids().count("new"), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM recording_chunk_leases"), c.deleted ? 0 : 1);
  }
}

// ---- failures -------------------------------------------------------------------------------

// A chunk row that cannot be true (as an older sweep could list it from a name) is passed
// over: the retention and the quota of every other chunk go on, run after run. A total the
// index cannot give fails the cleanup and rolls back what it began.
TEST_F(RetentionTest, AnUntrueChunkRowIsPassedOverAndTheOthersAreCleanedUp) {
  struct Case {
    std::string name;
    std::string corrupt;
  };
  const std::vector<Case> cases = {
      {"reversed", "UPDATE recording_chunks SET start_unix_ms = 250 WHERE chunk_id = 'a'"},
      {"negative end", "UPDATE recording_chunks SET end_unix_ms = -5 WHERE chunk_id = 'a'"},
      {"negative byte length", "UPDATE recording_chunks SET byte_length = -3 WHERE chunk_id = 'a'"},
      {"invalid source", "UPDATE recording_chunks SET application_bundle_id = 'x' WHERE chunk_id = 'a'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    add({"a", 100, 200});
    add({"b", 200, 300});
    sql("INSERT INTO recording_chunk_leases(chunk_id, owner_run_id, expires_at_unix_ms) VALUES ('b', 'gone', 1)");
    sql(c.corrupt);
    for (const std::uint64_t now : {1000u, 2000u}) {
      auto report = store().cleanup(now, 10, 0);
      ASSERT_OK(report);
    }
    EXPECT_EQ(chunk_ids(), (std::set<std::string>{"a"}));
    EXPECT_TRUE(fs::exists(audio("a")));
    EXPECT_FALSE(fs::exists(audio("b")));
    EXPECT_EQ(events(), std::vector<std::string>{"expired:recording chunk b was deleted"});
  }

  fresh();
  add({"a", 100, 200});
  sql("INSERT INTO recording_chunk_leases(chunk_id, owner_run_id, expires_at_unix_ms) VALUES ('a', 'gone', 1)");
  sql("INSERT INTO recording_silence_unlinks(chunk_id, relative_path, byte_length) VALUES ('q', 'x', -100)");
  auto report = store().cleanup(1000, 10, 0);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().text(), "recording index query failed: negative SQLite INTEGER: -100");
  EXPECT_EQ(count("SELECT COUNT(*) FROM recording_chunk_leases"), 1);  // rolled back
  EXPECT_EQ(chunk_ids(), (std::set<std::string>{"a"}));
  EXPECT_TRUE(fs::exists(audio("a")));
  EXPECT_TRUE(events().empty());
}

// ---- safety: nothing outside the recording root is removed ----------------------------------

TEST_F(RetentionTest, ChunkOutsideTheRootIsSkippedWithAnEventAndCleanupGoesOn) {
  struct Case {
    std::string name;
    std::string relative_path;  // relative to the recording root as stored in the index
    std::string victim;         // the outside file the path names, relative to the temp dir
  };
  const std::vector<Case> cases = {
      {"parent component", "../outside/a.opus", "outside/a.opus"},
      {"parent component inside", "chunks/../../outside/a.opus", "outside/a.opus"},
      {"absolute path", "", "outside/a.opus"},  // filled in with the absolute victim path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const fs::path victim = dir_.path() / c.victim;
    write_file(victim);
    write_file(fs::path(victim).replace_extension("json"));
    fs::create_directories(root() / "chunks");
    fs::create_symlink(dir_.path() / "outside", root() / "chunks" / "link");
    add({"first", 50, 60});
    add({"a", 100, 200});
    add({"b", 150, 250});
    const std::string rel = c.relative_path.empty() ? victim.string() : c.relative_path;
    sql("UPDATE recording_chunks SET relative_path = '" + rel + "' WHERE chunk_id = 'a'");

    auto report = store().cleanup(1000, 10, 0);
    ASSERT_OK(report);
    EXPECT_EQ(report->deleted_chunk_ids, (std::vector<std::string>{"first", "b"}));
    EXPECT_EQ(report->bytes_deleted, 20u);
    // Nothing outside the root is touched; the chunk leaves the recorded audio for good.
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_TRUE(fs::exists(fs::path(victim).replace_extension("json")));
    EXPECT_FALSE(fs::exists(audio("first")));
    EXPECT_FALSE(fs::exists(audio("b")));
    EXPECT_EQ(chunk_ids(), std::set<std::string>{});
    EXPECT_EQ(chunk_ids("deleting"), std::set<std::string>{"a"});
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "expired:recording chunk first was deleted",
                            "expired:recording chunk a was not deleted: its file " + rel +
                                " lies outside the recording root",
                            "expired:recording chunk b was deleted",
                        }));
    EXPECT_EQ(*store().disk_usage_bytes(), 0u);

    // A later cleanup is not held up by it and does not report it again.
    add({"c", 300, 400});
    auto later = store().cleanup(2000, 10, 0);
    ASSERT_OK(later);
    EXPECT_EQ(later->deleted_chunk_ids, std::vector<std::string>{"c"});
    EXPECT_EQ(events().size(), 4u);
  }
}

TEST_F(RetentionTest, ChunksFolderLinkedWithinTheRootIsFollowed) {
  // The user moved `chunks` to another folder of the recording root, or out of it, and left a
  // link behind, or reaches the root itself through a link: the chunks are deleted as usual.
  struct Case {
    std::string name;
    bool relative_link;
    bool root_through_link;
    bool out_of_the_root = false;
  } cases[] = {
      {"absolute link", false, false},
      {"relative link", true, false},
      {"root reached through a link", true, true},
      {"a folder out of the root", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const fs::path moved = c.out_of_the_root ? dir_.path() / "other-disk/chunks" : root() / "store/chunks";
    fs::create_directories(moved);
    fs::create_directory_symlink(c.relative_link ? fs::path("store/chunks") : moved, root() / "chunks");
    if (c.root_through_link) {
      store_.reset();
      fs::create_directory_symlink(root(), dir_.path() / "alias");
      auto through_link = SqliteRecordingStore::open(dir_.path() / "alias");
      ASSERT_OK(through_link);
      store_.emplace(std::move(through_link).value());
    }
    add({"a", 100, 200});
    ASSERT_TRUE(fs::exists(moved / "microphone/a.opus"));
    auto report = store().cleanup(1000, 10, 0);
    ASSERT_OK(report);
    EXPECT_EQ(report->deleted_chunk_ids, std::vector<std::string>{"a"});
    EXPECT_FALSE(fs::exists(moved / "microphone/a.opus"));
    EXPECT_FALSE(fs::exists(moved / "microphone/a.json"));
    EXPECT_TRUE(fs::is_symlink(root() / "chunks"));
  }
}

// ---- default-output history ----------------------------------------------------------------

TEST_F(RetentionTest, HistoryKeepsTheObservationCurrentAtTheEarlierOfCutoffAndOldestChunk) {
  struct Case {
    std::string name;
    std::vector<ChunkRow> chunks;
    std::uint64_t now, retention;
    std::vector<std::int64_t> kept;
  };
  const std::vector<Case> cases = {
      {"oldest remaining chunk start before the cutoff", {{"a", 450, 1000}}, 1000, 300, {400, 500, 800}},
      {"cutoff before the oldest chunk start", {{"a", 900, 1000}}, 1000, 400, {500, 800}},
      {"no chunks left: the cutoff decides", {{"a", 100, 200}}, 1000, 300, {500, 800}},
      {"nothing at or before the bound: nothing deleted", {{"a", 150, 1000}}, 1000, 900, {300, 400, 500, 800}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    for (const auto& item : c.chunks) add(item);
    sql("INSERT INTO recording_default_output_history(observed_at_unix_ms) VALUES (300), (400), (500), (800)");
    ASSERT_OK(store().cleanup(c.now, c.retention, 1'000'000));
    std::vector<std::int64_t> kept;
    auto rows = store().connection().fetch_all(
        "SELECT observed_at_unix_ms FROM recording_default_output_history ORDER BY 1");
    for (const auto& r : *rows) kept.push_back(*r.get_i64(0));
    EXPECT_EQ(kept, c.kept);
  }
}

// ---- disk usage ----------------------------------------------------------------------------

TEST_F(RetentionTest, DiskUsageCountsFinalizedChunksAndPendingUnlinks) {
  auto empty = store().disk_usage_bytes();
  ASSERT_OK(empty);
  EXPECT_EQ(*empty, 0u);
  add({"a", 100, 200, 11});
  add({"b", 200, 300, 13});
  add({"c", 300, 400, 17});
  sql("UPDATE recording_chunks SET state = 'deleting' WHERE chunk_id = 'c'");
  sql("INSERT INTO recording_silence_unlinks(chunk_id, relative_path, byte_length) VALUES ('gone', 'x', 5)");
  EXPECT_EQ(*store().disk_usage_bytes(), 29u);

  // A row whose byte length cannot be true counts nothing, and never makes the total fail.
  sql("UPDATE recording_chunks SET byte_length = -40 WHERE chunk_id = 'a'");
  auto negative = store().disk_usage_bytes();
  ASSERT_OK(negative);
  EXPECT_EQ(*negative, 18u);
}

}  // namespace
}  // namespace vd::adapters::testing
