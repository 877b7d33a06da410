#pragma once
// Stores finished recorder chunks under a recording root: the audio file (WAV, or Ogg Opus
// when audio compression is on) and its JSON sidecar, each written and synced under
// `partial/` first and renamed into `chunks/<storage key>/<YYYY>/<MM>/<DD>/`, and only then
// the chunk's row in the recording index. Also sweeps what a crash or a failing disk left
// behind between those steps: audio is finished and indexed again, never removed, so that
// readers, retention and the byte quota see every chunk the recorder wrote.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/ports/logger.hpp"
#include "application/ports/recording_store.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/source.hpp"

namespace vd::adapters {

class SqliteRecordingStore;

// The steps of one chunk write, in the order the writer takes them.
enum class ChunkWriteStep {
  WriteSidecar,   // the sidecar's bytes to partial/<stem>.json.partial
  SyncSidecar,    // ... synced
  WriteAudio,     // the audio's bytes to partial/<stem>.<opus|wav>.partial
  SyncAudio,      // ... synced
  MoveAudio,      // the audio renamed into its chunk folder
  MoveSidecar,    // the sidecar renamed beside it
  SyncFolder,     // the chunk folder synced, so that a power cut keeps both renames
  IndexRow,       // the chunk's row inserted into the recording index
};
std::string_view chunk_write_step_name(ChunkWriteStep step);

// One chunk made ready to store: its index row, its sidecar's bytes and the bytes of its audio
// file (the Ogg Opus encoding, or the chunk's own WAV bytes). What a worker holds while the disk
// or the index refuses the chunk: written again as it is, never encoded twice.
struct PreparedChunk {
  ports::StoredRecordingChunk row{};
  std::string sidecar{};
  std::vector<std::uint8_t> stored{};
  // The stored bytes as text.
  std::string_view bytes() const {
    return {reinterpret_cast<const char*>(stored.data()), stored.size()};
  }
};

class FileRecordingChunkWriter final : public ports::RecordingChunkWriter {
 public:
  // `store` receives the index row of each chunk and must outlive the writer.
  FileRecordingChunkWriter(std::filesystem::path recording_root, ports::RecordingStore& store,
                           bool audio_compression)
      : root_(std::move(recording_root)), store_(store), audio_compression_(audio_compression) {}

  // On success the audio file, its sidecar and the index row all exist. On failure nothing
  // already written is removed: the same chunk written again finishes it, and the sweep below
  // finishes what a stop left in `partial/` and indexes a finished chunk from its sidecar.
  Result<ports::StoredRecordingChunk, ports::RecordingChunkWriterError> write_wav_chunk(
      const ports::RecordedChunk& chunk) override;

  // The three parts of `write_wav_chunk`, for a caller that holds a chunk the disk or the index
  // refused. `prepare` checks and encodes the chunk (its audio is moved in, not copied);
  // `place` writes, syncs and moves both files into the chunk folder and syncs it; `index`
  // inserts the row of a placed chunk.
  Result<PreparedChunk, ports::RecordingChunkWriterError> prepare(ports::RecordedChunk chunk) const;
  Result<void, ports::RecordingChunkWriterError> place(const PreparedChunk& chunk) const;
  Result<void, ports::RecordingChunkWriterError> index(const ports::StoredRecordingChunk& row) const;
  // Writes and syncs both files of the chunk in `partial/` and moves nothing: what a worker that
  // must end leaves of a chunk it holds, finished by `finish_staged` or by the next start's sweep.
  Result<void, ports::RecordingChunkWriterError> stage_only(const PreparedChunk& chunk) const;
  // Moves the files that `stage_only` left into the chunk folder and syncs it (no index row).
  Result<void, ports::RecordingChunkWriterError> finish_staged(const ports::StoredRecordingChunk& row) const;

  // Where the writer says what it moved aside (a link or a file in the way of its folders).
  void set_logger(ports::Logger* logger) { logger_ = logger; }

  // Called right before each step of every write: where tests stop the writer, as a crash
  // would, to see what the next start makes of what it left.
  void on_step(std::function<void(ChunkWriteStep)> hook) { on_step_ = std::move(hook); }
  // Asked at each step: an errno value fails the step with it, as a failing disk would (0 goes
  // on); a failed write has put half of its bytes in the file.
  void inject_faults(std::function<int(ChunkWriteStep)> fault) { fault_ = std::move(fault); }

 private:
  void reach(ChunkWriteStep step) const {
    if (on_step_) on_step_(step);
  }
  int injected(ChunkWriteStep step) const { return fault_ ? fault_(step) : 0; }
  // Writes `bytes` to the scratch file `path` (created or truncated, 0600) and syncs it.
  Result<void, ports::RecordingChunkWriterError> stage(const std::filesystem::path& path, std::string_view bytes,
                                                       ChunkWriteStep write_step, ChunkWriteStep sync_step) const;
  Result<void, ports::RecordingChunkWriterError> move(const std::filesystem::path& from,
                                                      const std::filesystem::path& to, ChunkWriteStep step) const;

