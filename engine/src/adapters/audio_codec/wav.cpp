// WAV reader and writer over the common header module: the header read or written there, the
// samples converted here.

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "adapters/audio_codec/audio_codec.hpp"
#include "common/byte_order.hpp"
#include "common/wav_header.hpp"

namespace vd::adapters::audio_codec {
namespace {

std::uint32_t bytes_per_sample(const WavFormat& f) { return (f.bits_per_sample + 7u) / 8u; }

}  // namespace

std::uint64_t WavView::sample_count() const { return declared_data_bytes / bytes_per_sample(format); }

Result<WavView, vd::Error> parse_wav(std::span<const std::uint8_t> wav) {
  auto header = vd::wav::parse_header(wav);
  if (!header) return fail(std::move(header).error());
  const vd::wav::Format& f = header->format;
  WavView view;
  view.format = WavFormat{f.channels, f.sample_rate, f.bits_per_sample,
                          f.tag == vd::wav::kFormatFloat ? WavSampleFormat::Float : WavSampleFormat::Int};
  view.declared_data_bytes = header->data_bytes;
  const auto at = static_cast<std::size_t>(header->data_offset);
  view.data = wav.subspan(at, std::min<std::size_t>(header->data_bytes, wav.size() - at));
  return view;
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
  if (data_bytes > vd::wav::kMaxDataBytes || byte_rate > 0xFFFFFFFFull || channels > 0x7FFF) {
    return fail(std::string("audio too large for a WAV file"));
  }
  std::vector<std::uint8_t> out(vd::wav::kHeaderBytes + static_cast<std::size_t>(data_bytes));
  vd::wav::write_header(out.data(), vd::wav::Format{vd::wav::kFormatPcm, channels, sample_rate, 16},
                        static_cast<std::uint32_t>(data_bytes));
  std::uint8_t* d = out.data() + vd::wav::kHeaderBytes;
  if constexpr (std::endian::native == std::endian::little) {
    if (!samples.empty()) std::memcpy(d, samples.data(), static_cast<std::size_t>(data_bytes));
  } else {
    for (std::size_t i = 0; i < samples.size(); ++i) put16(d + 2 * i, static_cast<std::uint16_t>(samples[i]));
  }
  return out;
}

}  // namespace vd::adapters::audio_codec
