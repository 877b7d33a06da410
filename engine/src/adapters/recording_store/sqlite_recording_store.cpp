#include "adapters/recording_store/sqlite_recording_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <system_error>

#include "adapters/recording_store/migrations.hpp"
#include "adapters/recording_store/store_internal.hpp"
#include "adapters/recording_store/values.hpp"
#include "common/files.hpp"
#include "common/text.hpp"

namespace vd::adapters {

namespace fs = std::filesystem;
using namespace recording_values;  // NOLINT
using domain::RecordingCoverageInterval;
using domain::RecordingCoverageState;
using domain::RecordingGapReason;
using domain::RecordingSource;

namespace {

constexpr std::string_view kChunkColumns =
    "chunk_id, session_id, source, application_bundle_id, start_unix_ms, end_unix_ms, relative_path, sample_rate, "
    "channels, bits_per_sample, byte_length, silence_samples";
constexpr std::string_view kMissingDetail = "no finalized recording chunk covers this range";

std::string file_error_text(const FileError& e) { return os_error_text(e.code); }

// Why a listed chunk's audio is not there to be read: its file is gone, is not a regular file,
// or holds another size than its row says. None for a chunk compacted to silence (it has no
// file) or whose file is whole; a file that cannot be examined for another reason is left to
// its reader to report.
std::optional<std::string> chunk_file_problem(const fs::path& root, const StoredRecordingChunk& chunk) {
  if (chunk.silence_samples) return std::nullopt;
  const std::string path = chunk_path_text(chunk.relative_path);
  struct stat st {};
  if (::stat((root / chunk.relative_path).c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return "its file " + path + " is gone";
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) return "its file " + path + " is not a regular file";
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size != chunk.byte_length) {
    return "its file " + path + " holds " + std::to_string(size) + " bytes of the " +
           std::to_string(chunk.byte_length) + " it was stored with";
  }
  return std::nullopt;
}

struct StoredGap {
  std::uint64_t start;
  std::uint64_t end;
  RecordingGapReason reason;
  std::string detail;
};

}  // namespace

// ---- JSON forms ------------------------------------------------------------------------------

json::Value to_json_value(const RecordedSource& source) {
  json::Object o;
  o.emplace("display_name", json::Value(source.display_name));
  o.emplace("source", json::to_value(source.source));
  return json::Value(std::move(o));
}

json::Value to_json_value(const RecordingStorageSummary& s) {
  json::Object o;
  o.emplace("bytes", json::Value(s.bytes));
  o.emplace("duration_ms", json::Value(s.duration_ms));
  o.emplace("newest_unix_ms", s.newest_unix_ms ? json::Value(*s.newest_unix_ms) : json::Value(nullptr));
  o.emplace("oldest_unix_ms", s.oldest_unix_ms ? json::Value(*s.oldest_unix_ms) : json::Value(nullptr));
  o.emplace("unavailable_chunks", json::Value(s.unavailable_chunks));
  return json::Value(std::move(o));
}

// ---- opening ---------------------------------------------------------------------------------

namespace {

constexpr std::string_view kIndexFileNames[] = {"index.sqlite3", "index.sqlite3-wal", "index.sqlite3-shm"};

// Why the link at one of the index's names cannot hold the index: it leads to no file (it
// dangles, or loops) or to something else than a file. None for a name that is not a link, or
// is the user's link to the file moved elsewhere, which SQLite follows.
std::optional<std::string> broken_index_link(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  if (::stat(path.c_str(), &st) != 0) return "it is a link that leads to no file (" + os_error_text(errno) + ")";
  if (!S_ISREG(st.st_mode)) return std::string("it is a link to something that is not a file");
  return std::nullopt;
}

// Moves each link at the index's names that cannot hold it aside, to "<name>.aside[-n]" (the
// link itself; its target is untouched), and says what was moved.
Result<std::vector<std::string>, RecordingStoreError> set_aside_broken_index_links(const fs::path& root) {
  std::vector<std::string> moved;
  for (const std::string_view name : kIndexFileNames) {
    const fs::path path = root / name;
    auto why = broken_index_link(path);
    if (!why) continue;
    std::optional<fs::path> aside;
    for (unsigned n = 1; n < 1000 && !aside; ++n) {
      fs::path candidate = path;
      candidate += n == 1 ? std::string(".aside") : ".aside-" + std::to_string(n);
      struct stat st {};
      if (::lstat(candidate.c_str(), &st) == 0) continue;
      if (::rename(path.c_str(), candidate.c_str()) != 0) {
        return fail(RecordingStoreError::open(std::string(name) + " " + *why + ", and it could not be moved aside: " +
                                              os_error_text(errno)));
      }
      aside = candidate;
    }
    if (!aside) return fail(RecordingStoreError::open(std::string(name) + " " + *why));
    moved.push_back("moved " + std::string(name) + " aside to " + aside->filename().string() + ": " + *why +
                    "; the recorder builds the index again from the sidecars beside the recorded chunks");
  }
  return moved;
}

}  // namespace

Result<SqliteRecordingStore, RecordingStoreError> SqliteRecordingStore::open(const fs::path& root, Check check) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(RecordingStoreError::create_root(os_error_text(ec.value())));
  if (::chmod(root.c_str(), kPrivateDirMode) != 0) {
    return fail(RecordingStoreError::create_root(os_error_text(errno)));
  }
  auto schema_lock = FileLock::open(root / ".schema.lock");
  if (!schema_lock) return fail(RecordingStoreError::open(file_error_text(schema_lock.error())));
  if (auto r = schema_lock->lock_exclusive(); !r) return fail(RecordingStoreError::open(file_error_text(r.error())));
  VD_TRY_ASSIGN(set_aside, set_aside_broken_index_links(root));

