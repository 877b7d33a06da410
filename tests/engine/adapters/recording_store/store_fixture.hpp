#pragma once
// A recording root in a temp dir and small builders for chunk rows.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"

namespace vd::adapters::testing {

inline domain::RecordingSource mic() { return domain::RecordingSource::microphone(); }
inline domain::RecordingSource app(std::string id) { return domain::RecordingSource::application(std::move(id)); }

inline ports::StoredRecordingChunk chunk(std::string id, std::uint64_t start, std::uint64_t end,
                                         domain::RecordingSource source = mic(), std::string session = "s1") {
  ports::StoredRecordingChunk c;
  c.chunk_id = id;
  c.session_id = std::move(session);
  c.source = std::move(source);
  c.relative_path = "chunks/microphone/" + id + ".opus";
  c.start_unix_ms = start;
  c.end_unix_ms = end;
  c.sample_rate = 48000;
  c.channels = 1;
  c.bits_per_sample = 16;
  c.byte_length = 4;
  return c;
}

class StoreTest : public ::testing::Test {
 protected:
  std::filesystem::path root() const { return dir_.path() / "recording"; }
  // Lists the chunk as the writer does, its file (of its byte length) in place first.
  Result<void, ports::RecordingStoreError> persist(SqliteRecordingStore& s, const ports::StoredRecordingChunk& c) {
    std::filesystem::create_directories((root() / c.relative_path).parent_path());
    std::ofstream(root() / c.relative_path, std::ios::binary) << std::string(c.byte_length, 'x');
    return s.persist_finalized_chunk(c);
  }
  SqliteRecordingStore open_store() {
    auto s = SqliteRecordingStore::open(root());
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().text());
    return std::move(s).value();
  }
  test::TempDir dir_;
};

inline std::string error_text(const ports::RecordingStoreError& e) { return e.text(); }
inline std::string error_text(const sqlite::SqliteError& e) { return e.text; }

#define ASSERT_OK(expr)                                                  \
  do {                                                                   \
    auto&& r_ = (expr);                                                  \
    ASSERT_TRUE(r_.ok()) << #expr << ": " << error_text(r_.error());          \
  } while (0)

}  // namespace vd::adapters::testing
