#include "adapters/separated_transcriber/separated_transcriber.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <set>

#include "adapters/account_auth/account_auth.hpp"
#include "adapters/byok/byok.hpp"
#include "adapters/byok_diarization/byok_diarization.hpp"
#include "adapters/cloud_diarization/cloud_diarization.hpp"
#include "adapters/performance/field_builders.hpp"
#include "application/ports/performance.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/text.hpp"
#include "diagnostics/report.hpp"
#include "domain/asr_audio.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters::separated_transcriber {

namespace {

using K = TranscriberError::Kind;
using domain::DiarizationSegment;

constexpr std::string_view kTranscriptionPoisoned = "separated transcription mutex was poisoned";
constexpr std::string_view kIdentitiesPoisoned = "speaker identity allocator mutex was poisoned";
constexpr std::string_view kRollbackPoisoned = "speaker identity allocator mutex was poisoned during rollback";

TranscriberError invalid_speakers(std::string message) {
  return TranscriberError::with_message(K::InvalidSpeakerConfiguration, std::move(message));
}

// The turn policy of this transcriber.
const domain::SpeechTurnSettings kTurnPolicy{};

// A mutex whose holder may end by an exception: the guard marks the protected state broken
// then, and every later holder sees the mark.
class MarkingGuard {
 public:
  MarkingGuard(std::mutex& mutex, bool& broken)
      : lock_(mutex), broken_(broken), exceptions_(std::uncaught_exceptions()) {}
  ~MarkingGuard() {
    if (std::uncaught_exceptions() > exceptions_) broken_ = true;
  }
  bool broken() const { return broken_; }

 private:
  std::unique_lock<std::mutex> lock_;
  bool& broken_;
  int exceptions_;
};

// The product cloud, through the cloud audio protocol under the capture's recovery attempt.
class CloudDiarizer final : public CaptureDiarizer {
 public:
  explicit CloudDiarizer(const platform::http::Client& client) : client_(client) {}
  Result<std::vector<DiarizationSegment>, TranscriberError> diarize(const std::vector<std::uint8_t>& wav,
                                                                    std::optional<std::uint64_t> max_speakers,
                                                                    const DiarizationContext& context) const override {
    std::optional<RecoveryAttempt> recovery;
    if (context.recovery != nullptr) recovery = *context.recovery;
    return cloud_diarization::diarize(client_, wav, max_speakers, context.state_directory, context.progress, recovery);
  }

 private:
  const platform::http::Client& client_;
};

// pyannote with the user's key; the key is looked up anew for every capture.
class OwnKeyDiarizer final : public CaptureDiarizer {
 public:
  explicit OwnKeyDiarizer(std::string configured_key) : key_(std::move(configured_key)) {}
  Result<std::vector<DiarizationSegment>, TranscriberError> diarize(const std::vector<std::uint8_t>& wav,
                                                                    std::optional<std::uint64_t> max_speakers,
                                                                    const DiarizationContext&) const override {
    auto service = byok_diarization::Service::from_environment(platform::effects().environment_snapshot());
    if (!service) return fail(std::move(service).error());
    return byok_diarization::diarize(*service, key_, wav, max_speakers);
  }

 private:
  std::string key_;
};

std::string debug_count(const std::optional<std::uint64_t>& n) {
  return n ? "Some(" + std::to_string(*n) + ")" : std::string("None");
}

}  // namespace

struct SeparatedTranscriber::State {
  State(std::optional<std::uint64_t> max, domain::SpeakerOutputFilter filter, std::size_t known,
        domain::SpeakerIdentityAllocator allocator, std::string scope, diagnostics::LineLogger logger,
        Services services)
      : max_speakers(max),
        output_filter(std::move(filter)),
        known_speaker_count(known),
        allocator(std::move(allocator)),
        speaker_scope(std::move(scope)),
        logger(std::move(logger)),
        services(std::move(services)) {}

  std::optional<std::uint64_t> max_speakers;
  domain::SpeakerOutputFilter output_filter;
  std::size_t known_speaker_count = 0;

