#pragma once
// The stand-in for the Recorder port and its sessions, of either kind the port knows.
//
// Live sessions (the continuous recorder's sources): each start takes the next of `starts`, a
// session's script or the error the start fails with (the last again when `repeat_last`), and
// healthy sessions follow. A session always has exactly the audio asked of it, a 24000 Hz ramp,
// so every chunk is non-silent and its sample count is what was drained; it names its input
// "Test Input".
//
// Sessions that keep their whole recording (the pre-recorded kind): given the recording's
// samples, each session serves them at once, the smaller of the remaining audio and the capture
// duration at each boundary; a window read or a boundary wait can be told to fail, and
// `after_capture` runs after each window read.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "application/ports/recorder.hpp"
#include "support/wav_bytes.hpp"

namespace vd::test {

// What one live session does: poll number `fail_at_poll` (counted from 1) of its state fails
// with `failure`, after which `buffered_ms` of audio are still buffered.
struct SessionScript {
  std::optional<int> fail_at_poll{};
  ports::RecorderError failure{};
  std::uint64_t buffered_ms = 0;
  std::optional<ports::RecorderError> drain_failure{};
  // When set, audio flows only from this long after the session opened, and a drain of more
  // than what flowed since (plus a 500 ms allowance, like the microphone's padding) fails.
  std::optional<std::chrono::milliseconds> startup{};
};

class FakeRecorder : public ports::Recorder {
 public:
  using Start = std::variant<SessionScript, ports::RecorderError>;

  explicit FakeRecorder(std::deque<Start> starts = {}, bool repeat_last = false)
      : starts_(std::move(starts)), repeat_last_(repeat_last) {}
  FakeRecorder(std::vector<std::int16_t> recording, std::uint32_t rate)
      : recording_(std::move(recording)), rate_(rate) {}

  // Faults of the sessions that keep their recording.
  std::optional<std::uint64_t> fail_capture_at_ms;  // the window read starting there fails
  std::optional<int> fail_wait;                     // this boundary wait (counted from 1) fails
  std::function<void()> after_capture;

  std::atomic<bool> closed{false};  // a session was closed
  int waits = 0;                    // boundary waits of the sessions that keep their recording

  Result<std::unique_ptr<ports::RecordingSession>, ports::RecorderError> start_recording() override {
    std::lock_guard lock(mutex_);
    ++started_;
    if (recording_) return std::unique_ptr<ports::RecordingSession>(std::make_unique<KeptSession>(*this));
    Start next = SessionScript{};
    if (!starts_.empty()) {
      next = starts_.front();
      if (!(repeat_last_ && starts_.size() == 1)) starts_.pop_front();
    }
    if (auto* e = std::get_if<ports::RecorderError>(&next)) return fail(*e);
    return std::unique_ptr<ports::RecordingSession>(std::make_unique<LiveSession>(std::get<SessionScript>(next)));
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  class LiveSession final : public ports::RecordingSession {
   public:
    explicit LiveSession(SessionScript script)
        : script_(std::move(script)),
          flowing_from_(std::chrono::steady_clock::now() + script_.startup.value_or(std::chrono::milliseconds(0))) {}

    std::string source_display_name(std::string_view name) const override {
      return std::string(name) + " \xC2\xB7 Test Input";
    }
    Result<domain::RecorderSourceState, ports::RecorderError> recording_state() override {
      ++polls_;
      if (script_.fail_at_poll && polls_ >= *script_.fail_at_poll) return fail(script_.failure);
      if (std::chrono::steady_clock::now() < flowing_from_) {
        return domain::RecorderSourceState{domain::RecorderSourceState::Starting{}};
      }
      return domain::RecorderSourceState{domain::RecorderSourceState::Active{}};
    }
    Result<ports::RecordedAudio, ports::RecorderError> drain_wav_chunk(domain::ExactDuration duration) override {
      if (script_.drain_failure) return fail(*script_.drain_failure);
      const std::uint64_t ns = duration.seconds * 1'000'000'000ull + duration.nanos;
      const std::uint64_t wanted = ns * 24000 / 1'000'000'000ull;
      if (script_.startup) {
        const auto flowed = std::chrono::steady_clock::now() - flowing_from_;
        const auto flowed_samples = static_cast<std::uint64_t>(
            std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(flowed).count()) * 24 /
            1000);
        const std::uint64_t available = flowed_samples > drained_ ? flowed_samples - drained_ : 0;
        if (wanted > available + 12000) return fail(ports::RecorderError::not_enough_samples(wanted, available));
        drained_ += std::min(wanted, available);
      }
      return ports::RecordedAudio{make_wav(ramp(wanted))};
    }
    Result<std::optional<ports::RecordedAudio>, ports::RecorderError> drain_buffered_pcm() override {
      if (script_.buffered_ms == 0) return std::optional<ports::RecordedAudio>{};
      return std::optional<ports::RecordedAudio>{ports::RecordedAudio{make_wav(ramp(script_.buffered_ms * 24))}};
    }

   private:
    static std::vector<std::int16_t> ramp(std::uint64_t n) {
      std::vector<std::int16_t> out(n);
      for (std::uint64_t i = 0; i < n; ++i) out[i] = static_cast<std::int16_t>((i % 200) * 100 - 10000);
      return out;
    }
    SessionScript script_;
    std::chrono::steady_clock::time_point flowing_from_;
    std::uint64_t drained_ = 0;
    int polls_ = 0;
  };

