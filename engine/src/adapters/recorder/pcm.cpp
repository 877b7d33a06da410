#include "adapters/recorder/pcm.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "common/huge_pages.hpp"
#include "common/wav_header.hpp"

namespace vd::adapters {

using ports::RecorderError;

void RecorderErrorChannel::send(RecorderError error) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(error));
}

std::optional<RecorderError> RecorderErrorChannel::try_receive() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  RecorderError e = std::move(queue_.front());
  queue_.pop_front();
  return e;
}

void ingest_microphone_callback_samples(std::span<const std::int16_t> samples, SampleBuffer& buffer,
                                        RecorderErrorChannel& errors) {
  {
    std::lock_guard lock(buffer.mutex);
    if (!buffer.poisoned) {
      try {
        buffer.samples.insert(buffer.samples.end(), samples.begin(), samples.end());
        buffer.appended = std::chrono::steady_clock::now();
        return;
      } catch (const std::bad_alloc&) {
        buffer.poisoned = true;
      }
    }
  }
  errors.send(RecorderError::of(RecorderError::Kind::BufferPoisoned));
}

std::chrono::nanoseconds buffered_delay(SampleBuffer& buffer, std::uint16_t channels, std::uint32_t sample_rate) {
  if (channels == 0 || sample_rate == 0) return std::chrono::nanoseconds(0);
  std::uint64_t frames = 0;
  std::chrono::steady_clock::time_point appended;
  {
    std::lock_guard lock(buffer.mutex);
    frames = buffer.samples.size() / channels;
    appended = buffer.appended;
  }
  if (frames == 0) return std::chrono::nanoseconds(0);
  const auto age = std::max(std::chrono::steady_clock::duration::zero(), std::chrono::steady_clock::now() - appended);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(frames * 1'000'000'000ULL / sample_rate)) +
         std::chrono::duration_cast<std::chrono::nanoseconds>(age);
}

Result<std::optional<ports::RecordedAudio>, RecorderError> drain_buffered_pcm(SampleBuffer& buffer,
                                                                             std::uint16_t channels,
                                                                             std::uint32_t sample_rate) {
  std::vector<std::int16_t> taken;
  {
    std::lock_guard lock(buffer.mutex);
    if (buffer.poisoned) return fail(RecorderError::of(RecorderError::Kind::BufferPoisoned));
    taken.swap(buffer.samples);
  }
  if (taken.empty()) return std::optional<ports::RecordedAudio>{};
  auto wav = encode_wav(normalize_pcm_format(taken, channels, sample_rate), 1, kCaptureSampleRate);
  if (!wav.ok()) return fail(std::move(wav).error());
  return std::optional<ports::RecordedAudio>(std::move(wav).value());
}

std::vector<std::int16_t> normalize_pcm_format(std::span<const std::int16_t> samples, std::uint16_t channels,
                                               std::uint32_t sample_rate) {
  if (channels == 1) return resample_mono_pcm(samples, sample_rate, kCaptureSampleRate);
  const auto mono = downmix_to_mono(samples, channels);
  return resample_mono_pcm(mono, sample_rate, kCaptureSampleRate);
}

std::vector<std::int16_t> downmix_to_mono(std::span<const std::int16_t> samples, std::uint16_t channels) {
  if (channels <= 1) return {samples.begin(), samples.end()};
  std::vector<std::int16_t> out;
  out.reserve(samples.size() / channels);
  for (std::size_t at = 0; at + channels <= samples.size(); at += channels) {
    std::int32_t sum = 0;
    for (std::size_t c = 0; c < channels; ++c) sum += samples[at + c];
    out.push_back(static_cast<std::int16_t>(sum / static_cast<std::int32_t>(channels)));
  }
  return out;
}

namespace {

std::vector<std::int16_t> interpolate_linearly(std::span<const std::int16_t> samples, std::uint32_t source_rate,
                                               std::uint32_t target_rate) {
  const std::uint64_t out_len = static_cast<std::uint64_t>(samples.size()) * target_rate / source_rate;
  std::vector<std::int16_t> out;
  out.reserve(out_len);
  const std::size_t last = samples.size() - 1;
  for (std::uint64_t j = 0; j < out_len; ++j) {
    const double x = static_cast<double>(j) * source_rate / target_rate;
    const auto i = std::min(static_cast<std::size_t>(std::floor(x)), last);
    const std::size_t next = std::min(i + 1, last);
    const double f = x - static_cast<double>(i);
    const double v = std::round((1.0 - f) * samples[i] + f * samples[next]);
    out.push_back(static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)));
  }
  return out;
}

}  // namespace

std::vector<std::int16_t> resample_mono_pcm(std::span<const std::int16_t> samples, std::uint32_t source_rate,
                                            std::uint32_t target_rate) {
  if (samples.empty() || source_rate == target_rate || source_rate == 0 || target_rate == 0)
    return {samples.begin(), samples.end()};
  auto resampler = platform::resample::Resampler::create(source_rate, target_rate);
  if (!resampler) return interpolate_linearly(samples, source_rate, target_rate);
  const std::uint64_t out_len = static_cast<std::uint64_t>(samples.size()) * target_rate / source_rate;
  std::vector<std::int16_t> out;
  out.reserve(out_len + 64);
  resampler->process(samples, out);
  resampler->finish(out);
  // round(N * target / source) made; the floor is kept, as many as a fraction of a sample allows.
  out.resize(out_len, out.empty() ? std::int16_t{0} : out.back());
  return out;
}

