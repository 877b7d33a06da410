#pragma once
// The one seam between the system and its outside effects: replacing or creating a file, the
// wall and monotonic clocks, randomness and the environment. Code reaches them through `effects()`, a
// process-wide accessor that starts as the real implementation; tests put a `FakeEffects` in its
// place for their duration with `ScopedEffects`.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.hpp"
#include "common/result.hpp"
#include "platform/paths/environment.hpp"

namespace vd::platform {

// How `Effects::replace_file` stages and commits a file.
struct ReplaceOptions {
  mode_t mode = kPrivateFileMode;  // set by fchmod on the staged file, so the umask has no effect
  bool sync_file = true;           // fsync the staged bytes before the rename
  bool sync_folder = true;         // fsync the target's folder after the rename
  bool replace_existing = true;    // false: an existing `path` is kept and the write fails with EEXIST
  // Where the bytes are staged. Empty: a new hidden sibling of `path` with a unique name. Named:
  // that file, created or truncated (an earlier attempt's leftover is reused).
  std::filesystem::path temporary{};
  // Asked once the bytes are staged, right before the rename; false abandons the write (ECANCELED).
  std::function<bool()> commit_if{};
};

// A file written in pieces, for content too large to hold at once (copies, downloads), and put
// in place whole: the pieces go to a staged file as `ReplaceOptions` choose it (created with
// the mode set by fchmod), and `commit` syncs it, renames it over the target and syncs the
// target's folder. Nothing is at the target until `commit` succeeds. A failed step, or a writer
// that ends uncommitted, removes the staged file; errors name the target. `replace_file` is
// this writer given all its bytes at once.
class DurableFile {
 public:
  static Result<DurableFile, FileError> create(const std::filesystem::path& path, const ReplaceOptions& options = {});
  DurableFile(DurableFile&& other) noexcept;
  DurableFile& operator=(DurableFile&&) = delete;
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;
  ~DurableFile();

  // Appends `bytes` to the staged file.
  Result<void, FileError> write(std::string_view bytes);
  // Syncs what was written so far to stable storage, ahead of `commit` (a writer that stages
  // several files and moves them into place together syncs each before the first move).
  Result<void, FileError> sync();
  // Syncs, renames and syncs the folder as the options say; once only.
  Result<void, FileError> commit();

 private:
  DurableFile(std::filesystem::path path, std::filesystem::path staged, UniqueFd fd, ReplaceOptions options)
      : path_(std::move(path)), staged_(std::move(staged)), fd_(std::move(fd)), options_(std::move(options)) {}
  // Closes and removes the staged file; the error names the target.
  FileError abandon(std::string_view what, int code);

  std::filesystem::path path_;
  std::filesystem::path staged_;  // empty once committed or abandoned
  UniqueFd fd_;
  ReplaceOptions options_;
};

// Syncs a folder's entries (names created, renamed or removed in it) to stable storage.
// Failure: "open" or "fsync" of `dir`.
Result<void, FileError> sync_folder(const std::filesystem::path& dir);

// Replaces the whole content of the open file `fd` in place (truncated, written, synced), for a
// file that must stay the same file, such as one held locked. Errors name `path`.
Result<void, FileError> rewrite_open_file(int fd, const std::filesystem::path& path, std::string_view bytes);

// A file written under its own name and synced, for a writer that stages files under names it
// chooses and moves them itself (the recorder's chunks in `partial/`): created or truncated, never
// through a link, its mode set by fchmod. Each step reports its failure to the caller, and a failed
// step removes nothing: what was written stays, for the caller to write again whole or keep. Errors
// name the file.
class SyncedFile {
 public:
  static Result<SyncedFile, FileError> open(const std::filesystem::path& path, mode_t mode = kPrivateFileMode);

  // Appends `bytes`.
  Result<void, FileError> write(std::string_view bytes);
  // Syncs what was written so far to stable storage.
  Result<void, FileError> sync();
  // Closes the file (a close that fails is reported: the file system may have lost a write).
  Result<void, FileError> close();

