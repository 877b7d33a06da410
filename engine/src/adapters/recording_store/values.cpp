#include "adapters/recording_store/values.hpp"
#include "common/files.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

namespace vd::adapters::recording_values {

namespace {

constexpr std::uint64_t kMaxSql = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    if (ok && len > 1) {
      std::uint32_t cp = c & (0x7f >> len);
      for (std::size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xc0) != 0x80) { ok = false; break; }
        cp = (cp << 6) | (cc & 0x3f);
      }
      if (ok) {
        static constexpr std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        ok = cp >= kMin[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
      }
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xef\xbf\xbd");
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string os_error_text(int code) { return errno_text(code); }

Result<std::int64_t, RecordingStoreError> to_sql_u64(std::uint64_t value) {
  if (value > kMaxSql) {
    return fail(RecordingStoreError::query("value does not fit SQLite INTEGER: " + std::to_string(value)));
  }
  return static_cast<std::int64_t>(value);
}

Result<std::uint64_t, RecordingStoreError> from_sql_u64(std::int64_t value) {
  if (value < 0) return fail(RecordingStoreError::query("negative SQLite INTEGER: " + std::to_string(value)));
  return static_cast<std::uint64_t>(value);
}

Result<std::uint32_t, RecordingStoreError> from_sql_u32(std::int64_t value) {
  if (value < 0 || value > 4294967295LL) {
    return fail(RecordingStoreError::query("SQLite INTEGER does not fit u32: " + std::to_string(value)));
  }
  return static_cast<std::uint32_t>(value);
}

Result<std::uint16_t, RecordingStoreError> from_sql_u16(std::int64_t value) {
  if (value < 0 || value > 65535) {
    return fail(RecordingStoreError::query("SQLite INTEGER does not fit u16: " + std::to_string(value)));
  }
  return static_cast<std::uint16_t>(value);
}

bool is_damage(const sqlite::SqliteError& e) {
  const int primary = e.code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

RecordingStoreError query_error(const sqlite::SqliteError& e) {
  auto error = RecordingStoreError::query(e.text);
  error.damaged = is_damage(e);
  return error;
}
RecordingStoreError open_error(const sqlite::SqliteError& e) {
  auto error = RecordingStoreError::open(e.text);
  error.damaged = is_damage(e);
  return error;
}

bool is_safe_relative_chunk_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.empty() || text.front() == '/') return false;
  if (text.find('\0') != std::string::npos) return false;
  std::size_t pos = 0;
  bool first = true;
  while (pos <= text.size()) {
    std::size_t next = text.find('/', pos);
    if (next == std::string::npos) next = text.size();
    std::string_view piece(text.data() + pos, next - pos);
    if (first) {
      if (piece == "." || piece == "..") return false;
      first = false;
    } else if (piece == "..") {
      return false;
    }
    pos = next + 1;
  }
  return true;
}

std::pair<std::string, std::string> source_columns(const domain::RecordingSource& source) {
  if (const std::string* id = source.bundle_id()) return {"application", *id};
  return {"microphone", ""};
}

namespace {

template <class RowT>
Result<StoredRecordingChunk, RecordingStoreError> read_chunk_row(const RowT& row) {
  auto source_text = row.get_text(2);
  if (!source_text) return fail(query_error(source_text.error()));
  auto bundle = row.get_text(3);
  if (!bundle) return fail(query_error(bundle.error()));
  auto start = row.get_i64(4);
  if (!start) return fail(query_error(start.error()));
  auto end = row.get_i64(5);
  if (!end) return fail(query_error(end.error()));
  auto silence = row.get_optional_i64(11);
  if (!silence) return fail(query_error(silence.error()));

  StoredRecordingChunk chunk;
  if (*silence) {
    auto v = from_sql_u64(**silence);
    if (!v) return fail(std::move(v).error());
    chunk.silence_samples = *v;
  }
  auto chunk_id = row.get_text(0);
  if (!chunk_id) return fail(query_error(chunk_id.error()));
  auto session_id = row.get_text(1);
  if (!session_id) return fail(query_error(session_id.error()));
  chunk.chunk_id = std::move(*chunk_id);
  chunk.session_id = std::move(*session_id);

  if (*source_text == "microphone" && bundle->empty()) {
    chunk.source = domain::RecordingSource::microphone();
  } else if (*source_text == "application" && !bundle->empty()) {
    chunk.source = domain::RecordingSource::application(*bundle);
  } else {
    return fail(RecordingStoreError::invalid_source(*source_text + ":" + *bundle));
  }

  auto s = from_sql_u64(*start);
  if (!s) return fail(std::move(s).error());
  auto e = from_sql_u64(*end);
  if (!e) return fail(std::move(e).error());
  if (*s >= *e) {
    return fail(RecordingStoreError::query("recording range start must be before end: start_unix_ms=" +
                                           std::to_string(*s) + " end_unix_ms=" + std::to_string(*e)));
  }
  chunk.start_unix_ms = *s;
  chunk.end_unix_ms = *e;

  auto rel = row.get_text(6);
  if (!rel) return fail(query_error(rel.error()));
  chunk.relative_path = std::filesystem::path(std::move(*rel));
  auto rate = row.get_i64(7);
  if (!rate) return fail(query_error(rate.error()));
  auto rate_v = from_sql_u32(*rate);
  if (!rate_v) return fail(std::move(rate_v).error());
  auto channels = row.get_i64(8);
  if (!channels) return fail(query_error(channels.error()));
  auto channels_v = from_sql_u16(*channels);
  if (!channels_v) return fail(std::move(channels_v).error());
  auto bits = row.get_i64(9);
  if (!bits) return fail(query_error(bits.error()));
  auto bits_v = from_sql_u16(*bits);
  if (!bits_v) return fail(std::move(bits_v).error());
  auto length = row.get_i64(10);
  if (!length) return fail(query_error(length.error()));
  auto length_v = from_sql_u64(*length);
  if (!length_v) return fail(std::move(length_v).error());
  chunk.sample_rate = *rate_v;
  chunk.channels = *channels_v;
  chunk.bits_per_sample = *bits_v;
  chunk.byte_length = *length_v;
  return chunk;
}

}  // namespace

Result<StoredRecordingChunk, RecordingStoreError> cleanup_chunk_from_row(const sqlite::Row& row) {
  return read_chunk_row(row);
}

Result<StoredRecordingChunk, RecordingStoreError> cleanup_chunk_from_row(const sqlite::RowView& row) {
  return read_chunk_row(row);
}

Result<void, RecordingStoreError> remove_if_exists(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return fail(RecordingStoreError::delete_chunk(path, os_error_text(errno)));
}

std::string chunk_path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace vd::adapters::recording_values
