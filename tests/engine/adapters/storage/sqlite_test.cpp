#include "adapters/storage/sqlite.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace vd::adapters::sqlite {
namespace {

namespace fs = std::filesystem;

class SqliteTest : public ::testing::Test {
 protected:
  Connection open_db() {
    auto c = Connection::connect(dir_.path() / "db.sqlite3", false);
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text);
    return std::move(c).value();
  }
  test::TempDir dir_;
};

TEST_F(SqliteTest, ReadOnlyConnectToMissingFileFailsAndCreatesNothing) {
  auto c = Connection::connect(dir_.path() / "missing.sqlite3", true);
  ASSERT_FALSE(c.ok());
  EXPECT_FALSE(fs::exists(dir_.path() / "missing.sqlite3"));

  auto rw = Connection::connect(dir_.path() / "new.sqlite3", false);
  ASSERT_TRUE(rw.ok());
  EXPECT_TRUE(fs::exists(dir_.path() / "new.sqlite3"));
}

TEST_F(SqliteTest, ForeignKeysAreEnforcedAndBatchAppliesEveryStatement) {
  Connection c = open_db();
  ASSERT_TRUE(c.execute_batch("PRAGMA journal_mode = WAL; PRAGMA user_version = 9;").ok());
  EXPECT_EQ(*c.fetch_one("PRAGMA journal_mode")->get_text(0), "wal");
  EXPECT_EQ(*c.fetch_one("PRAGMA user_version")->get_i64(0), 9);
  EXPECT_EQ(*c.fetch_one("PRAGMA foreign_keys")->get_i64(0), 1);

  ASSERT_TRUE(c.execute_batch("CREATE TABLE p(id INTEGER PRIMARY KEY); "
                              "CREATE TABLE k(p INTEGER NOT NULL REFERENCES p(id));")
                  .ok());
  auto bad = c.execute("INSERT INTO k(p) VALUES (?1)", Arguments{}.add(std::int64_t{5}));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().text.find("FOREIGN KEY constraint failed"), std::string::npos);
}

TEST_F(SqliteTest, FetchVariantsOnEmptyAndFilledResults) {
  Connection c = open_db();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t(a INTEGER, b TEXT, c BLOB);").ok());

  auto one = c.fetch_one("SELECT a FROM t");
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(one.error().text, Connection::kNoRowsText);
  EXPECT_FALSE(c.fetch_optional("SELECT a FROM t")->has_value());
  EXPECT_TRUE(c.fetch_all("SELECT a FROM t")->empty());

  for (std::int64_t i = 1; i <= 3; ++i) {
    auto n = c.execute("INSERT INTO t(a, b, c) VALUES (?1, ?2, ?3)",
                       Arguments{}.add(i).add("row").add(Blob{std::string("\0x", 2)}));
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 1u);
  }
  ASSERT_TRUE(c.execute("INSERT INTO t(a, b, c) VALUES (?1, ?2, ?3)",
                        Arguments{}.add(std::optional<std::int64_t>{}).add_null().add_null())
                  .ok());
  EXPECT_EQ(*c.execute("UPDATE t SET b = 'x' WHERE a >= ?1", Arguments{}.add(std::int64_t{2})), 2u);

  auto rows = c.fetch_all("SELECT a, b, c FROM t ORDER BY a");
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 4u);
  EXPECT_EQ(*(*rows)[0].get_optional_i64(0), std::nullopt);
  EXPECT_FALSE((*rows)[0].get_i64(0).ok());  // NULL where a value is required
  EXPECT_EQ(*(*rows)[1].get_i64(0), 1);
  EXPECT_EQ((*rows)[1].get_blob(2)->bytes, std::string("\0x", 2));
  EXPECT_FALSE((*rows)[1].get_i64(1).ok());  // text read as integer
  EXPECT_EQ(*(*rows)[2].get_optional_text(1), std::optional<std::string>("x"));
  EXPECT_EQ(*(*c.fetch_optional("SELECT a FROM t WHERE a IS NOT NULL ORDER BY a DESC"))->get_i64(0), 3);
}

TEST_F(SqliteTest, FailedArgumentListRunsNothing) {
  Connection c = open_db();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t(a INTEGER);").ok());
  Arguments args;
  args.add(std::int64_t{1}).fail(SqliteError{1, "value cannot be bound"});
  auto r = c.execute("INSERT INTO t(a) VALUES (?1)", args);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "value cannot be bound");
  EXPECT_FALSE(c.fetch_all("SELECT a FROM t", args).ok());
  EXPECT_EQ(*c.fetch_one("SELECT count(*) FROM t")->get_i64(0), 0);
}

TEST_F(SqliteTest, TransactionsCommitOrRollBack) {
  Connection c = open_db();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t(a INTEGER PRIMARY KEY);").ok());
  {
    auto tx = c.transaction();
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(c.execute("INSERT INTO t(a) VALUES (1)").ok());
    ASSERT_TRUE(std::move(*tx).commit().ok());
  }
  {
    auto tx = c.transaction();
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(c.execute("INSERT INTO t(a) VALUES (2)").ok());
    EXPECT_FALSE(c.execute("INSERT INTO t(a) VALUES (1)").ok());  // the failed statement leaves it active
  }  // dropped: rolled back
  {
    auto tx = c.transaction();
    ASSERT_TRUE(c.execute("INSERT INTO t(a) VALUES (3)").ok());
    ASSERT_TRUE(std::move(*tx).rollback().ok());
  }
  auto rows = c.fetch_all("SELECT a FROM t");
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(*(*rows)[0].get_i64(0), 1);
  // A new transaction can begin: nothing was left open.
  EXPECT_TRUE(c.transaction().ok());
}

TEST_F(SqliteTest, ImmediateTransactionTakesTheWriteLockAtBegin) {
  Connection a = open_db();
  Connection b = open_db();
  ASSERT_TRUE(a.execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE t(a INTEGER);").ok());
  ASSERT_TRUE(b.execute_batch("PRAGMA busy_timeout = 50;").ok());
  auto tx = a.transaction();
  ASSERT_TRUE(tx.ok());
  auto other = b.transaction();
  ASSERT_FALSE(other.ok());
  EXPECT_NE(other.error().text.find("locked"), std::string::npos) << other.error().text;
}

TEST_F(SqliteTest, MemoryDatabaseIsPrivate) {
  auto a = Connection::connect(":memory:", false);
  auto b = Connection::connect(":memory:", false);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(a->execute_batch("CREATE TABLE t(a INTEGER);").ok());
  EXPECT_EQ(*b->fetch_one("SELECT count(*) FROM sqlite_schema")->get_i64(0), 0);
}

}  // namespace
}  // namespace vd::adapters::sqlite
