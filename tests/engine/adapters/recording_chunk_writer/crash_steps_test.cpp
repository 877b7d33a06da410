// A chunk write stopped at each of its steps as a crash stops it (the writer's process killed
// with SIGKILL, so no clean-up runs), then the next start's sweep: every stop leaves either the
// chunk listed whole, or nothing of it finished. Only a stop before the audio's bytes were
// all written may lose the chunk.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Every file under `root` whose name holds `stem`, relative to the root.
std::vector<std::string> files_of(const fs::path& root, const std::string& stem) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file() && it->path().filename().string().find(stem) != std::string::npos)
      out.push_back(fs::relative(it->path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ChunkWriteCrash, EveryStepLeavesTheChunkListedOrNothingFinished) {
  std::vector<std::int16_t> samples(24000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>((i * 37) % 2000 - 1000);
  const RecordedChunk chunk{RecordingSource::microphone(), "s", kT, kT + 1000, {test::make_wav(samples)}};
  for (const bool compression : {false, true}) {
    SCOPED_TRACE(compression ? "opus" : "wav");
    // The steps of one write, and the row it gives.
    std::vector<ChunkWriteStep> steps;
    ports::StoredRecordingChunk expected;
    {
      test::TempDir dir;
      auto store = SqliteRecordingStore::open(dir.path()).value();
      ASSERT_TRUE(store.begin_session("s", kT));
      FileRecordingChunkWriter writer(dir.path(), store, compression);
      writer.on_step([&](ChunkWriteStep s) { steps.push_back(s); });
      auto written = writer.write_wav_chunk(chunk);
      ASSERT_TRUE(written) << written.error().text();
      expected = *written;
    }
    const auto audio_written = std::find(steps.begin(), steps.end(), ChunkWriteStep::WriteAudio);
    ASSERT_NE(audio_written, steps.end());
    const std::size_t first_finished = static_cast<std::size_t>(audio_written - steps.begin()) + 1;

    std::string table;
    for (std::size_t k = 0; k < steps.size(); ++k) {
      const std::string step(chunk_write_step_name(steps[k]));
      SCOPED_TRACE("stopped before: " + step);
      test::TempDir dir;
      const fs::path root = dir.path() / "recording";
      ASSERT_TRUE(SqliteRecordingStore::open(root).value().begin_session("s", kT));
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        auto store = SqliteRecordingStore::open(root);
        if (!store) ::_exit(3);
        FileRecordingChunkWriter writer(root, *store, compression);
        std::size_t reached = 0;
        writer.on_step([&](ChunkWriteStep) {
          if (reached++ == k) ::raise(SIGKILL);
        });
        (void)writer.write_wav_chunk(chunk);
        ::_exit(4);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      const auto left = files_of(root, expected.chunk_id);

      // The next start.
      auto store = SqliteRecordingStore::open(root).value();
      test::FakeLogger logger;
      auto swept = sweep_orphaned_chunk_files(root, store, logger);
      ASSERT_TRUE(swept) << swept.error().text();
      // Nothing is kept aside or left unlisted: the stop left a chunk, or scratch.
      EXPECT_EQ(swept->moved_aside + swept->kept_chunks + swept->kept_other_files, 0u);
      auto listed = store.chunks_for_source_range(chunk.source, 0, kT + 3'600'000);
      ASSERT_TRUE(listed) << listed.error().text();
      const auto remaining = files_of(root, expected.chunk_id);
      std::string outcome;
      if (listed->size() == 1 && listed->front() == expected && store.read_chunk_audio(listed->front())) {
        outcome = "kept and listed";
      } else if (listed->empty() && remaining.empty()) {
        outcome = k < first_finished ? "nothing finished" : "LOST (its complete audio was removed)";
      } else {
        outcome = "NOT LISTED (" + std::to_string(listed->size()) + " rows; files kept:";
        for (const auto& f : remaining) outcome += " " + f;
        outcome += ")";
      }
      std::string files;
      for (const auto& f : left) files += (files.empty() ? "" : ", ") + fs::path(f).parent_path().filename().string() +
                                          "/" + (f.find(".json") != std::string::npos ? "json" : "audio") +
                                          (f.ends_with(".partial") ? ".partial" : "");
      table += "  stopped before \"" + step + "\" (left: " + (files.empty() ? "nothing" : files) + "): " + outcome + "\n";
      if (k < first_finished) {
        EXPECT_TRUE(outcome == "kept and listed" || outcome == "nothing finished") << outcome;
      } else {
        EXPECT_EQ(outcome, "kept and listed");
      }
      for (const auto& f : remaining) {
        EXPECT_EQ(fs::path(f).parent_path().filename(), fs::path(expected.relative_path).parent_path().filename())
            << f << " stays in partial/";
      }
    }
    std::cout << (compression ? "opus" : "wav") << " chunk:\n" << table;
  }
}

}  // namespace
}  // namespace vd::adapters
