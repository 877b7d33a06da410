#include "application/usecase/speaker_correction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "domain/fixed_speech.hpp"

namespace vd::usecase::correct_conversation_speaker {
namespace {

using ports::SpeakerCorrectionError;

struct Span {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

using domain::saturating_add;

// A non-empty vector of finite values, not all zero.
bool usable(const domain::KnownSpeakerEmbedding& e) {
  if (e.vector.empty()) return false;
  bool nonzero = false;
  for (float v : e.vector) {
    if (!std::isfinite(v)) return false;
    nonzero = nonzero || v != 0.0f;
  }
  return nonzero;
}

}  // namespace

bool is_unknown(std::string_view id) {
  if (id == domain::kUnknownSpeaker) return true;
  if (!id.starts_with(domain::kUnknownSpeakerPrefix)) return false;
  std::string_view digits = id.substr(domain::kUnknownSpeakerPrefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    value = value * 10 + d;
  }
  return value >= 1;
}

Result<std::optional<SampleWindow>, SpeakerCorrectionError> sample_plan(
    const std::vector<domain::SourcedTranscriptSegment>& utterances, std::size_t target,
    const std::vector<ports::TranscriptionAudioFile>& audio_files) {
  const domain::SourcedTranscriptSegment& u = utterances[target];

  // The stretches of the utterance that no other utterance of its source overlaps.
  std::vector<Span> free{{u.start_ms, u.end_ms}};
  for (std::size_t i = 0; i < utterances.size(); ++i) {
    const auto& other = utterances[i];
    if (i == target || other.source != u.source) continue;
    std::vector<Span> rest;
    for (const Span& s : free) {
      if (other.end_ms <= s.start || other.start_ms >= s.end) {
        rest.push_back(s);
        continue;
      }
      if (other.start_ms > s.start) rest.push_back({s.start, other.start_ms});
      if (other.end_ms < s.end) rest.push_back({other.end_ms, s.end});
    }
    free = std::move(rest);
  }

  const std::string key = u.source.key();
  bool covered = false;
  std::optional<SampleWindow> best;
  for (std::size_t f = 0; f < audio_files.size(); ++f) {
    const auto& file = audio_files[f];
    if (file.source != key || !file.start_unix_ms || !file.duration_ms) continue;
    const std::uint64_t file_start = *file.start_unix_ms;
    const std::uint64_t file_end = saturating_add(file_start, *file.duration_ms);
    if (file_start < u.end_ms && file_end > u.start_ms) covered = true;
    for (const Span& s : free) {
      const std::uint64_t start = std::max(s.start, file_start);
      const std::uint64_t end = std::min(s.end, file_end);
      std::uint64_t length = 0;
      std::uint64_t window_start = 0;
      if (start == u.start_ms) {
        length = end > u.start_ms ? end - u.start_ms : 0;
        window_start = u.start_ms;
      } else if (end == u.end_ms) {
        length = u.end_ms > start ? u.end_ms - start : 0;
      } else {
        continue;
      }
      if (length < kMinSampleMs) continue;
      const std::uint64_t duration = std::min(length, kMaxSampleMs);
      if (start != u.start_ms) window_start = u.end_ms - duration;
      if (!best || duration > best->duration_ms) best = SampleWindow{f, window_start - file_start, duration};
    }
  }
  if (!covered) return fail(SpeakerCorrectionError::failed(std::string(kNoSavedTiming)));
  return best;
}

Result<std::vector<std::size_t>, SpeakerCorrectionError> identify_matches(
    const std::vector<domain::SourcedTranscriptSegment>& utterances, const std::vector<bool>& manual,
    std::size_t target, const std::vector<ports::TranscriptionAudioFile>& audio_files, const ClipWindow& clip,
    ports::SpeakerEmbedder& embedder, const std::vector<domain::KnownSpeakerEmbedding>& others) {
  auto plan = sample_plan(utterances, target, audio_files);
  if (!plan) return fail(std::move(plan).error());
  if (!*plan) return fail(SpeakerCorrectionError::failed(std::string(kNoIsolatedSample)));

  auto confirmed_clip = clip(**plan);
  if (!confirmed_clip) return fail(SpeakerCorrectionError::failed(std::move(confirmed_clip).error()));
  auto confirmed = embedder.embed_speaker("confirmed", *confirmed_clip);
  if (!confirmed) return fail(SpeakerCorrectionError::failed(confirmed.error().text()));
  if (!usable(*confirmed)) {
    return fail(SpeakerCorrectionError::failed("The selected voice has no usable speaker embedding"));
  }
  for (const auto& o : others) {
    if (o.model != confirmed->model || o.vector.size() != confirmed->vector.size()) {
      return fail(SpeakerCorrectionError::failed(
          "Registered voice models are incompatible; update their samples before matching"));
    }
  }

  std::vector<std::size_t> matches{target};
  std::vector<std::pair<std::size_t, SampleWindow>> candidates;
  for (std::size_t i = 0; i < utterances.size(); ++i) {
    if (i == target || (i < manual.size() && manual[i]) || !is_unknown(utterances[i].speaker_id)) continue;
    auto p = sample_plan(utterances, i, audio_files);
    if (!p) return fail(std::move(p).error());
    if (*p) candidates.emplace_back(i, **p);
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    if (a.second.file_index != b.second.file_index) return a.second.file_index < b.second.file_index;
    return a.second.start_offset_ms < b.second.start_offset_ms;
  });

  for (std::size_t first = 0; first < candidates.size(); first += kEmbeddingBatch) {
    const std::size_t last = std::min(candidates.size(), first + kEmbeddingBatch);
    std::vector<ports::SpeakerClip> clips;
    for (std::size_t c = first; c < last; ++c) {
      auto audio = clip(candidates[c].second);
      if (!audio) return fail(SpeakerCorrectionError::failed(std::move(audio).error()));
      clips.push_back({"candidate-" + std::to_string(candidates[c].first), std::move(*audio)});
    }
    auto embedded = embedder.embed_speakers(clips);
    if (!embedded) return fail(SpeakerCorrectionError::failed(embedded.error().text()));
    if (embedded->size() != clips.size()) {
      return fail(SpeakerCorrectionError::failed("Incomplete speaker embedding response"));
    }
    for (std::size_t c = first; c < last; ++c) {
      if (domain::matches_confirmed_voice((*embedded)[c - first], *confirmed, others)) {
        matches.push_back(candidates[c].first);
      }
    }
  }
  return matches;
}

}  // namespace vd::usecase::correct_conversation_speaker
