#include "application/usecase/speaker_candidates.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <tuple>

#include "domain/fixed_speech.hpp"

namespace vd::usecase {
namespace {

using domain::saturating_add;
using domain::saturating_sub;
using Range = std::pair<std::uint64_t, std::uint64_t>;

std::uint64_t millis(std::chrono::nanoseconds d) {
  const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0));
  return ns / 1'000'000;
}

struct Origin {
  std::string speaker_id;
  std::filesystem::path audio_path;
  std::string text;
  domain::TranscriptSource source;
  std::optional<std::string> scope;
  std::uint64_t unknown_number = 0;
  std::uint64_t capture_index = 0;
  std::uint64_t capture_start_ms = 0;
  std::uint64_t sample_start_ms = 0;  // in capture
  std::uint64_t isolated_start_ms = 0;
  std::uint64_t isolated_end_ms = 0;
  std::uint64_t segment_start = 0;  // in run
  std::uint64_t segment_end = 0;
  std::uint64_t isolated_length = 0;
};

const std::string* scope_of(const domain::TranscriptSegment& s) {
  return s.diarization ? &s.diarization->speaker_scope : nullptr;
}

// What other voices speak, in run time, around segment `seg` of capture `cap`.
std::vector<Range> other_voices(const std::vector<ports::StoredSpeakerCandidateCapture>& captures, std::size_t cap,
                                std::size_t seg) {
  const auto& capture = captures[cap];
  const auto& s = capture.segments[seg];
  const std::string* scope = scope_of(s);
  const bool scoped = s.speaker_id != "UNKNOWN" && scope != nullptr && !scope->empty();
  std::vector<Range> out;
  for (std::size_t c = 0; c < captures.size(); ++c) {
    if (!(captures[c].source == capture.source)) continue;
    for (std::size_t i = 0; i < captures[c].segments.size(); ++i) {
      if (c == cap && i == seg) continue;
      const auto& t = captures[c].segments[i];
      const std::string* other_scope = scope_of(t);
      if (scoped && t.speaker_id == s.speaker_id && other_scope != nullptr && *other_scope == *scope) continue;
      out.emplace_back(saturating_add(captures[c].capture_start_ms, t.start_ms),
                       saturating_add(captures[c].capture_start_ms, t.end_ms));
    }
  }
  return out;
}

int source_rank(const domain::TranscriptSource& s) {
  if (std::holds_alternative<domain::TranscriptSource::Microphone>(s.value)) return 0;
  if (std::holds_alternative<domain::TranscriptSource::Application>(s.value)) return 1;
  return 2;
}

std::size_t char_count(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::uint64_t distance(std::optional<std::uint64_t> near, const Origin& o) {
  if (!near) return 0;
  const std::uint64_t last = saturating_sub(o.segment_end, 1);
  if (*near < o.segment_start) return o.segment_start - *near;
  if (*near > last) return *near - last;
  return 0;
}

std::vector<Origin> select_origins(const std::vector<ports::StoredSpeakerCandidateCapture>& captures,
                                   std::uint64_t duration, std::optional<std::uint64_t> near) {
  using Key = std::tuple<int, std::string, bool, std::string, std::uint64_t>;
  std::map<Key, std::vector<Origin>> groups;
  for (std::size_t c = 0; c < captures.size(); ++c) {
    const auto& capture = captures[c];
    for (std::size_t i = 0; i < capture.segments.size(); ++i) {
      const auto& s = capture.segments[i];
      const auto number = tracked_unknown_number(s.speaker_id);
      if (!number) continue;
      const std::uint64_t start = saturating_add(capture.capture_start_ms, s.start_ms);
      const std::uint64_t end = saturating_add(capture.capture_start_ms, s.end_ms);
      const auto sample = isolated_sample_start(start, end, other_voices(captures, c, i), duration);
      if (!sample) continue;
      Origin o;
      o.speaker_id = s.speaker_id;
      o.audio_path = capture.audio_path;
      o.text = s.text;
      o.source = capture.source;
      if (const std::string* scope = scope_of(s)) o.scope = *scope;
      o.unknown_number = *number;
      o.capture_index = capture.capture_index;
      o.capture_start_ms = capture.capture_start_ms;
      o.sample_start_ms = saturating_sub(sample->default_start, capture.capture_start_ms);
      o.isolated_start_ms = saturating_sub(sample->stretch_start, capture.capture_start_ms);
      o.isolated_end_ms = saturating_sub(sample->stretch_end, capture.capture_start_ms);
      o.segment_start = start;
      o.segment_end = end;
      o.isolated_length = sample->stretch_end - sample->stretch_start;
      const Key key{source_rank(o.source), o.source.bundle_id() ? *o.source.bundle_id() : std::string(),
                    o.scope.has_value(), o.scope.value_or(""), o.unknown_number};
      groups[key].push_back(std::move(o));
    }
  }
  std::vector<Origin> out;
  for (auto& [key, group] : groups) {
    std::stable_sort(group.begin(), group.end(), [&](const Origin& a, const Origin& b) {
      const auto ka = std::make_tuple(distance(near, a), b.isolated_length, char_count(b.text), a.segment_start,
                                      a.capture_index);
      const auto kb = std::make_tuple(distance(near, b), a.isolated_length, char_count(a.text), b.segment_start,
                                      b.capture_index);
      return ka < kb;
    });
    std::vector<const Origin*> taken;
    for (const auto& o : group) {
      if (taken.size() == 3) break;
      const bool overlaps = std::any_of(taken.begin(), taken.end(), [&](const Origin* t) {
        return o.segment_start < t->segment_end && t->segment_start < o.segment_end;
      });
      if (!overlaps) taken.push_back(&o);
    }
    for (const Origin* o : taken) out.push_back(*o);
  }
  return out;
}

std::string six_digits(std::uint64_t n) {
  std::string digits = std::to_string(n);
  return digits.size() >= 6 ? digits : std::string(6 - digits.size(), '0') + digits;
}

}  // namespace

