#pragma once
// Waveform peaks for the timeline: 240 peak values in [0, 1] per recorded chunk, kept in a
// content-addressed cache ("v1-<sha256 of the chunk's WAV>.json", at most 512 files) so that
// a chunk's audio is analysed once however often it is drawn. Beside the entries, an index
// from each chunk file's stored bytes (their SHA-256) to its entry lets a pass over chunks it
// has seen before find their peaks without decoding any audio.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "application/ports/recording_store.hpp"
#include "common/json.hpp"
#include "common/error.hpp"
#include "common/result.hpp"
#include "domain/source.hpp"

namespace vd::adapters::waveform {

inline constexpr std::size_t kPeakCount = 240;
inline constexpr std::size_t kMaxCacheFiles = 512;
// The folder that `recordings` creates and owns inside the caller's cache directory; the
// caller's folder itself is never chmod'ed or pruned.
inline constexpr const char* kCacheFolderName = "viduza-dazo-waveforms";

// One chunk's peaks. Written with its keys in declaration order.
struct WaveformClip {
  std::string source{};  // "microphone" or "application:<bundle id>"
  std::uint64_t start_unix_ms = 0;
  std::uint64_t end_unix_ms = 0;
  std::vector<float> peaks{};
  bool operator==(const WaveformClip&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<WaveformClip>);

// The cache file's record: `{"peaks":[...]}`.
struct Waveform {
  std::vector<float> peaks{};
};
const json::RecordDesc& json_describe(json::Tag<Waveform>);

// The clips of every finalized chunk of each source that overlaps [start, end), sources in the
// given order and chunks by start. Only index failures are returned; a chunk whose audio cannot
// be read or analysed is left out. Peaks are cached in `cache_directory`/kCacheFolderName, which
// is pruned once at the end of the call when it wrote entries.
Result<std::vector<WaveformClip>, ports::RecordingStoreError> recordings(
    const std::filesystem::path& root, const std::filesystem::path& cache_directory, std::uint64_t start_unix_ms,
    std::uint64_t end_unix_ms, const std::vector<domain::RecordingSource>& sources);

// The peaks of `wav`, from `cache_folder` when it holds a valid entry, else computed and stored
// there (the folder is created 0700 and pruned to the newest 512 entries; storing failures are
// ignored). The folder must be the engine's own: it is not used when it is a symlink, not a
// folder or owned by another user. Error: the WAV cannot be analysed.
Result<std::vector<float>, Error> cached(std::span<const std::uint8_t> wav,
                                               const std::filesystem::path& cache_folder);

// How many chunks `recordings` has decoded (or made the silence of) in this process: a chunk
// found through the stored-file index adds nothing.
std::uint64_t chunk_audio_reads();

// The 240 peaks of a WAV: bucket of sample i (interleaved, all channels) = i * 240 / count.
// Integer samples of 1 to 32 bits scale by 2^(bits - 1); float samples must be 32-bit, and
// non-finite ones are skipped. Error: an unreadable header or sample, or an empty WAV.
Result<std::vector<float>, Error> compute_peaks(std::span<const std::uint8_t> wav);

}  // namespace vd::adapters::waveform
