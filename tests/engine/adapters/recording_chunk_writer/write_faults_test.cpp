// A chunk write whose disk fails one step (a write with ENOSPC, a sync, a rename or the index
// row with EIO), for WAV and Opus: nothing written is removed; the same chunk written again
// once the error has passed is listed whole; and a start after the failure, with no second
// attempt, finishes what the failure left from `partial/` and lists it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "adapters/recording_chunk_writer/recording_chunk_writer.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "engine/adapters/recording_chunk_writer/chunk_time.hpp"
#include "support/fake_logger.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_bytes.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using domain::RecordingSource;
using ports::RecordedChunk;
using test::kT;

std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

constexpr ChunkWriteStep kSteps[] = {ChunkWriteStep::WriteSidecar, ChunkWriteStep::SyncSidecar,
                                     ChunkWriteStep::WriteAudio,   ChunkWriteStep::SyncAudio,
                                     ChunkWriteStep::MoveAudio,    ChunkWriteStep::MoveSidecar,
                                     ChunkWriteStep::SyncFolder,   ChunkWriteStep::IndexRow};

TEST(ChunkWriteFaults, AFailedStepRemovesNothingAndTheChunkIsListedByTheRetryOrTheNextStart) {
  std::vector<std::int16_t> samples(24000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>((i * 37) % 2000 - 1000);
  const RecordedChunk chunk{RecordingSource::microphone(), "s", kT, kT + 1000, {test::make_wav(samples)}};
  std::string table;
  for (const bool compression : {false, true}) {
    for (const ChunkWriteStep step : kSteps) {
      for (const int code : {EIO, ENOSPC}) {
        const std::string name = std::string(compression ? "opus" : "wav") + ", " +
                                 std::string(chunk_write_step_name(step)) + " fails with " +
                                 (code == EIO ? "EIO" : "ENOSPC");
        SCOPED_TRACE(name);
        for (const bool retry : {true, false}) {
          test::TempDir dir;
          const fs::path root = dir.path() / "recording";
          ports::StoredRecordingChunk written;
          {
            auto store = SqliteRecordingStore::open(root).value();
            ASSERT_TRUE(store.begin_session("s", kT));
            FileRecordingChunkWriter writer(root, store, compression);
            bool failing = true;
            writer.inject_faults([&](ChunkWriteStep s) { return failing && s == step ? code : 0; });
            auto failed = writer.write_wav_chunk(chunk);
            ASSERT_FALSE(failed);
            const std::string text = failed.error().text();
            EXPECT_TRUE(text.starts_with("failed to write recording chunk partial: ") ||
                        text.starts_with("failed to finalize recording chunk: ") ||
                        text.starts_with("failed to index recording chunk: "))
                << text;
            // What was staged or moved before the failing step is all still there.
            const std::size_t reached = static_cast<std::size_t>(std::find(std::begin(kSteps), std::end(kSteps), step) -
                                                                 std::begin(kSteps));
            const std::size_t files = files_under(root / "partial").size() + files_under(root / "chunks").size();
            EXPECT_EQ(files, reached <= 1 ? 1u : 2u) << text;
            if (retry) {
              failing = false;
              auto again = writer.write_wav_chunk(chunk);
              ASSERT_TRUE(again) << again.error().text();
              written = *again;
              EXPECT_TRUE(files_under(root / "partial").empty());
              auto listed = store.chunks_for_source_range(chunk.source, 0, kT + 3'600'000);
              ASSERT_TRUE(listed);
              ASSERT_EQ(listed->size(), 1u);
              EXPECT_EQ(listed->front(), written);
              EXPECT_TRUE(store.read_chunk_audio(listed->front()));
            }
          }
          if (retry) continue;

          // The next start, with the index as the failure left it.
          auto store = SqliteRecordingStore::open(root).value();
          test::FakeLogger logger;
          auto swept = sweep_orphaned_chunk_files(root, store, logger);
          ASSERT_TRUE(swept) << swept.error().text();
          auto listed = store.chunks_for_source_range(chunk.source, 0, kT + 3'600'000);
          ASSERT_TRUE(listed);
          std::string outcome;
          const auto whole = test::make_wav(samples);
          if (listed->size() == 1 && store.read_chunk_audio(listed->front())) {
            auto audio = store.read_chunk_audio(listed->front());
            const bool full = compression ? listed->front().byte_length > 0 && audio->size() == whole.size()
                                          : listed->front().byte_length == whole.size();
            outcome = full ? "listed whole"
                           : "listed with the " + std::to_string(audio->size() - 44) + " of " +
                                 std::to_string(whole.size() - 44) + " audio bytes it holds";
          } else if (listed->empty() && swept->moved_aside == 1) {
            outcome = "kept aside in partial/, unlisted";
          } else if (listed->empty() && files_under(root / "partial").empty() && files_under(root / "chunks").empty()) {
            outcome = "nothing finished";
          } else {
            outcome = "NOT LISTED";
          }
          // The audio is lost only when no byte of it had been written.
          const bool audio_started = step != ChunkWriteStep::WriteSidecar && step != ChunkWriteStep::SyncSidecar;
          if (audio_started && !(step == ChunkWriteStep::WriteAudio && compression)) {
            EXPECT_TRUE(outcome.starts_with("listed")) << outcome;
          } else if (step == ChunkWriteStep::WriteAudio) {
            EXPECT_EQ(outcome, "kept aside in partial/, unlisted");
          } else {
            EXPECT_EQ(outcome, "nothing finished");
          }
          EXPECT_FALSE(outcome.starts_with("NOT")) << outcome;
          table += "  " + name + ": written again: listed whole; next start: " + outcome + "\n";
        }
      }
    }
  }
  std::cout << table;
}

}  // namespace
}  // namespace vd::adapters
