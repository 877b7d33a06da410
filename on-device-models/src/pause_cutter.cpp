#include "pause_cutter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vd::ondevice {
namespace {

// The noise floor: the level of the quietest 0.3 s stretches (their 5th percentile) of a 10 s span,
// looked up every 1.5 s and held in between. Log powers are natural logarithms: 0.69 is 3 dB.
constexpr size_t kStretch = 10;   // frames of a stretch
constexpr size_t kSpan = 333;     // frames of a span
constexpr size_t kStep = 50;
constexpr double kPercentile = 0.05;
constexpr double kSteady = 1.0;   // the quietest stretches of noise spread less than this (4.3 dB)
// Speech rises 3 dB above the floor somewhere, and it goes on while it stays 0.9 dB above it: a
// steady noise's frames hardly stray that far, while the quiet ends of words (a fading vowel, a
// soft consonant) often lie between the two.
constexpr double kRise = 0.69;
constexpr double kAbove = 0.2;
constexpr double kNone = -std::numeric_limits<double>::infinity();

// Voicing, after the simple inverse filter tracking of pitch analysis: 80 ms of samples around the
// frame, low-passed and taken down to 2 kHz, are whitened by a 4th-order linear predictor, and the
// normalised autocorrelation of what it leaves is taken at pitch periods of 2.5-12.5 ms (80-400 Hz).
// The predictor takes out the spectrum's shape, which a steady noise has and keeps (a fan's low
// rumble, a hum's mains tone), so that what is left of a noise is white, while the glottal pulses of
// a voiced sound stay in it one pitch period apart. On noise of every kind tried the value stays
// under 0.4; the vowels of read and synthetic speech reach 0.5 to 0.95.
constexpr size_t kVoicingWindow = 1280;
constexpr size_t kVoicingLead = 400;  // samples of the window before the frame
constexpr size_t kDecimate = 8;
constexpr size_t kOrder = 4;
constexpr size_t kShortestPeriod = 5, kLongestPeriod = 25;  // at 2 kHz
constexpr double kVoiced = 0.45;
// A voice is voiced every few syllables: a frame is speech only within 150 ms before a voiced
// frame (a word's first consonants) or 300 ms after one (its last); and a voicing that holds one
// period (to a step of 0.5 ms) for 1.2 s on end is a machine's tone, not a voice.
constexpr size_t kBeforeVoicing = 5, kAfterVoicing = 10;
constexpr size_t kSteadyTone = 40;

// The pitch period (in steps of 0.5 ms) of the `n` samples, or 0 when they are not voiced.
uint16_t voicing_of(const int16_t* samples, size_t n) {
  // Low-passed by a 16-tap triangle (nulls at multiples of 1 kHz) and kept at every 8th sample.
  std::vector<double> x;
  for (size_t i = 0; i + 2 * kDecimate <= n; i += kDecimate) {
    double v = 0;
    for (size_t k = 0; k < 2 * kDecimate; ++k) v += double(samples[i + k]) * double(k < kDecimate ? k + 1 : 2 * kDecimate - k);
    x.push_back(v / double(kDecimate * kDecimate));
  }
  const size_t m = x.size();
  if (m < kOrder + kLongestPeriod + 20) return 0;
  double mean = 0;
  for (const double v : x) mean += v;
  mean /= double(m);
  for (double& v : x) v -= mean;
  // The predictor from the windowed samples' autocorrelation (Levinson-Durbin).
  std::array<double, kOrder + 1> r{};
  std::vector<double> w(m);
  for (size_t i = 0; i < m; ++i) w[i] = x[i] * (0.54 - 0.46 * std::cos(2 * M_PI * double(i) / double(m - 1)));
  for (size_t k = 0; k <= kOrder; ++k) {
    for (size_t i = k; i < m; ++i) r[k] += w[i] * w[i - k];
  }
  if (!(r[0] > double(m))) return 0;  // below a step of a 16-bit sample: nothing to hear
  r[0] *= 1.0001;
  std::array<double, kOrder + 1> a{1.0}, before{};
  double error = r[0];
  for (size_t i = 1; i <= kOrder && error > 0; ++i) {
    double acc = r[i];
    for (size_t j = 1; j < i; ++j) acc += a[j] * r[i - j];
    const double k = -acc / error;
    before = a;
    for (size_t j = 1; j < i; ++j) a[j] = before[j] + k * before[i - j];
    a[i] = k;
    error *= 1 - k * k;
  }
  std::vector<double> e(m - kOrder);
  for (size_t i = kOrder; i < m; ++i) {
    double v = x[i];
    for (size_t k = 1; k <= kOrder; ++k) v += a[k] * x[i - k];
    e[i - kOrder] = v;
  }
  // Running sums of squares, so that each period's normalisation costs nothing.
  std::vector<double> squares(e.size() + 1, 0.0);
  for (size_t i = 0; i < e.size(); ++i) squares[i + 1] = squares[i] + e[i] * e[i];
  double best = kVoiced;
  uint16_t period = 0;
  for (size_t lag = kShortestPeriod; lag <= kLongestPeriod; ++lag) {
    const size_t overlap = e.size() - lag;
    double dot = 0;
    for (size_t i = 0; i < overlap; ++i) dot += e[i] * e[i + lag];
    const double p0 = squares[overlap], p1 = squares[e.size()] - squares[lag];
    if (!(p0 > 0 && p1 > 0)) continue;
    const double c = dot / std::sqrt(p0 * p1);
    if (c >= best) {
      best = c;
      period = uint16_t(lag);
    }
  }
  return period;
}

struct SpanLevels {
  double floor = kNone;  // none where the quietest stretches are not steady
};

double percentile(std::vector<double>& values, double p) {
  const auto at = values.begin() + long(std::min(values.size() - 1, size_t(p * double(values.size()))));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

// The levels of the frames [first, first + kSpan) of `energy`, the span moved to lie within it.
SpanLevels span_levels(const std::vector<float>& energy, long first) {
  const size_t n = energy.size();
  const size_t a = size_t(std::clamp(first, 0L, long(n > kSpan ? n - kSpan : 0)));
  const size_t b = std::min(a + kSpan, n);
  if (b - a < kStretch) return {};
  std::vector<double> level, spread;
  for (size_t s = a; s + kStretch <= b; ++s) {
    double power = 0, sum = 0, squares = 0;
    for (size_t f = s; f < s + kStretch; ++f) {
      power += std::exp(double(energy[f]));
      sum += energy[f];
      squares += double(energy[f]) * energy[f];
    }
    const double mean = sum / kStretch;
    level.push_back(std::log(power / kStretch));
    spread.push_back(std::sqrt(std::max(squares / kStretch - mean * mean, 0.0)));
  }
  SpanLevels out;
  std::vector<double> sorted = level;
  const double floor = percentile(sorted, kPercentile);
  std::vector<double> quiet;
  for (size_t i = 0; i < level.size(); ++i) {
    if (level[i] <= floor) quiet.push_back(spread[i]);
  }
  if (percentile(quiet, 0.5) < kSteady) out.floor = floor;
  return out;
}

}  // namespace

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
    size_t from = std::max(first > limits.lead ? first - limits.lead : 0, before);
    size_t to = std::min(end + limits.tail, after);
    // What lies next to the speech may be a noise that stops or starts there: the recognizer hears
    // little of it.
    const auto noise = [&](size_t f) { return f < segment.noise.size() && segment.noise[f] != 0; };
    while (from + limits.into_noise < first && noise(from)) ++from;
    while (to > end + limits.into_noise && noise(to - 1)) --to;
    SpeechSpan span{from * kCutterFrame, to * kCutterFrame};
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
  for (size_t at = detected_.size() * kCutterFrame; at + kCutterFrame <= pending_.size(); at += kCutterFrame) {
    const std::span frame(pending_.data() + at, kCutterFrame);
    // A frame the detector cannot judge counts as voice: no cut lands in it.
    detected_.push_back(vad_.process(frame) != 0);
    double power = 0;
    for (const int16_t v : frame) power += double(v) * v;
    energy_.push_back(float(std::log(power / kCutterFrame + 1.0)));
  }
  measure_voicing(false);
  while (pending_.size() >= limits_.max_samples) {
    judge();
    segments.push_back(cut());
  }
  return segments;
}