  const fs::path index = root / "index.sqlite3";
  auto connection = sqlite::Connection::connect(index, false);
  if (!connection) return fail(open_error(connection.error()));
  const FileIdentity identity = identity_of(index);
  if (::chmod(index.c_str(), kPrivateFileMode) != 0) return fail(RecordingStoreError::open(os_error_text(errno)));
  VD_TRY(q(connection->execute_batch("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;")));
  if (check == Check::Structure) VD_TRY(check_integrity(*connection));
  VD_TRY(recording_migrations::migrate(*connection));
  SqliteRecordingStore store(root, std::move(connection).value(), identity);
  store.set_aside_ = std::move(set_aside);
  return store;
}

Result<SqliteRecordingStore, RecordingStoreError> SqliteRecordingStore::open_read_only(const fs::path& root,
                                                                                      Check check) {
  for (const std::string_view name : kIndexFileNames) {
    if (auto why = broken_index_link(root / name)) {
      return fail(RecordingStoreError::open(
          std::string(name) + " in " + replace_invalid_bytes(root.native()) + " " + *why +
          ". Move it out of the folder: the next recorder start builds a new index from the sidecar files beside "
          "the recorded chunks"));
    }
  }
  const fs::path index = root / "index.sqlite3";
  auto connection = sqlite::Connection::connect(index, true);
  if (!connection) return fail(open_error(connection.error()));
  const FileIdentity identity = identity_of(index);
  if (check == Check::Structure) VD_TRY(check_integrity(*connection));
  VD_TRY(recording_migrations::validate_read_only(*connection));
  return SqliteRecordingStore(root, std::move(connection).value(), identity);
}

SqliteRecordingStore::FileIdentity SqliteRecordingStore::identity_of(const fs::path& index) {
  struct stat st {};
  if (::stat(index.c_str(), &st) != 0) return {};
  return FileIdentity{st.st_dev, st.st_ino, true};
}

