// WAV reader and writer: RIFF/WAVE with a PCM, IEEE float or extensible "fmt " chunk ahead of
// the "data" chunk; other chunks are skipped. Only little-endian RIFF is read.

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>

#include "adapters/audio_codec/audio_codec.hpp"
#include "common/byte_order.hpp"

namespace vd::adapters::audio_codec {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// The 14 bytes after the 2-byte format code of every standard KSDATAFORMAT_SUBTYPE GUID.
constexpr std::uint8_t kSubtypeTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint32_t bytes_per_sample(const WavFormat& f) { return (f.bits_per_sample + 7u) / 8u; }

Result<WavFormat, std::string> parse_fmt(const std::uint8_t* body, std::uint32_t length) {
  std::uint16_t tag = le16(body);
  WavFormat f;
  f.channels = le16(body + 2);
  f.sample_rate = le32(body + 4);
  const std::uint16_t block_align = le16(body + 12);
  f.bits_per_sample = le16(body + 14);
  if (tag == kFormatExtensible) {
    if (length < 40) return fail(std::string("invalid extensible fmt chunk size"));
    if (std::memcmp(body + 26, kSubtypeTail, sizeof kSubtypeTail) != 0) {
      return fail(std::string("unsupported extensible sub-format"));
    }
    tag = le16(body + 24);
  }
  if (tag == kFormatPcm) {
    f.sample_format = WavSampleFormat::Int;
  } else if (tag == kFormatFloat) {
    f.sample_format = WavSampleFormat::Float;
  } else {
    return fail("unsupported format tag " + std::to_string(tag));
  }
  if (f.channels == 0) return fail(std::string("invalid channel count 0"));
  if (f.bits_per_sample == 0 || f.bits_per_sample > 64) {
    return fail("invalid bits per sample " + std::to_string(f.bits_per_sample));
  }
  if (block_align != std::uint32_t{f.channels} * bytes_per_sample(f)) {
    return fail("invalid block align " + std::to_string(block_align));
  }
  return f;
}

}  // namespace

std::uint64_t WavView::sample_count() const { return declared_data_bytes / bytes_per_sample(format); }

Result<WavView, vd::Error> parse_wav(std::span<const std::uint8_t> wav) {
  if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0) return fail(std::string("no RIFF tag found"));
  if (std::memcmp(wav.data() + 8, "WAVE", 4) != 0) return fail(std::string("no WAVE tag found"));
  std::optional<WavFormat> format;
  std::size_t at = 12;
  while (wav.size() - at >= 8) {
    const std::uint8_t* header = wav.data() + at;
    const std::uint32_t length = le32(header + 4);
    at += 8;
    const std::size_t left = wav.size() - at;
    if (std::memcmp(header, "fmt ", 4) == 0) {
      if (length < 16) return fail(std::string("invalid fmt chunk size"));
      if (left < length) return fail(std::string("fmt chunk is truncated"));
      auto parsed = parse_fmt(wav.data() + at, length);
      if (!parsed) return fail(std::move(parsed).error());
      format = *parsed;
    } else if (std::memcmp(header, "data", 4) == 0) {
      if (!format) return fail(std::string("data chunk before fmt chunk"));
      WavView view;
      view.format = *format;
      view.declared_data_bytes = length;
      view.data = wav.subspan(at, std::min<std::size_t>(length, left));
      return view;
    }
    const std::uint64_t skip = std::uint64_t{length} + (length & 1u);  // chunks are padded to even lengths
    if (skip > left) break;
    at += static_cast<std::size_t>(skip);
  }
  return fail(std::string(format ? "no data chunk found" : "no fmt chunk found"));
}

Result<std::span<const std::uint8_t>, vd::Error> wav_pcm16_data(const WavView& wav) {
  if (wav.format.sample_format != WavSampleFormat::Int || wav.format.bits_per_sample != 16) {
    return fail(std::string("expected 16-bit integer PCM"));
  }
  const std::uint64_t count = wav.sample_count();
  if (wav.data.size() < count * 2) return fail(std::string("data chunk is truncated"));
  return wav.data.first(static_cast<std::size_t>(count * 2));
}

Result<std::vector<std::int16_t>, vd::Error> read_wav_pcm16(const WavView& wav) {
  auto data = wav_pcm16_data(wav);
  if (!data) return fail(std::move(data).error());
  std::vector<std::int16_t> samples(data->size() / 2);
  const std::uint8_t* p = data->data();
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(le16(p + 2 * i));
  return samples;
}

Result<std::vector<std::uint8_t>, vd::Error> write_wav_pcm16(std::uint16_t channels, std::uint32_t sample_rate,
                                                              std::span<const std::int16_t> samples) {
  if (channels == 0) return fail(std::string("invalid channel count 0"));
  if (sample_rate == 0) return fail(std::string("invalid sample rate 0"));
  const std::uint64_t data_bytes = std::uint64_t{samples.size()} * 2;
  const std::uint64_t byte_rate = std::uint64_t{sample_rate} * channels * 2;
  if (data_bytes > 0xFFFFFFFFull - 36 || byte_rate > 0xFFFFFFFFull || channels > 0x7FFF) {
    return fail(std::string("audio too large for a WAV file"));
  }
  std::vector<std::uint8_t> out(44 + static_cast<std::size_t>(data_bytes));
  std::uint8_t* h = out.data();
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, static_cast<std::uint32_t>(36 + data_bytes));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, kFormatPcm);
  put16(h + 22, channels);
  put32(h + 24, sample_rate);
  put32(h + 28, static_cast<std::uint32_t>(byte_rate));
  put16(h + 32, static_cast<std::uint16_t>(channels * 2));
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, static_cast<std::uint32_t>(data_bytes));
  std::uint8_t* d = out.data() + 44;
  if constexpr (std::endian::native == std::endian::little) {
    if (!samples.empty()) std::memcpy(d, samples.data(), static_cast<std::size_t>(data_bytes));
  } else {
    for (std::size_t i = 0; i < samples.size(); ++i) put16(d + 2 * i, static_cast<std::uint16_t>(samples[i]));
  }
  return out;
}

}  // namespace vd::adapters::audio_codec
