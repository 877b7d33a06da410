#include "adapters/waveform/waveform.hpp"

#include <fcntl.h>
#include <opus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/playback_audio/playback_audio.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "adapters/recording_store/values.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters::waveform {

namespace fs = std::filesystem;

const json::RecordDesc& json_describe(json::Tag<WaveformClip>) {
  static const auto d = json::record<WaveformClip>("WaveformClip", json::Unknown::Ignore,
                                                   {
                                                       json::field<&WaveformClip::source>("source"),
                                                       json::field<&WaveformClip::start_unix_ms>("start_unix_ms"),
                                                       json::field<&WaveformClip::end_unix_ms>("end_unix_ms"),
                                                       json::field<&WaveformClip::peaks>("peaks"),
                                                   });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Waveform>) {
  static const auto d = json::record<Waveform>("Waveform", json::Unknown::Ignore,
                                               {
                                                   json::field<&Waveform::peaks>("peaks"),
                                               });
  return d;
}

namespace {

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool valid_peaks(const std::vector<float>& peaks) {
  if (peaks.size() != kPeakCount) return false;
  return std::all_of(peaks.begin(), peaks.end(), [](float p) { return std::isfinite(p) && p >= 0.0f && p <= 1.0f; });
}

std::optional<std::vector<float>> read_cache_file(const fs::path& path) {
  auto text = read_file(path);
  if (!text.ok()) return std::nullopt;
  auto parsed = json::from_text<Waveform>(*text);
  if (!parsed.ok() || !valid_peaks(parsed->peaks)) return std::nullopt;
  return std::move(parsed->peaks);
}

// Readies the engine's own cache folder for a write: creates it (0700, with missing parents)
// when absent; an existing one must be a real folder of this user, and is set to 0700.
bool prepare_folder(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    return ensure_private_dir(folder).ok();
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return ::chmod(folder.c_str(), kPrivateDirMode) == 0;
}

// A folder the engine may read cache entries from: absent, or a real folder of this user.
bool folder_is_ours(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Writes `body` through a temporary sibling and a rename, so readers see it whole or not at all.
// A cache entry: nothing is synced.
bool store_file(const fs::path& path, const std::string& body) {
  platform::ReplaceOptions options;
  options.sync_file = false;
  options.sync_folder = false;
  return platform::effects().replace_file(path, body, options).ok();
}

constexpr std::string_view kEntryPrefix = "v1-";
constexpr std::string_view kEntrySuffix = ".json";

fs::path entry_path(const fs::path& folder, const std::string& digest) {
  return folder / (std::string(kEntryPrefix) + digest + std::string(kEntrySuffix));
}

bool is_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Keeps the newest kMaxCacheFiles entries ("v1-*.json" with a readable modification time), from
// one listing. Entries written by the current pass (`written`, oldest first) are ranked among
// equal modification times by their order of writing, so a coarse clock keeps the latest ones.
// Returns the digests of the entries kept, or nothing when the folder cannot be listed.
std::optional<std::unordered_set<std::string>> prune(const fs::path& folder, const std::vector<fs::path>& written) {
  std::unordered_map<std::string, std::size_t> order;
  for (std::size_t i = 0; i < written.size(); ++i) order[written[i].filename().native()] = i + 1;
  struct Entry {
    struct timespec mtime;
    std::size_t order;
    fs::path path;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    // The prefix and extension are ASCII, so invalid UTF-8 elsewhere in a name does not matter.
    if (!p.filename().native().starts_with(kEntryPrefix) || p.extension() != kEntrySuffix) continue;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    const auto known = order.find(p.filename().native());
    entries.push_back({st.st_mtim, known == order.end() ? 0 : known->second, p});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
    if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec < b.mtime.tv_nsec;
    return a.order < b.order;
  });
  const std::size_t removed = entries.size() > kMaxCacheFiles ? entries.size() - kMaxCacheFiles : 0;
  for (std::size_t i = 0; i < removed; ++i) ::unlink(entries[i].path.c_str());
  std::unordered_set<std::string> kept;
  for (std::size_t i = removed; i < entries.size(); ++i) {
    const std::string name = entries[i].path.filename().native();
    kept.insert(name.substr(kEntryPrefix.size(), name.size() - kEntryPrefix.size() - kEntrySuffix.size()));
  }
  return kept;
}

struct Peaks {
  std::vector<float> values;
  std::string digest;   // the entry's key: SHA-256 of the WAV
  bool stored = false;  // the entry is in the folder (found valid, or written now)
  bool written = false;
};

// `cached` without the pruning: the entry of `wav` when valid, else computed and written.
// `ours` says whether the folder may be read; a successful write makes it so.
Result<Peaks, Error> peaks_through_cache(std::span<const std::uint8_t> wav, const fs::path& folder,
                                         bool& ours) {
  std::string digest = sha256_hex(as_text(wav));
  const fs::path path = entry_path(folder, digest);
  if (ours) {
    if (auto hit = read_cache_file(path)) return Peaks{std::move(*hit), std::move(digest), true, false};
  }
  auto peaks = compute_peaks(wav);
  if (!peaks.ok()) return fail(std::move(peaks).error());
  const bool written = prepare_folder(folder) && store_file(path, json::to_compact(Waveform{*peaks}));
  ours = ours || written;
  return Peaks{std::move(peaks).value(), std::move(digest), written, written};
}

// Beside the entries, which stored chunk contents gave which entry: one line "<key> <entry
// digest>" per chunk content, oldest first, after a header naming the decoder (a different
// decoder may turn the same file into other audio). The key is the SHA-256 of the stored file's
// bytes, or "silence:<samples>:<rate>:<channels>:<bits>" for a chunk compacted to silence.
// Knowing the key, a pass finds a chunk's entry without decoding its audio; since the key is
// the stored bytes' own digest, a changed file can only miss. A line whose digest is not
// 64 lower-case hex characters is ignored, so the index can never name another path.
constexpr const char* kStoredIndexName = "stored-files.txt";
constexpr std::size_t kMaxIndexLines = 8 * kMaxCacheFiles;
constexpr std::size_t kMaxIndexBytes = 4 * 1024 * 1024;

std::string index_header() { return std::string("waveform stored-file index 1 ") + opus_get_version_string(); }

class StoredIndex {
 public:
  // Reads a saved index; lines already known are left as they are, the others rank older.
  void merge_older(std::string_view text) {
    const auto header_end = text.find('\n');
    if (header_end == std::string_view::npos || text.substr(0, header_end) != index_header()) return;
    std::vector<std::pair<std::string, std::string>> lines;
    for (std::size_t at = header_end + 1; at < text.size();) {
      const auto end = text.find('\n', at);
      if (end == std::string_view::npos) break;  // a torn last line
      const std::string_view line = text.substr(at, end - at);
      at = end + 1;
      const auto space = line.find(' ');
      if (space == 0 || space == std::string_view::npos || !is_digest(line.substr(space + 1))) continue;
      lines.emplace_back(line.substr(0, space), line.substr(space + 1));
    }
    std::int64_t rank = oldest_ - static_cast<std::int64_t>(lines.size());
    oldest_ = rank;
    for (auto& [key, digest] : lines) {
      const auto [it, inserted] = lines_.try_emplace(std::move(key), Line{std::move(digest), rank});
      if (!inserted && it->second.rank < rank) it->second = Line{std::move(digest), rank};  // a later repeat
      ++rank;
    }
  }

