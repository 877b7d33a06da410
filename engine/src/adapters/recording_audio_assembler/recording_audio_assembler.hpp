#pragma once
// Turns the finalized chunks of one source that overlap a time range into one WAV of exactly
// that range: 24000 Hz mono 16-bit, the chunks' audio where they have some and digital
// silence everywhere else (gaps, compacted chunks, chunks that end early, uncovered edges).
//
// The output buffer is the WAV itself, allocated once and written front to back (silence only
// where no chunk has audio, never a zero-filled whole first). Opus chunks are decoded packet
// by packet straight into place, WAV chunks copied from their file, so memory is the output
// plus one chunk's file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "adapters/audio_codec/audio_codec.hpp"
#include "application/ports/recorded_audio.hpp"
#include "application/ports/recording_store.hpp"
#include "common/result.hpp"
#include "domain/capture.hpp"

namespace vd::adapters {

struct RecordingAudioAssemblerError {
  enum class Kind { TooLong, Open, UnexpectedFormat, Decode, Encode };

  Kind kind = Kind::Decode;
  std::uint64_t duration_ms = 0;       // TooLong
  std::uint64_t max_duration_ms = 0;   // TooLong
  std::filesystem::path path{};        // Open, UnexpectedFormat
  std::string message{};               // Open, Decode, Encode
  audio_codec::WavFormat format{};     // UnexpectedFormat

  // "recording range is too long to assemble safely: duration_ms=<d> max_duration_ms=<m>",
  // "failed to open recording chunk <path>: <message>",
  // "unexpected recording chunk format <path>: WavSpec { channels: .., sample_rate: ..,
  //  bits_per_sample: .., sample_format: Int|Float }",
  // "failed to decode recording chunk: <message>",
  // "failed to encode assembled recording WAV: <message>".
  std::string text() const;
  bool operator==(const RecordingAudioAssemblerError&) const = default;
};

inline constexpr std::uint32_t kAssembledSampleRate = 24000;
inline constexpr std::uint64_t kSamplesPerMs = 24;

class RecordingAudioAssembler {
 public:
  RecordingAudioAssembler(std::filesystem::path recording_root, domain::ExactDuration max_duration)
      : root_(std::move(recording_root)), max_duration_(max_duration) {}

  // Success when [start, end) (start before end) is no longer than `max_duration`.
  static Result<void, RecordingAudioAssemblerError> validate_range(std::uint64_t start_unix_ms,
                                                                   std::uint64_t end_unix_ms,
                                                                   domain::ExactDuration max_duration);

  // Exactly (end - start) * 24 samples. Chunks are applied in the given order, a later one
  // overwriting an earlier one where they overlap; the first failing chunk fails the whole.
  Result<ports::RecordedAudio, RecordingAudioAssemblerError> assemble(
      const std::vector<ports::StoredRecordingChunk>& chunks, std::uint64_t start_unix_ms,
      std::uint64_t end_unix_ms) const;

 private:
  std::filesystem::path root_;
  domain::ExactDuration max_duration_;
};

}  // namespace vd::adapters
