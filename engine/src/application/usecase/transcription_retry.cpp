#include "application/usecase/transcription_retry.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "application/ports/performance.hpp"
#include "application/usecase/regenerate_summary.hpp"

namespace vd::usecase {
namespace {

using performance::Outcome;
using performance::Span;
using performance::Stage;
using ports::RetryCapture;
using ports::RetryError;
using ports::TranscriptionSourceSettings;

constexpr const char* kStillFailed =
    "Some parts still failed. Successful parts are saved; summary will be generated after recovery.";

Result<void, RetryError> emitted(const ports::TranscriptionProgressReporter::Status& status) {
  if (!status.ok()) return fail(RetryError::storage(status.error().message()));
  return {};
}

RetrySourcePlan plan_of(const domain::TranscriptSource& source, const TranscriptionSourceSettings& settings) {
  RetrySourcePlan plan;
  plan.source = source;
  plan.fixed_speaker = settings.fixed_speaker;
  plan.known_speakers = settings.known_speakers;
  plan.speaker_identification = settings.speaker_identification
                                    ? *settings.speaker_identification
                                    : domain::SpeakerCandidates::from(settings.known_speakers);
  plan.diarization_max_speakers = settings.diarization_max_speakers;
  plan.speaker_output_filter = settings.speaker_output_filter;
  return plan;
}

// Why one capture could not be re-transcribed; `transcription` marks failures of the
// transcription path, whose access rejections stop the retry.
struct CaptureFailure {
  std::string message;
  bool transcription = false;
};

bool is_access_rejection(const CaptureFailure& f) {
  return f.transcription && (f.message.find("login_required") != std::string::npos ||
                             f.message.find("access_denied") != std::string::npos);
}

class Retry {
 public:
  Retry(ports::TranscriptionRetryStore& store, TranscriptionRetryRuntime& runtime,
        ports::TranscriptionProgressReporter& progress)
      : store_(store), runtime_(runtime), progress_(progress) {}

  // Success holds the capture's failure, if any; an error stops the retry.
  Result<std::optional<CaptureFailure>, RetryError> transcribe(const RetryCapture& capture,
                                                               const TranscriptionSourceSettings& settings) {
    auto audio = performance::measure(Stage::audio_read, [&] { return store_.audio(capture); });
    if (!audio.ok()) return std::optional<CaptureFailure>(CaptureFailure{audio.error().text(), false});

    std::filesystem::path request_directory = capture.capture_path;
    request_directory.replace_extension("requests");

    auto source = domain::TranscriptSource::from_key(settings.source);
    if (!source.ok()) return failure(std::string(source.error().text()));
    const RetrySourcePlan plan = plan_of(*source, settings);

    if (!runtime_.last_build || !(runtime_.last_build->source == *source)) {
      if (auto prepared = prepare(plan, settings, request_directory); !prepared.ok())
        return failure(std::move(prepared).error());
    }
    const auto& built = runtime_.last_build->result;
    if (!built.ok()) {
      runtime_.report_failed_attempt(built.error());
      return failure(built.error());
    }

    const CaptureConfig config = runtime_.capture_config(plan);
    const ports::CaptureTranscriptionRequest request{
        .audio = *audio,
        .known_speakers = built->known_speakers,
        .model = config.model,
        .keywords = config.keywords,
        .progress = progress_,
        .language = config.language.code,
        .state_directory = request_directory,
        .plain_json_response = config.plain_json_response,
    };
    auto transcript = built->transcriber->transcribe(request);
    if (!transcript.ok()) return failure(transcript.error().text());

    if (settings.fixed_speaker)
      for (auto& segment : transcript->segments) segment.speaker_id = *settings.fixed_speaker;

    VD_TRY(performance::measure(Stage::save_transcript, [&] { return store_.save_capture(capture, *transcript); }));
    VD_TRY(emitted(progress_.capture_succeeded()));
    return std::optional<CaptureFailure>();
  }

 private:
  static Result<std::optional<CaptureFailure>, RetryError> failure(std::string message) {
    return std::optional<CaptureFailure>(CaptureFailure{std::move(message), true});
  }