void PauseCutter::measure_voicing(bool to_the_end) {
  for (size_t f = voicing_.size(); f < detected_.size(); ++f) {
    // The window around the frame, moved to lie within what is pending.
    const size_t at = f * kCutterFrame > kVoicingLead ? f * kCutterFrame - kVoicingLead : 0;
    if (!to_the_end && at + kVoicingWindow > pending_.size()) break;
    voicing_.push_back(voicing_of(pending_.data() + at, std::min(kVoicingWindow, pending_.size() - at)));
  }
}

void PauseCutter::judge() {
  const size_t first = size_t(pending_start_ / kCutterFrame) - energy_start_;
  voiced_.assign(detected_.begin(), detected_.end());
  noise_.assign(detected_.size(), 0);
  // The levels of the spans that start on the steps around the pending frames.
  std::vector<std::pair<long, SpanLevels>> spans;
  const auto levels = [&](long start) {
    for (const auto& [at, l] : spans) {
      if (at == start) return l;
    }
    spans.emplace_back(start, span_levels(energy_, start));
    return spans.back().second;
  };
  std::vector<uint8_t> rises(voiced_.size(), 1);
  for (size_t i = 0; i < voiced_.size(); ++i) {
    if (!voiced_[i]) continue;
    const long frame = long(first + i);
    const long step = frame / long(kStep) * long(kStep);
    // The lower of the floors that hold (a side of quiet speech has none): a noise that stops
    // where the speech starts must not be the floor of that speech, and the noise itself is no
    // speech for want of voicing, whatever its level.
    const double before = levels(step - long(kSpan)).floor, after = levels(step).floor;
    const double floor = before == kNone ? after : after == kNone ? before : std::min(before, after);
    if (floor == kNone) continue;
    const double e = double(energy_[size_t(frame)]);
    rises[i] = e > floor + kRise;
    voiced_[i] = e > floor + kAbove;
  }
  // Speech is voiced now and then; a steady noise is not, whatever its level against the floor.
  // The voiced frames of a steady tone do not count.
  std::vector<uint8_t> voice(voiced_.size(), 0);
  for (size_t i = 0; i < voicing_.size() && i < voice.size();) {
    if (voicing_[i] == 0) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < voicing_.size() && voicing_[end] != 0 && std::abs(int(voicing_[end]) - int(voicing_[i])) <= 1) ++end;
    if (end - i < kSteadyTone) std::fill(voice.begin() + long(i), voice.begin() + long(std::min(end, voice.size())), uint8_t{1});
    i = end;
  }
  // Frames `kBeforeVoicing` before a voiced one to `kAfterVoicing` after it: a running count.
  std::vector<size_t> count(voice.size() + 1, 0);
  for (size_t i = 0; i < voice.size(); ++i) count[i + 1] = count[i] + voice[i];
  for (size_t i = 0; i < voiced_.size(); ++i) {
    if (!voiced_[i]) continue;
    const size_t a = i > kAfterVoicing ? i - kAfterVoicing : 0;
    const size_t b = std::min(i + kBeforeVoicing + 1, voice.size());
    if (count[b] == count[a]) {
      voiced_[i] = 0;
      noise_[i] = 1;
    }
  }
  // A run of voiced frames is speech when it rises above the floor enough somewhere.
  for (size_t i = 0; i < voiced_.size();) {
    if (!voiced_[i]) {
      ++i;
      continue;
    }
    size_t end = i;
    bool rose = false;
    while (end < voiced_.size() && voiced_[end]) rose |= rises[end++] != 0;
    if (!rose) std::fill(voiced_.begin() + long(i), voiced_.begin() + long(end), uint8_t{0});
    i = end;
  }
}

