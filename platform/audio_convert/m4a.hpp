#pragma once
// M4A to WAV in process, with FFmpeg's libraries: the stand-in for the system's audio file
// converter. Reads an M4A (MPEG-4 audio) file that the caller has already opened, decodes its
// AAC or Apple Lossless track and returns it as a 16 kHz mono 16-bit PCM WAV in memory.
//
// Only the file descriptor is read: FFmpeg is given no path or URL and may open nothing of
// its own (no protocols, no external data references), and only the MP4/QuickTime demuxer
// is used. Reading is bounded: packets of at most kMaxPacketBytes, at most `max_samples`
// output samples (decoding stops there), a WAV that fits RIFF's 32-bit sizes. Sample data
// that the file's index places beyond the end of the file (a truncated file) is an error, and
// so is a damaged file: one FFmpeg logged an error about, one that decodes to less than the
// duration its track declares, one whose timing table does not time the audio its packets
// hold, or one whose timing table counts other samples than its size table (read from the
// file's boxes, see mp4_tables.hpp).
//
// FFmpeg's own log messages are not printed; the error messages of a conversion carry them.
// Thread-safe: conversions share no state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace vd::platform::audio_convert {

inline constexpr std::uint32_t kOutputRate = 16000;
inline constexpr int kMaxPacketBytes = 1 << 20;
// Most samples a 16-bit mono WAV can hold: its RIFF size field is 32 bits.
inline constexpr std::uint64_t kMaxWavSamples = (0xFFFFFFFFull - 36) / 2;

struct ConvertError {
  enum class Kind {
    Io,          // reading the descriptor failed; `os_code` holds errno
    Conversion,  // not a readable M4A with AAC or Apple Lossless audio; `message` says why
    NotM4a,      // no MPEG-4 file, or one without AAC or Apple Lossless audio; `message` says which
  };
  Kind kind = Kind::Conversion;
  int os_code = 0;
  std::string message{};
};

struct Converted {
  std::vector<std::uint8_t> wav{};  // 44-byte canonical header, 16 kHz, 1 channel, 16-bit
  std::uint64_t samples = 0;
  bool stopped_at_limit = false;  // decoding stopped at `max_samples`; more audio followed
};

// Converts the M4A file open for reading at `fd` (a regular file; read with pread, so the
// descriptor's offset is left alone). Multi-channel audio is mixed down to mono, any rate is
// resampled to 16 kHz. `max_samples` is clamped to kMaxWavSamples.
Result<Converted, ConvertError> convert_m4a(int fd, std::uint64_t max_samples);

}  // namespace vd::platform::audio_convert
