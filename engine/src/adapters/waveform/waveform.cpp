#include "adapters/waveform/waveform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"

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

// Writes the entry through a temporary sibling and a rename, so readers see it whole or not at all.
bool store_entry(const fs::path& folder, const fs::path& path, const std::vector<float>& peaks) {
  std::string body = json::to_compact(Waveform{peaks});
  for (int attempt = 0; attempt < 4; ++attempt) {
    const fs::path temp = folder / (".tmp" + random_name_suffix(6));
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    const bool written = write_all(fd.get(), body);
    fd.reset();
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
      ::unlink(temp.c_str());
      return false;
    }
    return true;
  }
  return false;
}

// Keeps the newest kMaxCacheFiles entries ("v1-*.json" with a readable modification time).
void prune(const fs::path& folder) {
  struct Entry {
    struct timespec mtime;
    fs::path path;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    // The prefix and extension are ASCII, so invalid UTF-8 elsewhere in a name does not matter.
    if (!p.filename().native().starts_with("v1-") || p.extension() != ".json") continue;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    entries.push_back({st.st_mtim, p});
  }
  if (entries.size() <= kMaxCacheFiles) return;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
    return a.mtime.tv_nsec < b.mtime.tv_nsec;
  });
  for (std::size_t i = 0; i + kMaxCacheFiles < entries.size(); ++i) ::unlink(entries[i].path.c_str());
}

// One sample of the container width, little-endian and sign-extended (8-bit WAV is unsigned).
std::int64_t int_sample(const std::uint8_t* p, unsigned bytes) {
  if (bytes == 1) return std::int64_t{p[0]} - 128;
  std::uint64_t v = 0;
  for (unsigned b = 0; b < bytes; ++b) v |= std::uint64_t{p[b]} << (8 * b);
  const unsigned shift = 64 - 8 * bytes;
  return static_cast<std::int64_t>(v << shift) >> shift;
}

}  // namespace

Result<std::vector<float>, std::string> compute_peaks(std::span<const std::uint8_t> wav) {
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

Result<std::vector<float>, std::string> cached(std::span<const std::uint8_t> wav, const fs::path& cache_folder) {
  const fs::path path = cache_folder / ("v1-" + sha256_hex(as_text(wav)) + ".json");
  const bool ours = folder_is_ours(cache_folder);
  if (ours) {
    if (auto hit = read_cache_file(path)) return std::move(*hit);
  }
  auto peaks = compute_peaks(wav);
  if (!peaks.ok()) return peaks;
  if (prepare_folder(cache_folder) && store_entry(cache_folder, path, *peaks)) prune(cache_folder);
  return peaks;
}

Result<std::vector<WaveformClip>, ports::RecordingStoreError> recordings(
    const fs::path& root, const fs::path& cache_directory, std::uint64_t start_unix_ms, std::uint64_t end_unix_ms,
    const std::vector<domain::RecordingSource>& sources) {
  auto store = SqliteRecordingStore::open_read_only(root);
  if (!store.ok()) return fail(std::move(store).error());
  const fs::path cache_folder = cache_directory / kCacheFolderName;
  std::vector<WaveformClip> clips;
  for (const auto& source : sources) {
    auto chunks = store->chunks_for_source_range(source, start_unix_ms, end_unix_ms);
    if (!chunks.ok()) return fail(std::move(chunks).error());
    const std::string label = source.transcript_source().key();
    for (const auto& chunk : *chunks) {
      auto wav = store->read_chunk_audio(chunk);
      if (!wav.ok()) continue;
      auto peaks = cached(*wav, cache_folder);
      if (!peaks.ok()) continue;
      clips.push_back(WaveformClip{label, chunk.start_unix_ms, chunk.end_unix_ms, std::move(peaks).value()});
    }
  }
  return clips;
}

}  // namespace vd::adapters::waveform
