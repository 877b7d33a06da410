#include "adapters/recording_store/migrations.hpp"

#include <chrono>

#include "adapters/recording_store/values.hpp"
#include "common/hash.hpp"
#include "common/text.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters::recording_migrations {

using ports::RecordingStoreError;

namespace {

constexpr std::string_view kInitial = R"sql(-- Recording sessions, their source snapshots, finalized chunks, gaps and deletions,
-- chunk leases, transcription slots and the per-chunk voice-activity cache.
CREATE TABLE recording_sessions (
    session_id TEXT PRIMARY KEY,
    started_at_unix_ms INTEGER NOT NULL,
    ended_at_unix_ms INTEGER,
    end_reason TEXT
);

-- The source's display name at recording time, one row per session.
CREATE TABLE recording_source_snapshots (
    session_id TEXT PRIMARY KEY REFERENCES recording_sessions(session_id),
    source TEXT NOT NULL,
    application_bundle_id TEXT NOT NULL,
    display_name TEXT NOT NULL
);

CREATE TABLE recording_chunks (
    chunk_id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    source TEXT NOT NULL,
    application_bundle_id TEXT NOT NULL,
    start_unix_ms INTEGER NOT NULL,
    end_unix_ms INTEGER NOT NULL,
    relative_path TEXT NOT NULL,
    sample_rate INTEGER NOT NULL,
    channels INTEGER NOT NULL,
    bits_per_sample INTEGER NOT NULL,
    byte_length INTEGER NOT NULL,
    state TEXT NOT NULL,
    FOREIGN KEY(session_id) REFERENCES recording_sessions(session_id)
);

CREATE INDEX recording_chunks_range ON recording_chunks(source, application_bundle_id, start_unix_ms, end_unix_ms);
CREATE INDEX recording_chunks_cleanup ON recording_chunks(state, end_unix_ms, chunk_id);

-- Ranges of a source without audio (gaps and deletions) and why.
CREATE TABLE recording_events (
    event_id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    application_bundle_id TEXT NOT NULL,
    start_unix_ms INTEGER NOT NULL,
    end_unix_ms INTEGER NOT NULL,
    reason TEXT NOT NULL,
    detail TEXT NOT NULL
);

CREATE INDEX recording_events_range ON recording_events(source, application_bundle_id, start_unix_ms, end_unix_ms);

-- Chunks a running transcription reads; cleanup leaves a leased chunk alone.
CREATE TABLE recording_chunk_leases (
    chunk_id TEXT NOT NULL,
    owner_run_id TEXT NOT NULL,
    expires_at_unix_ms INTEGER NOT NULL,
    PRIMARY KEY(chunk_id, owner_run_id),
    FOREIGN KEY(chunk_id) REFERENCES recording_chunks(chunk_id) ON DELETE CASCADE
);

-- At most three concurrent transcriptions; each row is also guarded by a lock file.
CREATE TABLE transcription_slots (
    slot_id INTEGER PRIMARY KEY CHECK(slot_id > 0),
    owner_run_id TEXT NOT NULL,
    acquired_at_unix_ms INTEGER NOT NULL,
    expires_at_unix_ms INTEGER NOT NULL
);

-- Voice activity of a chunk, reused only for the same detector version.
CREATE TABLE recording_chunk_activity (
    chunk_id TEXT PRIMARY KEY,
    detector_version TEXT NOT NULL,
    first_active_unix_ms INTEGER,
    last_active_unix_ms INTEGER,
    active_duration_ms INTEGER NOT NULL,
    FOREIGN KEY(chunk_id) REFERENCES recording_chunks(chunk_id) ON DELETE CASCADE
);
)sql";

constexpr std::string_view kLocalDrafts = R"sql(-- On-device drafts of the continuous recorder: control row, stop periods (epochs),
-- drafts per source range and their revisions.
CREATE TABLE local_draft_control (
    id INTEGER PRIMARY KEY CHECK(id=1),
    enabled INTEGER NOT NULL DEFAULT 0,
    generation INTEGER NOT NULL DEFAULT 0,
    heartbeat_ms INTEGER NOT NULL DEFAULT 0,
    working_id INTEGER,
    error TEXT
);

CREATE TABLE local_draft_epochs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    start_ms INTEGER NOT NULL,
    end_ms INTEGER
);

