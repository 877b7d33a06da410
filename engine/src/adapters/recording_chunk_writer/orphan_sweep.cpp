// Start-up sweep of what an interrupted chunk write left behind: scratch files in `partial/`
// are removed; finished chunks without an index row are indexed again from their sidecars, or
// kept and logged. Every path is built from directory entries that were checked to be real
// folders (never symlinks) with the names the chunk writer gives, so nothing outside
// `chunks/` and `partial/` can be reached.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "adapters/recording_chunk_writer/recording_chunk_writer.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"

namespace vd::adapters {

namespace fs = std::filesystem;
using ports::RecordingStoreError;

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_lower_hex(std::string_view s) {
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_storage_key(std::string_view s) {
  if (s == "microphone") return true;
  constexpr std::string_view kPrefix = "application-";
  return s.size() == kPrefix.size() + 64 && s.substr(0, kPrefix.size()) == kPrefix &&
         is_lower_hex(s.substr(kPrefix.size()));
}

bool is_safe_id(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!is_digits(s) || s.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// A chunk stem: "<start>-<end>-<storage key>-<safe session id>". Gives the start time and the
// storage key when `stem` has exactly that form.
struct ParsedStem {
  std::uint64_t start_unix_ms = 0;
  std::string storage_key;
};

std::optional<ParsedStem> parse_stem(std::string_view stem) {
  const auto dash1 = stem.find('-');
  if (dash1 == std::string_view::npos) return std::nullopt;
  const auto dash2 = stem.find('-', dash1 + 1);
  if (dash2 == std::string_view::npos) return std::nullopt;
  const auto start = parse_u64(stem.substr(0, dash1));
  const auto end = parse_u64(stem.substr(dash1 + 1, dash2 - dash1 - 1));
  if (!start || !end) return std::nullopt;
  const std::string_view rest = stem.substr(dash2 + 1);
  std::string_view key;
  if (rest.substr(0, 11) == "microphone-") {
    key = rest.substr(0, 10);
  } else if (rest.substr(0, 12) == "application-" && rest.size() > 12 + 64 && rest[12 + 64] == '-') {
    key = rest.substr(0, 12 + 64);
  } else {
    return std::nullopt;
  }
  if (!is_storage_key(key) || !is_safe_id(rest.substr(key.size() + 1))) return std::nullopt;
  return ParsedStem{*start, std::string(key)};
}

bool strip_suffix(std::string_view& s, std::string_view suffix) {
  if (s.size() <= suffix.size() || s.substr(s.size() - suffix.size()) != suffix) return false;
  s.remove_suffix(suffix.size());
  return true;
}

// True when `path` is itself a directory, not a symlink to one.
bool is_real_directory(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The subfolders of `dir` that are real directories, or its regular files (never symlinks).
std::vector<std::string> entries(const fs::path& dir, bool directories, ports::Logger& logger) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    (void)logger.info("could not list " + dir.string() + ": " + ec.message());
    return out;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (directories ? st.type() == fs::file_type::directory : st.type() == fs::file_type::regular) {
      out.push_back(it->path().filename().string());
    }
  }
  if (ec) (void)logger.info("could not list " + dir.string() + ": " + ec.message());
  return out;
}

// Removes one scratch file of `partial/` (a regular file only) and counts it in `report`.
void remove_partial_file(const fs::path& path, OrphanSweepReport& report, ports::Logger& logger) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (::unlink(path.c_str()) != 0) {
    (void)logger.info("could not remove partial chunk file " + path.string() + ": " +
                      std::error_code(errno, std::generic_category()).message());
    return;
  }
  ++report.partial_files;
  report.bytes += static_cast<std::uint64_t>(st.st_size);
}

// The name a restored session gives its source: the recorder's own name for the device or
// application is not kept in the sidecar.
constexpr std::string_view kRestoredSourceName = "Recorded audio";

// The index row that the sidecar of the finished chunk `relative_path` (under `root`, of stem
// `stem`) describes, when the sidecar is valid for that file: it names the file and its stem,
// and gives its size and, for Opus, its SHA-256. Otherwise why it is not.
Result<ports::StoredRecordingChunk, std::string> row_from_sidecar(const fs::path& root,
                                                                   const std::string& relative_path,
                                                                   std::string_view stem, bool opus) {
  const fs::path audio = root / relative_path;
  const fs::path sidecar = fs::path(audio).replace_extension("json");
  struct stat st{};
  if (::lstat(sidecar.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(std::string("it has no sidecar"));
  auto text = read_file(sidecar);
  if (!text) return fail("its sidecar could not be read: " + text.error().text);
  auto side = json::from_text<ChunkSideMetadata>(*text);
  if (!side) return fail("its sidecar is not valid: " + side.error().message);
  if (side->chunk_id != stem || side->relative_path != relative_path ||
      chunk_stem(side->start_unix_ms, side->end_unix_ms, side->source, side->session_id) != stem) {
    return fail(std::string("its sidecar describes another chunk"));
  }
  if (::lstat(audio.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != side->byte_length) {
    return fail(std::string("its size differs from its sidecar's"));
  }
  if (opus || side->stored_sha256) {
    auto bytes = read_file(audio);
    if (!bytes) return fail("it could not be read: " + bytes.error().text);
    if (!side->stored_sha256 || *side->stored_sha256 != sha256_hex(*bytes)) {
      return fail(std::string("its digest differs from its sidecar's"));
    }
  }
  ports::StoredRecordingChunk row;
  row.chunk_id = std::move(side->chunk_id);
  row.session_id = std::move(side->session_id);
  row.source = std::move(side->source);
  row.relative_path = relative_path;
  row.start_unix_ms = side->start_unix_ms;
  row.end_unix_ms = side->end_unix_ms;
  row.sample_rate = side->sample_rate;
  row.channels = side->channels;
  row.bits_per_sample = side->bits_per_sample;
  row.byte_length = side->byte_length;
  return row;
}

bool is_two_digits(std::string_view s) { return s.size() == 2 && is_digits(s); }

}  // namespace

Result<OrphanSweepReport, RecordingStoreError> sweep_orphaned_chunk_files(const fs::path& recording_root,
                                                                          SqliteRecordingStore& store,
                                                                          ports::Logger& logger) {
  OrphanSweepReport report;

  // Every file the index still accounts for, by relative path.
  std::unordered_set<std::string> known;
  auto scanned = store.connection().for_each_row(
      "SELECT relative_path FROM recording_chunks UNION SELECT relative_path FROM recording_silence_unlinks", {},
      [&](const sqlite::RowView& row) {
        if (auto text = row.get_text(0)) known.insert(std::move(*text));
        return true;
      });
  if (!scanned) return fail(RecordingStoreError::query(scanned.error().text));

  // Nothing in `partial/` belongs to a finished chunk: at start-up no writer is running.
  const fs::path partial = recording_root / "partial";
  if (is_real_directory(partial)) {
    for (const std::string& name : entries(partial, false, logger)) {
      std::string_view stem = name;
      if (!strip_suffix(stem, ".partial")) continue;
      if (!strip_suffix(stem, ".opus") && !strip_suffix(stem, ".wav") && !strip_suffix(stem, ".json")) continue;
      if (!parse_stem(stem)) continue;
      remove_partial_file(partial / name, report, logger);
    }
  }

  // Finished chunks without a row, and the rows their sidecars give.
  std::vector<ports::StoredRecordingChunk> restorable;
  auto keep = [&](const std::string& relative_path, const std::string& why) {
    ++report.kept_chunks;
    (void)logger.info("kept unindexed chunk file " + relative_path + ": " + why);
  };
  const fs::path chunks = recording_root / "chunks";
  if (is_real_directory(chunks)) {
    for (const std::string& key : entries(chunks, true, logger)) {
      if (!is_storage_key(key)) continue;
      const fs::path key_dir = chunks / key;
      for (const std::string& year : entries(key_dir, true, logger)) {
        if (year.size() != 4 || !is_digits(year)) continue;
        for (const std::string& month : entries(key_dir / year, true, logger)) {
          if (!is_two_digits(month)) continue;
          for (const std::string& day : entries(key_dir / year / month, true, logger)) {
            if (!is_two_digits(day)) continue;
            const std::string folder = "chunks/" + key + "/" + year + "/" + month + "/" + day;
            const fs::path dir = recording_root / folder;
            for (const std::string& name : entries(dir, false, logger)) {
              std::string_view stem = name;
              const bool opus = strip_suffix(stem, ".opus");
              if (!opus && !strip_suffix(stem, ".wav")) continue;
              const auto parsed = parse_stem(stem);
              if (!parsed || parsed->storage_key != key) continue;
              // The writer puts a chunk in the folder of its start date; anything else is not ours.
              const auto date = chunk_date_folder(parsed->start_unix_ms);
              if (!date || *date != year + "/" + month + "/" + day) continue;
              const std::string relative_path = folder + "/" + name;
              if (known.count(relative_path) > 0) continue;
              auto row = row_from_sidecar(recording_root, relative_path, stem, opus);
              if (!row) {
                keep(relative_path, row.error());
                continue;
              }
              restorable.push_back(std::move(row).value());
            }
          }
        }
      }
    }
  }

  // In time order, so that a restored session starts at its first chunk.
  std::sort(restorable.begin(), restorable.end(), [](const auto& a, const auto& b) {
    return std::tie(a.start_unix_ms, a.chunk_id) < std::tie(b.start_unix_ms, b.chunk_id);
  });
  for (const auto& row : restorable) {
    if (auto restored = store.restore_finalized_chunk(row, kRestoredSourceName); !restored) {
      keep(row.relative_path, "it could not be indexed: " + restored.error().text());
      continue;
    }
    ++report.reindexed_chunks;
  }

  if (report.partial_files > 0) {
    (void)logger.info("removed " + std::to_string(report.partial_files) + " partial chunk files (" +
                      std::to_string(report.bytes) + " bytes) left by an interrupted recorder");
  }
  if (report.reindexed_chunks > 0) {
    (void)logger.info("re-indexed " + std::to_string(report.reindexed_chunks) +
                      " finished chunks that the recording index did not list, from their sidecars");
  }
  return report;
}

}  // namespace vd::adapters