  std::filesystem::path root_;
  ports::RecordingStore& store_;
  bool audio_compression_;
  ports::Logger* logger_ = nullptr;
  std::function<void(ChunkWriteStep)> on_step_{};
  std::function<int(ChunkWriteStep)> fault_{};
};

// The name an entry gets when it is moved aside: "<name>.aside", or "<name>.aside-<n>".
inline constexpr std::string_view kAsideSuffix = ".aside";
// A chunk file being copied into a folder on another disk: ".<final name>.moving" beside it.
inline constexpr std::string_view kMovingSuffix = ".moving";

// Renames `path` to the first free "<path>.aside[-n]" in its folder (a link itself, never its
// target); the new path, or the errno value.
Result<std::filesystem::path, int> move_aside(const std::filesystem::path& path);

// Moves a finished chunk file from `partial/` into its folder: a rename, or, where the folder
// is on another disk, a synced copy renamed into place before the staged file is removed.
// 0 or the errno value.
int move_chunk_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes each folder of `relative` below `root` a folder, creating the missing ones (0700) and
// making the last one 0700. A link to a folder, at any level, is the user's (a folder moved to
// another disk and linked back) and is followed, the linked folder keeping its own mode; what
// cannot hold chunks (a link to a file, a link that dangles or loops, a file) is moved aside
// and logged, never written through. The error's text says what failed.
Result<void, std::string> real_folder(const std::filesystem::path& root, const std::filesystem::path& relative,
                                      ports::Logger* logger);

// The session id with every character but ASCII letters, digits, "-", "." and "_" replaced
// by one "_" (a multi-byte UTF-8 character counts once).
std::string safe_session_id(std::string_view session_id);

// "<start>-<end>-<storage key>-<safe session id>": the chunk id and the file stem.
std::string chunk_stem(std::uint64_t start_unix_ms, std::uint64_t end_unix_ms,
                       const domain::RecordingSource& source, std::string_view session_id);

// "YYYY/MM/DD" of the UTC calendar date of the instant; empty past 9999-12-31.
std::optional<std::string> chunk_date_folder(std::uint64_t unix_ms);

// The sidecar of a chunk (`<stem>.json` beside its audio file): every field of its index row.
// The two Opus-only keys are left out for WAV chunks.
struct ChunkSideMetadata {
  std::optional<std::uint64_t> exact_zero_samples{};
  std::optional<std::string> stored_sha256{};
  std::string chunk_id{};
  std::string session_id{};
  domain::RecordingSource source{};
  std::uint64_t start_unix_ms = 0;
  std::uint64_t end_unix_ms = 0;
  std::string relative_path{};
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint64_t byte_length = 0;
};
const json::RecordDesc& json_describe(json::Tag<ChunkSideMetadata>);

// The sidecar of the chunk whose index row is `row`, without the two Opus-only keys.
ChunkSideMetadata sidecar_of(const ports::StoredRecordingChunk& row);

// What one start-up sweep did.
struct OrphanSweepReport {
  std::uint64_t partial_files = 0;     // files removed from `partial/`
  std::uint64_t bytes = 0;             // their size
  std::uint64_t finished_chunks = 0;   // chunks whose audio or sidecar was moved out of `partial/`
  std::uint64_t moved_aside = 0;       // audio in `partial/` that nothing could be made of, kept aside
  std::uint64_t reindexed_chunks = 0;  // finished chunks listed again from their sidecars
  std::uint64_t rebuilt_sidecars = 0;  // of those, chunks whose sidecar was written again first
  std::uint64_t kept_chunks = 0;       // finished chunk files left unlisted, each logged with why
  std::uint64_t kept_other_files = 0;  // other entries of the two folders left alone, each logged
  std::uint64_t unlisted_rows = 0;     // finalized rows that could not be true, or whose file is gone, unlisted
};

// Tidies, under `recording_root`, what an interrupted or failed writer left behind, before any
// worker writes chunks; no audio is ever removed. First the index: a finalized row that cannot
// be true (reversed, out of range, of no known source) is unlisted, and so is an unleased row
// whose audio file is gone, its time stored as a gap that says why. In `partial/`: a chunk
// whose sidecar is complete there and describes its audio (in place or beside it) is finished,
// its files moved into their folder (made when missing); a sidecar that holds is kept there when
// a move fails, and its chunk listed from it. Any other audio, `partial/<stem>.<opus|wav>.partial`,
// is finished from its name and header, its sidecar written again, audio cut short first mended
// (a WAV to its whole frames, an Opus stream to its last whole page, or marked as ended when cut
// at a page's end); audio that nothing can be made of is moved aside there ("<name>.aside") and
// logged. Sidecars that hold for no audio are scratch and removed. A finished chunk audio file
// under `chunks/<storage key>/<YYYY>/<MM>/<DD>/` whose path has no row in the index (neither a
// chunk nor a pending silence unlink) is never removed: when its sidecar is valid (it names this
// file, its stem, and its size and digest) the chunk is indexed again from it, without one from
// its name and header (mended first when cut short); otherwise the file is kept and logged.
// Every row carries only the times its audio bears out: it ends where its audio ends when that
// is earlier than its name says by more than the recorder's clock tolerance, or the file was cut
// short; a name that ends before it starts, or gives far less time than its audio holds, cannot
// be true, and its file is kept aside unlisted and logged. Swept files are made 0600. A link to
// a folder, at any level, is the user's and is entered. Only regular files named exactly as the
// chunk writer names them are considered; anything else in the two folders is kept and logged.
// A file that cannot be finished or indexed is logged and skipped; only a failure to read or
// change the index is an error.
Result<OrphanSweepReport, ports::RecordingStoreError> sweep_orphaned_chunk_files(
    const std::filesystem::path& recording_root, SqliteRecordingStore& store, ports::Logger& logger);

}  // namespace vd::adapters
