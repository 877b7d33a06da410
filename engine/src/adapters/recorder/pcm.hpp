#pragma once
// PCM handling shared by the live capture sessions: the mutex-guarded sample buffer that a
// capture callback fills and the worker drains, down-mixing, resampling to 24000 Hz, float
// decoding and WAV encoding. All samples are signed 16-bit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "application/ports/recorded_audio.hpp"
#include "application/ports/recorder.hpp"
#include "common/result.hpp"
#include "platform/resample/resampler.hpp"

namespace vd::adapters {

inline constexpr std::uint32_t kCaptureSampleRate = 24000;
// Samples a live session's buffer holds room for from the start: a minute's chunk and the audio
// that arrives while it is stored. The buffer then never moves while the first chunk fills, and
// only the part in use is ever backed by memory.
inline constexpr std::size_t kSampleBufferReserve = std::size_t{kCaptureSampleRate} * 62;

// Interleaved samples appended by the capture thread and removed by the drains. `poisoned`
// is set when an append failed half-way (out of memory); the buffer is not trusted after it.
// `appended` is when the newest samples came in: the buffered audio ends then, not at the
// moment the buffer is looked at.
struct SampleBuffer {
  std::mutex mutex;
  std::vector<std::int16_t> samples;
  bool poisoned = false;
  std::chrono::steady_clock::time_point appended{};
};

// How far the end of the buffered audio lies behind now: its length at `sample_rate` (frames of
// `channels` samples) and the time since its newest samples came in.
std::chrono::nanoseconds buffered_delay(SampleBuffer& buffer, std::uint16_t channels, std::uint32_t sample_rate);

// Errors that the capture thread reports to the worker, oldest first; sending never waits
// for the receiver.
class RecorderErrorChannel {
 public:
  void send(ports::RecorderError error);
  std::optional<ports::RecorderError> try_receive();

 private:
  std::mutex mutex_;
  std::deque<ports::RecorderError> queue_;
};

// The capture callback's hand-over: appends `samples` to the buffer, or reports
// "sample buffer was poisoned" and drops them.
void ingest_microphone_callback_samples(std::span<const std::int16_t> samples, SampleBuffer& buffer,
                                        RecorderErrorChannel& errors);

// Takes everything buffered and returns it as 24000 Hz mono WAV; none when the buffer is empty.
Result<std::optional<ports::RecordedAudio>, ports::RecorderError> drain_buffered_pcm(SampleBuffer& buffer,
                                                                                     std::uint16_t channels,
                                                                                     std::uint32_t sample_rate);

// Down-mix then resample to 24000 Hz.
std::vector<std::int16_t> normalize_pcm_format(std::span<const std::int16_t> samples, std::uint16_t channels,
                                               std::uint32_t sample_rate);
// Per complete frame the truncated mean of its samples; a trailing partial frame is dropped.
// `channels` must not be 0.
std::vector<std::int16_t> downmix_to_mono(std::span<const std::int16_t> samples, std::uint16_t channels);
// Band-limited resampling (libsoxr), to floor(N * target / source) samples; equal rates or empty
// input give a copy. Linear interpolation when libsoxr cannot be loaded, so that no audio is lost.
std::vector<std::int16_t> resample_mono_pcm(std::span<const std::int16_t> samples, std::uint32_t source_rate,
                                            std::uint32_t target_rate);
// Resampling of a stream that arrives in pieces, band-limited (libsoxr): the filter carries over
// from one piece to the next, so the output of many pieces is the output of their concatenation.
// It holds back the last few milliseconds until more input comes or `finish`; after `finish`, N
// input samples in all have given round(N * target / source). When libsoxr cannot be loaded, linear
// interpolation, which gives the outputs whose positions lie before the last input sample.
class StreamingResampler {
 public:
  StreamingResampler(std::uint32_t source_rate, std::uint32_t target_rate);
  // Appends the outputs that `samples` completes to `out`.
  void process(std::span<const std::int16_t> samples, std::vector<std::int16_t>& out);
  // The end of the stream: appends the outputs still held back.
  void finish(std::vector<std::int16_t>& out);

 private:
  std::uint32_t source_rate_;
  std::uint32_t target_rate_;
  std::optional<platform::resample::Resampler> soxr_;
  // Linear interpolation:
  std::vector<std::int16_t> tail_;  // input from the current position on (at most one sample)
  std::uint64_t skip_ = 0;          // input samples the position has already passed
  std::uint64_t remainder_ = 0;     // position's fraction, in 1/target_rate of an input sample
};

// A float sample times 32768, truncated toward zero and saturated.
std::int16_t sample_from_f32(float value);
// Little-endian 32-bit float frames to mono samples.
Result<std::vector<std::int16_t>, ports::RecorderError> decode_interleaved_f32_buffer(std::span<const std::uint8_t> bytes,
                                                                                      std::uint32_t channels);
// A canonical 44-byte-header PCM WAV in memory, content type "audio/wav", with the layout of
// its samples.
Result<ports::RecordedAudio, ports::RecorderError> encode_wav(std::span<const std::int16_t> samples,
                                                             std::uint16_t channels, std::uint32_t sample_rate);
// The same around samples already in the WAV's own little-endian byte order (`data` holds whole
// samples), copied once as they are.
Result<ports::RecordedAudio, ports::RecorderError> encode_wav_bytes(std::span<const std::uint8_t> data,
                                                                   std::uint16_t channels, std::uint32_t sample_rate);

}  // namespace vd::adapters