CREATE TABLE local_drafts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    epoch_id INTEGER NOT NULL REFERENCES local_draft_epochs(id),
    source TEXT NOT NULL,
    bundle_id TEXT NOT NULL,
    start_ms INTEGER NOT NULL,
    end_ms INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    revision INTEGER NOT NULL DEFAULT 0,
    updated_ms INTEGER NOT NULL DEFAULT 0,
    error TEXT,
    UNIQUE(epoch_id,source,bundle_id,start_ms,end_ms)
);

CREATE TABLE local_draft_revisions (
    draft_id INTEGER NOT NULL REFERENCES local_drafts(id) ON DELETE CASCADE,
    revision INTEGER NOT NULL,
    created_ms INTEGER NOT NULL,
    language TEXT NOT NULL,
    model TEXT NOT NULL,
    input_start_ms INTEGER NOT NULL,
    input_end_ms INTEGER NOT NULL,
    chunk_ids_json TEXT NOT NULL,
    segments_json TEXT NOT NULL,
    PRIMARY KEY(draft_id,revision)
);

INSERT INTO local_draft_control(id) VALUES(1);

CREATE INDEX local_drafts_range ON local_drafts(start_ms,end_ms);
)sql";

constexpr std::string_view kRecordingSilence = R"sql(-- Silent chunks: the count of silent samples that replaced a chunk's audio, the
-- exact-zero check of each chunk, and the journal of compacted files still to unlink.
ALTER TABLE recording_chunks ADD COLUMN silence_samples INTEGER CHECK(silence_samples > 0);

CREATE TABLE recording_silence_checks (
    chunk_id TEXT PRIMARY KEY REFERENCES recording_chunks(chunk_id) ON DELETE CASCADE,
    zero_samples INTEGER NOT NULL,
    checked_at_unix_ms INTEGER NOT NULL
);

-- No foreign key: the file is removed even after retention has deleted the chunk row.
CREATE TABLE recording_silence_unlinks (
    chunk_id TEXT PRIMARY KEY,
    relative_path TEXT NOT NULL,
    byte_length INTEGER NOT NULL
);
)sql";

constexpr std::string_view kDefaultOutputHistory = R"sql(-- Observed default output devices, by observation time.
CREATE TABLE recording_default_output_history (
    observed_at_unix_ms INTEGER PRIMARY KEY CHECK (observed_at_unix_ms >= 0),
    device_uid TEXT,
    device_name TEXT,
    transport_type INTEGER,
    data_source INTEGER
);
)sql";

const std::string kHistory(kHistoryTable);

RecordingStoreError open_text(std::string text) { return RecordingStoreError::open(std::move(text)); }
RecordingStoreError open_client(const sqlite::SqliteError& e) { return recording_values::open_error(e); }

Result<bool, RecordingStoreError> history_exists(sqlite::Connection& c) {
  auto row = c.fetch_optional("SELECT name FROM sqlite_schema WHERE type='table' AND name='" + kHistory + "'");
  if (!row) return fail(open_client(row.error()));
  return row->has_value();
}

Result<std::int64_t, RecordingStoreError> user_version(sqlite::Connection& c) {
  auto row = c.fetch_one("PRAGMA user_version");
  if (!row) return fail(open_client(row.error()));
  auto v = row->get_i64(0);
  if (!v) return fail(open_client(v.error()));
  return *v;
}

Result<void, RecordingStoreError> create_history_table(sqlite::Connection& c) {
  auto r = c.execute_batch("CREATE TABLE IF NOT EXISTS " + kHistory +
                           " (\n"
                           "    version BIGINT PRIMARY KEY,\n"
                           "    description TEXT NOT NULL,\n"
                           "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
                           "    success BOOLEAN NOT NULL,\n"
                           "    checksum BLOB NOT NULL,\n"
                           "    execution_time BIGINT NOT NULL\n"
                           ");");
  if (!r) return fail(open_client(r.error()));
  return {};
}

