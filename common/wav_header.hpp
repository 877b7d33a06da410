#pragma once
// The RIFF/WAVE header, written and read in one place: every WAV the system writes has the
// 44-byte canonical header ("RIFF", "WAVE", a 16-byte "fmt " chunk, then "data"), and every
// WAV it reads is walked chunk by chunk to its "fmt " and "data" chunks, skipping the others.
// Only little-endian RIFF with integer PCM or IEEE float samples (plain or extensible "fmt ")
// is read. Readers that stream a file use the pieces (check_riff, chunk_header, parse_fmt);
// readers holding the bytes use parse_header.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "common/byte_order.hpp"
#include "common/error.hpp"
#include "common/result.hpp"

namespace vd::wav {

inline constexpr std::uint16_t kFormatPcm = 1;
inline constexpr std::uint16_t kFormatFloat = 3;
inline constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Bytes of the canonical header, before the samples.
inline constexpr std::size_t kHeaderBytes = 44;
// The most sample bytes a canonical WAV holds: its RIFF size (36 + data) is 32 bits.
inline constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

struct Format {
  std::uint16_t tag = kFormatPcm;  // kFormatPcm or kFormatFloat (an extensible header's sub-format)
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 16;

  // Bytes of one sample of one channel, and of one frame (a sample of every channel).
  std::uint32_t sample_bytes() const { return (bits_per_sample + 7u) / 8u; }
  std::uint32_t frame_bytes() const { return std::uint32_t{channels} * sample_bytes(); }

  bool operator==(const Format&) const = default;
};

// A parsed header: the format, and where the "data" chunk's body starts in the file with the
// length it declares (the file may hold fewer bytes when it was cut short).
struct Header {
  Format format{};
  std::uint64_t data_offset = 0;
  std::uint32_t data_bytes = 0;
};

// Writes the 44-byte canonical header of `data_bytes` of samples in `format` to `out`. The
// caller keeps data_bytes within kMaxDataBytes and the byte rate within 32 bits.
inline void write_header(std::uint8_t* out, const Format& format, std::uint32_t data_bytes) {
  const auto block_align = static_cast<std::uint16_t>(format.frame_bytes());
  std::memcpy(out, "RIFF", 4);
  put32(out + 4, 36 + data_bytes);
  std::memcpy(out + 8, "WAVEfmt ", 8);
  put32(out + 16, 16);
  put16(out + 20, format.tag);
  put16(out + 22, format.channels);
  put32(out + 24, format.sample_rate);
  put32(out + 28, format.sample_rate * block_align);
  put16(out + 32, block_align);
  put16(out + 34, format.bits_per_sample);
  std::memcpy(out + 36, "data", 4);
  put32(out + 40, data_bytes);
}

inline std::array<std::uint8_t, kHeaderBytes> header(const Format& format, std::uint32_t data_bytes) {
  std::array<std::uint8_t, kHeaderBytes> out{};
  write_header(out.data(), format, data_bytes);
  return out;
}

// The header of 16-bit integer PCM, the format the system records and stores.
inline std::array<std::uint8_t, kHeaderBytes> pcm16_header(std::uint16_t channels, std::uint32_t sample_rate,
                                                            std::uint32_t data_bytes) {
  return header(Format{kFormatPcm, channels, sample_rate, 16}, data_bytes);
}

// The first 12 bytes of the file: "RIFF", its size, "WAVE". Fewer bytes fail as no RIFF tag.
Result<void, Error> check_riff(std::span<const std::uint8_t> first);

// The 8 bytes ahead of every chunk: its four-character id and the length of its body, which
// is followed by one pad byte when the length is odd.
struct ChunkHeader {
  std::array<char, 4> id{};
  std::uint32_t size = 0;

  bool is(std::string_view tag) const { return std::string_view(id.data(), id.size()) == tag; }
  std::uint64_t padded_size() const { return std::uint64_t{size} + (size & 1u); }
};
inline ChunkHeader chunk_header(const std::uint8_t* bytes) {
  ChunkHeader h;
  std::memcpy(h.id.data(), bytes, 4);
  h.size = le32(bytes + 4);
  return h;
}

// The body of a "fmt " chunk, checked: integer PCM or IEEE float (an extensible chunk with a
// standard sub-format counts as its sub-format), at least one channel, 1 to 64 bits per
// sample, and a block align of one frame.
Result<Format, Error> parse_fmt(std::span<const std::uint8_t> body);

// The header of a whole file, or of its start up to the "data" chunk's header. Later "fmt "
// chunks replace earlier ones; chunks other than "fmt " and "data" are skipped.
Result<Header, Error> parse_header(std::span<const std::uint8_t> bytes);

}  // namespace vd::wav
