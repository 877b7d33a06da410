// Start-up sweep of what an interrupted or failed chunk write left behind: audio in `partial/`
// is finished (mended when cut short) or kept aside, scratch sidecars are removed; finished
// chunks without an index row are indexed again from their sidecars or their names and
// headers, or kept and logged; a row is listed only with the times its audio bears out. Every
// path is built from directory entries that were checked to be folders, or the user's links to
// folders, with the names the chunk writer gives, so nothing but what `chunks/` and `partial/`
// hold, through the user's own links, can be reached.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/recording_chunk_writer/recording_chunk_writer.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "adapters/recording_store/values.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"
#include "platform/effects/effects.hpp"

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

// A chunk stem: "<start>-<end>-<storage key>-<safe session id>". Gives its parts when `stem`
// has exactly that form.
struct ParsedStem {
  std::uint64_t start_unix_ms = 0;
  std::uint64_t end_unix_ms = 0;
  std::string storage_key;
  std::string session_id;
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
  return ParsedStem{*start, *end, std::string(key), std::string(rest.substr(key.size() + 1))};
}

bool strip_suffix(std::string_view& s, std::string_view suffix) {
  if (s.size() <= suffix.size() || s.substr(s.size() - suffix.size()) != suffix) return false;
  s.remove_suffix(suffix.size());
  return true;
}

// One entry of a folder, typed as it is itself (a symlink is a symlink, never its target), and
// whether it is a link to a folder: the user's, followed as the folder it leads to.
struct Entry {
  std::string name;
  fs::file_type type = fs::file_type::unknown;
  bool link_to_folder = false;
  bool is_directory() const { return type == fs::file_type::directory || link_to_folder; }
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
    struct stat target{};
    const bool link_to_folder = st.type() == fs::file_type::symlink && ::stat(it->path().c_str(), &target) == 0 &&
                                S_ISDIR(target.st_mode);
    out.push_back(Entry{it->path().filename().string(), st.type(), link_to_folder});
  }
  if (ec) (void)logger.info("could not list " + dir.string() + ": " + ec.message());
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

// Why an entry the sweep leaves alone is not one of the recorder's own.
std::string foreign_reason(const Entry& entry) {
  if (entry.type == fs::file_type::symlink && !entry.link_to_folder) return "it is a symlink, which is not followed";
  return "it is not named as the recorder names its files here";
}

// How far the length of a chunk's audio may stray from the time its name gives, as far as the
// recorder's own clock check lets a chunk's wall-clock and monotonic lengths differ.
constexpr std::uint64_t kLengthTolerance_ms = 2000;

// The end a chunk's row can carry, from the start and end its name or sidecar gives and the
// length its audio holds: the name's end, or where the audio ends when that is earlier by more
// than the tolerance, or is cut short (`torn`), so that no row lists more than its audio bears
// out. Why not when the name cannot be true: reversed, no audio, or far more audio than time.
Result<std::uint64_t, std::string> borne_out_end(std::uint64_t start, std::uint64_t end, std::uint64_t audio_ms,
                                                 bool torn) {
  if (end <= start) {
    return fail("its times cannot be true: it ends at " + std::to_string(end) + ", not after it starts at " +
                std::to_string(start));
  }
  if (audio_ms == 0) return fail(std::string("it holds no audio"));
  const std::uint64_t span = end - start;
  if (audio_ms > span && audio_ms - span > kLengthTolerance_ms) {
    return fail("its times cannot be true: they span " + std::to_string(span) + " ms, and its audio holds " +
                std::to_string(audio_ms) + " ms");
  }
  if (audio_ms < span && (torn || span - audio_ms > kLengthTolerance_ms)) {
    return start + audio_ms > start ? start + audio_ms : end;
  }
  return end;
}

// Milliseconds of audio in `frames` frames at `rate`, rounded down.
std::uint64_t audio_ms_of(std::uint64_t frames, std::uint32_t rate) {
  return rate == 0 ? 0 : frames / rate * 1000 + frames % rate * 1000 / rate;
}

// The length, in milliseconds, of the audio a stored chunk file holds: a WAV by its header and
// data, an Ogg Opus stream decoded to its end. Why not when it is not whole.
Result<std::uint64_t, std::string> stored_audio_ms(std::span<const std::uint8_t> bytes, bool opus) {
  if (opus) {
    std::uint64_t samples = 0;
    auto decoded = audio_codec::decode_opus_stream(
        bytes, [](const audio_codec::WavFormat&) { return true; },
        [&](std::span<const std::int16_t> piece) { samples += piece.size(); });
    if (!decoded) return fail("it is not a whole Ogg Opus stream: " + decoded.error().text());
    return audio_ms_of(decoded->channels == 0 ? 0 : samples / decoded->channels, decoded->sample_rate);
  }
  auto wav = audio_codec::parse_wav(bytes);
  if (!wav) return fail("its WAV header could not be read: " + wav.error().text);
  const std::uint64_t frame = std::uint64_t{wav->format.channels} * (wav->format.bits_per_sample / 8);
  return audio_ms_of(frame == 0 ? 0 : wav->data.size() / frame, wav->format.sample_rate);
}

