#pragma once
// Cuts a stream of 16 kHz mono samples into segments at pauses, so that each segment can be
// recognised on its own (and the segments side by side): a segment ends in the longest pause
// that lets it last between the two limits (in its middle, or as near it as the limits allow),
// and in the quietest stretch between them when there is no pause. Cuts fall on whole 30 ms detector frames. Each segment keeps the
// verdicts on its frames, from which its stretches of speech are found.
//
// A frame is speech when the voice detector says so, it lies near a voiced frame (one with a pitch
// period, 150 ms before one to 300 ms after), and its energy lies above the noise floor around it,
// in a run of such frames that rises clearly above the floor somewhere: the detector alone takes
// a steady noise (a fan, a laptop's microphone, a hum) for voice, so that a recording under one
// would have no pause and a phrase would begin on the noise. Voicing tells speech from such a noise
// whatever their levels (a noise as loud as the speech that stops where the speech starts); the
// floor keeps a noise under the speech out of its pauses. The floor is the level of the quietest
// 0.3 s stretches within 10 s before the frame and within 10 s after it (the lower of the two, so
// that a noise that stopped is not the floor of the speech after it), as far as the stream is
// known when the frame is judged; it counts only where those stretches hold steady (noise), not
// where they are quiet speech.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/vad/fvad.hpp"

namespace vd::ondevice {

inline constexpr size_t kCutterRate = 16000;
inline constexpr size_t kCutterFrame = kCutterRate * 30 / 1000;  // 480 samples: the detector's frame

// A segment of the stream: where it starts (in samples from the stream's start), its samples and
// the detector's verdict on each whole frame of them (a last part frame has none), and which of
// its frames are a steady noise the voice detector alone took for voice (none when empty).
struct AudioSegment {
  uint64_t first_sample = 0;
  std::vector<int16_t> samples{};
  std::vector<uint8_t> voiced{};
  std::vector<uint8_t> noise{};
};

// A stretch of a segment to recognise as one phrase, in samples from the segment's start.
struct SpeechSpan {
  size_t first = 0, end = 0;
};

// How the voiced frames of a segment become the spans recognised: runs of at least `min_voiced`
// frames, joined across pauses shorter than `join_pause`, each widened by `lead` frames before and
// `tail` after (within the segment, and at most to the middle of the pause before the next run),
// and into a steady noise by at most `into_noise` frames.
// The defaults: 120 ms of voice, a new phrase after a pause of a third of a second (as fine as the
// phrases of the library's own voice detection), and 210 ms and 300 ms of the silence around
// them, so that the recognizer hears where speech starts and ends.
struct SpanLimits {
  size_t min_voiced = 4;
  size_t join_pause = 11;
  size_t lead = 7;
  size_t tail = 10;
  size_t into_noise = 2;
};

// The segment's spans in order; they never overlap and lie inside the segment.
std::vector<SpeechSpan> speech_spans(const AudioSegment& segment, SpanLimits limits = {});

class PauseCutter {
 public:
  struct Limits {
    size_t min_samples = 8 * kCutterRate;
    size_t max_samples = 24 * kCutterRate;
  };

  // None when the voice detector cannot be made.
  static std::optional<PauseCutter> create(Limits limits);

  // Takes the next samples; returns the segments they complete, in stream order.
  std::vector<AudioSegment> feed(std::span<const int16_t> samples);
  // The rest of the stream as its last segments, cut at pauses as short as the lower limit
  // allows; none when nothing is left.
  std::vector<AudioSegment> finish();

 private:
  PauseCutter(::platform::vad::Fvad vad, Limits limits) : vad_(std::move(vad)), limits_(limits) {}
  AudioSegment cut();
  // The middle frame of the longest pause that reaches into [first, last], or the frame of
  // [first, last] nearest to that middle; none when it lasts fewer than `shortest` frames.
  std::optional<size_t> longest_pause(size_t first, size_t last, size_t shortest = 1) const;
  // The first `frames` frames (`samples` samples) of what is pending, as a segment.
  AudioSegment take(size_t frames, size_t samples);
  AudioSegment take(size_t frames);

  // The voicing of the pending frames not yet measured whose 50 ms window has come (all of them,
  // on shorter windows at the end, with `to_the_end`).
  void measure_voicing(bool to_the_end);
  // Judges every whole frame of what is pending against the noise floor known so far and the
  // voicing around it.
  void judge();
  // The frame with the lowest energy over the 0.3 s around it, in [first, last] of what is pending.
  size_t quietest(size_t first, size_t last) const;

  ::platform::vad::Fvad vad_;
  Limits limits_;
  std::vector<int16_t> pending_{};  // samples not yet in a segment
  std::vector<uint8_t> detected_{}; // the voice detector's verdict for each whole frame of `pending_`
  std::vector<uint8_t> voiced_{};   // the final verdict for each whole frame of `pending_`
  std::vector<uint16_t> voicing_{}; // the pitch period of the first frames of `pending_`, 0 unvoiced
  std::vector<uint8_t> noise_{};    // for each whole frame of `pending_`: a steady noise taken for voice
  std::vector<float> energy_{};     // log power of the whole frames of the stream from `energy_start_` on
  size_t energy_start_ = 0;
  uint64_t pending_start_ = 0;      // stream position of pending_[0]
};

}  // namespace vd::ondevice
