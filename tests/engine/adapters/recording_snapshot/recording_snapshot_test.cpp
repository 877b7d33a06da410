// Snapshots of a real recording root: the new independent index has the same coverage (gaps
// and their reasons included), the audio is copied privately, compacted chunks stay silent,
// and every refusal leaves nothing behind.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "adapters/recording_snapshot/recording_snapshot.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "support/temp_dir.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using domain::RecordingSource;

const RecordingSource kMic = RecordingSource::microphone();
const RecordingSource kApp = RecordingSource::application("org.example.Player");

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class Snapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(destination());
    auto store = SqliteRecordingStore::open(root()).value();
    ASSERT_TRUE(store.begin_session("s1", 1'000).ok());
    ASSERT_TRUE(store.snapshot_source("s1", kMic, "Built-in Microphone").ok());
    ASSERT_TRUE(store.begin_session("s2", 1'000).ok());
    ASSERT_TRUE(store.snapshot_source("s2", kApp, "Player").ok());
    add(store, "a", "s1", kMic, 1'000, 2'000, "microphone-a");
    auto compacted = add(store, "b", "s1", kMic, 2'000, 3'000, "");
    (void)compacted;
    ASSERT_TRUE(store.persist_gap(kMic, 3'000, 4'000, domain::RecordingGapReason::Paused, "paused by user").ok());
    add(store, "c", "s1", kMic, 4'000, 5'000, "microphone-c");
    add(store, "p", "s2", kApp, 1'000, 5'000, "application-p");
    ports::DefaultOutputDevice device;
    device.device_uid = "speakers";
    ASSERT_TRUE(store.save_default_output(500, device).ok());
  }

  // A finalized chunk; an empty `content` makes it a compacted chunk without a file.
  ports::StoredRecordingChunk add(SqliteRecordingStore& store, const std::string& id, const std::string& session,
                                  const RecordingSource& source, std::uint64_t start, std::uint64_t end,
                                  const std::string& content) {
    ports::StoredRecordingChunk c;
    c.chunk_id = id;
    c.session_id = session;
    c.source = source;
    c.relative_path = fs::path("chunks") / source.storage_key() / (id + ".wav");
    c.start_unix_ms = start;
    c.end_unix_ms = end;
    c.sample_rate = 24000;
    c.channels = 1;
    c.bits_per_sample = 16;
    if (content.empty()) {
      c.silence_samples = (end - start) * 24;
    } else {
      fs::create_directories((root() / c.relative_path).parent_path());
      std::ofstream(root() / c.relative_path, std::ios::binary) << content;
      c.byte_length = content.size();
    }
    EXPECT_TRUE(store.persist_finalized_chunk(c).ok());
    return c;
  }

  fs::path root() const { return dir_.path() / "recording"; }
  fs::path destination() const { return dir_.path() / "snapshots"; }
  std::size_t entries_in_destination() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(destination()), fs::directory_iterator()));
  }

  test::TempDir dir_;
};

