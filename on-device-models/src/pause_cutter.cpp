#include "pause_cutter.hpp"

#include <algorithm>

namespace vd::ondevice {
std::vector<SpeechSpan> speech_spans(const AudioSegment& segment, SpanLimits limits) {
  // Runs of voiced frames long enough to be speech, as frame ranges.
  std::vector<std::pair<size_t, size_t>> runs;
  const std::vector<uint8_t>& voiced = segment.voiced;
  for (size_t f = 0; f < voiced.size();) {
    if (!voiced[f]) {
      ++f;
      continue;
    }
    size_t end = f;
    while (end < voiced.size() && voiced[end]) ++end;
    if (end - f >= limits.min_voiced) {
      if (!runs.empty() && f - runs.back().second < limits.join_pause) {
        runs.back().second = end;
      } else {
        runs.emplace_back(f, end);
      }
    }
    f = end;
  }
  // Each run widened into the pauses around it, at most to a pause's middle, so that every pause
  // that parts two runs parts their spans too. A last part frame the detector did not judge
  // belongs to a run that reaches it.
  const size_t total = segment.samples.size();
  std::vector<SpeechSpan> spans;
  for (size_t i = 0; i < runs.size(); ++i) {
    const auto [first, end] = runs[i];
    const size_t before = i == 0 ? 0 : (runs[i - 1].second + first + 1) / 2;
    const size_t after = i + 1 == runs.size() ? voiced.size() : (end + runs[i + 1].first) / 2;
    SpeechSpan span{std::max(first > limits.lead ? first - limits.lead : 0, before) * kCutterFrame,
                    std::min(end + limits.tail, after) * kCutterFrame};
    if (end == voiced.size()) span.end = total;
    spans.push_back(span);
  }
  return spans;
}

std::optional<PauseCutter> PauseCutter::create(Limits limits) {
  auto vad = ::platform::vad::Fvad::create();
  if (!vad || !vad->set_sample_rate(int(kCutterRate)) || !vad->set_mode(2)) return std::nullopt;
  limits.min_samples = std::max(limits.min_samples / kCutterFrame, size_t(1)) * kCutterFrame;
  limits.max_samples = std::max(limits.max_samples / kCutterFrame * kCutterFrame, limits.min_samples);
  return PauseCutter(std::move(*vad), limits);
}

std::vector<AudioSegment> PauseCutter::feed(std::span<const int16_t> samples) {
  std::vector<AudioSegment> segments;
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  for (size_t at = voiced_.size() * kCutterFrame; at + kCutterFrame <= pending_.size(); at += kCutterFrame) {
    // A frame the detector cannot judge counts as voice: no cut lands in it.
    voiced_.push_back(vad_.process(std::span(pending_.data() + at, kCutterFrame)) != 0);
  }
  while (pending_.size() >= limits_.max_samples) segments.push_back(cut());
  return segments;
}

std::vector<AudioSegment> PauseCutter::finish() {
  std::vector<AudioSegment> segments;
  // The rest is cut too, wherever a pause leaves both sides the lower limit: the last segments of
  // a stream are the last to be decoded, and one long one would keep a worker busy while the
  // others have nothing left to take.
  const size_t first = limits_.min_samples / kCutterFrame;
  while (pending_.size() >= 2 * limits_.min_samples) {
    const auto at = longest_pause(first, (pending_.size() - limits_.min_samples) / kCutterFrame);
    if (!at) break;
    segments.push_back(take(*at));
  }
  if (!pending_.empty()) segments.push_back(take(voiced_.size(), pending_.size()));
  return segments;
}

std::optional<size_t> PauseCutter::longest_pause(size_t first, size_t last) const {
  std::optional<size_t> best_at;
  size_t best_length = 0;
  // Every run of unvoiced frames that starts before `last`; its middle is the cut.
  for (size_t f = 0; f < last && f < voiced_.size();) {
    if (voiced_[f]) {
      ++f;
      continue;
    }
    size_t end = f;
    while (end < voiced_.size() && !voiced_[end]) ++end;
    const size_t middle = f + (end - f) / 2;
    if (middle >= first && middle <= last && end - f > best_length) {
      best_length = end - f;
      best_at = middle;
    }
    f = end;
  }
  return best_at;
}

AudioSegment PauseCutter::take(size_t frames, size_t samples) {
  const long judged = long(std::min(frames, voiced_.size()));
  AudioSegment segment{pending_start_, std::vector<int16_t>(pending_.begin(), pending_.begin() + long(samples)),
                       std::vector<uint8_t>(voiced_.begin(), voiced_.begin() + judged)};
  pending_.erase(pending_.begin(), pending_.begin() + long(samples));
  voiced_.erase(voiced_.begin(), voiced_.begin() + judged);
  pending_start_ += samples;
  return segment;
}

AudioSegment PauseCutter::take(size_t frames) { return take(frames, frames * kCutterFrame); }

AudioSegment PauseCutter::cut() {
  // The cut frame lies between the two limits; with no pause there, at the upper one.
  const size_t last = limits_.max_samples / kCutterFrame;
  return take(longest_pause(limits_.min_samples / kCutterFrame, last).value_or(last));
}

}  // namespace vd::ondevice