  std::mutex identities_mutex{};
  bool identities_broken = false;
  domain::SpeakerIdentityAllocator allocator;

  std::string speaker_scope;
  diagnostics::LineLogger logger;
  Services services;
  std::unique_ptr<platform::http::Client> diarization_client{};
  std::unique_ptr<platform::http::Client> recognition_client{};

  Recognition recognition = Recognition::Cloud;
  domain::CloudAsrMode cloud_asr_mode = domain::CloudAsrMode::Quality;
  std::string openai_key{};
  std::optional<std::string> diarization_key{};
  bool local_diarization = false;

  std::mutex transcription_lock{};
  bool transcription_broken = false;

  const char* diarization_model() const { return local_diarization ? "community-1" : "precision-3"; }
  const char* asr_model() const {
    switch (recognition) {
      case Recognition::OnDevice: return "apple-speech-transcriber";
      case Recognition::OwnKey: return "gpt-transcribe";
      case Recognition::Cloud: break;
    }
    return cloud_asr_mode == domain::CloudAsrMode::LiteJa ? "vude-ja-v1.0-onnx-int8" : "gpt-transcribe";
  }

  Result<std::optional<RecoveryAttempt>, TranscriberError> prepare_recovery(
      const ports::CaptureTranscriptionRequest& request) const;
  Result<std::vector<DiarizationSegment>, TranscriberError> diarize(const std::vector<std::uint8_t>& wav,
                                                                    const DiarizationContext& context) const;
  Result<PreparedDiarization, TranscriberError> prepare(const ports::CaptureTranscriptionRequest& request);
  Result<Identification, TranscriberError> identify(std::span<const std::uint8_t> wav,
                                                    const std::vector<DiarizationSegment>& segments);
  Result<domain::DiarizedTranscript, TranscriberError> finish(const ports::CaptureTranscriptionRequest& request,
                                                              const PreparedDiarization& prepared);
  Result<domain::DiarizedTranscript, TranscriberError> finish_locked(const ports::CaptureTranscriptionRequest& request,
                                                                     const PreparedDiarization& prepared);
  Result<std::vector<std::string>, TranscriberError> recognize_turns(
      const ports::CaptureTranscriptionRequest& request, const std::vector<std::vector<domain::TimeRange>>& turns,
      const std::optional<RecoveryAttempt>& recovery) const;
};

namespace {

// A prepared capture keeps the transcriber's state alive until it is finished.
class PreparedCapture final : public ports::PreparedTranscription {
 public:
  PreparedCapture(std::shared_ptr<SeparatedTranscriber::State> state, PreparedDiarization prepared)
      : state_(std::move(state)), prepared_(std::move(prepared)) {}
  Result<domain::DiarizedTranscript, TranscriberError> finish(
      const ports::CaptureTranscriptionRequest& request) override {
    return state_->finish_locked(request, prepared_);
  }

 private:
  std::shared_ptr<SeparatedTranscriber::State> state_;
  PreparedDiarization prepared_;
};

}  // namespace

