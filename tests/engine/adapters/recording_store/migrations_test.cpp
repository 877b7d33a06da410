#include "adapters/recording_store/migrations.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "common/hash.hpp"
#include "store_fixture.hpp"

namespace vd::adapters::testing {
namespace {

namespace fs = std::filesystem;
namespace mig = recording_migrations;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Direct access to the index file, as a foreign writer would have it.
sqlite::Connection raw(const fs::path& root) {
  fs::create_directories(root);
  auto c = sqlite::Connection::connect(root / "index.sqlite3", false);
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

class MigrationsTest : public StoreTest {
 protected:
  std::string open_error() {
    auto s = SqliteRecordingStore::open(root());
    EXPECT_FALSE(s.ok());
    return s.ok() ? "" : s.error().text();
  }
  std::string reader_error() {
    auto s = SqliteRecordingStore::open_read_only(root());
    EXPECT_FALSE(s.ok());
    return s.ok() ? "" : s.error().text();
  }
  std::vector<std::tuple<std::int64_t, std::string, std::int64_t>> history() {
    auto c = raw(root());
    std::vector<std::tuple<std::int64_t, std::string, std::int64_t>> out;
    auto rows = c.fetch_all("SELECT version, description, execution_time FROM schema_migrations ORDER BY version");
    for (const auto& row : *rows) {
      out.emplace_back(*row.get_i64(0), *row.get_text(1), *row.get_i64(2));
    }
    return out;
  }
};

TEST_F(MigrationsTest, FreshRootGetsPrivateFilesAndFullHistory) {
  {
    SqliteRecordingStore store = open_store();
    EXPECT_EQ(mode_of(root()), 0700u);
    EXPECT_EQ(mode_of(root() / "index.sqlite3"), 0600u);
    EXPECT_EQ(mode_of(root() / ".schema.lock"), 0600u);
    EXPECT_EQ(*store.connection().fetch_one("PRAGMA journal_mode")->get_text(0), "wal");
    auto tables = store.connection().fetch_all(
        "SELECT name FROM sqlite_schema WHERE type='table' AND name NOT GLOB 'sqlite_*' AND name != "
        "'schema_migrations'");
    EXPECT_EQ(tables->size(), 14u);
    EXPECT_EQ(store.connection().fetch_all("SELECT name FROM sqlite_schema WHERE type='index' AND sql IS NOT NULL")->size(),
              4u);
    EXPECT_EQ(*store.connection().fetch_one("SELECT count(*) FROM local_draft_control WHERE id = 1")->get_i64(0), 1);
  }
  auto first = history();
  ASSERT_EQ(first.size(), 4u);
  const char* names[] = {"initial", "local drafts", "recording silence", "default output history"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(std::get<0>(first[i]), static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(std::get<1>(first[i]), names[i]);
    EXPECT_GT(std::get<2>(first[i]), 0);
  }
  {
    // The released migration texts, pinned: SHA-384 digests taken with sha384sum over the four
    // texts, apart from this code. A migration text is never edited once released; a change
    // to the schema is a new migration, and an accidental edit fails here.
    const char* kReleasedSha384[] = {
        "0cc18c7d31cd20afac758514122d08281c0bbc418830755dcf04a405e0eeb80c25bc8eb70dd1e21370a33a36d74136ed",
        "49cef4588c443364db9e4f9fdb25166103910aac33a86e989ff9682e815059fc3307b9146d39c70c325d74674f5ecf1c",
        "40230f924d5430cb0348752966241b95e8733b21ca8a84a89064d7524cfac7e7503ed90522890b828aa111755d845899",
        "df5956b96df2f55d0bbf8c68ee2e2a128d5088016dcceae77668a64911cc1ae3d6e2f0ce6b54fcc4dd90b231c9ac3d0c",
    };
    auto c = raw(root());
    auto sums = c.fetch_all("SELECT checksum FROM schema_migrations ORDER BY version");
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(to_hex((*sums)[i].get_blob(0)->bytes), kReleasedSha384[i]) << "migration " << i + 1;
      EXPECT_EQ(to_hex(mig::checksum(mig::embedded()[i])), kReleasedSha384[i]) << "migration " << i + 1;
    }
  }
  { SqliteRecordingStore again = open_store(); }
  EXPECT_EQ(history(), first);
  EXPECT_TRUE(SqliteRecordingStore::open_read_only(root()).ok());
}

TEST_F(MigrationsTest, NormalizeIgnoresLayoutCommentsQuotesAndIfNotExists) {
  EXPECT_EQ(mig::normalize("CREATE TABLE IF NOT EXISTS \"t\" (\n  a TEXT -- note\n, b /* x */ INT)"),
            "CREATETABLEt(aTEXT,bINT)");
  EXPECT_EQ(mig::normalize("CHECK(a <> 'x  -- y''s ') - 1 / 2"), "CHECK(a<>'x  -- y''s ')-1/2");
  EXPECT_EQ(mig::normalize("a\u00a0b\u3000c"), "abc");
  EXPECT_NE(mig::normalize("create table t(a)"), mig::normalize("CREATE TABLE t(a)"));
}

// Builds a pre-history index: migration 1's schema written another way, user_version 3.
void make_legacy(const fs::path& root, const std::string& extra = "", std::int64_t version = 3) {
  auto c = raw(root);
  std::string sql(mig::embedded()[0].sql);
  sql = std::regex_replace(sql, std::regex("CREATE TABLE (\\w+)"), "CREATE TABLE IF NOT EXISTS \"$1\"");
  sql = std::regex_replace(sql, std::regex("\n    "), "\n\t /* column */ ");
  ASSERT_TRUE(c.execute_batch(sql + extra).ok());
  ASSERT_TRUE(c.execute_batch("PRAGMA user_version = " + std::to_string(version)).ok());
  ASSERT_TRUE(c.execute_batch("INSERT INTO recording_sessions(session_id, started_at_unix_ms) VALUES ('old', 1)").ok());
}

TEST_F(MigrationsTest, LegacyIndexIsAdoptedWhenItsSchemaMatches) {
  make_legacy(root());
  EXPECT_EQ(reader_error(),
            "failed to open recording index: recording migrations are pending; open the database for writing first");
  SqliteRecordingStore store = open_store();
  auto h = history();
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(std::get<2>(h[0]), 0);  // adopted, not run
  EXPECT_GT(std::get<2>(h[1]), 0);
  EXPECT_EQ(*store.connection().fetch_one("SELECT count(*) FROM recording_sessions")->get_i64(0), 1);
}

TEST_F(MigrationsTest, ForeignOrDamagedIndexesAreRefusedUntouched) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    std::string writer;
    std::string reader;
  };
  const std::string p = "failed to open recording index: ";
  std::vector<Case> cases = {
      {"legacy with an extra index",
       [](const fs::path& r) { make_legacy(r, "CREATE INDEX extra ON recording_events(reason);"); },
       p + "recording schema differs from the initial schema; refusing to adopt it",
       p + "recording migrations are pending; open the database for writing first"},
      {"legacy with another column type",
       [](const fs::path& r) {
         auto c = raw(r);
         std::string sql(mig::embedded()[0].sql);
         sql = std::regex_replace(sql, std::regex("end_reason TEXT"), "end_reason BLOB");
         ASSERT_TRUE(c.execute_batch(sql + "PRAGMA user_version = 3;").ok());
       },
       p + "recording schema differs from the initial schema; refusing to adopt it",
       p + "recording migrations are pending; open the database for writing first"},
      {"tables with user_version 2", [](const fs::path& r) { make_legacy(r, "", 2); },
       p + "unsupported legacy recording schema 2", p + "unsupported legacy recording schema 2"},
      {"empty with user_version 7",
       [](const fs::path& r) { ASSERT_TRUE(raw(r).execute_batch("PRAGMA user_version = 7").ok()); },
       p + "unsupported empty database version 7", p + "unsupported legacy recording schema 7"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    c.prepare(root());
    const auto before = raw(root()).fetch_all("SELECT name, sql FROM sqlite_schema ORDER BY name")->size();
    EXPECT_EQ(open_error(), c.writer);
    EXPECT_EQ(reader_error(), c.reader);
    auto conn = raw(root());
    EXPECT_EQ(conn.fetch_all("SELECT name, sql FROM sqlite_schema ORDER BY name")->size(), before);
    EXPECT_FALSE(conn.fetch_optional("SELECT name FROM sqlite_schema WHERE name = 'schema_migrations'")->has_value());
  }
}

TEST_F(MigrationsTest, ChangedHistoryIsRefused) {
  const std::string p = "failed to open recording index: ";
  struct Case {
    const char* change;
    std::string writer;
    std::string reader;
  } cases[] = {
      {"UPDATE schema_migrations SET checksum = x'00' WHERE version = 2",
       p + "migration 2 was previously applied but has been modified", p + "recording migration history is incompatible"},
      {"UPDATE schema_migrations SET success = false WHERE version = 3",
       p + "migration 3 is partially applied; fix and remove row from `schema_migrations` table",
       p + "recording migration history is incompatible"},
      {"INSERT INTO schema_migrations(version, description, success, checksum, execution_time) "
       "VALUES (5, 'future', true, x'00', 1)",
       p + "migration 5 was previously applied but is missing in the resolved migrations",
       p + "recording migrations are pending or newer than this application"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    fs::remove_all(root());
    { SqliteRecordingStore s = open_store(); }
    ASSERT_TRUE(raw(root()).execute_batch(c.change).ok());
    EXPECT_EQ(open_error(), c.writer);
    EXPECT_EQ(reader_error(), c.reader);
  }
}

TEST_F(MigrationsTest, PartlyMigratedIndexIsCompleted) {
  { SqliteRecordingStore s = open_store(); }
  ASSERT_TRUE(raw(root()).execute_batch("DROP TABLE recording_default_output_history; "
                                        "DELETE FROM schema_migrations WHERE version = 4;")
                  .ok());
  EXPECT_EQ(reader_error(), "failed to open recording index: recording migrations are pending or newer than this application");
  { SqliteRecordingStore s = open_store(); }
  EXPECT_EQ(history().size(), 4u);
}

TEST_F(MigrationsTest, FailingMigrationLeavesNoTraceAndKeepsEarlierOnes) {
  { SqliteRecordingStore s = open_store(); }
  ASSERT_TRUE(raw(root()).execute_batch("DROP TABLE recording_silence_checks; DROP TABLE recording_silence_unlinks; "
                                        "DROP TABLE recording_default_output_history; "
                                        "DELETE FROM schema_migrations WHERE version >= 3; "
                                        "CREATE TABLE recording_silence_unlinks(x INTEGER);")
                  .ok());
  // Migration 3 adds silence_samples again and then meets the foreign table.
  ASSERT_TRUE(raw(root()).execute_batch("ALTER TABLE recording_chunks DROP COLUMN silence_samples;").ok());
  const std::string error = open_error();
  EXPECT_EQ(error.rfind("failed to open recording index: while executing migration 3: ", 0), 0u) << error;
  EXPECT_NE(error.find("recording_silence_unlinks"), std::string::npos) << error;
  auto h = history();
  ASSERT_EQ(h.size(), 2u);
  auto c = raw(root());
  EXPECT_FALSE(c.fetch_optional("SELECT name FROM sqlite_schema WHERE name = 'recording_silence_checks'")->has_value());
  EXPECT_FALSE(c.fetch_all("SELECT silence_samples FROM recording_chunks").ok());  // the ALTER was rolled back
}

TEST_F(MigrationsTest, ReaderOpenOfMissingIndexCreatesNothing) {
  auto s = SqliteRecordingStore::open_read_only(root());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "failed to open recording index: unable to open database file (No such file or directory)");
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(MigrationsTest, RootThatIsAFileCannotBeCreated) {
  std::ofstream(dir_.path() / "file") << "x";
  auto s = SqliteRecordingStore::open(dir_.path() / "file" / "recording");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind, RecordingStoreError::Kind::CreateRoot);
  EXPECT_EQ(s.error().text().rfind("failed to create recording root: ", 0), 0u);
}

}  // namespace
}  // namespace vd::adapters::testing
