#include "adapters/simple_transcriber/simple_transcriber.hpp"

#include <thread>

#include "adapters/account_auth/account_auth.hpp"
#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/byok/byok.hpp"
#include "adapters/cloud_asr/cloud_asr.hpp"
#include "adapters/cloud_audio/cloud_audio.hpp"
#include "adapters/recording_suggestion/recording_suggestion.hpp"
#include "application/ports/performance.hpp"
#include "common/text.hpp"
#include "diagnostics/report.hpp"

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

Result<std::vector<std::uint8_t>, TranscriberError> clip_range(std::span<const std::uint8_t> wav, Range range) {
  const auto invalid = [] { return fail(TranscriberError::of(K::InvalidInput)); };
  auto view = audio_codec::parse_wav(wav);
  if (!view || view->format.sample_rate == 0 || view->format.channels == 0) return invalid();
  auto samples = audio_codec::read_wav_pcm16(*view);
  if (!samples) return invalid();
  const std::uint64_t channels = view->format.channels;
  const std::uint64_t frames = samples->size() / channels;
  const auto frame_at = [&](std::uint64_t ms) {
    const unsigned __int128 f = static_cast<unsigned __int128>(ms) * view->format.sample_rate / 1000;
    return static_cast<std::uint64_t>(f < frames ? f : frames);
  };
  const std::uint64_t first = frame_at(range.first);
  const std::uint64_t last = std::max(first, frame_at(range.second));
  auto clip = audio_codec::write_wav_pcm16(
      view->format.channels, view->format.sample_rate,
      std::span<const std::int16_t>(samples->data() + first * channels, (last - first) * channels));
  if (!clip) return invalid();
  return std::move(*clip);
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

Result<std::string, TranscriberError> CloudTranscriber::recognize(const ports::CaptureTranscriptionRequest& request,
                                                                  std::span<const std::uint8_t> wav, bool speech_turn,
                                                                  const std::optional<RecoveryAttempt>& recovery) {
  if (own_key_) {
    auto base = byok::openai_base_address(platform::Environment::from_process());
    if (!base) return fail(std::move(base).error());
    const byok::Recognition with{*client_, *base, *own_key_, nullptr};
    // The Japanese instruction goes only with single turns.
    return byok::recognize(with, wav, request.language, request.keywords, speech_turn);
  }
  return cloud_asr::recognize(cloud_asr_mode == domain::CloudAsrMode::LiteJa, *client_, wav, request.language,
                              request.keywords, speech_turn, request.state_directory, &request.progress, recovery);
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
        return RecoveryAttempt::begin(request.state_directory, wav, cloud_asr_mode);
      });
      if (!begun) {
        diagnostics::report(diagnostics::DiagnosticCode::RecoveryPreparationFailed);
        return fail(std::move(begun).error());
      }
      recovery = std::move(*begun);
    }
    if (!facts) return fail(facts.error());
    const std::uint64_t duration_ms = facts->audio_ms;

    std::vector<Range> ranges;
    std::vector<std::string> texts;
    if (!speech_ranges) {
      ranges.push_back({0, duration_ms});
      auto text = recognize(request, wav, false, recovery);
      if (!text) return fail(std::move(text).error());
      texts.push_back(std::move(*text));
    } else {
      auto voiced = recording_suggestion::fixed_voice_ranges(wav, duration_ms);
      if (!voiced) return fail(std::move(voiced).error());
      ranges = std::move(*voiced);
      if (!own_key_ && recovery && !ranges.empty()) {
        std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> turns;
        for (const Range& r : ranges) turns.push_back({r});
        auto proved = cloud_audio::prove_members(
            *client_, wav, cloud_audio::members_from_turns(turns, facts->sample_rate, facts->frames), *recovery,
            &request.progress);
        if (!proved) return fail(std::move(proved).error());
      }
      texts.resize(ranges.size());
      std::vector<std::optional<TranscriberError>> errors(ranges.size());
      const auto one = [&](std::size_t i) {
        auto clip = clip_range(wav, ranges[i]);
        if (!clip) {
          errors[i] = clip.error();
          return;
        }
        auto text = recognize(request, *clip, true, recovery);
        if (text) texts[i] = std::move(*text);
        else errors[i] = text.error();
      };
      const performance::Context context = performance::Context::current();
      for (std::size_t i = 0; i < ranges.size(); i += 2) {
        std::jthread second;
        if (i + 1 < ranges.size()) second = std::jthread([&, i] { context.enter([&] { one(i + 1); }); });
        one(i);
        if (second.joinable()) second.join();
        for (std::size_t j = i; j < std::min(i + 2, ranges.size()); ++j) {
          if (errors[j]) return fail(std::move(*errors[j]));
        }
      }
    }

    domain::DiarizedTranscript out;
    out.segments = transcribed_segments(ranges, texts);
    for (const auto& s : out.segments) {
      if (!out.text.empty()) out.text += ' ';
      out.text += s.text;
    }
    return out;
  });
}

}  // namespace vd::adapters::simple_transcriber