  const std::string* find(const std::string& key) const {
    const auto it = lines_.find(key);
    return it == lines_.end() ? nullptr : &it->second.digest;
  }

  void put(const std::string& key, const std::string& digest) {
    auto& line = lines_[key];
    if (line.digest == digest) return;
    line = Line{digest, ++newest_};
    changed_ = true;
  }

  bool changed() const { return changed_; }

  // The newest kMaxIndexLines lines, only those naming a kept entry when `kept` is given.
  std::string render(const std::unordered_set<std::string>* kept) const {
    std::vector<std::pair<std::int64_t, const std::pair<const std::string, Line>*>> order;
    for (const auto& line : lines_) {
      if (kept != nullptr && !kept->contains(line.second.digest)) continue;
      order.emplace_back(line.second.rank, &line);
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::size_t skip = order.size() > kMaxIndexLines ? order.size() - kMaxIndexLines : 0;
    std::string out = index_header() + "\n";
    for (std::size_t i = skip; i < order.size(); ++i) {
      out += order[i].second->first;
      out += ' ';
      out += order[i].second->second.digest;
      out += '\n';
    }
    return out;
  }

 private:
  struct Line {
    std::string digest;
    std::int64_t rank = 0;
  };
  std::unordered_map<std::string, Line> lines_;
  std::int64_t oldest_ = 0;
  std::int64_t newest_ = 0;
  bool changed_ = false;
};

std::atomic<std::uint64_t> g_chunk_audio_reads{0};

// One `recordings` call: finds each chunk's entry through the stored-file index, decodes only
// the chunks it cannot find, and prunes and saves the index once at the end.
class Pass {
 public:
  Pass(SqliteRecordingStore& store, fs::path folder) : store_(store), folder_(std::move(folder)) {
    if (folder_is_ours(folder_)) {
      if (auto text = read_file(folder_ / kStoredIndexName, kMaxIndexBytes); text.ok()) index_.merge_older(*text);
    }
  }

