// `sources snapshot` through the engine program: the new independent recording root on
// standard output, refusals as the error object on standard error.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "engine_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using vd::domain::RecordingSource;

class SourcesSnapshot : public vd::e2e::Engine {
 protected:
  fs::path root() const { return home() / "recording"; }
  fs::path parent() const { return home() / "exports"; }

  void record() {
    auto store = vd::adapters::SqliteRecordingStore::open(root());
    ASSERT_TRUE(store.ok()) << store.error().text();
    ASSERT_TRUE(store->begin_session("s", 1000).ok());
    ASSERT_TRUE(store->snapshot_source("s", RecordingSource::microphone(), "Microphone").ok());
    vd::ports::StoredRecordingChunk c;
    c.chunk_id = "m1";
    c.session_id = "s";
    c.source = RecordingSource::microphone();
    c.relative_path = "chunks/microphone/m1.wav";
    c.start_unix_ms = 1000;
    c.end_unix_ms = 61000;
    c.sample_rate = 24000;
    c.channels = 1;
    c.bits_per_sample = 16;
    c.byte_length = 5;
    fs::create_directories(root() / "chunks/microphone");
    std::ofstream(root() / c.relative_path) << "audio";
    ASSERT_TRUE(store->persist_finalized_chunk(c).ok());
    fs::create_directories(parent());
  }
  vd::SubprocessResult snapshot(const std::string& root_arg, const std::string& parent_arg,
                                const std::string& keys = R"([{"source":"microphone"}])") {
    return run({"sources", "snapshot", "--root", root_arg, "--destination-parent", parent_arg, "--from-unix-ms", "0",
                "--to-unix-ms", "90000", "--keys-json", keys});
  }
};

TEST_F(SourcesSnapshot, PrintsTheNewIndependentRecordingRoot) {
  record();
  auto r = snapshot(root().string(), parent().string());
  ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
  const std::string head = R"({"recording_root":")";
  ASSERT_EQ(r.stdout_data.rfind(head + (parent() / "recording-").string(), 0), 0u) << r.stdout_data;
  ASSERT_EQ(r.stdout_data.substr(r.stdout_data.size() - 3), "\"}\n");
  const fs::path copy = r.stdout_data.substr(head.size(), r.stdout_data.size() - head.size() - 3);
  EXPECT_EQ(copy.filename().string().size(), 16u);
  EXPECT_TRUE(fs::is_regular_file(copy / "index.sqlite3"));
  EXPECT_TRUE(fs::is_regular_file(copy / "chunks/microphone/m1.wav"));
  // The text form of a source names the same source.
  auto text_form = snapshot(root().string(), parent().string(), R"(["microphone"])");
  ASSERT_EQ(text_form.exit_code, 0) << text_form.stderr_data;
  EXPECT_EQ(text_form.stdout_data.rfind(head + (parent() / "recording-").string(), 0), 0u) << text_form.stdout_data;
}

TEST_F(SourcesSnapshot, RefusalsAreErrorObjects) {
  record();
  struct Case {
    std::string root;
    std::string parent;
    std::string keys;
    std::string error;
  };
  const Case cases[] = {
      {root().string(), "exports", R"([{"source":"microphone"}])", "source storage path must be absolute"},
      {"file:recording", parent().string(), R"([{"source":"microphone"}])", "source storage path must be absolute"},
      {root().string(), parent().string(), "[]", "Select distinct sources and absolute recording paths."},
      {root().string(), (root() / "chunks").string(), R"([{"source":"microphone"}])",
       "Snapshot destination must be outside the source recordings."},
  };
  for (const auto& c : cases) {
    auto r = snapshot(c.root, c.parent, c.keys);
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_EQ(r.stdout_data, "");
    EXPECT_EQ(r.stderr_data, R"({"error":")" + c.error + "\"}\n");
  }
  EXPECT_TRUE(fs::is_empty(parent()));
}

}  // namespace