// SQLite's own structure check without the costly index-to-table cross check: it reads every
// page once, so a damaged page is found here rather than by the first write that touches it.
Result<void, RecordingStoreError> SqliteRecordingStore::check_integrity(sqlite::Connection& connection) {
  VD_TRY_ASSIGN(row, q(connection.fetch_one("PRAGMA quick_check(1)")));
  VD_TRY_ASSIGN(verdict, q(row.get_text(0)));
  if (verdict == "ok") return {};
  // The finding on one line, without the name of the database it is in.
  std::string finding;
  for (const std::string_view line : split_at(verdict, '\n')) {
    if (line.empty() || line.starts_with("*** in database ")) continue;
    finding += (finding.empty() ? "" : "; ") + std::string(line);
  }
  auto error = RecordingStoreError::open("database disk image is malformed: " + finding);
  error.damaged = true;
  return fail(std::move(error));
}

bool SqliteRecordingStore::index_replaced() const {
  if (!identity_.known) return false;
  struct stat st {};
  if (::stat((root_ / "index.sqlite3").c_str(), &st) != 0) return errno == ENOENT;
  return st.st_dev != identity_.device || st.st_ino != identity_.inode;
}

std::string damaged_index_advice(const fs::path& root) {
  return "If the recording index is damaged, recover without losing recordings: move index.sqlite3 (with "
         "index.sqlite3-wal and index.sqlite3-shm, if present) out of " +
         replace_invalid_bytes(root.native()) +
         "; the next recorder start builds a new index from the sidecar files beside the recorded chunks";
}

std::string store_error_text(const RecordingStoreError& error, const fs::path& root) {
  std::string text = error.text();
  if (error.damaged) text += ". " + damaged_index_advice(root);
  return text;
}

// ---- sessions, chunks and gaps ---------------------------------------------------------------

Result<void, RecordingStoreError> SqliteRecordingStore::begin_session(std::string_view session_id,
                                                                      std::uint64_t started_at_unix_ms) {
  VD_TRY_ASSIGN(started, to_sql_u64(started_at_unix_ms));
  VD_TRY(q(connection_.execute("INSERT INTO recording_sessions(session_id, started_at_unix_ms) VALUES (?1, ?2)",
                               sqlite::Arguments{}.add(session_id).add(started))));
  return {};
}

Result<void, RecordingStoreError> SqliteRecordingStore::snapshot_source(std::string_view session_id,
                                                                        const RecordingSource& source,
                                                                        std::string_view display_name) {
  auto [kind, bundle] = source_columns(source);
  VD_TRY(q(connection_.execute("INSERT INTO recording_source_snapshots(session_id, source, application_bundle_id, "
                               "display_name) VALUES(?1,?2,?3,?4)",
                               sqlite::Arguments{}.add(session_id).add(kind).add(bundle).add(display_name))));
  return {};
}

Result<void, RecordingStoreError> SqliteRecordingStore::finish_session(std::string_view session_id,
                                                                       std::uint64_t ended_at_unix_ms,
                                                                       std::string_view end_reason) {
  VD_TRY_ASSIGN(ended, to_sql_u64(ended_at_unix_ms));
  VD_TRY(q(connection_.execute(
      "UPDATE recording_sessions SET ended_at_unix_ms = ?2, end_reason = ?3 WHERE session_id = ?1",
      sqlite::Arguments{}.add(session_id).add(ended).add(end_reason))));
  return {};
}

