// A damaged index file, found at open by SQLite's structure check and met later by a write:
// both are marked damaged, so that their callers give the way to recover; other failures are
// not.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "engine/adapters/recording_store/store_fixture.hpp"
#include "support/index_damage.hpp"

namespace vd::adapters::testing {
namespace {

namespace fs = std::filesystem;

std::string advice(const fs::path& root) {
  return ". If the recording index is damaged, recover without losing recordings: move index.sqlite3 (with "
         "index.sqlite3-wal and index.sqlite3-shm, if present) out of " +
         root.string() + "; the next recorder start builds a new index from the sidecar files beside the recorded chunks";
}

class DamagedIndexTest : public StoreTest {
 protected:
  // An index with a session and enough chunks to fill several pages, closed.
  void fill() {
    auto store = open_store();
    ASSERT_OK(store.begin_session("s1", 1));
    for (int i = 0; i < 200; ++i) {
      ASSERT_OK(store.persist_finalized_chunk(chunk("c" + std::to_string(i), 1000 * i + 1, 1000 * i + 1001)));
    }
  }
  fs::path index() const { return root() / "index.sqlite3"; }
};

TEST_F(DamagedIndexTest, ADamagedPageOrAFileThatIsNoDatabaseIsRefusedAtEveryOpen) {
  struct Case {
    const char* name;
    std::string text_start;
  };
  for (const Case& c : {Case{"damaged page", "failed to open recording index: database disk image is malformed: "},
                        Case{"not a database", "recording index query failed: file is not a database"}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    fill();
    if (std::string(c.name) == "damaged page") {
      ASSERT_TRUE(test::damage_chunk_index_page(index()));
    } else {
      std::ofstream(index(), std::ios::trunc) << std::string(8192, 'x');
    }
    const auto size = fs::file_size(index());
    auto writable = SqliteRecordingStore::open(root());
    ASSERT_FALSE(writable.ok());
    EXPECT_TRUE(writable.error().damaged);
    EXPECT_EQ(writable.error().text().rfind(c.text_start, 0), 0u) << writable.error().text();
    EXPECT_EQ(writable.error().text().find('\n'), std::string::npos) << writable.error().text();
    EXPECT_EQ(store_error_text(writable.error(), root()), writable.error().text() + advice(root()));
    auto read_only = SqliteRecordingStore::open_read_only(root(), SqliteRecordingStore::Check::Structure);
    ASSERT_FALSE(read_only.ok());
    EXPECT_TRUE(read_only.error().damaged) << read_only.error().text();
    // Refused before anything was written into it.
    EXPECT_EQ(fs::file_size(index()), size);
  }
}

// The recorder's own handles skip the structure check: a damaged page still opens, and the
// first write that touches it fails marked damaged.
TEST_F(DamagedIndexTest, AHandleOpenedWithoutTheCheckMeetsTheDamageAtItsFirstWrite) {
  fill();
  ASSERT_TRUE(test::damage_chunk_index_page(index()));
  auto store = SqliteRecordingStore::open(root(), SqliteRecordingStore::Check::None);
  ASSERT_TRUE(store.ok()) << store.error().text();
  auto damaged = store->persist_finalized_chunk(chunk("new", 900'000, 901'000));
  ASSERT_FALSE(damaged.ok());
  EXPECT_TRUE(damaged.error().damaged) << damaged.error().text();
  EXPECT_EQ(store_error_text(damaged.error(), root()), damaged.error().text() + advice(root()));
}

TEST_F(DamagedIndexTest, DamageMetByAnOpenHandleIsMarkedAndOtherFailuresAreNot) {
  fill();
  auto store = open_store();
  // A failure of another kind: a chunk id used twice.
  auto duplicate = store.persist_finalized_chunk(chunk("c1", 1, 2));
  ASSERT_FALSE(duplicate.ok());
  EXPECT_FALSE(duplicate.error().damaged);
  EXPECT_EQ(store_error_text(duplicate.error(), root()), duplicate.error().text());

  ASSERT_TRUE(test::misdirect_chunk_index(index()));
  auto damaged = store.persist_finalized_chunk(chunk("new", 900'000, 901'000));
  ASSERT_FALSE(damaged.ok());
  EXPECT_TRUE(damaged.error().damaged);
  EXPECT_EQ(damaged.error().text(), "recording index query failed: database disk image is malformed");
  // A new handle finds it at open.
  auto reopened = SqliteRecordingStore::open(root());
  ASSERT_FALSE(reopened.ok());
  EXPECT_TRUE(reopened.error().damaged);
}

TEST_F(DamagedIndexTest, AHandleTellsWhenItsFileWasDeletedOrReplaced) {
  auto store = open_store();
  EXPECT_FALSE(store.index_replaced());
  // Rewritten in place by SQLite itself: still the same file.
  auto other = open_store();
  ASSERT_OK(other.begin_session("s9", 1));
  EXPECT_FALSE(store.index_replaced());
  for (const char* name : {"index.sqlite3", "index.sqlite3-wal", "index.sqlite3-shm"}) fs::remove(root() / name);
  EXPECT_TRUE(store.index_replaced());
  auto fresh = open_store();
  EXPECT_FALSE(fresh.index_replaced());
  EXPECT_TRUE(store.index_replaced()) << "a new file under the same name is another file";
  // Another file renamed over the name.
  const fs::path elsewhere = dir_.path() / "elsewhere";
  { auto made = SqliteRecordingStore::open(elsewhere); ASSERT_TRUE(made.ok()); }
  fs::rename(elsewhere / "index.sqlite3", index());
  EXPECT_TRUE(fresh.index_replaced());
}

}  // namespace
}  // namespace vd::adapters::testing