size_t PauseCutter::quietest(size_t first, size_t last) const {
  const size_t offset = size_t(pending_start_ / kCutterFrame) - energy_start_;
  size_t best = last;
  double lowest = std::numeric_limits<double>::infinity();
  for (size_t f = first; f <= last && f < detected_.size(); ++f) {
    const size_t a = f >= kStretch / 2 ? f - kStretch / 2 : 0;
    const size_t b = std::min(f + kStretch / 2 + 1, detected_.size());
    double power = 0;
    for (size_t g = a; g < b; ++g) power += std::exp(double(energy_[offset + g]));
    const double level = power / double(b - a);
    if (level < lowest) {
      lowest = level;
      best = f;
    }
  }
  return best;
}

std::vector<AudioSegment> PauseCutter::finish() {
  std::vector<AudioSegment> segments;
  // The rest is cut too, wherever a pause leaves both sides the lower limit: the last segments of
  // a stream are the last to be decoded, and one long one would keep a worker busy while the
  // others have nothing left to take.
  const size_t first = limits_.min_samples / kCutterFrame;
  measure_voicing(true);
  judge();
  while (pending_.size() >= 2 * limits_.min_samples) {
    // Only in a pause that parts two phrases: a cut in a shorter one (a stop consonant's closure)
    // would part a word, and these cuts are for sharing out the work alone.
    const auto at = longest_pause(first, (pending_.size() - limits_.min_samples) / kCutterFrame, SpanLimits{}.join_pause);
    if (!at) break;
    segments.push_back(take(*at));
  }
  if (!pending_.empty()) segments.push_back(take(voiced_.size(), pending_.size()));
  return segments;
}

