#include "adapters/recording_snapshot/recording_snapshot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <unordered_set>

#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "common/files.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters::recording_snapshot {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSelectText = "Select distinct sources and absolute recording paths.";
constexpr const char* kOutsideText = "Snapshot destination must be outside the source recordings.";
constexpr const char* kSafePathText = "Recording audio must use a safe relative path.";
constexpr const char* kInsideText = "Recording audio must be a file inside the source recordings.";
constexpr const char* kInvalidPathText = "Invalid audio path";
constexpr const char* kChangedAudioText = "Recorded audio changed while copying. Refresh and try again.";
constexpr const char* kChangedCoverageText = "Recording coverage changed while copying. Refresh and try again.";

SnapshotError invalid(const char* text) { return {SnapshotError::Kind::Invalid, {}, {}, text}; }
SnapshotError io(std::error_code ec) { return {SnapshotError::Kind::Io, ec, {}, {}}; }
SnapshotError io_errno() { return io(std::error_code(errno, std::generic_category())); }
SnapshotError io(const FileError& e) { return io(std::error_code(e.code, std::generic_category())); }
SnapshotError store(ports::RecordingStoreError e) { return {SnapshotError::Kind::Store, {}, std::move(e), {}}; }

template <class T>
Result<T, SnapshotError> indexed(Result<T, ports::RecordingStoreError> r) {
  if (!r.ok()) return fail(store(std::move(r).error()));
  return std::move(r).value();
}
Result<void, SnapshotError> indexed(Result<void, ports::RecordingStoreError> r) {
  if (!r.ok()) return fail(store(std::move(r).error()));
  return {};
}

Result<fs::path, SnapshotError> canonical_path(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return fail(io(ec));
  return c;
}

// True when `inner` is `outer` or lies below it (both canonical).
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Non-empty and only plain names: no root, no ".", no "..", no empty component.
bool plain_relative(const fs::path& p) {
  const std::string& text = p.native();
  if (text.empty() || text.front() == '/' || text.find('\0') != std::string::npos) return false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t next = text.find('/', pos);
    if (next == std::string::npos) next = text.size();
    const std::string_view piece(text.data() + pos, next - pos);
    if (piece.empty() || piece == "." || piece == "..") return false;
    pos = next + 1;
  }
  return true;
}

// Copies `from` to a new file `to` (mode 0600); returns the bytes copied.
Result<std::uint64_t, SnapshotError> copy_audio_file(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) return fail(io_errno());
  platform::ReplaceOptions options;
  options.replace_existing = false;
  options.sync_folder = false;
  auto out = platform::DurableFile::create(to, options);
  if (!out) return fail(io(out.error()));
  std::vector<char> buffer(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_errno());
    }
    if (n == 0) break;
    if (auto w = out->write(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !w) {
      return fail(io(w.error()));
    }
    total += static_cast<std::uint64_t>(n);
  }
  if (auto committed = out->commit(); !committed) return fail(io(committed.error()));
  return total;
}

// Removes the new directory unless released.
class RemoveOnFailure {
 public:
  explicit RemoveOnFailure(fs::path p) : path_(std::move(p)) {}
  ~RemoveOnFailure() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  RemoveOnFailure(const RemoveOnFailure&) = delete;
  RemoveOnFailure& operator=(const RemoveOnFailure&) = delete;
  fs::path release() { return std::exchange(path_, {}); }

 private:
  fs::path path_;
};