// Records migration 1 as applied to a pre-history database whose schema equals it.
Result<void, RecordingStoreError> adopt_legacy(sqlite::Connection& c) {
  auto memory = sqlite::Connection::connect(":memory:", false);
  if (!memory) return fail(open_client(memory.error()));
  const Migration& initial = embedded()[0];
  if (auto r = memory->execute_batch(initial.sql); !r) return fail(open_client(r.error()));
  auto ours = schema(c);
  if (!ours) return fail(std::move(ours).error());
  auto expected = schema(*memory);
  if (!expected) return fail(std::move(expected).error());
  if (*ours != *expected) return fail(open_text("recording schema differs from the initial schema; refusing to adopt it"));
  VD_TRY(create_history_table(c));
  auto ins = c.execute("INSERT INTO " + kHistory +
                           "(version, description, success, checksum, execution_time) VALUES (?1, ?2, true, ?3, 0)",
                       sqlite::Arguments{}.add(initial.version).add(initial.description).add(
                           sqlite::Blob{checksum(initial)}));
  if (!ins) return fail(open_client(ins.error()));
  return {};
}

Result<void, RecordingStoreError> adopt_if_needed(sqlite::Connection& c) {
  auto tx = c.transaction();
  if (!tx) return fail(open_client(tx.error()));
  auto tables = c.fetch_one("SELECT count(*) FROM sqlite_schema WHERE type='table' AND name NOT GLOB 'sqlite_*'");
  if (!tables) return fail(open_client(tables.error()));
  auto count = tables->get_i64(0);
  if (!count) return fail(open_client(count.error()));
  auto version = user_version(c);
  if (!version) return fail(std::move(version).error());
  if (*count > 0 && *version != 3) {
    return fail(open_text("unsupported legacy recording schema " + std::to_string(*version)));
  }
  if (*count > 0) VD_TRY(adopt_legacy(c));
  if (*count == 0 && *version != 0) {
    return fail(open_text("unsupported empty database version " + std::to_string(*version)));
  }
  if (auto r = std::move(*tx).commit(); !r) return fail(open_client(r.error()));
  return {};
}