Result<void, RecordingStoreError> SqliteRecordingStore::persist_finalized_chunk(const StoredRecordingChunk& chunk) {
  if (!is_safe_relative_chunk_path(chunk.relative_path)) {
    return fail(RecordingStoreError::unsafe_chunk_path(chunk.relative_path));
  }
  VD_TRY_ASSIGN(start, to_sql_u64(chunk.start_unix_ms));
  VD_TRY_ASSIGN(end, to_sql_u64(chunk.end_unix_ms));
  VD_TRY_ASSIGN(length, to_sql_u64(chunk.byte_length));
  std::optional<std::int64_t> silence;
  if (chunk.silence_samples) {
    VD_TRY_ASSIGN(s, to_sql_u64(*chunk.silence_samples));
    silence = s;
  }
  auto [kind, bundle] = source_columns(chunk.source);
  sqlite::Arguments args;
  args.add(chunk.chunk_id)
      .add(chunk.session_id)
      .add(kind)
      .add(bundle)
      .add(start)
      .add(end)
      .add(chunk_path_text(chunk.relative_path))
      .add(static_cast<std::int64_t>(chunk.sample_rate))
      .add(static_cast<std::int64_t>(chunk.channels))
      .add(static_cast<std::int64_t>(chunk.bits_per_sample))
      .add(length)
      .add(silence);
  VD_TRY(q(connection_.execute(
      "INSERT INTO recording_chunks(chunk_id, session_id, source, application_bundle_id, start_unix_ms, "
      "end_unix_ms, relative_path, sample_rate, channels, bits_per_sample, byte_length, state, silence_samples) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 'finalized', ?12)",
      args)));
  return {};
}

Result<void, RecordingStoreError> SqliteRecordingStore::restore_finalized_chunk(const StoredRecordingChunk& chunk,
                                                                                std::string_view display_name) {
  VD_TRY_ASSIGN(start, to_sql_u64(chunk.start_unix_ms));
  VD_TRY_ASSIGN(tx, q(connection_.transaction()));
  VD_TRY(q(connection_.execute(
      "INSERT OR IGNORE INTO recording_sessions(session_id, started_at_unix_ms) VALUES (?1, ?2)",
      sqlite::Arguments{}.add(chunk.session_id).add(start))));
  auto [kind, bundle] = source_columns(chunk.source);
  VD_TRY(q(connection_.execute("INSERT OR IGNORE INTO recording_source_snapshots(session_id, source, "
                               "application_bundle_id, display_name) VALUES (?1, ?2, ?3, ?4)",
                               sqlite::Arguments{}.add(chunk.session_id).add(kind).add(bundle).add(display_name))));
  VD_TRY(persist_finalized_chunk(chunk));
  VD_TRY(q(std::move(tx).commit()));
  return {};
}