TEST_F(Snapshot, CopiesTheRangeIntoAnIndependentIndexWithTheSameCoverage) {
  const std::vector<RecordingSource> sources{kMic, kApp};
  auto made = recording_snapshot::snapshot(root(), destination(), 500, 4'500, sources);
  ASSERT_TRUE(made.ok()) << made.error().text();
  const fs::path copy = *made;
  EXPECT_EQ(copy.parent_path(), fs::canonical(destination()));
  EXPECT_EQ(copy.filename().string().rfind("recording-", 0), 0u);
  EXPECT_EQ(copy.filename().string().size(), 16u);

  const auto range = domain::RecordingRange::make(500, 4'500).value();
  auto original = SqliteRecordingStore::open_read_only(root()).value();
  auto snapshot = SqliteRecordingStore::open_read_only(copy).value();
  const auto before = original.coverage(range, sources).value();
  const auto after = snapshot.coverage(range, sources).value();
  EXPECT_EQ(after, before);
  // The paused stretch and the uncovered start keep their reasons.
  const auto& mic = after.sources.at(0).intervals;
  ASSERT_GE(mic.size(), 4u);
  EXPECT_EQ(mic.front().state, (domain::RecordingCoverageState{domain::RecordingCoverageState::Gap{
                                   domain::RecordingGapReason::Missing, "no finalized recording chunk covers this range"}}))
      << json::to_debug(mic.front());
  bool paused = false;
  for (const auto& i : mic) {
    paused |= i.state == domain::RecordingCoverageState{domain::RecordingCoverageState::Gap{
                             domain::RecordingGapReason::Paused, "paused by user"}};
  }
  EXPECT_TRUE(paused);

  // Audio copied privately; the compacted chunk stays silent with no file.
  const auto chunks = snapshot.chunks_for_source_range(kMic, 0, 10'000).value();
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[1].silence_samples, std::optional<std::uint64_t>(24'000));
  EXPECT_FALSE(fs::exists(copy / chunks[1].relative_path));
  std::ifstream in(copy / chunks[0].relative_path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "microphone-a");
  EXPECT_EQ(mode_of(copy / chunks[0].relative_path), 0600u);
  auto names = snapshot.available_sources(500, 4'500).value();
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.display_name < b.display_name; });
  EXPECT_EQ(names, (std::vector<RecordedSource>{{kMic, "Built-in Microphone"}, {kApp, "Player"}}))
      << to_json_value(names.at(0)).to_compact() << to_json_value(names.at(1)).to_compact();
  EXPECT_EQ(snapshot.default_output_listening(1'000, 2'000).value(),
            original.default_output_listening(1'000, 2'000).value());
  EXPECT_TRUE(fs::exists(copy / "chunks" / kMic.storage_key() / "c.wav"));
}

TEST_F(Snapshot, RefusesBadRequestsAndLeavesNothingBehind) {
  struct Case {
    fs::path root;
    fs::path destination;
    std::vector<RecordingSource> sources;
    std::string expected;
  };
  const std::string select = "Select distinct sources and absolute recording paths.";
  const std::string outside = "Snapshot destination must be outside the source recordings.";
  fs::create_directories(root() / "inside");
  const Case cases[] = {
      {root(), destination(), {}, select},
      {root(), destination(), {kMic, kApp, kMic}, select},
      {"recording", destination(), {kMic}, select},
      {root(), "snapshots", {kMic}, select},
      {root(), root(), {kMic}, outside},
      {root(), root() / "inside", {kMic}, outside},
      {root() / "chunks" / "..", root() / "inside" / ".", {kMic}, outside},
  };
  for (const auto& c : cases) {
    auto r = recording_snapshot::snapshot(c.root, c.destination, 500, 4'500, c.sources);
    ASSERT_FALSE(r.ok()) << c.root << " " << c.destination;
    EXPECT_EQ(r.error().text(), c.expected) << c.root << " " << c.destination;
  }
  EXPECT_EQ(entries_in_destination(), 0u);
  EXPECT_TRUE(fs::is_empty(root() / "inside"));
}

TEST_F(Snapshot, AudioThatChangedOrLeavesTheRootFailsTheWholeCopy) {
  // A chunk file that grew since it was indexed.
  std::ofstream(root() / "chunks" / kMic.storage_key() / "a.wav", std::ios::app) << "more";
  auto grown = recording_snapshot::snapshot(root(), destination(), 500, 4'500, {kMic});
  ASSERT_FALSE(grown.ok());
  EXPECT_EQ(grown.error().text(), "Recorded audio changed while copying. Refresh and try again.");
  EXPECT_EQ(entries_in_destination(), 0u);

  // A chunk file replaced by a link to a file outside the recordings.
  const fs::path c = root() / "chunks" / kMic.storage_key() / "c.wav";
  std::ofstream(dir_.path() / "elsewhere.wav") << "microphone-c";
  fs::remove(c);
  fs::create_symlink(dir_.path() / "elsewhere.wav", c);
  auto escaped = recording_snapshot::snapshot(root(), destination(), 3'500, 4'500, {kMic});
  ASSERT_FALSE(escaped.ok());
  EXPECT_EQ(escaped.error().text(), "Recording audio must be a file inside the source recordings.");
  EXPECT_EQ(entries_in_destination(), 0u);

  // A missing file is the operating system's error.
  fs::remove(c);
  auto missing = recording_snapshot::snapshot(root(), destination(), 3'500, 4'500, {kMic});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, recording_snapshot::SnapshotError::Kind::Io);
  EXPECT_EQ(entries_in_destination(), 0u);
}

}  // namespace
}  // namespace vd::adapters