std::optional<size_t> PauseCutter::longest_pause(size_t first, size_t last, size_t shortest) const {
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
    // A pause that reaches into [first, last] is cut at its middle, or as near it as that allows.
    if (end > first && f <= last && end - f > best_length) {
      best_length = end - f;
      best_at = std::clamp(f + (end - f) / 2, first, last);
    }
    f = end;
  }
  if (best_length < shortest) return std::nullopt;
  return best_at;
}

AudioSegment PauseCutter::take(size_t frames, size_t samples) {
  const long judged = long(std::min(frames, voiced_.size()));
  AudioSegment segment{pending_start_, std::vector<int16_t>(pending_.begin(), pending_.begin() + long(samples)),
                       std::vector<uint8_t>(voiced_.begin(), voiced_.begin() + judged),
                       std::vector<uint8_t>(noise_.begin(), noise_.begin() + judged)};
  noise_.erase(noise_.begin(), noise_.begin() + judged);
  pending_.erase(pending_.begin(), pending_.begin() + long(samples));
  voiced_.erase(voiced_.begin(), voiced_.begin() + judged);
  detected_.erase(detected_.begin(), detected_.begin() + judged);
  voicing_.erase(voicing_.begin(), voicing_.begin() + std::min(judged, long(voicing_.size())));
  pending_start_ += samples;
  // The floor of a frame looks back one span from the step it lies on; nothing before that is used again.
  const size_t keep_from = size_t(pending_start_ / kCutterFrame);
  if (keep_from > energy_start_ + kSpan + kStep) {
    const size_t drop = keep_from - kSpan - kStep - energy_start_;
    energy_.erase(energy_.begin(), energy_.begin() + long(drop));
    energy_start_ += drop;
  }
  return segment;
}

AudioSegment PauseCutter::take(size_t frames) { return take(frames, frames * kCutterFrame); }

AudioSegment PauseCutter::cut() {
  // The cut frame lies between the two limits; with no pause there, in the quietest stretch.
  const size_t first = limits_.min_samples / kCutterFrame, last = limits_.max_samples / kCutterFrame;
  const auto pause = longest_pause(first, last);
  return take(pause ? *pause : quietest(first, last - 1));
}

}  // namespace vd::ondevice