Result<void, RecordingStoreError> apply(sqlite::Connection& c, const Migration& m) {
  const auto started = platform::effects().monotonic_now();
  auto executing = [&](const sqlite::SqliteError& e) {
    return open_text("while executing migration " + std::to_string(m.version) + ": " + e.text);
  };
  {
    auto tx = c.transaction();
    if (!tx) return fail(executing(tx.error()));
    if (auto r = c.execute_batch(m.sql); !r) return fail(executing(r.error()));
    auto ins = c.execute("INSERT INTO " + kHistory +
                             "(version, description, success, checksum, execution_time) VALUES (?1, ?2, true, ?3, -1)",
                         sqlite::Arguments{}.add(m.version).add(m.description).add(sqlite::Blob{checksum(m)}));
    if (!ins) return fail(executing(ins.error()));
    if (auto r = std::move(*tx).commit(); !r) return fail(executing(r.error()));
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(platform::effects().monotonic_now() - started).count();
  auto upd = c.execute("UPDATE " + kHistory + " SET execution_time = ?1 WHERE version = ?2",
                       sqlite::Arguments{}.add(static_cast<std::int64_t>(elapsed)).add(m.version));
  if (!upd) return fail(open_client(upd.error()));
  return {};
}

Result<void, RecordingStoreError> run_migrations(sqlite::Connection& c) {
  VD_TRY(create_history_table(c));
  auto partial =
      c.fetch_optional("SELECT version FROM " + kHistory + " WHERE success = false ORDER BY version LIMIT 1");
  if (!partial) return fail(open_client(partial.error()));
  if (*partial) {
    auto v = (*partial)->get_i64(0);
    if (!v) return fail(open_client(v.error()));
    return fail(open_text("migration " + std::to_string(*v) + " is partially applied; fix and remove row from `" +
                          kHistory + "` table"));
  }
  auto applied = c.fetch_all("SELECT version, checksum FROM " + kHistory + " ORDER BY version");
  if (!applied) return fail(open_client(applied.error()));
  std::vector<std::pair<std::int64_t, std::string>> rows;
  for (const auto& row : *applied) {
    auto v = row.get_i64(0);
    if (!v) return fail(open_client(v.error()));
    auto sum = row.get_blob(1);
    if (!sum) return fail(open_client(sum.error()));
    bool known = false;
    for (const auto& m : embedded()) known = known || m.version == *v;
    if (!known) {
      return fail(open_text("migration " + std::to_string(*v) +
                            " was previously applied but is missing in the resolved migrations"));
    }
    rows.emplace_back(*v, std::move(sum->bytes));
  }
  for (const auto& m : embedded()) {
    const std::pair<std::int64_t, std::string>* found = nullptr;
    for (const auto& r : rows) {
      if (r.first == m.version) found = &r;
    }
    if (found != nullptr) {
      if (found->second != checksum(m)) {
        return fail(open_text("migration " + std::to_string(m.version) + " was previously applied but has been modified"));
      }
      continue;
    }
    VD_TRY(apply(c, m));
  }
  return {};
}

// Decodes one UTF-8 scalar at `i` (invalid bytes count as one character each).
char32_t decode(std::string_view s, std::size_t& i, std::size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
  if (len == 1 || i + len > s.size()) {
    len = 1;
    return c;
  }
  char32_t cp = c & (0x7f >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return cp;
}

}  // namespace

const std::array<Migration, 4>& embedded() {
  static const std::array<Migration, 4> migrations = {{
      {1, "initial", kInitial},
      {2, "local drafts", kLocalDrafts},
      {3, "recording silence", kRecordingSilence},
      {4, "default output history", kDefaultOutputHistory},
  }};
  return migrations;
}

std::string checksum(const Migration& migration) { return sha384(migration.sql); }

Result<void, RecordingStoreError> migrate(sqlite::Connection& c) {
  auto exists = history_exists(c);
  if (!exists) return fail(std::move(exists).error());
  if (!*exists) VD_TRY(adopt_if_needed(c));
  VD_TRY(run_migrations(c));
  return validate_read_only(c);
}

Result<void, RecordingStoreError> validate_read_only(sqlite::Connection& c) {
  auto exists = history_exists(c);
  if (!exists) return fail(std::move(exists).error());
  if (!*exists) {
    auto version = user_version(c);
    if (!version) return fail(std::move(version).error());
    if (*version == 3) return fail(open_text("recording migrations are pending; open the database for writing first"));
    return fail(open_text("unsupported legacy recording schema " + std::to_string(*version)));
  }
  auto rows = c.fetch_all("SELECT version, checksum, success FROM " + kHistory + " ORDER BY version");
  if (!rows) return fail(open_client(rows.error()));
  const auto& migrations = embedded();
  if (rows->size() != migrations.size()) {
    return fail(open_text("recording migrations are pending or newer than this application"));
  }
  for (std::size_t i = 0; i < migrations.size(); ++i) {
    const auto& row = (*rows)[i];
    auto v = row.get_i64(0);
    auto sum = row.get_blob(1);
    auto ok = row.get_bool(2);
    if (!v || !sum || !ok || *v != migrations[i].version || sum->bytes != checksum(migrations[i]) || !*ok) {
      return fail(open_text("recording migration history is incompatible"));
    }
  }
  return {};
}

Result<std::vector<std::pair<std::string, std::string>>, RecordingStoreError> schema(sqlite::Connection& c) {
  auto rows = c.fetch_all("SELECT name, sql FROM sqlite_schema WHERE sql IS NOT NULL AND name NOT GLOB 'sqlite_*' "
                          "AND name != '" + kHistory + "' ORDER BY name");
  if (!rows) return fail(open_client(rows.error()));
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row : *rows) {
    auto name = row.get_text(0);
    if (!name) return fail(open_client(name.error()));
    auto sql = row.get_text(1);
    if (!sql) return fail(open_client(sql.error()));
    out.emplace_back(std::move(*name), normalize(*sql));
  }
  return out;
}

std::string normalize(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'') {
      // String literal, copied verbatim; '' inside it is an escaped quote.
      std::size_t j = i + 1;
      for (;;) {
        if (j >= sql.size()) break;
        if (sql[j] == '\'') {
          if (j + 1 < sql.size() && sql[j + 1] == '\'') {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      out.append(sql.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      std::size_t nl = sql.find('\n', i + 2);
      i = nl == std::string_view::npos ? sql.size() : nl + 1;
      continue;
    }
    if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      std::size_t close = sql.find("*/", i + 2);
      i = close == std::string_view::npos ? sql.size() : close + 2;
      continue;
    }
    std::size_t len = 1;
    char32_t cp = decode(sql, i, len);
    if (cp != U'"' && !is_white_space(cp)) out.append(sql.substr(i, len));
    i += len;
  }
  std::string result;
  result.reserve(out.size());
  std::size_t from = 0;
  for (std::size_t pos; (pos = out.find("IFNOTEXISTS", from)) != std::string::npos; from = pos + 11) {
    result.append(out, from, pos - from);
  }
  result.append(out, from, std::string::npos);
  return result;
}

}  // namespace vd::adapters::recording_migrations
