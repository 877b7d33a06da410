#include "adapters/simple_transcriber/simple_transcriber.hpp"

#include "adapters/account_auth/account_auth.hpp"
#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/byok/byok.hpp"
#include "adapters/cloud_asr/cloud_asr.hpp"
#include "adapters/cloud_audio/cloud_audio.hpp"
#include "adapters/recording_suggestion/recording_suggestion.hpp"
#include "application/ports/performance.hpp"
#include "common/text.hpp"
#include "diagnostics/report.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters::simple_transcriber {

using cloud_audio_journal::RecoveryAttempt;
using ports::TranscriberError;
using K = TranscriberError::Kind;

std::vector<domain::TranscriptSegment> transcribed_segments(const std::vector<Range>& ranges,
                                                            const std::vector<std::string>& texts) {
  std::vector<domain::TranscriptSegment> out;
  for (std::size_t i = 0; i < ranges.size() && i < texts.size(); ++i) {
    if (trim_white_space(texts[i]).empty()) continue;
    domain::TranscriptSegment s;
    s.speaker_id = "UNLABELED";
    s.start_ms = ranges[i].first;
    s.end_ms = ranges[i].second;
    s.text = texts[i];
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::vector<Range>, TranscriberError> speech_ranges_of(const std::vector<std::uint8_t>& wav,
                                                              std::uint64_t duration_ms,
                                                              duration_estimate::SpeechRangeWorkers& workers) {
  // The worker's failure is dropped: the voice detector of the range suggestions finds the
  // ranges instead, and only its failure ends the capture.
  if (auto speech = workers.fixed_speech_ranges(wav, duration_ms)) return std::move(speech).value();
  return recording_suggestion::fixed_voice_ranges(wav, duration_ms);
}

Result<std::unique_ptr<CloudTranscriber>, TranscriberError> CloudTranscriber::create() {
  platform::http::ClientOptions options;
  options.timeout = std::chrono::seconds(330);
  options.follow_redirects = false;
  try {
    return std::unique_ptr<CloudTranscriber>(new CloudTranscriber(std::make_shared<platform::http::Client>(options)));
  } catch (...) {
    return fail(TranscriberError::of(K::Unavailable));
  }
}

Result<void, TranscriberError> CloudTranscriber::check_credentials(ports::TranscriptionProgressReporter* reporter) {
  auto credentials = cloud_api::credentials_with_progress(reporter, "asr");
  if (!credentials) return fail(cloud_api::to_transcriber_error(credentials.error()));
  return {};
}

Result<std::vector<std::string>, TranscriberError> CloudTranscriber::recognize_ranges(
    const ports::CaptureTranscriptionRequest& request, const std::vector<Range>& ranges,
    const std::optional<RecoveryAttempt>& recovery) {
  const std::vector<std::uint8_t>& wav = request.audio.bytes;
  if (!speech_ranges) {
    // The whole capture in one request; the Japanese instruction goes only with single turns.
    Result<std::string, TranscriberError> text = [&]() -> Result<std::string, TranscriberError> {
      if (own_key_) {
        auto base = byok::openai_base_address(platform::effects().environment_snapshot());
        if (!base) return fail(std::move(base).error());
        return byok::recognize(byok::Recognition{*client_, *base, *own_key_, nullptr}, wav, request.language,
                               request.keywords, false);
      }
      return cloud_asr::recognize(cloud_asr_mode == domain::CloudAsrMode::LiteJa, *client_, wav, request.language,
                                  request.keywords, false, request.state_directory, &request.progress, recovery);
    }();
    if (!text) return fail(std::move(text).error());
    return std::vector<std::string>{std::move(*text)};
  }

  separated_transcriber::TurnContext context;
  context.language = request.language;
  context.keywords = request.keywords;
  context.progress = &request.progress;
  context.state_directory = request.state_directory;
  context.recovery = recovery ? &*recovery : nullptr;
  std::vector<std::vector<domain::TimeRange>> turns;
  for (const Range& r : ranges) turns.push_back({domain::TimeRange{r.first, r.second}});
  if (own_key_) {
    auto base = byok::openai_base_address(platform::effects().environment_snapshot());
    if (!base) return fail(std::move(base).error());
    const separated_transcriber::OwnKeyTurnRecognizer recognizer(byok::Recognition{*client_, *base, *own_key_, nullptr});
    return separated_transcriber::transcribe_turns(recognizer, wav, turns, context);
  }
  const separated_transcriber::CloudTurnRecognizer recognizer(*client_, cloud_asr_mode);
  return separated_transcriber::transcribe_turns(recognizer, wav, turns, context);
}

Result<domain::DiarizedTranscript, TranscriberError> CloudTranscriber::transcribe(
    const ports::CaptureTranscriptionRequest& request) {
  return performance::measure(performance::Stage::asr, [&]() -> Result<domain::DiarizedTranscript, TranscriberError> {
    const std::vector<std::uint8_t>& wav = request.audio.bytes;
    auto facts = cloud_audio::audio_facts(wav);
    if (facts) {
      performance::Fields f;
      f.audio_bytes = facts->audio_bytes;
      f.audio_ms = facts->audio_ms;
      f.sample_rate = facts->sample_rate;
      f.channels = facts->channels;
      performance::metadata(std::move(f));
    }

    std::optional<RecoveryAttempt> recovery;
    if (!own_key_) {
      auto begun = performance::measure(performance::Stage::recovery_preparation, [&] {
        const auto diagnostic = diagnostics::DiagnosticAttempt::make();
        auto r = RecoveryAttempt::begin(request.state_directory, wav, cloud_asr_mode);
        if (!r) diagnostic.failed(diagnostics::DiagnosticCode::RecoveryPreparationFailed);
        return r;
      });
      if (!begun) return fail(std::move(begun).error());
      recovery = std::move(*begun);
    }
    auto duration = separated_transcriber::wav_duration_ms(wav);
    if (!duration) return fail(std::move(duration).error());

    std::vector<Range> ranges;
    if (!speech_ranges) {
      ranges.push_back({0, *duration});
    } else {
      auto speech = speech_ranges_of(wav, *duration, *speech_workers_);
      if (!speech) return fail(std::move(speech).error());
      ranges = std::move(*speech);
    }
    auto texts = recognize_ranges(request, ranges, recovery);
    if (!texts) return fail(std::move(texts).error());

    domain::DiarizedTranscript out;
    out.segments = transcribed_segments(ranges, *texts);
    for (const auto& s : out.segments) {
      if (!out.text.empty()) out.text += ' ';
      out.text += s.text;
    }
    return out;
  });
}

}  // namespace vd::adapters::simple_transcriber