  // Applies the source's saved language and keywords and builds its transcriber; the build's
  // outcome is remembered for the source. An error here is a keyword the capture fails with.
  Result<void, std::string> prepare(const RetrySourcePlan& plan, const TranscriptionSourceSettings& settings,
                                    const std::filesystem::path& request_directory) {
    std::vector<domain::TranscriptionKeyword> keywords;
    for (const auto& text : settings.transcription_keywords) {
      auto keyword = domain::TranscriptionKeyword::parse(text);
      if (!keyword.ok()) return fail(keyword.error().text());
      keywords.push_back(std::move(keyword).value());
    }
    const auto language = settings.transcription_language == "auto"
                              ? ports::TranscriptionLanguage::automatic()
                              : ports::TranscriptionLanguage::of(settings.transcription_language);
    runtime_.configure_source(language, keywords);

    auto built = performance::measure(Stage::recovery_preparation, [&]() -> Result<RetryTranscriberBuild, std::string> {
      const auto source_directory = request_directory.parent_path().parent_path();
      if (source_directory.empty()) return fail(std::string("capture source directory is missing"));
      return runtime_.build(plan, source_directory);
    });
    runtime_.last_build.emplace(TranscriptionRetryRuntime::LastBuild{plan.source, std::move(built)});
    return {};
  }

  ports::TranscriptionRetryStore& store_;
  TranscriptionRetryRuntime& runtime_;
  ports::TranscriptionProgressReporter& progress_;
};

}  // namespace

Result<void, RetryError> retry_transcription(ports::TranscriptionRetryStore& store, TranscriptionRetryRuntime& runtime,
                                             ports::TranscriptTitleGenerator& generator,
                                             ports::TranscriptionProgressReporter& progress) {
  auto captures = store.captures();
  if (!captures.ok()) return fail(std::move(captures).error());
  auto settings = store.settings();
  if (!settings.ok()) return fail(std::move(settings).error());

  for (const auto& capture : *captures) {
    bool found = false;
    const std::string key = capture.source.key();
    for (const auto& entry : *settings) found = found || entry.source == key;
    if (!found) return fail(RetryError::not_retryable("Saved source settings are missing"));
  }

  for (std::size_t i = 0; i < captures->size(); ++i) VD_TRY(emitted(progress.capture_queued()));
  VD_TRY(emitted(progress.source_queue_closed()));

  VD_TRY(performance::measure(Stage::recovery_preparation, [&] { return store.begin(); }));

  Retry retry(store, runtime, progress);
  std::set<std::string> done_sources;  // a repeated settings entry must not retry its captures twice
  std::vector<std::string> causes;     // why parts failed this time, each once, in order
  for (const auto& entry : *settings) {
    if (!done_sources.insert(entry.source).second) continue;
    for (const auto& capture : *captures) {
      if (capture.source.key() != entry.source) continue;

      Span span = Span::begin(Stage::capture);
      auto outcome = span.context().enter([&]() -> Result<std::optional<CaptureFailure>, RetryError> {
        auto tried = retry.transcribe(capture, entry);
        if (!tried.ok() || !tried->has_value()) return tried;
        const CaptureFailure& failure = **tried;
        if (std::find(causes.begin(), causes.end(), failure.message) == causes.end()) causes.push_back(failure.message);
        VD_TRY(performance::measure(Stage::result_save,
                                    [&] { return store.record_error(capture, failure.message); }));
        VD_TRY(emitted(progress.capture_failed()));
        return tried;
      });
      const bool captured = outcome.ok() && !outcome->has_value();
      std::move(span).finish(captured ? Outcome::succeeded : Outcome::failed);
      if (!outcome.ok()) return fail(std::move(outcome).error());

      if (outcome->has_value() && is_access_rejection(**outcome)) {
        VD_TRY(performance::measure(Stage::merge, [&] { return store.publish(); }));
        return fail(RetryError::failed((*outcome)->message));
      }
    }
  }

  auto complete = performance::measure(Stage::merge, [&] { return store.publish(); });
  if (!complete.ok()) return fail(std::move(complete).error());
  if (!*complete) {
    // What the parts failed with, where the user reads it (the failure records keep it too).
    std::string text = kStillFailed;
    for (std::size_t i = 0; i < causes.size(); ++i) text += (i == 0 ? " The parts failed with: " : "; ") + causes[i];
    return fail(RetryError::failed(std::move(text)));
  }

  VD_TRY(emitted(progress.summary_started()));
  // A summary that cannot be generated on this computer leaves the recovered run finished without
  // one, as a new transcription does.
  auto summary = performance::measure(Stage::summary, [&] {
    return regenerate_summary(store, generator, SummaryNotGenerated::Saved);
  });
  if (!summary.ok()) return fail(RetryError::failed(summary.error().text()));
  return {};
}

}  // namespace vd::usecase
