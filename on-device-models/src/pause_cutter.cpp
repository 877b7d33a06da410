#include "pause_cutter.hpp"

#include <algorithm>

namespace vd::ondevice {
namespace {

constexpr size_t kFrame = kCutterRate * 30 / 1000;  // 480 samples: the detector's longest frame

}  // namespace

std::optional<PauseCutter> PauseCutter::create(Limits limits) {
  auto vad = ::platform::vad::Fvad::create();
  if (!vad || !vad->set_sample_rate(int(kCutterRate)) || !vad->set_mode(2)) return std::nullopt;
  limits.min_samples = std::max(limits.min_samples / kFrame, size_t(1)) * kFrame;
  limits.max_samples = std::max(limits.max_samples / kFrame * kFrame, limits.min_samples);
  return PauseCutter(std::move(*vad), limits);
}

std::vector<AudioSegment> PauseCutter::feed(std::span<const int16_t> samples) {
  std::vector<AudioSegment> segments;
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  for (size_t at = voiced_.size() * kFrame; at + kFrame <= pending_.size(); at += kFrame) {
    // A frame the detector cannot judge counts as voice: no cut lands in it.
    voiced_.push_back(vad_.process(std::span(pending_.data() + at, kFrame)) != 0);
  }
  while (pending_.size() >= limits_.max_samples) segments.push_back(cut());
  return segments;
}

std::vector<AudioSegment> PauseCutter::finish() {
  std::vector<AudioSegment> segments;
  // The rest is cut too, wherever a pause leaves both sides the lower limit: the last segments of
  // a stream are the last to be decoded, and one long one would keep a worker busy while the
  // others have nothing left to take.
  const size_t first = limits_.min_samples / kFrame;
  while (pending_.size() >= 2 * limits_.min_samples) {
    const auto at = longest_pause(first, (pending_.size() - limits_.min_samples) / kFrame);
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
  AudioSegment segment{pending_start_, std::vector<int16_t>(pending_.begin(), pending_.begin() + long(samples))};
  pending_.erase(pending_.begin(), pending_.begin() + long(samples));
  voiced_.erase(voiced_.begin(), voiced_.begin() + long(std::min(frames, voiced_.size())));
  pending_start_ += samples;
  return segment;
}

AudioSegment PauseCutter::take(size_t frames) { return take(frames, frames * kFrame); }

AudioSegment PauseCutter::cut() {
  // The cut frame lies between the two limits; with no pause there, at the upper one.
  const size_t last = limits_.max_samples / kFrame;
  return take(longest_pause(limits_.min_samples / kFrame, last).value_or(last));
}

}  // namespace vd::ondevice