// A file the sweep puts in place or lists is private, as the writer leaves it.
void make_private(const fs::path& path) { (void)::chmod(path.c_str(), kPrivateFileMode); }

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

// The index row that `sidecar` describes for the chunk `relative_path` (of stem `stem`) whose
// audio is the file `audio`, when the sidecar is valid for that file: it names the chunk's
// place and stem (its end no later than the name's, where its audio was found to end), gives
// the file's size and, for Opus, its SHA-256, and its times are borne out by the audio.
// Otherwise why it is not.
Result<ports::StoredRecordingChunk, std::string> row_from_sidecar(const fs::path& audio, const fs::path& sidecar,
                                                                   const std::string& relative_path,
                                                                   std::string_view stem, bool opus) {
  struct stat st{};
  if (::lstat(sidecar.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(std::string("it has no sidecar"));
  auto text = read_file(sidecar);
  if (!text) return fail("its sidecar could not be read: " + text.error().text);
  auto side = json::from_text<ChunkSideMetadata>(*text);
  if (!side) return fail("its sidecar is not valid: " + side.error().message);
  const auto named = parse_stem(stem);
  if (!named || side->chunk_id != stem || side->relative_path != relative_path ||
      chunk_stem(side->start_unix_ms, named->end_unix_ms, side->source, side->session_id) != stem ||
      side->end_unix_ms > named->end_unix_ms) {
    return fail(std::string("its sidecar describes another chunk"));
  }
  if (::lstat(audio.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != side->byte_length) {
    return fail(std::string("its size differs from its sidecar's"));
  }
  auto bytes = audio_codec::read_stored_bytes(audio);
  if (!bytes) return fail("it could not be read: " + bytes.error().text());
  if (opus || side->stored_sha256) {
    const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!side->stored_sha256 || *side->stored_sha256 != sha256_hex(view)) {
      return fail(std::string("its digest differs from its sidecar's"));
    }
  }
  auto audio_ms = stored_audio_ms(*bytes, opus);
  if (!audio_ms) return fail(audio_ms.error());
  auto end = borne_out_end(side->start_unix_ms, side->end_unix_ms, *audio_ms, false);
  if (!end) return fail(end.error());
  ports::StoredRecordingChunk row;
  row.chunk_id = std::move(side->chunk_id);
  row.session_id = std::move(side->session_id);
  row.source = std::move(side->source);
  row.relative_path = relative_path;
  row.start_unix_ms = side->start_unix_ms;
  row.end_unix_ms = *end;
  row.sample_rate = side->sample_rate;
  row.channels = side->channels;
  row.bits_per_sample = side->bits_per_sample;
  row.byte_length = side->byte_length;
  return row;
}

bool is_two_digits(std::string_view s) { return s.size() == 2 && is_digits(s); }

// The folder, below the root, that the writer puts a chunk of this stem in, made a real folder
// as the writer makes it (missing ones created, a link in the way moved aside); none, logged,
// when it cannot be.
std::optional<std::string> chunk_folder(const fs::path& root, const ParsedStem& parsed, ports::Logger& logger) {
  const auto date = chunk_date_folder(parsed.start_unix_ms);
  if (!date) return std::nullopt;
  const std::string folder = "chunks/" + parsed.storage_key + "/" + *date;
  if (auto made = real_folder(root, folder, &logger); !made) {
    (void)logger.info("could not make the chunk folder " + folder + ": " + made.error());
    return std::nullopt;
  }
  return folder;
}

enum class EntryKind { Missing, Regular, Other };

// What `path` is itself (a symlink is Other, never its target).
EntryKind kind_of(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? EntryKind::Missing : EntryKind::Other;
  return S_ISREG(st.st_mode) ? EntryKind::Regular : EntryKind::Other;
}

// A copy to another disk that a stop left beside `final_path`, before the file it copies is
// moved again from `partial/`, where it is whole.
void drop_stopped_copy(const fs::path& final_path) {
  const fs::path copy = final_path.parent_path() / ("." + final_path.filename().string() + std::string(kMovingSuffix));
  if (kind_of(copy) == EntryKind::Regular) ::unlink(copy.c_str());
}

// What finishing one chunk from `partial/` came to.
enum class Finish {
  Finished,     // its files are in place
  NotHolding,   // its sidecar holds for no audio: scratch
  KeptSidecar,  // its sidecar holds, but a move failed: the sidecar stays in `partial/`
};

// What a stopped writer left in `partial/` for one chunk: its sidecar, complete, and its audio
// either already in its folder or complete beside the sidecar (the writer syncs both in
// `partial/` before it moves either, the audio first). The chunk is finished, each file that
// still waits moved into place, when the sidecar describes the audio exactly, as the chunk scan
// checks a sidecar. A sidecar that holds is never removed: when a move fails it stays where it
// is, for the chunk scan to list the chunk from and the next start to move again.
Finish finish_chunk(const fs::path& root, const fs::path& partial, const std::string& stem, ports::Logger& logger,
                    std::string& relative_path_out) {
  const auto parsed = parse_stem(stem);
  if (!parsed) return Finish::NotHolding;
  const auto folder = chunk_folder(root, *parsed, logger);
  const fs::path partial_sidecar = partial / (stem + ".json.partial");
  for (const bool opus : {true, false}) {
    const std::string extension = opus ? ".opus" : ".wav";
    const fs::path partial_audio = partial / (stem + extension + ".partial");
    if (!folder) {
      // Its folder cannot be made now: whatever waits is kept for the next start.
      if (kind_of(partial_audio) == EntryKind::Regular) return Finish::KeptSidecar;
      continue;
    }
    const std::string relative_path = *folder + "/" + stem + extension;
    const fs::path final_audio = root / relative_path;
    const fs::path final_sidecar = root / (*folder + "/" + stem + ".json");
    const EntryKind in_place = kind_of(final_audio);
    const bool waiting = in_place == EntryKind::Missing && kind_of(partial_audio) == EntryKind::Regular;
    if (in_place != EntryKind::Regular && !waiting) continue;
    // A sidecar already in place is the chunk's own; the scratch copy is not needed.
    if (kind_of(final_sidecar) == EntryKind::Regular) return Finish::NotHolding;
    if (!row_from_sidecar(waiting ? partial_audio : final_audio, partial_sidecar, relative_path, stem, opus)) {
      return Finish::NotHolding;
    }
    auto keep_sidecar = [&](int code) {
      (void)logger.info("could not finish chunk " + relative_path + ": " + errno_text(code) +
                        "; its sidecar stays in partial/ for the next start");
      relative_path_out = relative_path;
      return Finish::KeptSidecar;
    };
    if (waiting) drop_stopped_copy(final_audio);
    if (const int code = waiting ? move_chunk_file(partial_audio, final_audio) : 0; code != 0) return keep_sidecar(code);
    make_private(final_audio);
    if (kind_of(final_sidecar) != EntryKind::Missing) return keep_sidecar(EEXIST);
    if (const int code = move_chunk_file(partial_sidecar, final_sidecar); code != 0) return keep_sidecar(code);
    make_private(final_sidecar);
    if (auto synced = platform::sync_folder(final_audio.parent_path()); !synced) {
      (void)logger.info("could not sync the folder of chunk " + relative_path + ": " + synced.error().text);
    }
    (void)logger.info("finished chunk " + relative_path +
                      (waiting ? ": its audio and its sidecar were complete in partial/ and agree"
                               : ": its sidecar was complete in partial/ and describes it exactly"));
    return Finish::Finished;
  }
  return Finish::NotHolding;
}

// A finished chunk whose sidecar is gone, described by what its own file proves: the stem
// names its start, end, source and session (the worker's session ids need no replacing), the
// header its format, and the file is whole (a WAV as long as its header says; an Ogg Opus
// stream that decodes to its end). An application is known by the bundle id whose storage key
// the name holds, from `bundle_ids`. Otherwise why not.
struct DescribedChunk {
  ports::StoredRecordingChunk row;
  ChunkSideMetadata side;
};

// `n` of the file's bytes from `at`, as written back over it.
std::string_view byte_view(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t n) {
  return {reinterpret_cast<const char*>(bytes.data()) + at, n};
}

// Mends, in place, the header of a WAV whose data was cut short (a stop or a full disk during
// its write): the file keeps its whole frames and the header says so. The bytes are the file's;
// false when there is no whole frame or the header is not one the recorder writes.
bool mend_torn_wav(const fs::path& path, std::vector<std::uint8_t>& bytes, std::uint64_t& kept_bytes) {
  auto wav = audio_codec::parse_wav(bytes);
  if (!wav || wav->format.sample_format != audio_codec::WavSampleFormat::Int || wav->format.bits_per_sample != 16 ||
      wav->format.channels == 0) {
    return false;
  }
  const std::size_t data_offset = static_cast<std::size_t>(wav->data.data() - bytes.data());
  const std::size_t frame = std::size_t{2} * wav->format.channels;
  const std::size_t whole = wav->data.size() - wav->data.size() % frame;
  if (whole == 0 || data_offset < 8 || wav->data.size() >= wav->declared_data_bytes) return false;
  const std::size_t size = data_offset + whole;
  auto le32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  bytes.resize(size);
  le32(4, static_cast<std::uint32_t>(size - 8));
  le32(data_offset - 4, static_cast<std::uint32_t>(whole));
  // Truncated to its whole frames, then the two sizes rewritten: a stop between them leaves a
  // file that is still torn, and mended again at the next start.
  const platform::FilePatch patches[] = {{4, byte_view(bytes, 4, 4)},
                                         {data_offset - 4, byte_view(bytes, data_offset - 4, 4)}};
  if (!platform::rewrite_in_place(path, size, patches).ok()) return false;
  kept_bytes = whole;
  return true;
}

// A staged audio file that holds no sample: empty, or a WAV header with no data after it.
bool holds_no_audio(const fs::path& path, bool opus) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size == 0) return true;
  if (opus || st.st_size > 4096) return false;
  auto bytes = read_file(path);
  if (!bytes) return false;
  auto wav = audio_codec::parse_wav(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  return wav && wav->data.empty();
}

// The CRC of an Ogg page (polynomial 0x04c11db7, not reflected), its CRC field counted as 0.
std::uint32_t ogg_crc(std::span<const std::uint8_t> page) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < page.size(); ++i) {
    const std::uint8_t byte = i >= 22 && i < 26 ? 0 : page[i];
    crc ^= static_cast<std::uint32_t>(byte) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
  }
  return crc;
}

