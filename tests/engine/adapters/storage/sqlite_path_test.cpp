// A relative database name that looks like a SQLite URI is still a file name.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "adapters/storage/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace vd::adapters::sqlite {
namespace {

namespace fs = std::filesystem;

TEST(SqlitePath, AFileColonNameIsAPathNeverAUri) {
  test::TempDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  {
    // As a URI this would be a private in-memory database that leaves no file.
    auto c = Connection::connect("file:index.sqlite3?mode=memory", false);
    ASSERT_TRUE(c.ok()) << c.error().text;
    ASSERT_TRUE(c->execute_batch("CREATE TABLE t(x);").ok());
  }
  fs::current_path(previous);
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "file:index.sqlite3?mode=memory"));
  EXPECT_FALSE(fs::exists(dir.path() / "index.sqlite3"));
}

}  // namespace
}  // namespace vd::adapters::sqlite