  class KeptSession final : public ports::RecordingSession {
   public:
    explicit KeptSession(FakeRecorder& owner) : owner_(owner) {}
    ~KeptSession() override { owner_.closed = true; }

    Result<ports::RecordedAudio, ports::RecorderError> capture_wav(domain::ExactDuration start,
                                                                   domain::ExactDuration duration) override {
      auto audio = window(start, duration);
      if (owner_.after_capture) owner_.after_capture();
      return audio;
    }
    Result<domain::ExactDuration, ports::RecorderError> recorded_duration() override { return total(); }
    Result<ports::CaptureBoundary, ports::RecorderError> wait_for_capture_boundary(
        domain::ExactDuration start, const domain::CapturePolicy& policy, const ports::SilenceSettings&,
        ports::InterruptMonitor& interrupt) override {
      // A loop that never ends shows up as a failure instead of a hang.
      if (++owner_.waits > 1000) {
        return fail(ports::RecorderError::with_message(ports::RecorderError::Kind::Decode, "runaway loop"));
      }
      if (owner_.waits == owner_.fail_wait) {
        return fail(ports::RecorderError::with_message(ports::RecorderError::Kind::StreamCallback, "stream stalled"));
      }
      const domain::ExactDuration remaining = total().checked_sub(start).value_or(domain::ExactDuration{});
      const domain::ExactDuration duration = std::min(remaining, policy.capture_duration);
      const auto kind = interrupt.is_interrupt_requested() ? ports::CaptureBoundaryKind::Interrupted
                                                           : ports::CaptureBoundaryKind::Reached;
      return ports::CaptureBoundary{duration, kind};
    }

   private:
    const std::vector<std::int16_t>& samples() const { return *owner_.recording_; }
    domain::ExactDuration total() const {
      const std::uint64_t n = samples().size();
      const std::uint32_t rate = owner_.rate_;
      return {n / rate, static_cast<std::uint32_t>((n % rate) * (1'000'000'000 / rate))};
    }
    Result<ports::RecordedAudio, ports::RecorderError> window(domain::ExactDuration start,
                                                              domain::ExactDuration duration) {
      if (owner_.fail_capture_at_ms == start.as_millis()) {
        return fail(ports::RecorderError::with_message(ports::RecorderError::Kind::StreamCallback, "device lost"));
      }
      const std::uint64_t from = start.as_millis() * owner_.rate_ / 1000;
      const std::uint64_t count = duration.as_millis() * owner_.rate_ / 1000;
      if (from + count > samples().size()) {
        return fail(ports::RecorderError::beyond_recorded_audio(start.as_millis() + duration.as_millis(),
                                                                total().as_millis()));
      }
      std::vector<std::int16_t> part(samples().begin() + from, samples().begin() + from + count);
      return ports::RecordedAudio{make_wav(part, owner_.rate_)};
    }
    FakeRecorder& owner_;
  };

  std::mutex mutex_;
  std::deque<Start> starts_;
  bool repeat_last_ = false;
  std::optional<std::vector<std::int16_t>> recording_;
  std::uint32_t rate_ = 24000;
  int started_ = 0;
};

}  // namespace vd::test
