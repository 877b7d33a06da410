// The start-up sweep after a simulated kill -9: partial files and unindexed chunk files go,
// indexed chunks, journaled silence unlinks and everything outside the writer's naming stay.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "adapters/recording_chunk_writer/recording_chunk_writer.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "diagnostics/line_logger.hpp"
#include "engine/adapters/recording_chunk_writer/chunk_time.hpp"
#include "support/fake_logger.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_bytes.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using domain::RecordingSource;

using test::kT;

void touch(const fs::path& p, std::string_view bytes = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(OrphanSweep, RemovesOnlyWhatAnInterruptedWriteLeft) {
  test::TempDir dir;
  const fs::path root = dir.path() / "recording";
  auto store = SqliteRecordingStore::open(root).value();
  ASSERT_TRUE(store.begin_session("s", kT));

  // One complete chunk, which must survive.
  FileRecordingChunkWriter writer(root, store, false);
  auto kept = writer.write_wav_chunk(
      {RecordingSource::microphone(), "s", kT, kT + 1000, {test::make_wav(std::vector<std::int16_t>(24000, 5))}});
  ASSERT_TRUE(kept) << kept.error().text();
  const fs::path kept_audio = root / kept->relative_path;
  const fs::path kept_sidecar = fs::path(kept_audio).replace_extension("json");

  const fs::path day = root / "chunks/microphone/2024/12/12";
  const RecordingSource app = RecordingSource::application("com.example.Talk");
  const fs::path app_day = root / "chunks" / app.storage_key() / "2024/12/12";
  const std::string orphan = chunk_stem(kT + 1000, kT + 2000, RecordingSource::microphone(), "s");
  const std::string app_orphan = chunk_stem(kT, kT + 5, app, "a b");
  const std::string journaled = chunk_stem(kT + 3000, kT + 4000, RecordingSource::microphone(), "s");

  // What a kill -9 leaves: partial files, and final files whose row was never inserted.
  const fs::path partials[] = {root / "partial" / (orphan + ".opus.partial"),
                               root / "partial" / (orphan + ".json.partial"),
                               root / "partial" / (app_orphan + ".wav.partial")};
  for (const auto& p : partials) touch(p);
  const fs::path orphans[] = {day / (orphan + ".wav"), day / (orphan + ".json"), app_day / (app_orphan + ".opus"),
                              app_day / (app_orphan + ".json")};
  for (const auto& p : orphans) touch(p, "0123456789");

  // A compacted chunk's file awaiting its silence unlink belongs to the index.
  touch(day / (journaled + ".wav"));
  ASSERT_TRUE(store.connection().execute(
      "INSERT INTO recording_silence_unlinks(chunk_id, relative_path, byte_length) VALUES (?1, ?2, 1)",
      adapters::sqlite::Arguments{}.add(journaled).add("chunks/microphone/2024/12/12/" + journaled + ".wav")));

  // Not ours: other names, a chunk in the wrong date folder, a key mismatch, symlinks.
  const fs::path outside = dir.path() / "outside";
  touch(outside / (orphan + ".wav"));
  const fs::path foreign[] = {root / "partial" / "notes.txt",
                              root / "partial" / (orphan + ".wav"),
                              day / "readme.wav",
                              day / (orphan + ".wav.bak"),
                              root / "chunks/microphone/2024/12/13" / (orphan + ".wav"),
                              app_day / (orphan + ".wav"),
                              root / "chunks/microphone/2024/12/x1" / (orphan + ".wav"),
                              root / "chunks" / "other" / "2024/12/12" / (orphan + ".wav"),
                              root / (orphan + ".wav")};
  for (const auto& p : foreign) touch(p);
  fs::create_symlink(outside / (orphan + ".wav"), day / (chunk_stem(kT + 9, kT + 10, RecordingSource::microphone(),
                                                                      "s") + ".wav"));
  fs::create_directories(root / "chunks/microphone/2024/11");
  fs::create_directory_symlink(outside, root / "chunks/microphone/2024/11/30");

  test::FakeLogger logger;
  auto report = sweep_orphaned_chunk_files(root, store, logger);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->partial_files, 3u);
  EXPECT_EQ(report->chunk_files, 4u);
  EXPECT_EQ(report->bytes, 3u + 40u);

  for (const auto& p : partials) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : orphans) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(kept_audio));
  EXPECT_TRUE(fs::exists(kept_sidecar));
  EXPECT_TRUE(fs::exists(day / (journaled + ".wav")));
  for (const auto& p : foreign) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_symlink(day / (chunk_stem(kT + 9, kT + 10, RecordingSource::microphone(), "s") + ".wav")));
  EXPECT_TRUE(fs::exists(outside / (orphan + ".wav")));

  // A second sweep finds nothing more.
  auto again = sweep_orphaned_chunk_files(root, store, logger);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->partial_files + again->chunk_files, 0u);
}

TEST(OrphanSweep, SymlinkedChunkTreeIsNotEntered) {
  test::TempDir dir;
  const fs::path root = dir.path() / "recording";
  auto store = SqliteRecordingStore::open(root).value();
  const std::string stem = chunk_stem(kT, kT + 1, RecordingSource::microphone(), "s");
  const fs::path elsewhere = dir.path() / "elsewhere";
  touch(elsewhere / "partial" / (stem + ".wav.partial"));
  touch(elsewhere / "chunks/microphone/2024/12/12" / (stem + ".wav"));
  fs::create_directory_symlink(elsewhere / "partial", root / "partial");
  fs::create_directory_symlink(elsewhere / "chunks", root / "chunks");

  test::FakeLogger logger;
  auto report = sweep_orphaned_chunk_files(root, store, logger);
  ASSERT_TRUE(report);
  EXPECT_TRUE(fs::exists(elsewhere / "partial" / (stem + ".wav.partial")));
  EXPECT_TRUE(fs::exists(elsewhere / "chunks/microphone/2024/12/12" / (stem + ".wav")));
}

}  // namespace
}  // namespace vd::adapters