Result<void, SnapshotError> fill(SqliteRecordingStore& source_index, SqliteRecordingStore& target,
                                 const fs::path& canonical_root, const fs::path& directory,
                                 std::uint64_t start, std::uint64_t end,
                                 const std::vector<domain::RecordingSource>& sources,
                                 const std::vector<RecordedSource>& available,
                                 const domain::RecordingCoverageReport& coverage) {
  std::set<std::string> sessions;
  for (const auto& source : sources) {
    auto chunks = indexed(source_index.chunks_for_source_range(source, start, end));
    if (!chunks.ok()) return fail(std::move(chunks).error());
    for (const auto& chunk : *chunks) {
      if (!plain_relative(chunk.relative_path)) return fail(invalid(kSafePathText));
      if (!chunk.silence_samples) {
        auto file = canonical_path(canonical_root / chunk.relative_path);
        if (!file.ok()) return fail(std::move(file).error());
        std::error_code ec;
        if (!within(*file, canonical_root) || !fs::is_regular_file(*file, ec)) return fail(invalid(kInsideText));
        const fs::path copy = directory / chunk.relative_path;
        if (!copy.has_parent_path()) return fail(invalid(kInvalidPathText));
        fs::create_directories(copy.parent_path(), ec);
        if (ec) return fail(io(ec));
        auto copied = copy_audio_file(*file, copy);
        if (!copied.ok()) return fail(std::move(copied).error());
        if (*copied != chunk.byte_length) return fail(invalid(kChangedAudioText));
      }
      if (sessions.insert(chunk.session_id).second) {
        VD_TRY(indexed(target.begin_session(chunk.session_id, chunk.start_unix_ms)));
        const auto named = std::find_if(available.begin(), available.end(),
                                        [&](const RecordedSource& r) { return r.source == source; });
        const std::string name = named != available.end() ? named->display_name : "Recorded audio";
        VD_TRY(indexed(target.snapshot_source(chunk.session_id, source, name)));
      }
      VD_TRY(indexed(source_index.copy_output_history(chunk.start_unix_ms, chunk.end_unix_ms, target)));
      VD_TRY(indexed(target.persist_finalized_chunk(chunk)));
    }
  }
  for (const auto& source : coverage.sources) {
    for (const auto& interval : source.intervals) {
      const auto* gap = std::get_if<domain::RecordingCoverageState::Gap>(&interval.state.value);
      if (gap == nullptr) continue;
      VD_TRY(indexed(target.persist_gap(source.source, interval.range.start_unix_ms, interval.range.end_unix_ms,
                                        gap->reason, gap->detail)));
    }
  }
  return {};
}

}  // namespace

std::string SnapshotError::text() const {
  switch (kind) {
    case Kind::Io: return io.message();
    case Kind::Store: return store.text();
    case Kind::Invalid: return message;
  }
  return message;
}

Result<fs::path, SnapshotError> snapshot(const fs::path& recording_root, const fs::path& destination,
                                         std::uint64_t start, std::uint64_t end,
                                         const std::vector<domain::RecordingSource>& sources) {
  const std::unordered_set<domain::RecordingSource> distinct(sources.begin(), sources.end());
  if (!recording_root.is_absolute() || !destination.is_absolute() || sources.empty() ||
      distinct.size() != sources.size()) {
    return fail(invalid(kSelectText));
  }
  auto root = canonical_path(recording_root);
  if (!root.ok()) return fail(std::move(root).error());
  auto parent = canonical_path(destination);
  if (!parent.ok()) return fail(std::move(parent).error());
  if (within(*parent, *root)) return fail(invalid(kOutsideText));

  auto range = domain::RecordingRange::make(start, end);
  if (!range.ok()) return fail(invalid(kSelectText));
  auto source_index = indexed(SqliteRecordingStore::open_read_only(*root));
  if (!source_index.ok()) return fail(std::move(source_index).error());
  auto before = indexed(source_index->coverage(*range, sources));
  if (!before.ok()) return fail(std::move(before).error());
  auto available = indexed(source_index->available_sources(start, end));
  if (!available.ok()) return fail(std::move(available).error());

  std::string name = (*parent / "recording-XXXXXX").native();
  if (::mkdtemp(name.data()) == nullptr) return fail(io_errno());
  RemoveOnFailure guard{fs::path(name)};
  const fs::path directory(name);

  auto target = indexed(SqliteRecordingStore::open(directory));
  if (!target.ok()) return fail(std::move(target).error());
  VD_TRY(fill(*source_index, *target, *root, directory, start, end, sources, *available, *before));
  auto after = indexed(target->coverage(*range, sources));
  if (!after.ok()) return fail(std::move(after).error());
  if (*after != *before) return fail(invalid(kChangedCoverageText));
  return guard.release();
}

}  // namespace vd::adapters::recording_snapshot