// Mends, in place, an Ogg Opus stream cut short: it ends with its last whole page on which a
// packet ends, marked as the stream's last (its CRC made again). The bytes are the file's; false
// when no audio page is whole or the mended stream does not decode to its end.
bool mend_torn_opus(const fs::path& path, std::vector<std::uint8_t>& bytes, std::uint64_t& kept_bytes) {
  std::size_t at = 0;
  std::optional<std::size_t> last_start, last_end;
  std::size_t pages = 0;
  while (at + 27 <= bytes.size() && std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                               bytes.begin() + static_cast<std::ptrdiff_t>(at) + 4, "OggS")) {
    const std::size_t segments = bytes[at + 26];
    if (at + 27 + segments > bytes.size()) break;
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += bytes[at + 27 + i];
    const std::size_t end = at + 27 + segments + body;
    if (end > bytes.size()) break;
    std::uint64_t granule = 0;
    for (int i = 7; i >= 0; --i) granule = (granule << 8) | bytes[at + 6 + static_cast<std::size_t>(i)];
    const bool packet_ends = segments > 0 && bytes[at + 27 + segments - 1] < 255;
    // The two header pages hold no audio.
    if (++pages > 2 && packet_ends && granule != UINT64_MAX) {
      last_start = at;
      last_end = end;
    }
    at = end;
  }
  // Cut at a page boundary, the stream lacks only its end-of-stream mark; one that has it and
  // still does not decode is not a cut stream.
  if (!last_start || (*last_end == bytes.size() && (bytes[*last_start + 5] & 0x04) != 0)) return false;
  bytes.resize(*last_end);
  bytes[*last_start + 5] |= 0x04;  // the end of the stream
  const std::uint32_t crc = ogg_crc(std::span<const std::uint8_t>(bytes).subspan(*last_start));
  for (int i = 0; i < 4; ++i) bytes[*last_start + 22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
  auto decoded = audio_codec::decode_opus_stream(
      bytes, [](const audio_codec::WavFormat&) { return true; }, [](std::span<const std::int16_t>) {});
  if (!decoded) return false;
  // Cut after the last whole page, then that page's header rewritten: a stop between them leaves
  // a stream that still lacks its end, and mended again at the next start.
  const platform::FilePatch patches[] = {{*last_start, byte_view(bytes, *last_start, 27)}};
  if (!platform::rewrite_in_place(path, bytes.size(), patches).ok()) return false;
  kept_bytes = bytes.size();
  return true;
}

