#pragma once
// Exact digital silence of stored chunks: the proof that a chunk holds nothing but zero
// samples, and the synthesized WAV that stands in for a compacted chunk's audio.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "application/ports/recording_store.hpp"
#include "common/error.hpp"
#include "common/result.hpp"

namespace vd::adapters::silence {

inline constexpr const char* kDetector = "pcm16-exact-zero-v1";
inline constexpr std::uint64_t kPaddingMs = 60'000;
// 44 header bytes plus 2 bytes per sample stay within 32 MiB below this count.
inline constexpr std::uint64_t kMaxSilentSamples = 16'777'195;
inline constexpr std::uint64_t kMaxProofBytes = 32ull * 1024 * 1024;

inline constexpr const char* kTooLarge = "Audio capture exceeds the playback size limit";
inline constexpr const char* kMismatch = "Processed microphone audio does not match this capture";

// The number of samples of `path` when all of them are exactly zero, 0 when one is not, and
// none when the file cannot be verified (wrong format, size differing from the row, an Opus
// file whose sidecar does not vouch for its bytes). Never fails.
std::optional<std::uint64_t> exact_zero_samples(const std::filesystem::path& path,
                                                const ports::StoredRecordingChunk& chunk);

// A canonical 24 kHz mono 16-bit WAV of `samples` zeros. Failure: its display text.
Result<std::vector<std::uint8_t>, Error> silent_wav(std::uint64_t samples,
                                                          const ports::StoredRecordingChunk& chunk);

}  // namespace vd::adapters::silence
