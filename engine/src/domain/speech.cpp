#include "domain/speech.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

#include "common/text.hpp"

namespace vd::domain {

// ---------------------------------------------------------------------------------------
// Segment and diarization records

DiarizationEvidence DiarizationEvidence::without_timing() const {
  DiarizationEvidence out = *this;
  out.single_turn = false;
  return out;
}

bool SpeakerOutputFilter::allows(std::string_view speaker_id) const {
  const auto listed = [&](const std::vector<std::string>& speakers) {
    return std::find(speakers.begin(), speakers.end(), speaker_id) != speakers.end();
  };
  if (const auto* inc = std::get_if<Include>(&value)) return listed(inc->speakers);
  if (const auto* exc = std::get_if<Exclude>(&value)) return !listed(exc->speakers);
  return true;
}

const std::vector<std::string>* SpeakerOutputFilter::speakers() const {
  if (const auto* i = std::get_if<Include>(&value)) return &i->speakers;
  if (const auto* e = std::get_if<Exclude>(&value)) return &e->speakers;
  return nullptr;
}

const json::RecordDesc& json_describe(json::Tag<DiarizationEvidence>) {
  static const auto d = json::record<DiarizationEvidence>(
      "DiarizationEvidence", json::Unknown::Ignore,
      {
          json::field<&DiarizationEvidence::capture_turn>("capture_turn",
                                                          {.defaulted = true, .skip = json::Skip::IfAbsent}),
          json::field<&DiarizationEvidence::speaker_scope>("speaker_scope"),
          json::field<&DiarizationEvidence::single_turn>("single_turn"),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<TranscriptSegment>) {
  static const auto d = json::record<TranscriptSegment>(
      "TranscriptSegment", json::Unknown::Ignore,
      {
          json::field<&TranscriptSegment::diarization>("diarization", {.skip = json::Skip::IfAbsent}),
          json::field<&TranscriptSegment::fixed_speech>("fixed_speech", {.skip = json::Skip::IfAbsent}),
          json::field<&TranscriptSegment::speech_turn_joined>("speech_turn_joined",
                                                              {.defaulted = true, .skip = json::Skip::IfDefault}),
          json::field<&TranscriptSegment::speaker_id>("speaker_id", {.aliases = {"speaker"}}),
          json::field<&TranscriptSegment::start_ms>("start_ms"),
          json::field<&TranscriptSegment::end_ms>("end_ms"),
          json::field<&TranscriptSegment::text>("text"),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<DiarizationSegment>) {
  static const auto d = json::record<DiarizationSegment>(
      "DiarizationSegment", json::Unknown::Ignore,
      {
          json::field<&DiarizationSegment::anonymous_speaker>("anonymous_speaker"),
          json::field<&DiarizationSegment::start_ms>("start_ms"),
          json::field<&DiarizationSegment::end_ms>("end_ms"),
      });
  return d;
}

const json::AdjacentDesc& json_describe(json::Tag<SpeakerOutputFilter>) {
  using F = SpeakerOutputFilter;
  static const auto d = json::adjacently_tagged<F>("SpeakerOutputFilter", "mode", "speakers",
                                                   {json::unit("all"), json::content<&F::Include::speakers>("include"),
                                                    json::content<&F::Exclude::speakers>("exclude")});
  return d;
}

// ---------------------------------------------------------------------------------------
// Speaker identity allocation and voice candidates

namespace {

constexpr float kKnownMinSimilarity = 0.45f;
constexpr float kKnownMinMargin = 0.14f;
constexpr float kPrototypeMinSimilarity = 0.65f;
constexpr float kPrototypeMinMargin = 0.05f;
constexpr float kCandidateMinSimilarity = 0.3f;
constexpr size_t kMaxCandidates = 5;
constexpr float kConfirmedMinSimilarity = 0.65f;
constexpr float kConfirmedMinMargin = 0.14f;

// A key whose integer order is the IEEE 754 total order of the float (-NaN < -inf < ... <
// -0 < +0 < ... < +inf < +NaN).
int32_t total_order_key(float f) {
  const auto bits = std::bit_cast<int32_t>(f);
  return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}

// Descending total order.
bool ranks_above(float a, float b) { return total_order_key(a) > total_order_key(b); }

bool all_finite(const std::vector<float>& v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// The best and second-best of a list of similarities (second is 0 with one entry) and the
// index of the best; equal similarities keep list order.
struct BestTwo {
  size_t index = 0;
  float best = 0;
  float second = 0;
};

std::optional<BestTwo> best_two(const std::vector<float>& sims) {
  if (sims.empty()) return std::nullopt;
  std::vector<size_t> order(sims.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ranks_above(sims[a], sims[b]); });
  BestTwo out;
  out.index = order[0];
  out.best = sims[order[0]];
  out.second = order.size() > 1 ? sims[order[1]] : 0.0f;
  return out;
}

// "At least" tests that a NaN never passes.
bool clears(float best, float second, float min_similarity, float min_margin) {
  const float margin = best - second;
  return best >= min_similarity && margin >= min_margin;
}

std::string unknown_label(uint64_t number) { return std::string(kUnknownSpeakerPrefix) + std::to_string(number); }

const json::RecordDesc& embedding_desc() {
  static const auto d = json::record<KnownSpeakerEmbedding>(
      "KnownSpeakerEmbedding", json::Unknown::Ignore,
      {
          json::field<&KnownSpeakerEmbedding::speaker_id>("speaker_id", {.aliases = {"speaker_name"}}),
          json::field<&KnownSpeakerEmbedding::model>("model"),
          // Each number is converted to a float: one beyond the float range reads as an
          // infinity, which ranking and confirmation leave aside.
          json::field<&KnownSpeakerEmbedding::vector, json::VecCodec<float, json::SaturatingF32>>("vector"),
      });
  return d;
}

constexpr std::string_view kNonFiniteEmbedding = "embedding vector holds a non-finite value";

}  // namespace

Result<KnownSpeakerEmbedding, EmbeddingError> KnownSpeakerEmbedding::create(std::string speaker_id, std::string model,
                                                                             std::vector<float> vector) {
  if (!all_finite(vector)) return fail(EmbeddingError{std::string(kNonFiniteEmbedding)});
  return KnownSpeakerEmbedding{std::move(speaker_id), std::move(model), std::move(vector)};
}

json::Status json_read(json::Deserializer& d, KnownSpeakerEmbedding& out) {
  return json::read_record(d, &out, embedding_desc());
}

void json_write(json::Writer& w, const KnownSpeakerEmbedding& v) { json::write_record(w, &v, embedding_desc()); }

const json::RecordDesc& json_describe(json::Tag<UtteranceVoiceCandidates>) {
  static const auto d = json::record<UtteranceVoiceCandidates>(
      "UtteranceVoiceCandidates", json::Unknown::Ignore,
      {
          json::field<&UtteranceVoiceCandidates::speaker_id>("speaker_id"),
          json::field<&UtteranceVoiceCandidates::start_ms>("start_ms"),
          json::field<&UtteranceVoiceCandidates::end_ms>("end_ms"),
          json::field<&UtteranceVoiceCandidates::candidates>("candidates"),
      });
  return d;
}

std::string SpeakerIdentityConfigError::text() const { return "duplicate known speaker identity: " + duplicate_id; }

float voice_similarity(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.empty() || a.size() != b.size()) return 0.0f;
  float dot = 0.0f;
  float aa = 0.0f;
  float bb = 0.0f;
  for (size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  if (aa == 0.0f || bb == 0.0f) return 0.0f;
  return dot / (std::sqrt(aa) * std::sqrt(bb));
}

Result<SpeakerIdentityAllocator, SpeakerIdentityConfigError> SpeakerIdentityAllocator::create(
    std::optional<uint64_t> max_speakers, std::vector<KnownSpeakerEmbedding> known) {
  std::set<std::string_view> seen;
  for (const auto& k : known) {
    if (!seen.insert(k.speaker_id).second) return fail(SpeakerIdentityConfigError{k.speaker_id});
  }
  SpeakerIdentityAllocator a;
  a.max_speakers_ = max_speakers;
  a.known_ = std::move(known);
  return a;
}

std::map<std::string, std::string> SpeakerIdentityAllocator::assign_capture(
    std::vector<SpeakerEmbeddingCluster> voices) {
  std::map<std::string, std::string> identities;

  // Registered speakers: a clear best match with a clear margin over the runner-up.
  std::vector<SpeakerEmbeddingCluster> unmatched;
  for (auto& voice : voices) {
    std::vector<float> sims;
    sims.reserve(known_.size());
    for (const auto& k : known_) sims.push_back(voice_similarity(voice.embedding, k.vector));
    const auto best = best_two(sims);
    if (best && clears(best->best, best->second, kKnownMinSimilarity, kKnownMinMargin)) {
      identities.insert_or_assign(voice.speaker, known_[best->index].speaker_id);
    } else {
      unmatched.push_back(std::move(voice));
    }
  }

  // Claims on existing unknown-speaker prototypes; the highest score takes a prototype.
  struct Claim {
    size_t voice;
    size_t prototype;
    float score;
  };
  std::vector<Claim> claims;
  for (size_t i = 0; i < unmatched.size(); ++i) {
    std::vector<float> sims;
    sims.reserve(prototypes_.size());
    for (const auto& p : prototypes_) sims.push_back(voice_similarity(unmatched[i].embedding, p.embedding));
    const auto best = best_two(sims);
    if (best && clears(best->best, best->second, kPrototypeMinSimilarity, kPrototypeMinMargin)) {
      claims.push_back({i, best->index, best->best});
    }
  }
  std::stable_sort(claims.begin(), claims.end(),
                   [](const Claim& a, const Claim& b) { return ranks_above(a.score, b.score); });
  std::vector<std::optional<size_t>> taken_by_voice(unmatched.size());
  std::vector<bool> prototype_taken(prototypes_.size(), false);
  for (const auto& c : claims) {
    if (prototype_taken[c.prototype]) continue;
    prototype_taken[c.prototype] = true;
    taken_by_voice[c.voice] = c.prototype;
  }

  // Winners join their prototype, which moves towards them by duration; the rest are new.
  std::vector<size_t> fresh;
  for (size_t i = 0; i < unmatched.size(); ++i) {
    const auto& voice = unmatched[i];
    if (!taken_by_voice[i]) {
      fresh.push_back(i);
      continue;
    }
    auto& proto = prototypes_[*taken_by_voice[i]];
    const uint64_t total = saturating_add(proto.weight_ms, voice.duration_ms);
    if (proto.embedding.size() == voice.embedding.size() && total != 0) {
      const auto w = static_cast<float>(proto.weight_ms);
      const auto d = static_cast<float>(voice.duration_ms);
      const auto t = static_cast<float>(total);
      for (size_t j = 0; j < proto.embedding.size(); ++j) {
        proto.embedding[j] = (proto.embedding[j] * w + voice.embedding[j] * d) / t;
      }
      proto.weight_ms = total;
    }
    identities.insert_or_assign(voice.speaker, unknown_label(proto.number));
  }

  // New voices: a new label while the limit allows, longest voices first when limited.
  if (max_speakers_) {
    std::stable_sort(fresh.begin(), fresh.end(),
                     [&](size_t a, size_t b) { return unmatched[a].duration_ms > unmatched[b].duration_ms; });
  }
  for (const size_t i : fresh) {
    auto& voice = unmatched[i];
    if (!max_speakers_ || prototypes_.size() < *max_speakers_) {
      const uint64_t number = next_number_++;
      prototypes_.push_back({voice.embedding, number, voice.duration_ms});
      identities.insert_or_assign(voice.speaker, unknown_label(number));
    } else if (!prototypes_.empty()) {
      size_t nearest = 0;
      float nearest_sim = voice_similarity(voice.embedding, prototypes_[0].embedding);
      for (size_t p = 1; p < prototypes_.size(); ++p) {
        const float sim = voice_similarity(voice.embedding, prototypes_[p].embedding);
        if (!ranks_above(nearest_sim, sim)) {  // later prototypes win ties
          nearest = p;
          nearest_sim = sim;
        }
      }
      identities.insert_or_assign(voice.speaker, unknown_label(prototypes_[nearest].number));
    } else {
      identities.insert_or_assign(voice.speaker, std::string(kUnknownSpeaker));
    }
  }
  return identities;
}

std::vector<std::pair<std::string, float>> rank_voice_candidates(const KnownSpeakerEmbedding& voice,
                                                                  const std::vector<KnownSpeakerEmbedding>& known) {
  std::vector<std::pair<std::string, float>> ranked;
  if (voice.vector.empty() || !all_finite(voice.vector)) return ranked;
  for (const auto& k : known) {
    if (k.model != voice.model || k.vector.size() != voice.vector.size() || !all_finite(k.vector)) continue;
    const float sim = voice_similarity(voice.vector, k.vector);
    if (std::isfinite(sim) && sim >= kCandidateMinSimilarity) ranked.emplace_back(k.speaker_id, sim);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (total_order_key(a.second) != total_order_key(b.second)) return ranks_above(a.second, b.second);
    return a.first < b.first;
  });
  if (ranked.size() > kMaxCandidates) ranked.resize(kMaxCandidates);
  return ranked;
}

bool matches_confirmed_voice(const KnownSpeakerEmbedding& voice, const KnownSpeakerEmbedding& confirmed,
                             const std::vector<KnownSpeakerEmbedding>& others) {
  if (voice.model != confirmed.model || voice.vector.empty() || voice.vector.size() != confirmed.vector.size() ||
      !all_finite(voice.vector) || !all_finite(confirmed.vector)) {
    return false;
  }
  for (const auto& o : others) {
    if (o.model != voice.model || o.vector.size() != voice.vector.size() || !all_finite(o.vector)) return false;
  }
  const float c = voice_similarity(voice.vector, confirmed.vector);
  float m = 0.0f;
  for (const auto& o : others) {
    const float s = voice_similarity(voice.vector, o.vector);
    if (!std::isnan(s) && s > m) m = s;
  }
  return clears(c, m, kConfirmedMinSimilarity, kConfirmedMinMargin);
}

// ---------------------------------------------------------------------------------------
// The transcript of one capture

namespace {

const json::RecordDesc& transcript_read_desc() {
  static const auto d = json::record<DiarizedTranscript>(
      "DiarizedTranscript", json::Unknown::Ignore,
      {
          json::field<&DiarizedTranscript::speaker_features>("speaker_features"),
          json::field<&DiarizedTranscript::voice_candidates>("voice_candidates", {.defaulted = true}),
          json::field<&DiarizedTranscript::text>("text"),
          json::field<&DiarizedTranscript::segments>("segments"),
      });
  return d;
}

// The features are stored by their owner under its own key, never in this form.
const json::RecordDesc& transcript_write_desc() {
  static const auto d = json::record<DiarizedTranscript>(
      "DiarizedTranscript", json::Unknown::Ignore,
      {
          json::field<&DiarizedTranscript::voice_candidates>("voice_candidates", {.skip = json::Skip::IfEmpty}),
          json::field<&DiarizedTranscript::text>("text"),
          json::field<&DiarizedTranscript::segments>("segments"),
      });
  return d;
}

}  // namespace

json::Status json_read(json::Deserializer& d, DiarizedTranscript& out) {
  return json::read_record(d, &out, transcript_read_desc());
}

void json_write(json::Writer& w, const DiarizedTranscript& v) { json::write_record(w, &v, transcript_write_desc()); }

// ---------------------------------------------------------------------------------------
// Speech turns

namespace {

uint64_t whole_ms(std::chrono::nanoseconds d) {
  return static_cast<uint64_t>(d.count()) / 1'000'000u;
}

uint64_t span_ms(uint64_t start_ms, uint64_t end_ms) { return saturating_sub(end_ms, start_ms); }

std::vector<SpeechTurn> split_turn(const SpeechTurn& turn, uint64_t limit_ms, uint64_t pad_ms, uint64_t max_ms) {
  std::vector<SpeechTurn> pieces;
  uint64_t cursor = turn.start_ms;
  while (cursor < turn.end_ms) {
    const uint64_t piece_end = std::min(turn.end_ms, saturating_add(cursor, max_ms));
    const uint64_t padded_start = saturating_sub(cursor, pad_ms);
    const uint64_t padded_end = std::min(limit_ms, saturating_add(piece_end, pad_ms));
    pieces.push_back({turn.speaker, padded_start, padded_end, turn.joined});
    cursor = piece_end;
  }
  return pieces;
}

std::vector<DiarizationSegment> sorted_by_time(const std::vector<DiarizationSegment>& segments) {
  std::vector<DiarizationSegment> sorted = segments;
  std::stable_sort(sorted.begin(), sorted.end(), [](const DiarizationSegment& a, const DiarizationSegment& b) {
    if (a.start_ms != b.start_ms) return a.start_ms < b.start_ms;
    return a.end_ms < b.end_ms;
  });
  return sorted;
}

void extend(SpeechTurn& turn, const DiarizationSegment& s) {
  turn.end_ms = std::max(turn.end_ms, s.end_ms);
  turn.joined = true;
}

}  // namespace

std::vector<SpeechTurn> split_and_pad_turn(SpeechTurn turn, uint64_t limit_ms, const SpeechTurnSettings& settings) {
  return split_turn(turn, limit_ms, whole_ms(settings.pad), whole_ms(settings.max_duration));
}

std::vector<SpeechTurn> build_speech_turns(const std::vector<DiarizationSegment>& segments, uint64_t limit_ms,
                                           const SpeechTurnSettings& settings) {
  const uint64_t join_gap = whole_ms(settings.join_gap);
  const uint64_t min_duration = whole_ms(settings.min_duration);
  std::vector<SpeechTurn> turns;
  for (const auto& s : sorted_by_time(segments)) {
    SpeechTurn* last = turns.empty() ? nullptr : &turns.back();
    const bool same_speaker = last != nullptr && last->speaker == s.anonymous_speaker;
    if (span_ms(s.start_ms, s.end_ms) >= min_duration) {
      if (same_speaker && saturating_sub(s.start_ms, last->end_ms) <= join_gap) {
        extend(*last, s);
      } else {
        turns.push_back({s.anonymous_speaker, s.start_ms, s.end_ms, false});
      }
    } else if (same_speaker) {
      extend(*last, s);
    }
  }
  std::vector<SpeechTurn> pieces;
  for (auto& t : turns) {
    auto split = split_and_pad_turn(std::move(t), limit_ms, settings);
    pieces.insert(pieces.end(), std::make_move_iterator(split.begin()), std::make_move_iterator(split.end()));
  }
  return pieces;
}

std::vector<SpeechTurn> build_filtered_speech_turns(const std::vector<DiarizationSegment>& segments,
                                                    uint64_t limit_ms, const std::set<std::string>& allowed,
                                                    const SpeechTurnSettings& settings) {
  if (allowed.empty()) return {};
  const uint64_t join_gap = whole_ms(settings.join_gap);
  const uint64_t min_duration = whole_ms(settings.min_duration);
  std::vector<SpeechTurn> turns;
  bool other_intervened = false;
  for (const auto& s : sorted_by_time(segments)) {
    if (!allowed.contains(s.anonymous_speaker)) {
      other_intervened = true;
      continue;
    }
    if (span_ms(s.start_ms, s.end_ms) < min_duration) continue;
    SpeechTurn* last = turns.empty() ? nullptr : &turns.back();
    if (last != nullptr && !other_intervened && last->speaker == s.anonymous_speaker &&
        saturating_sub(s.start_ms, last->end_ms) <= join_gap) {
      extend(*last, s);
    } else {
      turns.push_back({s.anonymous_speaker, s.start_ms, s.end_ms, false});
    }
    other_intervened = false;
  }
  const uint64_t max_ms = whole_ms(settings.max_duration);
  std::vector<SpeechTurn> pieces;
  for (const auto& t : turns) {
    auto split = split_turn(t, limit_ms, 0, max_ms);
    pieces.insert(pieces.end(), std::make_move_iterator(split.begin()), std::make_move_iterator(split.end()));
  }
  return pieces;
}

// ---------------------------------------------------------------------------------------
// Relabelling and filtering

TranscriptSegment relabel_segment(TranscriptSegment segment, const std::vector<SpeakerTimelineSegment>& timeline) {
  const SpeakerTimelineSegment* chosen = nullptr;
  uint64_t chosen_overlap = 0;
  for (const auto& entry : timeline) {
    const uint64_t lo = std::max(segment.start_ms, entry.start_ms);
    const uint64_t hi = std::min(segment.end_ms, entry.end_ms);
    if (hi <= lo) continue;
    const uint64_t overlap = hi - lo;
    if (chosen == nullptr || overlap >= chosen_overlap) {  // later entries win ties
      chosen = &entry;
      chosen_overlap = overlap;
    }
  }
  if (chosen == nullptr) {
    segment.speaker_id = std::string(kUnknownSpeaker);
    segment.diarization.reset();
    return segment;
  }
  segment.speaker_id = chosen->speaker;
  if (chosen->speaker_scope) {
    segment.diarization = DiarizationEvidence{std::nullopt, *chosen->speaker_scope, false};
  } else {
    segment.diarization.reset();
  }
  return segment;
}

DiarizedTranscript relabel_transcript_by_timeline(DiarizedTranscript transcript,
                                                  const std::vector<SpeakerTimelineSegment>& timeline) {
  for (auto& s : transcript.segments) s = relabel_segment(std::move(s), timeline);
  transcript.voice_candidates.clear();
  transcript.speaker_features.reset();
  return transcript;
}

DiarizedTranscript filter_transcript_by_speaker(DiarizedTranscript transcript, const SpeakerOutputFilter& filter) {
  std::vector<TranscriptSegment> kept;
  std::string text;
  for (auto& s : transcript.segments) {
    if (!filter.allows(s.speaker_id)) continue;
    if (!kept.empty()) text += ' ';
    text += s.text;
    kept.push_back(std::move(s));
  }
  transcript.segments = std::move(kept);
  transcript.text = std::move(text);
  std::erase_if(transcript.voice_candidates,
                [&](const UtteranceVoiceCandidates& c) { return !filter.allows(c.speaker_id); });
  return transcript;
}

// ---------------------------------------------------------------------------------------
// Fallback title

namespace {

constexpr size_t kTitleMaxChars = 40;
constexpr std::string_view kUntitled = "無題";
constexpr std::string_view kUntitledEnglish = "Untitled";
constexpr std::string_view kEllipsis = "…";

// The next character: its code point and byte length (a malformed byte counts as one
// character that is neither white space nor a terminator).
DecodedCodePoint next_char(std::string_view text) {
  if (auto cp = decode_code_point(text)) return *cp;
  return {0xFFFD, 1};
}

bool is_sentence_terminator(char32_t c) {
  return c == U'。' || c == U'！' || c == U'？' || c == U'!' || c == U'?' || c == U'.';
}

std::string normalise_white_space(std::string_view text) {
  std::string out;
  bool pending_space = false;
  size_t i = 0;
  while (i < text.size()) {
    const auto ch = next_char(text.substr(i));
    if (is_white_space(ch.code_point)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(text.substr(i, ch.length));
    }
    i += ch.length;
  }
  return out;
}

}  // namespace

std::string untitled_transcript_title(std::optional<Language> language) {
  return std::string(language == Language::En ? kUntitledEnglish : kUntitled);
}

std::string generate_transcript_title(std::string_view text) {
  const std::string normalised = normalise_white_space(text);
  std::string_view chosen;
  bool found = false;
  size_t piece_start = 0;
  size_t i = 0;
  const auto consider = [&](size_t end) {
    if (found) return;
    const auto piece = trim_white_space(std::string_view(normalised).substr(piece_start, end - piece_start));
    if (!piece.empty()) {
      chosen = piece;
      found = true;
    }
  };
  while (i < normalised.size()) {
    const auto ch = next_char(std::string_view(normalised).substr(i));
    if (is_sentence_terminator(ch.code_point)) {
      consider(i);
      piece_start = i + ch.length;
    }
    i += ch.length;
  }
  consider(normalised.size());
  if (!found) chosen = trim_white_space(normalised);
  if (chosen.empty()) return std::string(kUntitled);

  size_t chars = 0;
  size_t cut = 0;
  while (cut < chosen.size() && chars < kTitleMaxChars) {
    cut += next_char(chosen.substr(cut)).length;
    ++chars;
  }
  std::string title(chosen.substr(0, cut));
  if (cut < chosen.size()) title += kEllipsis;
  return title;
}

}  // namespace vd::domain