Result<DescribedChunk, std::string> chunk_from_name_and_header(
    const fs::path& root, const std::string& relative_path, std::string_view stem, bool opus,
    const std::unordered_map<std::string, std::string>& bundle_ids, const fs::path& file = {},
    std::string* mended = nullptr) {
  const auto parsed = parse_stem(stem);
  if (!parsed) return fail(std::string("its name is not a chunk's"));
  // A name that ends before it starts cannot be true, whatever the file holds; it is not touched.
  if (auto end = borne_out_end(parsed->start_unix_ms, parsed->end_unix_ms, 1, false); !end) return fail(end.error());
  domain::RecordingSource source = domain::RecordingSource::microphone();
  if (parsed->storage_key != source.storage_key()) {
    const auto bundle = bundle_ids.find(parsed->storage_key);
    if (bundle == bundle_ids.end()) {
      return fail(std::string("the application it recorded is named by no sidecar and no row of the index"));
    }
    source = domain::RecordingSource::application(bundle->second);
  }
  const fs::path path = file.empty() ? root / relative_path : file;
  auto bytes = audio_codec::read_stored_bytes(path);
  if (!bytes) return fail("it could not be read: " + bytes.error().text());
  audio_codec::WavFormat format;
  std::uint64_t audio_ms = 0;
  std::optional<std::uint64_t> exact_zero_samples;
  std::optional<std::string> stored_sha256;
  if (opus) {
    std::uint64_t samples = 0;
    bool all_zero = true;
    auto decode = [&] {
      samples = 0;
      all_zero = true;
      return audio_codec::decode_opus_stream(
          *bytes, [](const audio_codec::WavFormat&) { return true; },
          [&](std::span<const std::int16_t> piece) {
            samples += piece.size();
            all_zero = all_zero && std::all_of(piece.begin(), piece.end(), [](std::int16_t v) { return v == 0; });
          });
    };
    auto decoded = decode();
    std::uint64_t kept = 0;
    const std::uint64_t before = bytes->size();
    if (!decoded && mended != nullptr && mend_torn_opus(path, *bytes, kept)) {
      *mended = kept == before ? "its audio was cut at the end of a page: that page is now marked as the stream's end"
                               : "its audio was cut short: it now ends with its last whole page, " +
                                     std::to_string(kept) + " of " + std::to_string(before) + " bytes";
      decoded = decode();
    }
    if (!decoded) return fail("it is not a whole Ogg Opus stream: " + decoded.error().text());
    format = *decoded;
    audio_ms = audio_ms_of(format.channels == 0 ? 0 : samples / format.channels, format.sample_rate);
    exact_zero_samples = all_zero ? samples : 0;
    stored_sha256 = sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  } else {
    auto wav = audio_codec::parse_wav(*bytes);
    if (!wav) return fail("its WAV header could not be read: " + wav.error().text);
    std::uint64_t kept = 0;
    if (mended != nullptr && wav->data.size() < wav->declared_data_bytes && wav->format.channels > 0 &&
        audio_ms_of(wav->data.size() / (2 * wav->format.channels), wav->format.sample_rate) > 0 &&
        mend_torn_wav(path, *bytes, kept)) {
      *mended = "its audio was cut short: its header now gives the " + std::to_string(kept) + " bytes of audio it " +
                "holds, of " + std::to_string(wav->declared_data_bytes);
      wav = audio_codec::parse_wav(*bytes);
      if (!wav) return fail("its WAV header could not be read: " + wav.error().text);
    }
    const bool whole = wav->data.size() == wav->declared_data_bytes &&
                       wav->data.data() + wav->data.size() == bytes->data() + bytes->size();
    if (!whole || wav->format.sample_format != audio_codec::WavSampleFormat::Int ||
        wav->format.bits_per_sample != 16) {
      return fail(std::string("its WAV header does not describe the whole file"));
    }
    format = wav->format;
    audio_ms = audio_ms_of(wav->data.size() / (2 * std::uint64_t{format.channels}), format.sample_rate);
  }
  const bool torn = mended != nullptr && !mended->empty();
  auto end = borne_out_end(parsed->start_unix_ms, parsed->end_unix_ms, audio_ms, torn);
  if (!end) return fail(end.error());
  DescribedChunk out;
  auto& row = out.row;
  row.chunk_id = std::string(stem);
  row.session_id = parsed->session_id;
  row.source = std::move(source);
  row.relative_path = relative_path;
  row.start_unix_ms = parsed->start_unix_ms;
  row.end_unix_ms = *end;
  row.sample_rate = format.sample_rate;
  row.channels = format.channels;
  row.bits_per_sample = format.bits_per_sample;
  row.byte_length = bytes->size();
  out.side = sidecar_of(row);
  out.side.exact_zero_samples = exact_zero_samples;
  out.side.stored_sha256 = std::move(stored_sha256);
  return out;
}