std::string SpeakerCandidateUseCaseError::text() const {
  if (kind == Kind::Clip) return "speaker candidate clipping failed: " + clip.text();
  return "speaker candidate storage failed: " + storage.text();
}

std::optional<std::uint64_t> tracked_unknown_number(const std::string& speaker_id) {
  if (speaker_id == "UNKNOWN") return 0;
  constexpr std::string_view kPrefix = "UNKNOWN_";
  if (!speaker_id.starts_with(kPrefix)) return std::nullopt;
  const std::string_view digits = std::string_view(speaker_id).substr(kPrefix.size());
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || n == 0) return std::nullopt;
  if (std::to_string(n) != digits) return std::nullopt;  // no leading zeros
  return n;
}

std::optional<IsolatedSample> isolated_sample_start(std::uint64_t segment_start, std::uint64_t segment_end,
                                                    const std::vector<Range>& others, std::uint64_t duration) {
  std::vector<Range> stretches;
  if (segment_start < segment_end) stretches.emplace_back(segment_start, segment_end);
  for (const auto& [a, b] : others) {
    std::vector<Range> next;
    for (const auto& [s, e] : stretches) {
      if (b <= s || a >= e) {
        next.emplace_back(s, e);
        continue;
      }
      if (s < a) next.emplace_back(s, a);
      if (b < e) next.emplace_back(b, e);
    }
    stretches = std::move(next);
  }
  std::optional<IsolatedSample> best;
  for (const auto& [s, e] : stretches) {
    if (e - s < duration || (s != segment_start && e != segment_end)) continue;
    const IsolatedSample candidate{s == segment_start ? s : e - duration, s, e};
    if (!best) {
      best = candidate;
      continue;
    }
    const std::uint64_t length = e - s;
    const std::uint64_t best_length = best->stretch_end - best->stretch_start;
    if (length > best_length || (length == best_length && candidate.default_start <= best->default_start)) {
      best = candidate;
    }
  }
  return best;
}