StreamingResampler::StreamingResampler(std::uint32_t source_rate, std::uint32_t target_rate)
    : source_rate_(source_rate), target_rate_(target_rate) {
  if (source_rate_ == target_rate_ || source_rate_ == 0 || target_rate_ == 0) return;
  auto resampler = platform::resample::Resampler::create(source_rate_, target_rate_);
  if (resampler) soxr_.emplace(std::move(resampler).value());
}

void StreamingResampler::finish(std::vector<std::int16_t>& out) {
  if (soxr_) soxr_->finish(out);
}

void StreamingResampler::process(std::span<const std::int16_t> samples, std::vector<std::int16_t>& out) {
  if (source_rate_ == target_rate_ || source_rate_ == 0 || target_rate_ == 0) {
    out.insert(out.end(), samples.begin(), samples.end());
    return;
  }
  if (soxr_) {
    soxr_->process(samples, out);
    return;
  }
  const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, samples.size()));
  skip_ -= skipped;
  samples = samples.subspan(skipped);
  std::vector<std::int16_t> work;
  work.reserve(tail_.size() + samples.size());
  work.insert(work.end(), tail_.begin(), tail_.end());
  work.insert(work.end(), samples.begin(), samples.end());
  std::size_t i = 0;
  while (i + 1 < work.size()) {
    const double f = static_cast<double>(remainder_) / target_rate_;
    const double v = std::round((1.0 - f) * work[i] + f * work[i + 1]);
    out.push_back(static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)));
    remainder_ += source_rate_;
    i += static_cast<std::size_t>(remainder_ / target_rate_);
    remainder_ %= target_rate_;
  }
  if (i < work.size()) {
    tail_.assign(work.begin() + static_cast<std::ptrdiff_t>(i), work.end());
  } else {
    skip_ += i - work.size();
    tail_.clear();
  }
}

std::int16_t sample_from_f32(float value) {
  if (std::isnan(value)) return 0;
  const double scaled = std::trunc(static_cast<double>(value) * 32768.0);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

Result<std::vector<std::int16_t>, RecorderError> decode_interleaved_f32_buffer(std::span<const std::uint8_t> bytes,
                                                                              std::uint32_t channels) {
  if (channels == 0) return std::vector<std::int16_t>{};
  if (bytes.size() % 4 != 0) {
    return fail(RecorderError::with_message(
        RecorderError::Kind::Decode,
        "application audio byte count is not aligned to f32 samples: " + std::to_string(bytes.size())));
  }
  if (channels > std::numeric_limits<std::uint16_t>::max()) {
    return fail(RecorderError::with_message(RecorderError::Kind::Decode,
                                            "channel count does not fit in 16 bits: " + std::to_string(channels)));
  }
  std::vector<std::int16_t> samples(bytes.size() / 4);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::uint8_t* p = bytes.data() + i * 4;
    const std::uint32_t bits = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                               (std::uint32_t{p[3]} << 24);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    samples[i] = sample_from_f32(value);
  }
  if (channels > 1) return downmix_to_mono(samples, static_cast<std::uint16_t>(channels));
  return samples;
}

namespace {

// The canonical header and room for `data_bytes` more; fails when the format cannot be a WAV.
Result<ports::RecordedAudio, RecorderError> wav_header(std::uint64_t data_bytes, std::uint16_t channels,
                                                       std::uint32_t sample_rate) {
  if (data_bytes > wav::kMaxDataBytes) {
    return fail(RecorderError::with_message(RecorderError::Kind::Encode, "audio too long for a WAV file"));
  }
  if (channels == 0 || sample_rate == 0) {
    return fail(RecorderError::with_message(RecorderError::Kind::Encode, "channel count and sample rate must be positive"));
  }
  const std::uint64_t byte_rate = static_cast<std::uint64_t>(sample_rate) * channels * 2;
  if (byte_rate > std::numeric_limits<std::uint32_t>::max() || channels > 0x7FFF) {
    return fail(RecorderError::with_message(RecorderError::Kind::Encode, "sample rate too high for a WAV file"));
  }
  ports::RecordedAudio audio;
  audio.pcm = ports::PcmLayout{channels, sample_rate, wav::kHeaderBytes};
  auto& b = audio.bytes;
  b.reserve(wav::kHeaderBytes + data_bytes);
  advise_huge_pages(b.data(), b.capacity());
  const auto header = wav::pcm16_header(channels, sample_rate, static_cast<std::uint32_t>(data_bytes));
  b.insert(b.end(), header.begin(), header.end());
  return audio;
}

}  // namespace

Result<ports::RecordedAudio, RecorderError> encode_wav(std::span<const std::int16_t> samples, std::uint16_t channels,
                                                      std::uint32_t sample_rate) {
  if constexpr (std::endian::native == std::endian::little) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(samples.data());
    return encode_wav_bytes(std::span<const std::uint8_t>(raw, samples.size() * 2), channels, sample_rate);
  } else {
    auto audio = wav_header(static_cast<std::uint64_t>(samples.size()) * 2, channels, sample_rate);
    if (!audio.ok()) return audio;
    for (std::int16_t s : samples) {
      const auto v = static_cast<std::uint16_t>(s);
      audio->bytes.push_back(static_cast<std::uint8_t>(v));
      audio->bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return audio;
  }
}

Result<ports::RecordedAudio, RecorderError> encode_wav_bytes(std::span<const std::uint8_t> data, std::uint16_t channels,
                                                            std::uint32_t sample_rate) {
  auto audio = wav_header(data.size(), channels, sample_rate);
  if (!audio.ok()) return audio;
  audio->bytes.insert(audio->bytes.end(), data.begin(), data.end());
  return audio;
}

}  // namespace vd::adapters
