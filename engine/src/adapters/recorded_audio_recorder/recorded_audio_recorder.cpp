#include "adapters/recorded_audio_recorder/recorded_audio_recorder.hpp"

#include <cmath>
#include <string>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/recorder/pcm.hpp"

namespace vd::adapters {
namespace {

using ports::RecorderError;
using Kind = ports::RecorderError::Kind;

RecorderError decode_error(std::string text) { return RecorderError::with_message(Kind::Decode, std::move(text)); }

constexpr unsigned __int128 kNanos = 1'000'000'000;

// floor(duration * rate), in 128 bits so that no duration overflows.
unsigned __int128 sample_index(domain::ExactDuration d, std::uint32_t rate) {
  const unsigned __int128 nanos = static_cast<unsigned __int128>(d.seconds) * kNanos + d.nanos;
  return nanos * rate / kNanos;
}

std::uint64_t saturate(unsigned __int128 v) {
  return v > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(v);
}

}  // namespace

Result<std::unique_ptr<ports::RecordingSession>, RecorderError> RecordedAudioRecorder::start_recording() {
  if (!wav_) return fail(decode_error("pre-recorded audio recorder can only be started once"));
  std::vector<std::uint8_t> wav = std::move(*wav_);
  wav_.reset();
  auto view = audio_codec::parse_wav(wav);
  if (!view.ok()) return fail(decode_error(view.error().text));
  const auto& f = view->format;
  if (f.channels != 1 || f.bits_per_sample != 16 || f.sample_format != audio_codec::WavSampleFormat::Int) {
    return fail(decode_error("expected mono 16-bit PCM WAV, got channels=" + std::to_string(f.channels) +
                             " bits=" + std::to_string(f.bits_per_sample) + " format=" +
                             (f.sample_format == audio_codec::WavSampleFormat::Int ? "Int" : "Float")));
  }
  // The samples stay where they are in the file's bytes: an hour of audio is not copied.
  const std::uint64_t count = view->sample_count();
  if (view->data.size() < count * 2) return fail(decode_error("data chunk is truncated"));
  const auto offset = static_cast<std::size_t>(view->data.data() - wav.data());
  const std::uint32_t rate = f.sample_rate;
  return std::unique_ptr<ports::RecordingSession>(
      std::make_unique<RecordedAudioSession>(std::move(wav), offset, static_cast<std::size_t>(count), rate));
}

Result<ports::RecordedAudio, RecorderError> RecordedAudioSession::capture_wav(domain::ExactDuration start,
                                                                              domain::ExactDuration length) {
  const unsigned __int128 from = sample_index(start, sample_rate_);
  const unsigned __int128 start_nanos = static_cast<unsigned __int128>(start.seconds) * kNanos + start.nanos;
  const unsigned __int128 length_nanos = static_cast<unsigned __int128>(length.seconds) * kNanos + length.nanos;
  const unsigned __int128 to = (start_nanos + length_nanos) * sample_rate_ / kNanos;
  if (to > sample_count_) {
    return fail(RecorderError::beyond_recorded_audio(saturate(to * 1000 / sample_rate_),
                                                     saturate(sample_count_ * 1000ull / sample_rate_)));
  }
  const auto begin = static_cast<std::size_t>(from);
  const auto end = static_cast<std::size_t>(to);
  const std::span<const std::uint8_t> data(wav_.data() + data_offset_, sample_count_ * 2);
  return encode_wav_bytes(data.subspan(begin * 2, end > begin ? (end - begin) * 2 : 0), 1, sample_rate_);
}

Result<domain::ExactDuration, RecorderError> RecordedAudioSession::recorded_duration() {
  const double seconds = static_cast<double>(sample_count_) / static_cast<double>(sample_rate_);
  const double whole = std::floor(seconds);
  auto nanos = static_cast<std::uint64_t>(std::llround((seconds - whole) * 1e9));
  auto secs = static_cast<std::uint64_t>(whole);
  if (nanos >= kNanos) {
    secs += 1;
    nanos -= static_cast<std::uint64_t>(kNanos);
  }
  return domain::ExactDuration{secs, static_cast<std::uint32_t>(nanos)};
}

Result<ports::CaptureBoundary, RecorderError> RecordedAudioSession::wait_for_capture_boundary(
    domain::ExactDuration captured, const domain::CapturePolicy& policy, const ports::SilenceSettings&,
    ports::InterruptMonitor& interrupt) {
  const domain::ExactDuration total = recorded_duration().value();
  const domain::ExactDuration remaining = total.checked_sub(captured).value_or(domain::ExactDuration{});
  const bool stop = interrupt.is_interrupt_requested();
  const domain::ExactDuration length = std::min(policy.capture_duration, remaining);
  return ports::CaptureBoundary{length,
                                stop ? ports::CaptureBoundaryKind::Interrupted : ports::CaptureBoundaryKind::Reached};
}

}  // namespace vd::adapters
