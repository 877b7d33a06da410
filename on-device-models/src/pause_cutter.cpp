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

std::optional<AudioSegment> PauseCutter::finish() {
  if (pending_.empty()) return std::nullopt;
  AudioSegment last{pending_start_, std::move(pending_)};
  pending_start_ += last.samples.size();
  pending_.clear();
  voiced_.clear();
  return last;
}

AudioSegment PauseCutter::cut() {
  const size_t first = limits_.min_samples / kFrame;
  const size_t last = limits_.max_samples / kFrame;  // the cut frame lies in [first, last]
  size_t best_at = last, best_length = 0;
  // Every run of unvoiced frames that starts before the upper limit; its middle is the cut.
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
  const size_t cut_samples = best_at * kFrame;
  AudioSegment segment{pending_start_, std::vector<int16_t>(pending_.begin(), pending_.begin() + long(cut_samples))};
  pending_.erase(pending_.begin(), pending_.begin() + long(cut_samples));
  voiced_.erase(voiced_.begin(), voiced_.begin() + long(std::min(best_at, voiced_.size())));
  pending_start_ += cut_samples;
  return segment;
}

}  // namespace vd::ondevice