// Writes the sidecar of a chunk found without one beside its audio, staged in `partial/` and
// synced as the writer stages it.
Result<void, std::string> write_sidecar(const fs::path& root, const DescribedChunk& chunk) {
  const fs::path partial = root / "partial";
  if (auto made = ensure_private_dir(partial); !made) return fail(made.error().text);
  std::string text = json::to_pretty(chunk.side);
  text.push_back('\n');
  platform::ReplaceOptions options;
  options.temporary = partial / (chunk.row.chunk_id + ".json.partial");
  options.replace_existing = false;  // a sidecar that appeared meanwhile is the chunk's own
  auto file = platform::DurableFile::create(fs::path(root / chunk.row.relative_path).replace_extension("json"), options);
  if (!file) return fail(file.error().text);
  if (auto w = file->write(text); !w) return fail(w.error().text);
  if (auto c = file->commit(); !c) return fail(c.error().text);
  return {};
}

}  // namespace

Result<OrphanSweepReport, RecordingStoreError> sweep_orphaned_chunk_files(const fs::path& recording_root,
                                                                          SqliteRecordingStore& store,
                                                                          ports::Logger& logger) {
  OrphanSweepReport report;

  // Every file the index still accounts for, by relative path. A finalized row that cannot be
  // true (reversed, out of range, of no known source: an older sweep trusted names) is unlisted
  // first, so that its file is judged below as any unlisted chunk is, by what its audio bears out.
  // A finalized, unleased row whose audio file is gone (not compacted to silence) is unlisted
  // too, its time stored as a gap that says why; its chunk is listed again by a later start that
  // finds the file back (a disk mounted again) with its sidecar.
  std::unordered_set<std::string> known;
  std::vector<std::pair<std::string, std::string>> untrue_rows;
  std::vector<ports::StoredRecordingChunk> gone_rows;
  auto scanned = store.connection().for_each_row(
      "SELECT chunk_id, session_id, source, application_bundle_id, start_unix_ms, end_unix_ms, relative_path, "
      "sample_rate, channels, bits_per_sample, byte_length, silence_samples, state, EXISTS (SELECT 1 FROM "
      "recording_chunk_leases l WHERE l.chunk_id = recording_chunks.chunk_id) FROM recording_chunks",
      {}, [&](const sqlite::RowView& row) {
        auto state = row.get_text(12);
        if (state && *state == "finalized") {
          auto read = recording_values::cleanup_chunk_from_row(row);
          if (!read) {
            if (auto id = row.get_text(0)) untrue_rows.emplace_back(std::move(*id), read.error().text());
            return true;
          }
          auto leased = row.get_i64(13);
          struct stat st{};
          if (!read->silence_samples && leased && *leased == 0 &&
              recording_values::is_safe_relative_chunk_path(read->relative_path) &&
              ::stat((recording_root / read->relative_path).c_str(), &st) != 0 &&
              (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)) {
            gone_rows.push_back(std::move(read).value());
            return true;
          }
        }
        if (auto text = row.get_text(6)) known.insert(std::move(*text));
        return true;
      });
  if (!scanned) return fail(RecordingStoreError::query(scanned.error().text));
  auto unlisted_silence = store.connection().for_each_row(
      "SELECT relative_path FROM recording_silence_unlinks", {}, [&](const sqlite::RowView& row) {
        if (auto text = row.get_text(0)) known.insert(std::move(*text));
        return true;
      });
  if (!unlisted_silence) return fail(RecordingStoreError::query(unlisted_silence.error().text));
  for (const auto& [chunk_id, why] : untrue_rows) {
    auto removed = store.connection().execute("DELETE FROM recording_chunks WHERE chunk_id = ?1",
                                              sqlite::Arguments{}.add(chunk_id));
    if (!removed) return fail(RecordingStoreError::query(removed.error().text));
    ++report.unlisted_rows;
    (void)logger.info("unlisted chunk row " + chunk_id + ": " + why);
  }
  for (const auto& row : gone_rows) {
    const std::string why = "its file " + row.relative_path.string() + " is gone";
    auto unlisted = [&]() -> Result<void, RecordingStoreError> {
      auto tx = store.connection().transaction();
      if (!tx) return fail(RecordingStoreError::query(tx.error().text));
      VD_TRY(store.persist_gap(row.source, row.start_unix_ms, row.end_unix_ms, domain::RecordingGapReason::Missing,
                               "recording chunk " + row.chunk_id + " was unlisted: " + why));
      auto removed = store.connection().execute("DELETE FROM recording_chunks WHERE chunk_id = ?1",
                                                sqlite::Arguments{}.add(row.chunk_id));
      if (!removed) return fail(RecordingStoreError::query(removed.error().text));
      if (auto committed = std::move(*tx).commit(); !committed) {
        return fail(RecordingStoreError::query(committed.error().text));
      }
      return {};
    }();
    if (!unlisted) return fail(std::move(unlisted).error());
    ++report.unlisted_rows;
    (void)logger.info("unlisted chunk " + row.chunk_id + ": " + why);
  }

  // Anything else the sweep finds and leaves alone, said once per start.
  auto keep_other = [&](const std::string& relative_path, const std::string& why) {
    ++report.kept_other_files;
    (void)logger.info("kept unlisted file " + relative_path + ": " + why);
  };
  // The two folders the sweep enters: real directories, and `chunks` also as the user's link
  // to another disk (the writer records through it too).
  auto enterable = [&](const std::string& name) {
    const fs::path path = recording_root / name;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    if (::lstat(path.c_str(), &st) != 0) return false;
    keep_other(name, S_ISLNK(st.st_mode) ? "it is a link that leads to no folder" : "it is not a folder");
    return false;
  };
  // Applications by storage key, from the sidecars and the index, for chunks named by their key.
  std::unordered_map<std::string, std::string> bundle_ids;
  auto remember = [&](const domain::RecordingSource& source) {
    if (const std::string* bundle_id = source.bundle_id()) bundle_ids.emplace(source.storage_key(), *bundle_id);
  };
  // Audio a stopped or failed writer left in `partial/` with no sidecar that holds for it.
  struct Staged {
    std::string name;
    std::string stem;
    bool opus = false;
  };
  std::vector<Staged> staged;

  // Nothing in `partial/` belongs to a finished chunk: at start-up no writer is running. A
  // chunk stopped just before its sidecar's rename is finished instead, when that sidecar
  // holds for its audio file.
  // Sidecars that hold for their audio but could not be moved: never scratch. By name in
  // `partial/`, and by the relative path of the audio they describe, where the scan lists it.
  std::unordered_set<std::string> kept_sidecars;
  std::unordered_map<std::string, fs::path> sidecar_in_partial;
  if (enterable("partial")) {
    const fs::path partial = recording_root / "partial";
    const std::vector<Entry> listed = entries(partial, logger);
    for (const Entry& entry : listed) {
      std::string_view stem = entry.name;
      if (!entry.is_regular() || !strip_suffix(stem, ".json.partial") || !parse_stem(stem)) continue;
      std::string relative_path;
      switch (finish_chunk(recording_root, partial, std::string(stem), logger, relative_path)) {
        case Finish::Finished: ++report.finished_chunks; break;
        case Finish::NotHolding: break;
        case Finish::KeptSidecar:
          kept_sidecars.insert(entry.name);
          if (!relative_path.empty()) sidecar_in_partial.emplace(relative_path, partial / entry.name);
          break;
      }
    }
    for (const Entry& entry : listed) {
      std::string_view stem = entry.name;
      bool scratch = entry.is_regular() && strip_suffix(stem, ".partial");
      const bool sidecar = scratch && strip_suffix(stem, ".json");
      const bool opus = scratch && !sidecar && strip_suffix(stem, ".opus");
      scratch = scratch && (sidecar || opus || strip_suffix(stem, ".wav")) && parse_stem(stem);
      if (kind_of(partial / entry.name) == EntryKind::Missing) continue;  // moved into place above
      if (!scratch) {
        keep_other("partial/" + entry.name, foreign_reason(entry));
        continue;
      }
      if (!sidecar) {
        // Audio is never removed: it is finished from its name and header below.
        staged.push_back({entry.name, std::string(stem), opus});
        continue;
      }
      // A sidecar that holds for no audio is scratch; the application it names is noted first.
      if (auto text = read_file(partial / entry.name)) {
        if (auto side = json::from_text<ChunkSideMetadata>(*text)) remember(side->source);
      }
      if (kept_sidecars.count(entry.name) > 0) continue;
      remove_partial_file(partial / entry.name, report, logger);
    }
  }

  // Finished chunks without a row, and the rows their sidecars give; those without a sidecar.
  std::vector<ports::StoredRecordingChunk> restorable;
  struct Unsided {
    std::string relative_path;
    std::string stem;
    bool opus = false;
    std::optional<DescribedChunk> described{};  // when already described on its way out of `partial/`
  };
  std::vector<Unsided> unsided;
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
              std::string_view copied = entry.name;
              if (!ours && entry.is_regular() && copied.starts_with('.') && strip_suffix(copied, kMovingSuffix) &&
                  kind_of(recording_root / "partial" / (std::string(copied.substr(1)) + ".partial")) ==
                      EntryKind::Regular) {
                // A copy to another disk stopped before its rename: the file is still whole in
                // `partial/`, and is moved again below.
                remove_partial_file(recording_root / relative_path, report, logger);
                continue;
              }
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
              const fs::path audio_path = recording_root / relative_path;
              fs::path sidecar_path = fs::path(audio_path).replace_extension("json");
              if (auto held = sidecar_in_partial.find(relative_path);
                  held != sidecar_in_partial.end() && kind_of(sidecar_path) != EntryKind::Regular) {
                // Its sidecar holds but could not be moved beside it: the chunk is listed from it.
                sidecar_path = held->second;
              } else if (kind_of(sidecar_path) == EntryKind::Missing) {
                unsided.push_back({relative_path, std::string(stem), opus});
                continue;
              }
              auto row = row_from_sidecar(audio_path, sidecar_path, relative_path, stem, opus);
              if (!row) {
                keep(relative_path, row.error());
                continue;
              }
              make_private(audio_path);
              restorable.push_back(std::move(row).value());
            }
          }
        }
      }
    }
  }

  // A chunk without a sidecar (its writer was stopped before the sidecar was in place, or the
  // sidecar was removed) is described by its name and header, given its sidecar again and
  // listed. An application's bundle id is the one whose storage key its name holds, as other
  // chunks' sidecars and the index name it.
  if (!unsided.empty() || !staged.empty()) {
    for (const auto& row : restorable) remember(row.source);
    auto named = store.connection().for_each_row(
        "SELECT application_bundle_id FROM recording_chunks WHERE application_bundle_id IS NOT NULL UNION "
        "SELECT application_bundle_id FROM recording_source_snapshots WHERE application_bundle_id IS NOT NULL",
        {}, [&](const sqlite::RowView& row) {
          if (auto text = row.get_text(0)) remember(domain::RecordingSource::application(*text));
          return true;
        });
    if (!named) (void)logger.info("could not read the applications the index names: " + named.error().text);
  }
  // Audio left in `partial/` (a stop or a failed write before its move, its sidecar missing or
  // not holding for it) is finished from its name and header, as a chunk without a sidecar is:
  // moved into its folder, made when missing, given its sidecar and listed. A WAV cut short keeps
  // its whole frames, its header mended to them. Audio that nothing can be made of is moved
  // aside in `partial/` and logged; none is removed.
  for (const Staged& st : staged) {
    const fs::path staged_path = recording_root / "partial" / st.name;
    auto set_aside = [&](const std::string& why) {
      auto aside = move_aside(staged_path);
      ++report.moved_aside;
      (void)logger.info("kept partial/" + st.name + (aside ? " aside as partial/" + aside->filename().string() : "") +
                        ", unlisted: " + why);
    };
    if (holds_no_audio(staged_path, st.opus)) {
      // Stopped before any sample reached it: scratch, like a sidecar alone.
      remove_partial_file(staged_path, report, logger);
      continue;
    }
    const auto parsed = parse_stem(st.stem);
    const auto folder = parsed ? chunk_folder(recording_root, *parsed, logger) : std::nullopt;
    if (!folder) {
      (void)logger.info("kept partial/" + st.name + ": its chunk folder could not be made");
      continue;
    }
    const std::string relative_path = *folder + "/" + st.stem + (st.opus ? ".opus" : ".wav");
    const fs::path final_audio = recording_root / relative_path;
    if (kind_of(final_audio) != EntryKind::Missing) {
      // The chunk is already in place: a second copy that is the same is scratch.
      auto here = read_file(staged_path);
      auto there = read_file(final_audio);
      if (here && there && *here == *there) {
        remove_partial_file(staged_path, report, logger);
      } else {
        set_aside("a different file of the same name is already in place as " + relative_path);
      }
      continue;
    }
    std::string mended;
    auto described =
        chunk_from_name_and_header(recording_root, relative_path, st.stem, st.opus, bundle_ids, staged_path, &mended);
    if (!described) {
      set_aside(described.error());
      continue;
    }
    drop_stopped_copy(final_audio);
    if (const int code = move_chunk_file(staged_path, final_audio); code != 0) {
      (void)logger.info("kept partial/" + st.name + ": it could not be moved into place: " + errno_text(code));
      continue;
    }
    make_private(final_audio);
    if (auto synced = platform::sync_folder(final_audio.parent_path()); !synced) {
      (void)logger.info("could not sync the folder of chunk " + relative_path + ": " + synced.error().text);
    }
    ++report.finished_chunks;
    (void)logger.info("finished chunk " + relative_path + " from partial/: its name and header say what it is" +
                      (mended.empty() ? "" : "; " + mended));
    const fs::path final_sidecar = fs::path(final_audio).replace_extension("json");
    if (kind_of(final_sidecar) != EntryKind::Missing) {
      auto row = row_from_sidecar(final_audio, final_sidecar, relative_path, st.stem, st.opus);
      if (row) {
        restorable.push_back(std::move(row).value());
        continue;
      }
      auto aside = move_aside(final_sidecar);
      (void)logger.info("moved the sidecar of chunk " + relative_path + " aside" +
                        (aside ? " as " + aside->filename().string() : "") + ": " + row.error());
    }
    unsided.push_back({relative_path, st.stem, st.opus, std::move(described).value()});
  }
  if (!unsided.empty()) {
    for (Unsided& u : unsided) {
      // A file cut short is mended here as in `partial/`: its whole frames or pages are kept.
      std::string mended;
      auto described = u.described ? Result<DescribedChunk, std::string>(std::move(*u.described))
                                    : chunk_from_name_and_header(recording_root, u.relative_path, u.stem, u.opus,
                                                                 bundle_ids, {}, &mended);
      if (!described) {
        keep(u.relative_path, "it has no sidecar, and " + described.error());
        continue;
      }
      if (!mended.empty()) (void)logger.info("mended chunk " + u.relative_path + ": " + mended);
      make_private(recording_root / u.relative_path);
      if (auto written = write_sidecar(recording_root, *described); !written) {
        keep(u.relative_path, "it has no sidecar, and a new one could not be written: " + written.error());
        continue;
      }
      (void)logger.info("wrote the sidecar of chunk " + u.relative_path +
                        " again from its name and header: it had none");
      ++report.rebuilt_sidecars;
      restorable.push_back(std::move(described->row));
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
                      " chunks that a stopped writer left complete in partial/");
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
