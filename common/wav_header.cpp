#include "common/wav_header.hpp"

#include <optional>
#include <string>

namespace vd::wav {
namespace {

// The 14 bytes after the 2-byte format code of every standard KSDATAFORMAT_SUBTYPE GUID.
constexpr std::uint8_t kSubtypeTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

Result<void, Error> check_riff(std::span<const std::uint8_t> first) {
  if (first.size() < 12 || std::memcmp(first.data(), "RIFF", 4) != 0) return fail(Error("no RIFF tag found"));
  if (std::memcmp(first.data() + 8, "WAVE", 4) != 0) return fail(Error("no WAVE tag found"));
  return {};
}

Result<Format, Error> parse_fmt(std::span<const std::uint8_t> body) {
  if (body.size() < 16) return fail(Error("invalid fmt chunk size"));
  const std::uint8_t* p = body.data();
  Format f;
  f.tag = le16(p);
  f.channels = le16(p + 2);
  f.sample_rate = le32(p + 4);
  const std::uint16_t block_align = le16(p + 12);
  f.bits_per_sample = le16(p + 14);
  if (f.tag == kFormatExtensible) {
    if (body.size() < 40) return fail(Error("invalid extensible fmt chunk size"));
    if (std::memcmp(p + 26, kSubtypeTail, sizeof kSubtypeTail) != 0) {
      return fail(Error("unsupported extensible sub-format"));
    }
    f.tag = le16(p + 24);
  }
  if (f.tag != kFormatPcm && f.tag != kFormatFloat) return fail(Error("unsupported format tag " + std::to_string(f.tag)));
  if (f.channels == 0) return fail(Error("invalid channel count 0"));
  if (f.bits_per_sample == 0 || f.bits_per_sample > 64) {
    return fail(Error("invalid bits per sample " + std::to_string(f.bits_per_sample)));
  }
  if (block_align != f.frame_bytes()) return fail(Error("invalid block align " + std::to_string(block_align)));
  return f;
}

Result<Header, Error> parse_header(std::span<const std::uint8_t> bytes) {
  VD_TRY(check_riff(bytes));
  std::optional<Format> format;
  std::size_t at = 12;
  while (bytes.size() - at >= 8) {
    const ChunkHeader chunk = chunk_header(bytes.data() + at);
    at += 8;
    const std::size_t left = bytes.size() - at;
    if (chunk.is("fmt ")) {
      if (chunk.size < 16) return fail(Error("invalid fmt chunk size"));
      if (left < chunk.size) return fail(Error("fmt chunk is truncated"));
      auto parsed = parse_fmt(bytes.subspan(at, chunk.size));
      if (!parsed) return fail(std::move(parsed).error());
      format = *parsed;
    } else if (chunk.is("data")) {
      if (!format) return fail(Error("data chunk before fmt chunk"));
      return Header{*format, at, chunk.size};
    }
    if (chunk.padded_size() > left) break;
    at += static_cast<std::size_t>(chunk.padded_size());
  }
  return fail(Error(format ? "no data chunk found" : "no fmt chunk found"));
}

}  // namespace vd::wav
