#include "speech.hpp"

#include <cmath>
#include <mutex>

#include "common/files.hpp"
#include "common/text.hpp"
#include "platform/effects/effects.hpp"

namespace vd::ondevice {
namespace {

bool valid_range(double start, double end) { return std::isfinite(start) && std::isfinite(end) && start >= 0 && start <= end; }

uint64_t to_ms(double seconds) { return static_cast<uint64_t>(std::round(seconds * 1000.0)); }

Result<std::string, ModelError> resolve_locale(const Request& request, const SpeechRecognizer& recognizer) {
  if (!recognizer.available()) return fail(ModelError::unavailable(kSpeechUnavailable));
  if (request.language == "auto") return fail(ModelError::unavailable(kExplicitLanguage));
  auto locale = recognizer.supported_locale(request.language);
  if (!locale) return fail(ModelError::unavailable(kLanguageUnsupported));
  return *locale;
}

}  // namespace

Result<void, ModelError> append_segments(const RecognizedResult& result, bool fine_grained,
                                         std::vector<Segment>& segments) {
  const double start = result.start_s;
  const double end = start + result.duration_s;
  if (!valid_range(start, end)) return fail(ModelError::unavailable(kInvalidTimestamps));
  if (fine_grained) {
    for (const RecognizedPiece& piece : result.pieces) {
      if (!piece.start_s || !piece.duration_s) return fail(ModelError::unavailable(kFineTimestampsUnavailable));
      const double s = *piece.start_s;
      const double e = s + *piece.duration_s;
      if (!valid_range(s, e)) return fail(ModelError::unavailable(kInvalidTimestamps));
      if (piece.text.empty()) continue;
      segments.push_back(Segment{to_ms(s), to_ms(e), piece.text});
    }
    return {};
  }
  const std::string_view phrase = trim_white_space(result.text);
  if (!phrase.empty()) segments.push_back(Segment{to_ms(start), to_ms(end), std::string(phrase)});
  return {};
}

void write_progress(const Request& request, double fraction, int64_t total_units) {
  if (!request.progress_path) return;
  if (!std::isfinite(fraction)) return;
  if (total_units < 1) return;
  const double value = fraction < 0 ? 0.0 : (fraction > 1 ? 1.0 : fraction);
  (void)platform::effects().replace_file(*request.progress_path, json::to_compact(Progress{value}));
}

Result<std::string, ModelError> run_speech(const Request& request, SpeechRecognizer& recognizer) {
  auto locale = resolve_locale(request, recognizer);
  if (!locale) return fail(std::move(locale).error());

  std::mutex progress_mutex;  // progress may arrive from any thread; keep writes in order
  auto progress = [&](double fraction, int64_t total) {
    std::lock_guard lock(progress_mutex);
    write_progress(request, fraction, total);
  };
  VD_TRY(recognizer.prepare_assets(*locale, progress));
  if (request.mode == "prepare_speech") return std::string(kReadyBytes);

  if (!request.audio_path) return fail(ModelError::unavailable(kAudioPathMissing));
  const bool fine = request.fine_grained.value_or(false);
  Transcript transcript;
  VD_TRY(recognizer.recognize(*locale, *request.audio_path, [&](const RecognizedResult& r) {
    return append_segments(r, fine, transcript.segments);
  }));
  for (size_t i = 0; i < transcript.segments.size(); ++i) {
    if (i > 0) transcript.text += ' ';
    transcript.text += transcript.segments[i].text;
  }
  return json::to_compact(transcript);
}

Capability speech_capability(const Request& request, const SpeechRecognizer& recognizer) {
  if (!recognizer.available()) return {"unsupported", "device"};
  if (request.language == "auto") return {"unsupported", "language"};
  auto locale = recognizer.supported_locale(request.language);
  if (!locale) return {"unsupported", "language"};
  switch (recognizer.asset_status(*locale)) {
    case AssetStatus::Unsupported: return {"unsupported", "language"};
    case AssetStatus::Supported: return {"download_required", std::nullopt};
    case AssetStatus::Downloading: return {"preparing", std::nullopt};
    case AssetStatus::Installed: return {"ready", std::nullopt};
    case AssetStatus::Other: break;
  }
  return {"unavailable", std::nullopt};
}

}  // namespace vd::ondevice