Result<void, RecordingStoreError> SqliteRecordingStore::persist_gap(const RecordingSource& source,
                                                                    std::uint64_t start_unix_ms,
                                                                    std::uint64_t end_unix_ms,
                                                                    RecordingGapReason reason,
                                                                    std::string_view detail) {
  VD_TRY_ASSIGN(start, to_sql_u64(start_unix_ms));
  VD_TRY_ASSIGN(end, to_sql_u64(end_unix_ms));
  // A stored gap that is empty or reversed would make every later coverage read of this
  // source fail, so it is refused here.
  if (start_unix_ms >= end_unix_ms) {
    return fail(RecordingStoreError::query("recording range start must be before end: start_unix_ms=" +
                                           std::to_string(start_unix_ms) +
                                           " end_unix_ms=" + std::to_string(end_unix_ms)));
  }
  auto [kind, bundle] = source_columns(source);
  VD_TRY(q(connection_.execute(
      "INSERT INTO recording_events(source, application_bundle_id, start_unix_ms, end_unix_ms, reason, detail) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      sqlite::Arguments{}.add(kind).add(bundle).add(start).add(end).add(domain::storage_value(reason)).add(detail))));
  return {};
}

Result<void, RecordingStoreError> SqliteRecordingStore::save_default_output(std::uint64_t observed_at_unix_ms,
                                                                            const ports::DefaultOutputDevice& device) {
  VD_TRY_ASSIGN(observed, to_sql_u64(observed_at_unix_ms));
  sqlite::Arguments args;
  args.add(observed);
  if (device.device_uid) args.add(*device.device_uid); else args.add_null();
  if (device.device_name) args.add(*device.device_name); else args.add_null();
  args.add(device.transport_type).add(device.data_source);
  VD_TRY(q(connection_.execute(
      "INSERT OR REPLACE INTO recording_default_output_history(observed_at_unix_ms, device_uid, device_name, "
      "transport_type, data_source) VALUES (?1, ?2, ?3, ?4, ?5)",
      args)));
  return {};
}

// ---- reading ---------------------------------------------------------------------------------

Result<void, RecordingStoreError> SqliteRecordingStore::scan_chunks(
    const RecordingSource& source, std::uint64_t start_unix_ms, std::uint64_t end_unix_ms,
    const std::function<void(StoredRecordingChunk&&)>& on_chunk,
    const std::function<void(StoredRecordingChunk&&, std::string)>& on_lost) {
  auto [kind, bundle] = source_columns(source);
  VD_TRY_ASSIGN(end, to_sql_u64(end_unix_ms));
  VD_TRY_ASSIGN(start, to_sql_u64(start_unix_ms));
  VD_TRY(q(connection_.for_each_row(
      "SELECT " + std::string(kChunkColumns) +
          " FROM recording_chunks WHERE source = ?1 AND application_bundle_id = ?2 AND state = "
          "'finalized' AND start_unix_ms < ?3 AND end_unix_ms > ?4 ORDER BY start_unix_ms, chunk_id",
      sqlite::Arguments{}.add(kind).add(bundle).add(end).add(start), [&](const sqlite::RowView& row) {
        // A row that cannot be true (reversed, out of range, of no known source, or pointing out
        // of the root) lists nothing and holds up no other row.
        auto chunk = cleanup_chunk_from_row(row);
        if (!chunk || !is_safe_relative_chunk_path(chunk->relative_path) ||
            !path_within_root(root_, chunk->relative_path)) {
          return true;
        }
        if (auto problem = on_lost ? chunk_file_problem(root_, *chunk) : std::nullopt) {
          on_lost(std::move(chunk).value(), std::move(*problem));
          return true;
        }
        on_chunk(std::move(chunk).value());
        return true;
      })));
  return {};
}

Result<std::vector<StoredRecordingChunk>, RecordingStoreError> SqliteRecordingStore::chunks_for_source_range(
    const RecordingSource& source, std::uint64_t start_unix_ms, std::uint64_t end_unix_ms) {
  std::vector<StoredRecordingChunk> chunks;
  VD_TRY(scan_chunks(source, start_unix_ms, end_unix_ms,
                     [&](StoredRecordingChunk&& c) { chunks.push_back(std::move(c)); }));
  return chunks;
}

Result<domain::RecordingSourceCoverage, RecordingStoreError> SqliteRecordingStore::coverage_for_source(
    const RecordingSource& source, std::uint64_t range_start, std::uint64_t range_end) {
  // The intervals must tile a non-empty range.
  if (range_start >= range_end) {
    return fail(RecordingStoreError::query("recording range start must be before end: start_unix_ms=" +
                                           std::to_string(range_start) + " end_unix_ms=" + std::to_string(range_end)));
  }
  // Only the bounds of the chunks matter here; every row is still read and checked in full.
  struct Span {
    std::uint64_t start;
    std::uint64_t end;
  };
  std::vector<Span> chunks;
  // Gaps in the order they decide a piece: chunks whose files are gone first (what the index
  // lists is not there to be read), then the stored gaps, most recently recorded first.
  std::vector<StoredGap> gaps;
  VD_TRY(scan_chunks(
      source, range_start, range_end,
      [&](StoredRecordingChunk&& c) { chunks.push_back(Span{c.start_unix_ms, c.end_unix_ms}); },
      [&](StoredRecordingChunk&& c, std::string problem) {
        gaps.push_back(StoredGap{c.start_unix_ms, c.end_unix_ms, RecordingGapReason::Missing,
                                 "recording chunk " + c.chunk_id + " cannot be read: " + problem});
      }));
  auto [kind, bundle] = source_columns(source);
  VD_TRY_ASSIGN(end_sql, to_sql_u64(range_end));
  VD_TRY_ASSIGN(start_sql, to_sql_u64(range_start));
  auto read_gap = [&](const sqlite::RowView& row) -> Result<void, RecordingStoreError> {
    VD_TRY_ASSIGN(s_raw, q(row.get_i64(0)));
    VD_TRY_ASSIGN(e_raw, q(row.get_i64(1)));
    VD_TRY_ASSIGN(s, from_sql_u64(s_raw));
    VD_TRY_ASSIGN(e, from_sql_u64(e_raw));
    if (s >= e) {
      return fail(RecordingStoreError::query("recording range start must be before end: start_unix_ms=" +
                                             std::to_string(s) + " end_unix_ms=" + std::to_string(e)));
    }
    VD_TRY_ASSIGN(reason_text, q(row.get_text(2)));
    auto reason = domain::gap_reason_from_storage_value(reason_text);
    if (!reason) return fail(RecordingStoreError::invalid_gap_reason(reason_text));
    VD_TRY_ASSIGN(detail, q(row.get_text(3)));
    gaps.push_back(StoredGap{s, e, *reason, std::move(detail)});
    return {};
  };
  VD_TRY(q(connection_.for_each_row(
      "SELECT start_unix_ms, end_unix_ms, reason, detail FROM recording_events WHERE reason <> "
      "'silence_cleanup' AND source = ?1 AND application_bundle_id = ?2 AND start_unix_ms < ?3 AND "
      "end_unix_ms > ?4 ORDER BY event_id DESC",
      sqlite::Arguments{}.add(kind).add(bundle).add(end_sql).add(start_sql), [&](const sqlite::RowView& row) {
        // A gap row that cannot be true (reversed, of no known reason) decides nothing and
        // holds up no other row.
        (void)read_gap(row);
        return true;
      })));

  // Boundaries: the range ends and every chunk and gap edge, clipped to the range.
  auto clip = [&](std::uint64_t v) { return std::clamp(v, range_start, range_end); };
  std::vector<std::uint64_t> bounds;
  bounds.reserve(2 + 2 * (chunks.size() + gaps.size()));
  bounds.push_back(range_start);
  bounds.push_back(range_end);
  for (const auto& c : chunks) {
    bounds.push_back(clip(c.start));
    bounds.push_back(clip(c.end));
  }
  for (const auto& g : gaps) {
    bounds.push_back(clip(g.start));
    bounds.push_back(clip(g.end));
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  const std::size_t pieces = bounds.size() - 1;
  auto index_of = [&](std::uint64_t v) {
    return static_cast<std::size_t>(std::lower_bound(bounds.begin(), bounds.end(), v) - bounds.begin());
  };

  // Every edge is a boundary, so each piece lies wholly inside or outside every chunk and gap.
  // Covered pieces: a running count of the chunks that span each piece.
  std::vector<std::int32_t> delta(pieces + 1, 0);
  for (const auto& c : chunks) {
    std::size_t a = index_of(clip(c.start));
    std::size_t b = index_of(clip(c.end));
    if (a < b) {
      delta[a] += 1;
      delta[b] -= 1;
    }
  }
  // The deciding gap of each uncovered piece is the first gap, in stored order, that spans it:
  // assign gaps in that order to the pieces still unassigned, skipping assigned ones.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> gap_of(pieces, kNone);
  std::vector<std::size_t> next_free(pieces + 1);
  std::iota(next_free.begin(), next_free.end(), std::size_t{0});
  auto find_free = [&](std::size_t i) {
    std::size_t root = i;
    while (next_free[root] != root) root = next_free[root];
    while (next_free[i] != root) i = std::exchange(next_free[i], root);
    return root;
  };
  for (std::size_t gi = 0; gi < gaps.size(); ++gi) {
    std::size_t a = index_of(clip(gaps[gi].start));
    std::size_t b = index_of(clip(gaps[gi].end));
    for (std::size_t p = find_free(a); p < b; p = find_free(p)) {
      gap_of[p] = gi;
      next_free[p] = p + 1;
    }
  }

  // The state of each piece, in place of its gap: covered, the index of its deciding gap, or
  // missing.
  constexpr std::size_t kCovered = static_cast<std::size_t>(-2);
  std::vector<std::size_t>& state = gap_of;
  next_free = {};
  std::int64_t covering = 0;
  for (std::size_t p = 0; p < pieces; ++p) {
    covering += delta[p];
    if (covering > 0) state[p] = kCovered;
  }
  auto same_state = [&](std::size_t x, std::size_t y) {
    if (x == y) return true;
    if (x == kCovered || y == kCovered || x == kNone || y == kNone) return false;
    return gaps[x].reason == gaps[y].reason && gaps[x].detail == gaps[y].detail;
  };
  // Pieces are contiguous, so a piece joins the previous interval exactly when the states match.
  std::size_t runs = 0;
  for (std::size_t p = 0; p < pieces; ++p) runs += (p == 0 || !same_state(state[p - 1], state[p])) ? 1 : 0;

  domain::RecordingSourceCoverage result;
  result.source = source;
  result.intervals.reserve(runs);
  for (std::size_t p = 0; p < pieces;) {
    std::size_t q_end = p + 1;
    while (q_end < pieces && same_state(state[p], state[q_end])) ++q_end;
    RecordingCoverageInterval interval;
    interval.range = domain::RecordingRange{bounds[p], bounds[q_end]};
    if (state[p] == kCovered) {
      interval.state.value = RecordingCoverageState::Covered{};
    } else if (state[p] == kNone) {
      interval.state.value = RecordingCoverageState::Gap{RecordingGapReason::Missing, std::string(kMissingDetail)};
    } else {
      interval.state.value = RecordingCoverageState::Gap{gaps[state[p]].reason, gaps[state[p]].detail};
    }
    result.intervals.push_back(std::move(interval));
    p = q_end;
  }
  return result;
}

Result<domain::RecordingCoverageReport, RecordingStoreError> SqliteRecordingStore::coverage(
    const domain::RecordingRange& range, const std::vector<RecordingSource>& sources) {
  domain::RecordingCoverageReport report;
  report.requested_range = range;
  for (const auto& source : sources) {
    VD_TRY_ASSIGN(c, coverage_for_source(source, range.start_unix_ms, range.end_unix_ms));
    report.sources.push_back(std::move(c));
  }
  return report;
}

Result<std::vector<RecordedSource>, RecordingStoreError> SqliteRecordingStore::available_sources(
    std::uint64_t start_unix_ms, std::uint64_t end_unix_ms) {
  VD_TRY_ASSIGN(start, to_sql_u64(start_unix_ms));
  VD_TRY_ASSIGN(end, to_sql_u64(end_unix_ms));
  VD_TRY_ASSIGN(rows,
            q(connection_.fetch_all(
                "SELECT c.source,c.application_bundle_id,s.display_name,MAX(c.end_unix_ms) FROM recording_chunks c "
                "LEFT JOIN recording_source_snapshots s ON c.session_id=s.session_id AND c.source=s.source AND "
                "c.application_bundle_id=s.application_bundle_id WHERE c.state='finalized' AND c.start_unix_ms < ?2 "
                "AND c.end_unix_ms > ?1 GROUP BY c.source,c.application_bundle_id ORDER BY "
                "c.source,c.application_bundle_id",
                sqlite::Arguments{}.add(start).add(end))));
  std::vector<RecordedSource> out;
  for (const auto& row : rows) {
    VD_TRY_ASSIGN(kind, q(row.get_text(0)));
    VD_TRY_ASSIGN(bundle, q(row.get_text(1)));
    VD_TRY_ASSIGN(name, q(row.get_optional_text(2)));
    RecordedSource rs;
    if (kind == "microphone") {
      rs.source = RecordingSource::microphone();
    } else if (kind == "application") {
      rs.source = RecordingSource::application(bundle);
    } else {
      // A row of no known source lists nothing and holds up no other source.
      continue;
    }
    if (!name) return fail(RecordingStoreError::open("recording source snapshot is missing"));
    rs.display_name = std::move(*name);
    out.push_back(std::move(rs));
  }
  return out;
}

Result<RecordingStorageSummary, RecordingStoreError> SqliteRecordingStore::summarize_storage(
    const fs::path& root, std::optional<std::pair<std::uint64_t, std::uint64_t>> range) {
  struct stat st {};
  if (::stat((root / "index.sqlite3").c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(RecordingStoreError::open(os_error_text(errno)));
    struct stat chunks_st {};
    if (::stat((root / "chunks").c_str(), &chunks_st) != 0 && errno == ENOENT) return RecordingStorageSummary{};
    return fail(RecordingStoreError::open("recording index is missing"));
  }
  VD_TRY_ASSIGN(store, open_read_only(root));
  std::string sql = "SELECT " + std::string(kChunkColumns) + " FROM recording_chunks WHERE state = 'finalized'";
  sqlite::Arguments args;
  if (range) {
    VD_TRY_ASSIGN(s, to_sql_u64(range->first));
    VD_TRY_ASSIGN(e, to_sql_u64(range->second));
    sql += " AND end_unix_ms >= ?1 AND end_unix_ms < ?2 ";
    args.add(s).add(e);
  }
  sql += " ORDER BY start_unix_ms, end_unix_ms";
  VD_TRY_ASSIGN(rows, q(store.connection_.fetch_all(sql, args)));

  RecordingStorageSummary summary;
  std::optional<std::uint64_t> latest_end;
  for (const auto& row : rows) {
    // A row that cannot be true (reversed, of no known source), or whose path would leave the
    // root, is a chunk whose audio cannot be read: counted unavailable, never examined, and the
    // summary of every other chunk goes on.
    auto read = cleanup_chunk_from_row(row);
    if (!read || !is_safe_relative_chunk_path(read->relative_path) ||
        !path_within_root(root, read->relative_path)) {
      summary.unavailable_chunks += 1;
      continue;
    }
    const StoredRecordingChunk& chunk = *read;
    const fs::path file = root / chunk.relative_path;
    struct stat fst {};
    const bool examined = ::stat(file.c_str(), &fst) == 0;
    const int stat_errno = examined ? 0 : errno;
    bool available = false;
    if (chunk.silence_samples) {
      available = true;
      if (examined) summary.bytes += static_cast<std::uint64_t>(fst.st_size);
    } else if (!examined) {
      if (stat_errno != ENOENT) return fail(RecordingStoreError::query(os_error_text(stat_errno)));
    } else if (S_ISREG(fst.st_mode)) {
      const auto size = static_cast<std::uint64_t>(fst.st_size);
      summary.bytes += size;
      available = size != 0 && size == chunk.byte_length;
    }
    if (!available) {
      summary.unavailable_chunks += 1;
      continue;
    }
    const std::uint64_t from = latest_end ? std::max(chunk.start_unix_ms, *latest_end) : chunk.start_unix_ms;
    if (chunk.end_unix_ms > from) summary.duration_ms += chunk.end_unix_ms - from;
    if (!summary.oldest_unix_ms) summary.oldest_unix_ms = chunk.start_unix_ms;
    if (!latest_end || chunk.end_unix_ms > *latest_end) latest_end = chunk.end_unix_ms;
    summary.newest_unix_ms = latest_end;
  }
  return summary;
}

}  // namespace vd::adapters