  std::optional<std::vector<float>> peaks(const ports::StoredRecordingChunk& chunk) {
    std::string key;
    std::optional<std::vector<std::uint8_t>> stored;
    if (chunk.silence_samples) {
      key = "silence:" + std::to_string(*chunk.silence_samples) + ":" + std::to_string(chunk.sample_rate) + ":" +
            std::to_string(chunk.channels) + ":" + std::to_string(chunk.bits_per_sample);
    } else if (recording_values::is_safe_relative_chunk_path(chunk.relative_path) &&
               path_within_root(store_.root(), chunk.relative_path)) {
      auto bytes = playback_audio::read_bounded(store_.root() / chunk.relative_path, playback_audio::kMaxCaptureBytes);
      if (bytes.ok()) {
        key = sha256_hex(as_text(*bytes));
        stored = std::move(bytes).value();
      }
    }
    bool ours = folder_is_ours(folder_);
    if (ours && !key.empty()) {
      if (const std::string* digest = index_.find(key)) {
        if (auto hit = read_cache_file(entry_path(folder_, *digest))) return hit;
      }
    }

    // The chunk's audio as WAV: decoded from the very bytes that gave the key (as the chunk
    // reader would decode them), else through the chunk reader, which also notices a chunk
    // compacted since its row was read.
    g_chunk_audio_reads.fetch_add(1, std::memory_order_relaxed);
    std::optional<std::vector<std::uint8_t>> wav;
    if (stored) {
      if (auto decoded = audio_codec::decode(*stored); decoded.ok()) wav = std::move(decoded).value();
    }
    if (!wav) {
      if (stored) key.clear();  // these bytes gave no audio: they must not name an entry
      auto read = store_.read_chunk_audio(chunk);
      if (!read.ok()) return std::nullopt;
      wav = std::move(read).value();
    }
    auto peaks = peaks_through_cache(*wav, folder_, ours);
    if (!peaks.ok()) return std::nullopt;
    if (peaks->written) written_.push_back(entry_path(folder_, peaks->digest));
    if (peaks->stored && !key.empty()) index_.put(key, peaks->digest);
    return std::move(peaks->values);
  }

  // Prunes once when entries were written, then saves the index when it learnt something.
  void finish() {
    std::optional<std::unordered_set<std::string>> kept;
    if (!written_.empty()) kept = prune(folder_, written_);
    if (!index_.changed() || !prepare_folder(folder_)) return;
    // Another pass may have saved its own lines meanwhile: they are kept, as older ones.
    if (auto text = read_file(folder_ / kStoredIndexName, kMaxIndexBytes); text.ok()) index_.merge_older(*text);
    store_file(folder_ / kStoredIndexName, index_.render(kept ? &*kept : nullptr));
  }

