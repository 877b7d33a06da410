// The recorder service's start-up over a recording root the user has rearranged with links: a
// year folder moved to another disk and linked back, and links at the index files. Whatever the
// start does, the index lists only chunks whose files are there, and coverage says so.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/recording_chunk_writer/recording_chunk_writer.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "common/files.hpp"
#include "engine/adapters/continuous_recorder/service_fixture.hpp"
#include "support/wav_bytes.hpp"

namespace vd::test::service_links {
namespace {

namespace fs = std::filesystem;
using domain::RecordingSource;
using ports::StoredRecordingChunk;

constexpr std::uint64_t kT = 1733999400000;  // 2024-12-12 10:30:00 UTC
const RecordingSource kMic = RecordingSource::microphone();

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A folder on another disk where there is one (tmpfs), removed at the end.
struct OtherDisk {
  fs::path path;
  explicit OtherDisk(const fs::path& fallback) {
    const fs::path shm = "/dev/shm";
    const bool usable = fs::is_directory(shm) && ::access(shm.c_str(), W_OK) == 0;
    std::string pattern = ((usable ? shm : fallback) / "vd-other-disk-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~OtherDisk() {
    if (!path.empty()) fs::remove_all(path);
  }
};

// Moves `from` to `to` across disks, as a user's file manager does: copied, then removed.
void move_folder(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  fs::remove_all(from);
}

void forget_index(const fs::path& root) {
  for (const char* name : {"index.sqlite3", "index.sqlite3-wal", "index.sqlite3-shm"}) fs::remove(root / name);
}

// Four one-second microphone chunks from kT, written as the recorder writes them, and a fifth
// whose writer stopped with its audio and sidecar complete in `partial/`.
std::vector<StoredRecordingChunk> record(const fs::path& root, const fs::path& scratch) {
  std::vector<std::int16_t> samples(24000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>((i * 31) % 3000 - 1500);
  const auto wav = make_wav(samples);
  std::vector<StoredRecordingChunk> written;
  {
    auto store = adapters::SqliteRecordingStore::open(root).value();
    EXPECT_TRUE(store.begin_session("s", kT));
    EXPECT_TRUE(store.snapshot_source("s", kMic, "Microphone"));
    adapters::FileRecordingChunkWriter writer(root, store, true);
    for (std::uint64_t i = 0; i < 4; ++i) {
      auto chunk = writer.write_wav_chunk({kMic, "s", kT + i * 1000, kT + (i + 1) * 1000, {wav}});
      EXPECT_TRUE(chunk) << chunk.error().text();
      if (chunk) written.push_back(*chunk);
    }
  }
  auto other = adapters::SqliteRecordingStore::open(scratch).value();
  EXPECT_TRUE(other.begin_session("s", kT));
  auto stopped =
      adapters::FileRecordingChunkWriter(scratch, other, true).write_wav_chunk({kMic, "s", kT + 4000, kT + 5000, {wav}});
  EXPECT_TRUE(stopped) << stopped.error().text();
  if (stopped) {
    fs::copy_file(scratch / stopped->relative_path,
                  root / "partial" / (stopped->relative_path.filename().string() + ".partial"));
    fs::copy_file(fs::path(scratch / stopped->relative_path).replace_extension("json"),
                  root / "partial" / (stopped->chunk_id + ".json.partial"));
    written.push_back(*stopped);
  }
  return written;
}

// Starts the service on `root` with fake workers, waits until it answers and stops it; its log
// is returned.
std::string start_and_stop(const fs::path& root, const fs::path& log) {
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  {
    RunningService service(root, fake_worker_body(std::make_shared<FakeWorkers>()),
                           {std::chrono::milliseconds(60'000), std::chrono::milliseconds(200), true},
                           std::make_shared<diagnostics::LogSink>(fd));
    EXPECT_TRUE(service.wait_ready());
    (void)service.send(domain::RecorderControlCommand::Shutdown);
    auto result = service.finish();
    EXPECT_TRUE(result.ok()) << result.error().text();
  }
  ::close(fd);
  return read_text(log);
}

// What the index lists for the microphone over the recorded time, each listed chunk's file
// checked to be there, and whether the coverage of that time is one covered interval.
struct Listed {
  std::vector<StoredRecordingChunk> chunks;
  std::size_t without_files = 0;
  bool covered = false;
};
Listed listed(const fs::path& root) {
  Listed out;
  auto store = adapters::SqliteRecordingStore::open_read_only(root);
  EXPECT_TRUE(store) << store.error().text();
  if (!store) return out;
  auto chunks = store->chunks_for_source_range(kMic, kT, kT + 5000);
  EXPECT_TRUE(chunks) << chunks.error().text();
  if (chunks) out.chunks = *chunks;
  for (const auto& c : out.chunks) out.without_files += fs::is_regular_file(root / c.relative_path) ? 0 : 1;
  auto coverage = store->coverage_for_source(kMic, kT, kT + 5000);
  EXPECT_TRUE(coverage) << coverage.error().text();
  out.covered = coverage && coverage->intervals.size() == 1 && coverage->intervals[0].state.is_covered();
  return out;
}

TEST(RecorderServiceLinks, AYearFolderMovedToAnotherDiskAndLinkedBackStaysListedAndCovered) {
  TempDir tmp;
  const fs::path root = tmp / "rec";
  OtherDisk disk(tmp.path());
  ASSERT_FALSE(disk.path.empty());
  fs::create_directories(root / "partial");
  const auto written = record(root, tmp / "scratch");
  ASSERT_EQ(written.size(), 5u);
  // The user moves the year folder to the other disk and links it back.
  const fs::path year = root / "chunks/microphone/2024";
  move_folder(year, disk.path / "2024");
  fs::create_directory_symlink(disk.path / "2024", year);

  for (const bool index_lost : {false, true}) {
    SCOPED_TRACE(index_lost ? "index lost too" : "index kept");
    if (index_lost) forget_index(root);
    const std::string log = start_and_stop(root, tmp / "recorder.log");
    EXPECT_EQ(log.find("aside"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_symlink(year));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "chunks/microphone/2024.aside")));
    // The chunk stopped in `partial/` was finished into the linked folder.
    EXPECT_TRUE(fs::is_regular_file(disk.path / "2024/12/12" / written[4].relative_path.filename()));
    const Listed now = listed(root);
    EXPECT_EQ(now.chunks, written);
    EXPECT_EQ(now.without_files, 0u);
    EXPECT_TRUE(now.covered);
  }
}

// A chunk's file gone from under the index (the user removed it, or its disk is not there):
// that time is no longer covered, and coverage says why, at once; the next start unlists the
// chunk, its time kept as a gap that says why. A start that finds the file back (with its
// sidecar) lists it again.
TEST(RecorderServiceLinks, AChunkWhoseFileVanishedIsNoLongerCoveredOrListed) {
  TempDir tmp;
  const fs::path root = tmp / "rec";
  fs::create_directories(root / "partial");
  const auto written = record(root, tmp / "scratch");
  ASSERT_EQ(written.size(), 5u);
  (void)start_and_stop(root, tmp / "recorder.log");
  const fs::path file = root / written[1].relative_path;
  fs::rename(file, tmp / "kept.opus");

  auto coverage_text = [&] {
    std::vector<std::string> seen;
    auto store = adapters::SqliteRecordingStore::open_read_only(root).value();
    auto coverage = store.coverage_for_source(kMic, kT, kT + 5000);
    EXPECT_TRUE(coverage) << coverage.error().text();
    if (!coverage) return seen;
    for (const auto& i : coverage->intervals) {
      const auto* gap = std::get_if<domain::RecordingCoverageState::Gap>(&i.state.value);
      seen.push_back(std::to_string(i.range.start_unix_ms - kT) + "-" + std::to_string(i.range.end_unix_ms - kT) +
                     (gap ? " " + gap->detail : " covered"));
    }
    return seen;
  };
  const std::string gone = "its file " + written[1].relative_path.string() + " is gone";
  EXPECT_EQ(coverage_text(), (std::vector<std::string>{"0-1000 covered",
                                                       "1000-2000 recording chunk " + written[1].chunk_id +
                                                           " cannot be read: " + gone,
                                                       "2000-5000 covered"}));

  const std::string log = start_and_stop(root, tmp / "recorder.log");
  EXPECT_NE(log.find("unlisted chunk " + written[1].chunk_id + ": " + gone), std::string::npos) << log;
  Listed now = listed(root);
  EXPECT_EQ(now.chunks.size(), 4u);
  EXPECT_EQ(now.without_files, 0u);
  EXPECT_EQ(coverage_text(),
            (std::vector<std::string>{"0-1000 covered",
                                      "1000-2000 recording chunk " + written[1].chunk_id + " was unlisted: " + gone,
                                      "2000-5000 covered"}));

  fs::rename(tmp / "kept.opus", file);
  (void)start_and_stop(root, tmp / "recorder.log");
  now = listed(root);
  EXPECT_EQ(now.chunks.size(), 5u);
  EXPECT_TRUE(now.covered);
}

// Links at the index's own files. A link to the index moved elsewhere is followed (what it
// holds stays, beyond what the sidecars could give again); a link that cannot hold it (it
// dangles or loops) is moved aside and said, and the index is built again from the sidecars.
// A reader meeting such a link is told what it is and how to recover, never only "Too many
// levels of symbolic links".
TEST(RecorderServiceLinks, LinksAtTheIndexFilesAreFollowedOrMovedAsideAndSaid) {
  struct Case {
    const char* name;
    const char* file;
    const char* kind;  // "moved": the index moved elsewhere and linked; "dangling"; "loop"
    const char* why;   // what the log says, empty when nothing is moved aside
  };
  for (const Case& c : {
           Case{"index linked to where it was moved", "index.sqlite3", "moved", ""},
           Case{"index dangling", "index.sqlite3", "dangling", "it is a link that leads to no file (No such file or directory)"},
           Case{"index looping", "index.sqlite3", "loop", "it is a link that leads to no file (Too many levels of symbolic links)"},
           Case{"wal dangling", "index.sqlite3-wal", "dangling", "it is a link that leads to no file (No such file or directory)"},
           Case{"shm looping", "index.sqlite3-shm", "loop", "it is a link that leads to no file (Too many levels of symbolic links)"},
       }) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path root = tmp / "rec";
    fs::create_directories(root / "partial");
    const auto written = record(root, tmp / "scratch");
    ASSERT_EQ(written.size(), 5u);
    {
      // A stored gap: only the index holds it, the sidecars cannot give it again.
      auto store = adapters::SqliteRecordingStore::open(root).value();
      ASSERT_TRUE(store.persist_gap(kMic, kT + 5000, kT + 6000, domain::RecordingGapReason::Paused,
                                    "recording paused by user"));
    }
    (void)start_and_stop(root, tmp / "recorder.log");  // the chunk in partial/ is finished
    const fs::path at = root / c.file;
    const std::string kind = c.kind;
    if (kind == "moved") {
      fs::create_directories(tmp / "elsewhere");
      fs::rename(at, tmp / "elsewhere" / c.file);
      fs::create_symlink(tmp / "elsewhere" / c.file, at);
    } else {
      fs::remove(at);
      fs::create_symlink(kind == "loop" ? at : tmp / "unmounted" / c.file, at);
    }
    if (*c.why != '\0') {
      auto read = adapters::SqliteRecordingStore::open_read_only(root);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().text(), "failed to open recording index: " + std::string(c.file) + " in " +
                                         root.string() + " " + c.why +
                                         ". Move it out of the folder: the next recorder start builds a new index "
                                         "from the sidecar files beside the recorded chunks");
    }

    const std::string log = start_and_stop(root, tmp / "recorder.log");
    if (*c.why == '\0') {
      EXPECT_TRUE(fs::is_symlink(at));
      EXPECT_EQ(log.find("aside"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("moved " + std::string(c.file) + " aside to " + c.file + ".aside: " + c.why +
                         "; the recorder builds the index again from the sidecars beside the recorded chunks"),
                std::string::npos)
          << log;
      EXPECT_TRUE(fs::is_symlink(fs::path(at) += ".aside"));
    }
    const Listed now = listed(root);
    EXPECT_EQ(now.chunks.size(), written.size());
    EXPECT_EQ(now.without_files, 0u);
    EXPECT_TRUE(now.covered);
    if (kind == "moved" || std::string(c.file) != "index.sqlite3") {
      // The same index: the gap only it holds is still there.
      auto store = adapters::SqliteRecordingStore::open_read_only(root).value();
      auto coverage = store.coverage_for_source(kMic, kT + 5000, kT + 6000);
      ASSERT_TRUE(coverage);
      const auto* gap = std::get_if<domain::RecordingCoverageState::Gap>(&coverage->intervals[0].state.value);
      ASSERT_NE(gap, nullptr);
      EXPECT_EQ(gap->detail, "recording paused by user");
    }
  }
}

}  // namespace
}  // namespace vd::test::service_links