 private:
  SyncedFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  UniqueFd fd_;
};

// `bytes` as the whole of `path` through a SyncedFile: written, synced and closed.
Result<void, FileError> write_synced_file(const std::filesystem::path& path, std::string_view bytes,
                                          mode_t mode = kPrivateFileMode);

// Bytes written over a file's own at `offset`.
struct FilePatch {
  std::uint64_t offset = 0;
  std::string_view bytes{};
};

// Mends the regular file `path` in place, never through a link: cut (or grown) to `size`, each
// patch written at its offset, then synced. The rest of its bytes are never rewritten, so a stop at
// any step leaves them as they were. A patch reaching past `size` is refused (EINVAL) before the
// file is touched. Errors name `path`.
Result<void, FileError> rewrite_in_place(const std::filesystem::path& path, std::uint64_t size,
                                         std::span<const FilePatch> patches);

// Gives `from` the name `to` unless `to` exists (then EEXIST, and both stay as they were).
// Every rename that must not replace goes through here: a file system without renameat2's flags
// (FUSE, some network mounts) refuses RENAME_NOREPLACE with EINVAL or ENOSYS, and there a hard
// link, which never replaces either, followed by the removal of the old name does the same.
// Returns 0 or the errno value of the step that failed.
int rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

class Effects {
 public:
  virtual ~Effects() = default;

  // Replaces `path` with `bytes` atomically: the bytes go to a temporary file (created with the
  // mode set by fchmod), which is synced, renamed over `path`, after which the folder is synced;
  // `options` turn the syncs off or choose the temporary file. Readers see the old file or the
  // new one, never a part. On failure the old file is untouched and the temporary file is
  // removed; errors name `path`. The only way the system replaces a file.
  virtual Result<void, FileError> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                               const ReplaceOptions& options) = 0;
  Result<void, FileError> replace_file(const std::filesystem::path& path, std::string_view bytes) {
    return replace_file(path, bytes, ReplaceOptions{});
  }

  // Creates `path` with `bytes` (opened with `mode`, which the umask narrows) and syncs it; an
  // existing `path` is never touched and the call fails with EEXIST. A failed write removes the
  // file it created.
  virtual Result<void, FileError> create_file(const std::filesystem::path& path, std::string_view bytes,
                                              mode_t mode) = 0;

  // Wall clock in Unix nanoseconds (0 before 1970), and a monotonic clock for durations.
  virtual std::uint64_t wall_ns() = 0;
  virtual std::uint64_t monotonic_ns() = 0;
  std::uint64_t wall_ms() { return wall_ns() / 1'000'000ULL; }
  std::uint64_t monotonic_ms() { return monotonic_ns() / 1'000'000ULL; }
  // The wall clock as a system_clock instant.
  std::chrono::system_clock::time_point wall_now() {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(wall_ns())));
  }
  // The monotonic clock as a steady_clock instant, for deadlines.
  std::chrono::steady_clock::time_point monotonic_now() {
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(monotonic_ns())));
  }

  // Puts the calling thread to sleep for `duration`: the step of a loop that polls another process, a lock, a
  // file or a socket, which moves in real time. Real time here; a test's effects may take none.
  virtual void sleep(std::chrono::nanoseconds duration);

  // Fills `out` with unpredictable bytes; false (errno set) when the system has none to give.
  virtual bool random_bytes(std::span<std::uint8_t> out) = 0;

  // The raw value of an environment variable; empty when unset.
  virtual std::optional<std::string> env(std::string_view name) = 0;
  // The whole environment as "KEY=VALUE" entries, for a child that inherits it.
  virtual std::vector<std::string> environment() = 0;
  // The same as variables to look up.
  Environment environment_snapshot();
};

// The system itself: the durable writer, the system clocks, getrandom, getenv and environ.
class RealEffects final : public Effects {
 public:
  using Effects::replace_file;
  Result<void, FileError> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                       const ReplaceOptions& options) override;
  Result<void, FileError> create_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) override;
  std::uint64_t wall_ns() override;
  std::uint64_t monotonic_ns() override;
  bool random_bytes(std::span<std::uint8_t> out) override;
  std::optional<std::string> env(std::string_view name) override;
  std::vector<std::string> environment() override;
};

// The effects in use; the real ones unless a `ScopedEffects` is alive.
Effects& effects();

// `n` random ASCII letters and digits from the effects' randomness, for names of temporary
// files and folders that must not collide.
std::string random_name_suffix(std::size_t n);

// "<prefix>-<process id>-<wall clock in Unix nanoseconds>": an id that differs between
// processes and over time, for requests sent to outside services.
std::string process_time_id(std::string_view prefix);

// Puts `replacement` in place of the process's effects until it ends. For tests, set up before
// the code under test starts threads.
class ScopedEffects {
 public:
  explicit ScopedEffects(Effects& replacement);
  ~ScopedEffects();
  ScopedEffects(const ScopedEffects&) = delete;
  ScopedEffects& operator=(const ScopedEffects&) = delete;

 private:
  Effects* previous_;
};

}  // namespace vd::platform
