// Start-up sweep of what an interrupted chunk write left behind: scratch files in `partial/`
// are removed; finished chunks without an index row are indexed again from their sidecars, or
// kept and logged. Every path is built from directory entries that were checked to be real
// folders (never symlinks) with the names the chunk writer gives, so nothing outside
// `chunks/` and `partial/` can be reached.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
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

// One entry of a folder, typed as it is itself (a symlink is a symlink, never its target).
struct Entry {
  std::string name;
  fs::file_type type = fs::file_type::unknown;
  bool is_directory() const { return type == fs::file_type::directory; }
  bool is_regular() const { return type == fs::file_type::regular; }
};

// Every entry of `dir`, in name order so that the log reads the same at every start.
std::vector<Entry> entries(const fs::path& dir, ports::Logger& logger) {
  std::vector<Entry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    (void)logger.info("could not list " + dir.string() + ": " + ec.message());
    return out;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    out.push_back(Entry{it->path().filename().string(), st.type()});
  }
  if (ec) (void)logger.info("could not list " + dir.string() + ": " + ec.message());
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

// Why an entry the sweep leaves alone is not one of the recorder's own.
std::string foreign_reason(const Entry& entry) {
  if (entry.type == fs::file_type::symlink) return "it is a symlink, which is not followed";
  return "it is not named as the recorder names its files here";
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

// The index row that `sidecar` describes for the finished chunk `relative_path` (under `root`,
// of stem `stem`), when the sidecar is valid for that file: it names the file and its stem, and
// gives its size and, for Opus, its SHA-256. Otherwise why it is not. The sidecar is the one
// beside the audio file unless another is given.
Result<ports::StoredRecordingChunk, std::string> row_from_sidecar(const fs::path& root,
                                                                   const std::string& relative_path,
                                                                   std::string_view stem, bool opus,
                                                                   std::optional<fs::path> other_sidecar = {}) {
  const fs::path audio = root / relative_path;
  const fs::path sidecar = other_sidecar ? *other_sidecar : fs::path(audio).replace_extension("json");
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
  if (::lstat(audio.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != side->byte_length) {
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

// The folder, below the root, that the writer puts a chunk of this stem in; none when the
// folders on the way are not all real directories.
std::optional<std::string> existing_chunk_folder(const fs::path& root, const ParsedStem& parsed) {
  const auto date = chunk_date_folder(parsed.start_unix_ms);
  if (!date) return std::nullopt;
  const std::string folder = "chunks/" + parsed.storage_key + "/" + *date;
  fs::path at = root;
  for (const auto& piece : fs::path(folder)) {
    at /= piece;
    if (!is_real_directory(at)) return std::nullopt;
  }
  return folder;
}

// A chunk whose audio file is in place while its sidecar, written and synced in full, still
// waits in `partial/` for its rename (the writer was stopped between the two): the sidecar is
// moved into place when it describes the audio file exactly, as the chunk scan checks a
// sidecar. True when done; a torn or foreign sidecar is left for removal.
bool finish_chunk(const fs::path& root, const fs::path& partial_sidecar, std::string_view stem, ports::Logger& logger) {
  const auto parsed = parse_stem(stem);
  if (!parsed) return false;
  const auto folder = existing_chunk_folder(root, *parsed);
  if (!folder) return false;
  for (const bool opus : {true, false}) {
    const std::string relative_path = *folder + "/" + std::string(stem) + (opus ? ".opus" : ".wav");
    const fs::path final_sidecar = root / (*folder + "/" + std::string(stem) + ".json");
    struct stat st{};
    if (::lstat((root / relative_path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A sidecar already in place is the chunk's own; the scratch copy is not needed.
    if (::lstat(final_sidecar.c_str(), &st) == 0 || errno != ENOENT) return false;
    if (!row_from_sidecar(root, relative_path, stem, opus, partial_sidecar)) return false;
    if (::rename(partial_sidecar.c_str(), final_sidecar.c_str()) != 0) {
      (void)logger.info("could not finish chunk " + relative_path + ": " +
                        std::error_code(errno, std::generic_category()).message());
      return false;
    }
    (void)logger.info("finished chunk " + relative_path +
                      ": its sidecar was complete in partial/ and describes it exactly");
    return true;
  }
  return false;
}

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

  // Anything else the sweep finds and leaves alone, said once per start.
  auto keep_other = [&](const std::string& relative_path, const std::string& why) {
    ++report.kept_other_files;
    (void)logger.info("kept unlisted file " + relative_path + ": " + why);
  };
  // The two folders the sweep enters: real directories only.
  auto enterable = [&](const std::string& name) {
    const fs::path path = recording_root / name;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    keep_other(name, S_ISLNK(st.st_mode) ? "it is a symlink, which is not followed" : "it is not a folder");
    return false;
  };

  // Nothing in `partial/` belongs to a finished chunk: at start-up no writer is running. A
  // chunk stopped just before its sidecar's rename is finished instead, when that sidecar
  // holds for its audio file.
  if (enterable("partial")) {
    const fs::path partial = recording_root / "partial";
    for (const Entry& entry : entries(partial, logger)) {
      std::string_view stem = entry.name;
      bool scratch = entry.is_regular() && strip_suffix(stem, ".partial");
      const bool sidecar = scratch && strip_suffix(stem, ".json");
      scratch = scratch && (sidecar || strip_suffix(stem, ".opus") || strip_suffix(stem, ".wav")) && parse_stem(stem);
      if (!scratch) {
        keep_other("partial/" + entry.name, foreign_reason(entry));
        continue;
      }
      if (sidecar && finish_chunk(recording_root, partial / entry.name, stem, logger)) {
        ++report.finished_chunks;
        continue;
      }
      remove_partial_file(partial / entry.name, report, logger);
    }
  }

  // Finished chunks without a row, and the rows their sidecars give.
  std::vector<ports::StoredRecordingChunk> restorable;
  auto keep = [&](const std::string& relative_path, const std::string& why) {
    ++report.kept_chunks;
    (void)logger.info("kept unindexed chunk file " + relative_path + ": " + why);
  };
  // The folders of each level, named as the writer names them; anything else is kept.
  auto folders = [&](const std::string& relative, auto&& named) {
    std::vector<std::string> out;
    for (const Entry& entry : entries(recording_root / relative, logger)) {
      if (entry.is_directory() && named(entry.name)) {
        out.push_back(entry.name);
      } else {
        keep_other(relative + "/" + entry.name, foreign_reason(entry));
      }
    }
    return out;
  };
  auto is_year = [](const std::string& s) { return s.size() == 4 && is_digits(s); };
  auto is_month_or_day = [](const std::string& s) { return is_two_digits(s); };
  if (enterable("chunks")) {
    for (const std::string& key : folders("chunks", [](const std::string& s) { return is_storage_key(s); })) {
      const std::string key_dir = "chunks/" + key;
      for (const std::string& year : folders(key_dir, is_year)) {
        for (const std::string& month : folders(key_dir + "/" + year, is_month_or_day)) {
          for (const std::string& day : folders(key_dir + "/" + year + "/" + month, is_month_or_day)) {
            const std::string folder = key_dir + "/" + year + "/" + month + "/" + day;
            const auto listed = entries(recording_root / folder, logger);
            auto has_regular = [&](const std::string& name) {
              return std::any_of(listed.begin(), listed.end(),
                                 [&](const Entry& e) { return e.name == name && e.is_regular(); });
            };
            for (const Entry& entry : listed) {
              const std::string relative_path = folder + "/" + entry.name;
              std::string_view stem = entry.name;
              const bool opus = strip_suffix(stem, ".opus");
              const bool audio = opus || strip_suffix(stem, ".wav");
              const bool sidecar = !audio && strip_suffix(stem, ".json");
              const auto parsed = audio || sidecar ? parse_stem(stem) : std::nullopt;
              // The writer puts a chunk in the folder of its source and start date; anything
              // else is not ours.
              const auto date = parsed ? chunk_date_folder(parsed->start_unix_ms) : std::nullopt;
              const bool ours = entry.is_regular() && parsed && parsed->storage_key == key && date &&
                                *date == year + "/" + month + "/" + day;
              if (!ours) {
                keep_other(relative_path, foreign_reason(entry));
                continue;
              }
              if (sidecar) {
                const std::string s(stem);
                if (!has_regular(s + ".opus") && !has_regular(s + ".wav")) {
                  keep_other(relative_path, "it is a sidecar without its chunk file");
                }
                continue;
              }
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

  if (report.finished_chunks > 0) {
    (void)logger.info("finished " + std::to_string(report.finished_chunks) +
                      " chunks whose complete sidecars were still in partial/");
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
