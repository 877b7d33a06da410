#pragma once
// Stored audio: the one place that converts between the WAV the recorder captures and the
// Ogg Opus it may store instead, and that reads stored audio files back.
//
// Stored audio is 16-bit integer PCM WAV, or an Ogg Opus stream written by `encode`:
// one logical stream (serial 1), the "OpusHead" and "OpusTags" (vendor "Zozovezor") headers
// each alone on its own page, then one Opus packet per 20 ms of audio, the last one marked
// end-of-stream. The pre-skip and the final granule position trim the encoder's delay and the
// zero padding, so `decode(encode(wav))` has exactly the input's sample count.
//
// Reading is bounded: a stored file of at most 64 MiB, Ogg packets of at most 8000 bytes, at
// most 57,600,000 decoded samples over all channels. Input is Ogg Opus when it begins with
// "OggS"; anything else is taken to be WAV already and passed through unchanged.
//
// All functions are thread-safe (no shared state) and write nothing anywhere.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/result.hpp"

namespace vd::adapters::audio_codec {

inline constexpr std::uint64_t kMaxStoredFileBytes = 64ull * 1024 * 1024;  // 67,108,864
inline constexpr std::uint64_t kMaxSamples = 57'600'000;                  // over all channels
inline constexpr std::size_t kMaxOggPacketBytes = 8000;
inline constexpr std::uint32_t kMaxPreSkip = 3840;  // 80 ms at 48 kHz
inline constexpr std::uint32_t kOggSerial = 1;
inline constexpr const char* kVendor = "Zozovezor";

// A codec failure. `text()` is the display text:
//   Io     "Audio storage: " + the operating system error's text (`os_code` holds errno)
//   Wav    "Audio WAV: " + the WAV reader's or writer's text
//   Opus   "Audio Opus: " + the libopus error code's name (e.g. "OPUS_INVALID_PACKET")
//   Ogg    "Audio container: " + the Ogg reader's or writer's text
//   Format "Invalid or unsupported stored audio"
struct Error {
  enum class Kind { Io, Wav, Opus, Ogg, Format };

  Kind kind = Kind::Format;
  std::string detail{};  // the text after the prefix (empty for Format)
  int os_code = 0;       // errno of an Io error, else 0

  std::string text() const;

  static Error io(int code);
  static Error wav(std::string detail);
  static Error opus(int opus_code);
  static Error ogg(std::string detail);
  static Error format();

  bool operator==(const Error&) const = default;
};

// Encodes a 16-bit integer PCM WAV (1 or 2 channels; 8000, 12000, 16000, 24000 or 48000 Hz;
// 1 to 57,600,000 samples over all channels, a whole number of frames) to Ogg Opus at
// 24 kbit/s, unconstrained VBR, complexity 10, 20 ms frames. A header the WAV reader cannot
// parse is a Wav error; a well-formed WAV outside the accepted input is the Format error.
Result<std::vector<std::uint8_t>, Error> encode(std::span<const std::uint8_t> wav);

// The same encoding of samples already at hand: `pcm` holds them as a WAV's data chunk does
// (16-bit little-endian, interleaved), with the same limits; input outside them is the Format
// error.
Result<std::vector<std::uint8_t>, Error> encode_pcm16(std::span<const std::uint8_t> pcm, std::uint16_t channels,
                                                      std::uint32_t sample_rate);

// Decodes stored bytes to WAV: Ogg Opus (at most 64 MiB) becomes a 16-bit PCM WAV with the
// 44-byte canonical header at the stream's input rate and channel count; any other input,
// shorter than 4 bytes or not starting with "OggS", is returned unchanged (not validated).
Result<std::vector<std::uint8_t>, Error> decode(std::span<const std::uint8_t> bytes);

// The bytes of one stored file as they are, read with the same bound and errors as `read`.
Result<std::vector<std::uint8_t>, Error> read_stored_bytes(const std::filesystem::path& path);

// Reads one stored file whole (at most 64 MiB; larger is the Format error without decoding)
// and returns `decode` of it. Open and read failures are Io errors (ENOENT for a missing file).
Result<std::vector<std::uint8_t>, Error> read(const std::filesystem::path& path);

// ---------------------------------------------------------------------------------------
// WAV reader and writer (RIFF/WAVE; PCM, IEEE float or extensible "fmt " chunks).

enum class WavSampleFormat { Int, Float };

struct WavFormat {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  WavSampleFormat sample_format = WavSampleFormat::Int;

  bool operator==(const WavFormat&) const = default;
};

// A parsed WAV: its format and the "data" chunk as declared. `data` is the part of the chunk
// present in the input; it is shorter than `declared_data_bytes` when the file is truncated.
struct WavView {
  WavFormat format{};
  std::uint64_t declared_data_bytes = 0;
  std::span<const std::uint8_t> data{};

  // Samples over all channels that the header declares.
  std::uint64_t sample_count() const;
};

// Parses the RIFF header up to the "data" chunk. Failure: the reader's error text.
Result<WavView, vd::Error> parse_wav(std::span<const std::uint8_t> wav);

// The interleaved samples of a 16-bit integer PCM WAV. Failure: the reader's error text
// (not 16-bit integer PCM, or a data chunk shorter than declared).
Result<std::vector<std::int16_t>, vd::Error> read_wav_pcm16(const WavView& wav);
// The same samples where they lie in the WAV (16-bit little-endian), with the same failures.
Result<std::span<const std::uint8_t>, vd::Error> wav_pcm16_data(const WavView& wav);

// A 16-bit integer PCM WAV with the 44-byte canonical header around the interleaved samples.
// Failure (channels or rate 0, data too large for RIFF): the writer's error text.
Result<std::vector<std::uint8_t>, vd::Error> write_wav_pcm16(std::uint16_t channels, std::uint32_t sample_rate,
                                                              std::span<const std::int16_t> samples);

// Decodes an Ogg Opus stream (at most 64 MiB) without holding its audio: reads the headers,
// asks `accept` whether to go on with the stream's format, then hands the interleaved 16-bit
// samples to `sink` in order, in pieces, trimmed exactly as `decode` trims them. Returns the
// format (also when `accept` declined). Input that is not Ogg Opus is the Format error; a
// failure after some pieces were handed over leaves them handed over.
Result<WavFormat, Error> decode_opus_stream(std::span<const std::uint8_t> bytes,
                                            const std::function<bool(const WavFormat&)>& accept,
                                            const std::function<void(std::span<const std::int16_t>)>& sink);

}  // namespace vd::adapters::audio_codec
