#include "adapters/recording_store/values.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace vd::adapters::recording_values {
namespace {

TEST(RecordingValuesTest, IntegerConversionsRefuseOutOfRangeValues) {
  EXPECT_EQ(*to_sql_u64(9223372036854775807ULL), 9223372036854775807LL);
  auto big = to_sql_u64(9223372036854775808ULL);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().text(), "recording index query failed: value does not fit SQLite INTEGER: 9223372036854775808");

  EXPECT_EQ(from_sql_u64(-1).error().message, "negative SQLite INTEGER: -1");
  EXPECT_EQ(*from_sql_u64(0), 0u);
  EXPECT_EQ(from_sql_u16(65536).error().message, "SQLite INTEGER does not fit u16: 65536");
  EXPECT_EQ(from_sql_u16(-1).error().message, "SQLite INTEGER does not fit u16: -1");
  EXPECT_EQ(*from_sql_u16(65535), 65535);
  EXPECT_EQ(from_sql_u32(4294967296LL).error().message, "SQLite INTEGER does not fit u32: 4294967296");
  EXPECT_EQ(*from_sql_u32(4294967295LL), 4294967295u);
}

TEST(RecordingValuesTest, SafeRelativeChunkPaths) {
  for (const char* ok : {"chunks/microphone/2025/01/02/a.opus", "chunks//a.opus", "chunks/./a.opus", "a/"}) {
    EXPECT_TRUE(is_safe_relative_chunk_path(ok)) << ok;
  }
  for (const char* bad : {"/tmp/a.opus", "../a.opus", "chunks/../a.opus", "./a.opus", "", "chunks/.."}) {
    EXPECT_FALSE(is_safe_relative_chunk_path(bad)) << bad;
  }
}

// Runs the chunk row reader on one row built by SQL.
Result<StoredRecordingChunk, RecordingStoreError> read_row(const std::string& select) {
  auto c = sqlite::Connection::connect(":memory:", false);
  auto row = c->fetch_one(select);
  EXPECT_TRUE(row.ok());
  return cleanup_chunk_from_row(*row);
}

TEST(RecordingValuesTest, ChunkRowReaderChecksInOrder) {
  auto good = read_row("SELECT 'c1','s1','application','com.example',10,20,'chunks/a.wav',48000,2,16,99,NULL");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->source, domain::RecordingSource::application("com.example"));
  EXPECT_EQ(good->end_unix_ms, 20u);
  EXPECT_EQ(good->silence_samples, std::nullopt);
  EXPECT_EQ(*read_row("SELECT 'c1','s1','microphone','',10,20,'a',1,1,1,0,7")->silence_samples, 7u);

  struct Case {
    const char* select;
    const char* text;
  } cases[] = {
      {"SELECT 'c','s','microphone','x',10,20,'a',1,1,1,0,NULL", "recording index contains invalid source: microphone:x"},
      {"SELECT 'c','s','application','',10,20,'a',1,1,1,0,NULL", "recording index contains invalid source: application:"},
      {"SELECT 'c','s','microphone','',10,10,'a',1,1,1,0,NULL",
       "recording index query failed: recording range start must be before end: start_unix_ms=10 end_unix_ms=10"},
      {"SELECT 'c','s','microphone','',-5,10,'a',1,1,1,0,NULL", "recording index query failed: negative SQLite INTEGER: -5"},
      // silence is checked before the source
      {"SELECT 'c','s','bogus','',10,20,'a',1,1,1,0,-2", "recording index query failed: negative SQLite INTEGER: -2"},
      {"SELECT 'c','s','microphone','',10,20,'a',1,70000,1,0,NULL",
       "recording index query failed: SQLite INTEGER does not fit u16: 70000"},
  };
  for (const auto& c : cases) {
    auto r = read_row(c.select);
    ASSERT_FALSE(r.ok()) << c.select;
    EXPECT_EQ(r.error().text(), c.text) << c.select;
  }
  auto null_start = read_row("SELECT 'c','s','microphone','',NULL,20,'a',1,1,1,0,NULL");
  ASSERT_FALSE(null_start.ok());
  EXPECT_EQ(null_start.error().kind, RecordingStoreError::Kind::Query);
}

TEST(RecordingValuesTest, RemoveIfExists) {
  test::TempDir dir;
  const auto file = dir.path() / "a.opus";
  std::ofstream(file) << "x";
  EXPECT_TRUE(remove_if_exists(file).ok());
  EXPECT_TRUE(remove_if_exists(file).ok());  // already gone
  // A failure other than absence is reported with the path and the system's text.
  const auto dir_path = dir.path() / "chunk-dir";
  std::filesystem::create_directory(dir_path);
  auto r = remove_if_exists(dir_path);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "failed to delete recording chunk " + dir_path.string() + ": Is a directory");
}

}  // namespace
}  // namespace vd::adapters::recording_values