Result<std::string, TranscriberError> new_speaker_scope() {
  std::uint8_t bytes[16];
  if (!platform::effects().random_bytes(bytes)) {
    return fail(invalid_speakers("cannot create speaker scope: " + errno_text(errno)));
  }
  return to_hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::uint16_t candidate_score(float similarity) {
  if (std::isnan(similarity)) return 0;
  const double clamped = std::clamp(static_cast<double>(similarity), 0.0, 1.0);
  return static_cast<std::uint16_t>(std::lround(clamped * 1000.0));
}

Result<std::unique_ptr<SeparatedTranscriber>, TranscriberError> SeparatedTranscriber::create(
    std::optional<std::uint64_t> max_speakers, std::vector<domain::KnownSpeakerEmbedding> known,
    domain::SpeakerOutputFilter output_filter, diagnostics::LineLogger logger, Services services) {
  const std::vector<std::string>* listed = nullptr;
  if (const auto* i = std::get_if<domain::SpeakerOutputFilter::Include>(&output_filter.value)) listed = &i->speakers;
  if (const auto* e = std::get_if<domain::SpeakerOutputFilter::Exclude>(&output_filter.value)) listed = &e->speakers;
  if (listed != nullptr) {
    for (const std::string& id : *listed) {
      const bool found = std::any_of(known.begin(), known.end(), [&](const auto& k) { return k.speaker_id == id; });
      if (!found) return fail(invalid_speakers("Output speaker is not an identification candidate: " + id));
    }
  }
  const std::size_t known_count = known.size();
  auto allocator = domain::SpeakerIdentityAllocator::create(max_speakers, std::move(known));
  if (!allocator) return fail(invalid_speakers(allocator.error().text()));
  auto scope = new_speaker_scope();
  if (!scope) return fail(std::move(scope).error());

  auto state = std::make_shared<State>(max_speakers, std::move(output_filter), known_count, std::move(*allocator),
                                       std::move(*scope), std::move(logger), std::move(services));
  try {
    platform::http::ClientOptions options;
    options.follow_redirects = false;
    options.timeout = std::chrono::seconds(660);
    state->diarization_client = std::make_unique<platform::http::Client>(options);
    options.timeout = std::chrono::seconds(330);
    state->recognition_client = std::make_unique<platform::http::Client>(options);
  } catch (...) {
    return fail(TranscriberError::of(K::Unavailable));
  }
  if (!state->services.cloud_diarizer)
    state->services.cloud_diarizer = std::make_shared<CloudDiarizer>(*state->diarization_client);
  return std::unique_ptr<SeparatedTranscriber>(new SeparatedTranscriber(std::move(state)));
}

Result<void, TranscriberError> SeparatedTranscriber::check_credentials(ports::TranscriptionProgressReporter* reporter) {
  auto credentials = cloud_api::credentials_with_progress(reporter, "diarization");
  if (!credentials) return fail(cloud_api::to_transcriber_error(credentials.error()));
  return {};
}

SeparatedTranscriber& SeparatedTranscriber::with_apple_speech() {
  state_->recognition = Recognition::OnDevice;
  return *this;
}

SeparatedTranscriber& SeparatedTranscriber::with_cloud_asr_mode(domain::CloudAsrMode mode) {
  state_->recognition = Recognition::Cloud;
  state_->cloud_asr_mode = mode;
  return *this;
}

SeparatedTranscriber& SeparatedTranscriber::with_byok(std::string openai_key, std::string pyannote_key) {
  state_->recognition = Recognition::OwnKey;
  state_->openai_key = std::move(openai_key);
  state_->diarization_key = std::move(pyannote_key);
  return *this;
}

SeparatedTranscriber& SeparatedTranscriber::with_local_diarization(bool on) {
  state_->local_diarization = on;
  return *this;
}

const std::string& SeparatedTranscriber::speaker_scope() const { return state_->speaker_scope; }

domain::SpeakerIdentityAllocator SeparatedTranscriber::identities() const {
  std::lock_guard lock(state_->identities_mutex);
  return state_->allocator;
}

bool SeparatedTranscriber::supports_capture_preparation() const { return !state_->local_diarization; }

ports::PreparationResult SeparatedTranscriber::prepare_capture(const ports::CaptureTranscriptionRequest& request) {
  auto prepared = state_->prepare(request);
  if (!prepared) return fail(std::move(prepared).error());
  return std::unique_ptr<ports::PreparedTranscription>(std::make_unique<PreparedCapture>(state_, std::move(*prepared)));
}

Result<domain::DiarizedTranscript, TranscriberError> SeparatedTranscriber::transcribe(
    const ports::CaptureTranscriptionRequest& request) {
  performance::Span wait = performance::Span::begin(performance::Stage::transcription_lock_wait);
  MarkingGuard guard(state_->transcription_lock, state_->transcription_broken);
  std::move(wait).finish(performance::Outcome::succeeded);
  if (guard.broken()) return fail(request_failure(kTranscriptionPoisoned));
  auto prepared = state_->prepare(request);
  if (!prepared) return fail(std::move(prepared).error());
  return state_->finish(request, *prepared);
}

Result<domain::DiarizedTranscript, TranscriberError> SeparatedTranscriber::State::finish_locked(
    const ports::CaptureTranscriptionRequest& request, const PreparedDiarization& prepared) {
  performance::Span wait = performance::Span::begin(performance::Stage::transcription_lock_wait);
  MarkingGuard guard(transcription_lock, transcription_broken);
  std::move(wait).finish(performance::Outcome::succeeded);
  if (guard.broken()) return fail(request_failure(kTranscriptionPoisoned));
  return finish(request, prepared);
}

Result<std::optional<RecoveryAttempt>, TranscriberError> SeparatedTranscriber::State::prepare_recovery(
    const ports::CaptureTranscriptionRequest& request) const {
  // Only turns recognised by the product cloud can use its lite mode.
  const domain::CloudAsrMode mode = recognition == Recognition::Cloud ? cloud_asr_mode : domain::CloudAsrMode::Quality;
  return performance::measure(performance::Stage::recovery_preparation, [&] {
    const auto diagnostic = diagnostics::DiagnosticAttempt::make();
    auto begun = RecoveryAttempt::begin(request.state_directory, request.audio.bytes, mode);
    if (!begun) diagnostic.failed(diagnostics::DiagnosticCode::RecoveryPreparationFailed);
    return begun;
  });
}

Result<std::vector<DiarizationSegment>, TranscriberError> SeparatedTranscriber::State::diarize(
    const std::vector<std::uint8_t>& wav, const DiarizationContext& context) const {
  return performance::measure(performance::Stage::diarization,
                              [&]() -> Result<std::vector<DiarizationSegment>, TranscriberError> {
    performance::Fields fields =
        performance::audio_fields(std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
    fields.model = local_diarization ? performance::Model::community1 : performance::Model::precision3;
    performance::metadata(std::move(fields));
    if (local_diarization) {
      if (!services.local_diarizer) return fail(TranscriberError::of(K::Unavailable));
      return services.local_diarizer->diarize(wav, max_speakers, {});
    }
    if (!diarization_key) return services.cloud_diarizer->diarize(wav, max_speakers, context);
    if (services.own_key_diarizer) return services.own_key_diarizer->diarize(wav, max_speakers, {});
    return OwnKeyDiarizer(*diarization_key).diarize(wav, max_speakers, {});
  });
}

Result<PreparedDiarization, TranscriberError> SeparatedTranscriber::State::prepare(
    const ports::CaptureTranscriptionRequest& request) {
  (void)logger.debug("separated transcription started: diarization_model=" + std::string(diarization_model()) +
                     " asr_model=" + asr_model() + " max_speakers=" + debug_count(max_speakers) +
                     " known_speakers=" + std::to_string(known_speaker_count));
  PreparedDiarization prepared;
  if (!diarization_key) {
    auto recovery = prepare_recovery(request);
    if (!recovery) return fail(std::move(recovery).error());
    prepared.recovery = std::move(*recovery);
  }
  const std::vector<std::uint8_t>& wav = request.audio.bytes;
  auto duration = wav_duration_ms(wav);
  if (!duration) return fail(std::move(duration).error());
  prepared.duration_ms = *duration;
  DiarizationContext context;
  context.state_directory = request.state_directory;
  context.progress = &request.progress;
  context.recovery = prepared.recovery ? &*prepared.recovery : nullptr;
  auto segments = diarize(wav, context);
  if (!segments) return fail(std::move(segments).error());
  prepared.segments = std::move(*segments);
  return prepared;
}

Result<Identification, TranscriberError> SeparatedTranscriber::State::identify(
    std::span<const std::uint8_t> wav, const std::vector<DiarizationSegment>& segments) {
  return performance::measure(performance::Stage::identification, [&]() -> Result<Identification, TranscriberError> {
    auto items = identification_audio(wav, segments);
    if (!items) return fail(std::move(items).error());
    std::vector<domain::KnownSpeakerEmbedding> embeddings;
    if (!items->empty()) {
      std::vector<ports::SpeakerClip> clips;
      clips.reserve(items->size());
      for (const auto& [label, clip, ms] : *items) clips.push_back(ports::SpeakerClip{label, clip});
      if (!services.embedder) return fail(request_failure("speaker embedder is not available"));
      auto embedded = services.embedder->embed_speakers(clips);
      if (!embedded) return fail(request_failure(embedded.error().text()));
      embeddings = std::move(*embedded);
    }

    MarkingGuard guard(identities_mutex, identities_broken);
    if (guard.broken()) return fail(request_failure(kIdentitiesPoisoned));
    Identification out;
    std::vector<domain::SpeakerEmbeddingCluster> clusters;
    const std::size_t pairs = std::min(items->size(), embeddings.size());
    for (std::size_t i = 0; i < pairs; ++i) {
      const std::string& label = std::get<0>((*items)[i]);
      const std::uint64_t ms = std::get<2>((*items)[i]);
      domain::KnownSpeakerEmbedding voice = embeddings[i];
      voice.speaker_id = label;
      out.candidates[label] = domain::rank_voice_candidates(voice, allocator.known());
      out.voices.push_back(domain::CaptureVoice::create(voice, ms));
      clusters.push_back(domain::SpeakerEmbeddingCluster{label, std::move(voice.vector), ms});
    }
    out.assignment = allocator.assign_capture(std::move(clusters));
    return out;
  });
}

Result<std::vector<std::string>, TranscriberError> SeparatedTranscriber::State::recognize_turns(
    const ports::CaptureTranscriptionRequest& request, const std::vector<std::vector<domain::TimeRange>>& turns,
    const std::optional<RecoveryAttempt>& recovery) const {
  TurnContext context;
  context.language = request.language;
  context.keywords = request.keywords;
  context.progress = &request.progress;
  context.state_directory = request.state_directory;
  context.recovery = recovery ? &*recovery : nullptr;
  const std::vector<std::uint8_t>& wav = request.audio.bytes;
  if (services.recognizer) return transcribe_turns(*services.recognizer, wav, turns, context);
  switch (recognition) {
    case Recognition::OnDevice:
      return transcribe_turns(OnDeviceTurnRecognizer(), wav, turns, context);
    case Recognition::OwnKey: {
      auto base = byok::openai_base_address(platform::effects().environment_snapshot());
      if (!base) return fail(std::move(base).error());
      const OwnKeyTurnRecognizer recognizer(byok::Recognition{*recognition_client, *base, openai_key, nullptr});
      return transcribe_turns(recognizer, wav, turns, context);
    }
    case Recognition::Cloud: break;
  }
  return transcribe_turns(CloudTurnRecognizer(*recognition_client, cloud_asr_mode), wav, turns, context);
}

Result<domain::DiarizedTranscript, TranscriberError> SeparatedTranscriber::State::finish(
    const ports::CaptureTranscriptionRequest& request, const PreparedDiarization& prepared) {
  const std::vector<DiarizationSegment>& segments = prepared.segments;
  std::vector<domain::SpeechTurn> turns = domain::build_speech_turns(segments, prepared.duration_ms, kTurnPolicy);

  std::optional<domain::SpeakerIdentityAllocator> snapshot;
  {
    MarkingGuard guard(identities_mutex, identities_broken);
    if (guard.broken()) return fail(request_failure(kIdentitiesPoisoned));
    snapshot.emplace(allocator);
  }
  // Any failure from here on puts the allocator back as it was before this capture.
  auto roll_back = [&](TranscriberError error) -> TranscriberError {
    MarkingGuard guard(identities_mutex, identities_broken);
    if (guard.broken()) return request_failure(kRollbackPoisoned);
    allocator = *snapshot;
    return error;
  };

  auto identified = identify(request.audio.bytes, segments);
  if (!identified) return fail(roll_back(std::move(identified).error()));
  const Identification& id = *identified;

  if (!std::holds_alternative<domain::SpeakerOutputFilter::All>(output_filter.value)) {
    std::set<std::string> kept;
    for (const auto& [label, identity] : id.assignment) {
      if (output_filter.allows(identity)) kept.insert(label);
    }
    turns = domain::build_filtered_speech_turns(segments, prepared.duration_ms, kept, kTurnPolicy);
  }

  std::vector<std::vector<domain::TimeRange>> ranges;
  ranges.reserve(turns.size());
  for (const auto& t : turns) ranges.push_back(domain::asr_audio_ranges(segments, t.start_ms, t.end_ms));
  auto texts = recognize_turns(request, ranges, prepared.recovery);
  if (!texts) return fail(roll_back(std::move(texts).error()));

  auto capture_key = new_speaker_scope();
  if (!capture_key) return fail(roll_back(std::move(capture_key).error()));

  auto identity_of = [&](const std::string& label) -> std::optional<std::string> {
    auto found = id.assignment.find(label);
    if (found == id.assignment.end()) return std::nullopt;
    return found->second;
  };

  domain::DiarizedTranscript out;
  for (const auto& turn : turns) {
    const auto identity = identity_of(turn.speaker);
    if (!identity || !identity->starts_with(domain::kUnknownSpeaker)) continue;
    auto ranked = id.candidates.find(turn.speaker);
    if (ranked == id.candidates.end()) continue;
    domain::UtteranceVoiceCandidates entry{*identity, turn.start_ms, turn.end_ms, {}};
    for (const auto& [speaker, similarity] : ranked->second)
      entry.candidates.emplace_back(speaker, candidate_score(similarity));
    out.voice_candidates.push_back(std::move(entry));
  }

  std::vector<DiarizationSegment> capture_turns;
  for (std::size_t i = 0; i < turns.size() && i < texts->size(); ++i) {
    const std::string_view text = trim_white_space((*texts)[i]);
    if (text.empty()) continue;
    const domain::SpeechTurn& turn = turns[i];
    domain::TranscriptSegment segment;
    segment.speaker_id = identity_of(turn.speaker).value_or(std::string(domain::kUnknownSpeaker));
    segment.start_ms = turn.start_ms;
    segment.end_ms = turn.end_ms;
    segment.text = std::string(text);
    segment.diarization = domain::DiarizationEvidence{std::make_pair(*capture_key, std::uint64_t{capture_turns.size()}),
                                                      speaker_scope, !turn.joined};
    segment.speech_turn_joined = turn.joined;
    capture_turns.push_back(DiarizationSegment{turn.speaker, turn.start_ms, turn.end_ms});
    if (!out.text.empty()) out.text += ' ';
    out.text += segment.text;
    out.segments.push_back(std::move(segment));
  }
  out.speaker_features = domain::CaptureVoiceFeatures::for_turns(std::move(*capture_key), prepared.duration_ms,
                                                                 std::move(capture_turns), id.voices);
  return out;
}

Result<std::vector<domain::SpeakerTimelineSegment>, TranscriberError> SeparatedTranscriber::relabel_speakers(
    const std::vector<std::uint8_t>& wav) {
  State& s = *state_;
  (void)s.logger.debug("speaker relabel started: diarization_model=" + std::string(s.diarization_model()) +
                       " max_speakers=" + debug_count(s.max_speakers) +
                       " known_speakers=" + std::to_string(s.known_speaker_count));
  auto segments = s.diarize(wav, {});
  if (!segments) return fail(std::move(segments).error());
  auto identified = s.identify(wav, *segments);
  if (!identified) return fail(std::move(identified).error());
  std::vector<domain::SpeakerTimelineSegment> timeline;
  timeline.reserve(segments->size());
  for (const auto& segment : *segments) {
    auto found = identified->assignment.find(segment.anonymous_speaker);
    timeline.push_back(domain::SpeakerTimelineSegment{
        found == identified->assignment.end() ? std::string(domain::kUnknownSpeaker) : found->second,
        s.speaker_scope, segment.start_ms, segment.end_ms});
  }
  return timeline;
}

}  // namespace vd::adapters::separated_transcriber