 private:
  SqliteRecordingStore& store_;
  fs::path folder_;
  StoredIndex index_;
  std::vector<fs::path> written_;
};

// One sample of the container width, little-endian and sign-extended (8-bit WAV is unsigned).
std::int64_t int_sample(const std::uint8_t* p, unsigned bytes) {
  if (bytes == 1) return std::int64_t{p[0]} - 128;
  std::uint64_t v = 0;
  for (unsigned b = 0; b < bytes; ++b) v |= std::uint64_t{p[b]} << (8 * b);
  const unsigned shift = 64 - 8 * bytes;
  return static_cast<std::int64_t>(v << shift) >> shift;
}

}  // namespace

Result<std::vector<float>, Error> compute_peaks(std::span<const std::uint8_t> wav) {
  auto parsed = audio_codec::parse_wav(wav);
  if (!parsed.ok()) return fail(std::move(parsed).error());
  const audio_codec::WavView& view = *parsed;
  const auto& f = view.format;
  if (f.bits_per_sample < 1 || f.bits_per_sample > 32) {
    return fail("unsupported bits per sample " + std::to_string(f.bits_per_sample));
  }
  if (f.channels == 0 || f.sample_rate == 0) return fail(std::string("invalid WAV format"));
  const std::uint64_t count = view.sample_count();
  if (count == 0) return fail(std::string("WAV has no samples"));
  const bool is_float = f.sample_format == audio_codec::WavSampleFormat::Float;
  if (is_float && f.bits_per_sample != 32) return fail(std::string("only 32-bit float samples are supported"));
  const unsigned width = (f.bits_per_sample + 7u) / 8u;
  if (view.data.size() / width < count) return fail(std::string("failed to read sample: data chunk is truncated"));

  std::vector<float> peaks(kPeakCount, 0.0f);
  const std::uint8_t* data = view.data.data();
  // Samples are walked bucket by bucket: bucket b holds the samples i with i * 240 / count == b.
  std::uint64_t i = 0;
  for (std::size_t b = 0; b < kPeakCount && i < count; ++b) {
    // First sample of the next bucket: the smallest i with i * 240 >= (b + 1) * count.
    std::uint64_t next = b + 1 == kPeakCount ? count : ((b + 1) * count + kPeakCount - 1) / kPeakCount;
    next = std::min(next, count);
    if (is_float) {
      float peak = 0.0f;
      for (; i < next; ++i) {
        float v;
        std::memcpy(&v, data + 4 * i, 4);
        if (!std::isfinite(v)) continue;
        peak = std::max(peak, std::min(std::fabs(v), 1.0f));
      }
      peaks[b] = peak;
    } else if (width == 2) {
      int max_abs = 0;
      for (; i < next; ++i) {
        const auto s = static_cast<std::int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        max_abs = std::max(max_abs, s < 0 ? -int{s} : int{s});
      }
      peaks[b] = std::min(static_cast<float>(max_abs) / static_cast<float>(1u << (f.bits_per_sample - 1)), 1.0f);
    } else {
      std::int64_t max_abs = 0;
      for (; i < next; ++i) {
        const std::int64_t s = int_sample(data + width * i, width);
        max_abs = std::max(max_abs, s < 0 ? -s : s);
      }
      const float scale = static_cast<float>(std::uint64_t{1} << (f.bits_per_sample - 1));
      peaks[b] = std::min(static_cast<float>(max_abs) / scale, 1.0f);
    }
  }
  return peaks;
}

Result<std::vector<float>, Error> cached(std::span<const std::uint8_t> wav, const fs::path& cache_folder) {
  bool ours = folder_is_ours(cache_folder);
  auto peaks = peaks_through_cache(wav, cache_folder, ours);
  if (!peaks.ok()) return fail(std::move(peaks).error());
  if (peaks->written) prune(cache_folder, {});
  return std::move(peaks->values);
}

std::uint64_t chunk_audio_reads() { return g_chunk_audio_reads.load(std::memory_order_relaxed); }

Result<std::vector<WaveformClip>, ports::RecordingStoreError> recordings(
    const fs::path& root, const fs::path& cache_directory, std::uint64_t start_unix_ms, std::uint64_t end_unix_ms,
    const std::vector<domain::RecordingSource>& sources) {
  auto store = SqliteRecordingStore::open_read_only(root);
  if (!store.ok()) return fail(std::move(store).error());
  Pass pass(*store, cache_directory / kCacheFolderName);
  std::vector<WaveformClip> clips;
  for (const auto& source : sources) {
    auto chunks = store->chunks_for_source_range(source, start_unix_ms, end_unix_ms);
    if (!chunks.ok()) return fail(std::move(chunks).error());
    const std::string label = source.transcript_source().key();
    for (const auto& chunk : *chunks) {
      auto peaks = pass.peaks(chunk);
      if (!peaks) continue;
      clips.push_back(WaveformClip{label, chunk.start_unix_ms, chunk.end_unix_ms, std::move(*peaks)});
    }
  }
  pass.finish();
  return clips;
}

}  // namespace vd::adapters::waveform