Result<std::vector<UnknownSpeakerSampleCandidate>, SpeakerCandidateUseCaseError> suggest_unknown_speaker_samples_near(
    const std::string& run_id, std::optional<std::uint64_t> near_ms, std::chrono::nanoseconds sample_duration,
    ports::SpeakerCandidateStore& store, ports::AudioClipper& clipper) {
  using Error = SpeakerCandidateUseCaseError;
  auto captures = store.read_candidate_captures(run_id);
  if (!captures) return fail(Error{Error::Kind::Storage, std::move(captures).error(), {}});
  const std::uint64_t duration = millis(sample_duration);
  std::vector<UnknownSpeakerSampleCandidate> out;
  for (const Origin& o : select_origins(*captures, duration, near_ms)) {
    auto clip = clipper.clip_wav_segment(o.audio_path, o.sample_start_ms, duration);
    if (!clip) return fail(Error{Error::Kind::Clip, {}, std::move(clip).error()});
    const std::string stem = o.source.as_storage_dir_name() + "-unknown-" + std::to_string(o.unknown_number) + "-" +
                             six_digits(o.capture_index) + "-" + std::to_string(o.sample_start_ms);
    auto path = store.write_preview(run_id, stem, clip->bytes);
    if (!path) return fail(Error{Error::Kind::Storage, std::move(path).error(), {}});
    out.push_back(UnknownSpeakerSampleCandidate{o.speaker_id, o.text, std::move(*path), o.source, o.capture_index,
                                                o.capture_start_ms, o.sample_start_ms, duration, o.isolated_start_ms,
                                                o.isolated_end_ms});
  }
  return out;
}

std::optional<ResolvedSpeakerSampleWindow> resolve_unknown_speaker_sample_window(
    const std::vector<ports::StoredSpeakerCandidateCapture>& captures, const domain::TranscriptSource& source,
    std::uint64_t sample_start, std::uint64_t duration_ms, const std::optional<SampleAnchor>& anchor) {
  if (duration_ms == 0 || sample_start > UINT64_MAX - duration_ms) return std::nullopt;
  const std::uint64_t sample_end = sample_start + duration_ms;
  std::optional<ResolvedSpeakerSampleWindow> best;
  std::uint64_t best_length = 0;
  for (std::size_t c = 0; c < captures.size(); ++c) {
    const auto& capture = captures[c];
    if (!(capture.source == source)) continue;
    if (anchor && capture.capture_index != anchor->capture_index) continue;
    for (std::size_t i = 0; i < capture.segments.size(); ++i) {
      const auto& s = capture.segments[i];
      if (!tracked_unknown_number(s.speaker_id)) continue;
      const std::uint64_t start = saturating_add(capture.capture_start_ms, s.start_ms);
      const std::uint64_t end = saturating_add(capture.capture_start_ms, s.end_ms);
      if (start > sample_start || sample_end > end) continue;
      const auto isolated = isolated_sample_start(start, end, other_voices(captures, c, i), duration_ms);
      if (!isolated) continue;
      if (isolated->stretch_start > sample_start || sample_end > isolated->stretch_end) continue;
      if (anchor && isolated->default_start != anchor->default_start_in_run_ms) continue;
      const std::uint64_t length = isolated->stretch_end - isolated->stretch_start;
      // Longest stretch first, then the earliest capture; the first found wins a full tie.
      if (best && (length < best_length || (length == best_length && capture.capture_index >= best->capture_index))) {
        continue;
      }
      best_length = length;
      best = ResolvedSpeakerSampleWindow{s.speaker_id,
                                         capture.audio_path,
                                         capture.source,
                                         capture.capture_index,
                                         capture.capture_start_ms,
                                         sample_start - capture.capture_start_ms,
                                         duration_ms,
                                         saturating_sub(isolated->stretch_start, capture.capture_start_ms),
                                         saturating_sub(isolated->stretch_end, capture.capture_start_ms)};
    }
  }
  return best;
}

Result<std::optional<ClippedSpeakerSample>, SpeakerCandidateUseCaseError> clip_unknown_speaker_sample(
    const std::string& run_id, const domain::TranscriptSource& source, std::uint64_t sample_start_in_run_ms,
    std::chrono::nanoseconds sample_duration, const std::optional<SampleAnchor>& anchor,
    ports::SpeakerCandidateStore& store, ports::AudioClipper& clipper) {
  using Error = SpeakerCandidateUseCaseError;
  auto captures = store.read_candidate_captures(run_id);
  if (!captures) return fail(Error{Error::Kind::Storage, std::move(captures).error(), {}});
  auto window =
      resolve_unknown_speaker_sample_window(*captures, source, sample_start_in_run_ms, millis(sample_duration), anchor);
  if (!window) return std::optional<ClippedSpeakerSample>{};
  auto clip = clipper.clip_wav_segment(window->audio_path, window->sample_start_ms, window->sample_duration_ms);
  if (!clip) return fail(Error{Error::Kind::Clip, {}, std::move(clip).error()});
  return std::optional<ClippedSpeakerSample>(ClippedSpeakerSample{std::move(*window), std::move(*clip)});
}

}  // namespace vd::usecase
