#pragma once
// Which on-device capabilities can run now: speech and summary as the on-device helper reports
// them, diarization and identification from the local speaker runtime; and the preparation of
// speech assets the helper can install.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapters/runtime_assets/preparation.hpp"
#include "adapters/runtime_assets/runtime_assets.hpp"
#include "common/json.hpp"
#include "platform/paths/environment.hpp"
#include "common/error.hpp"
#include "common/result.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters::local_models {

// The local models share the managed runtime's error.
using runtime_assets::Error;

inline constexpr const char* kTimedOut = "Local preparation timed out. Check its current state and retry.";
inline constexpr const char* kFailed = "Local preparation failed";

// Settings refused before any on-device transcription starts.
inline constexpr const char* kExplicitLanguage =
    "On-device speech recognition needs an explicit language, and on this computer it recognizes English only. "
    "Select English in settings, or use your own API key or Zozovezor cloud processing.";
inline constexpr const char* kNoKeywords = "On-device speech recognition does not support transcription keywords.";

// The `detail` of a capability this computer cannot run at all ("unsupported"): no preparation
// helps, so it names the roads that do work.
inline constexpr const char* kSpeechLanguageUnsupported =
    "Not available on this computer: on-device speech recognition here is English only. Select English, or "
    "use your own API key or Zozovezor cloud processing for other languages.";
inline constexpr const char* kSpeechUnsupported =
    "Not available on this computer: on-device speech recognition cannot run here. Use your own API key or "
    "Zozovezor cloud processing.";
inline constexpr const char* kSummaryUnsupported =
    "Not available on this computer: no on-device language model is installed here, so summaries are not "
    "generated on the device. Use your own API key or Zozovezor cloud processing for summaries.";

// {"state":"ready"} for a passed check, else {"detail":..., "reason":"repair_app",
// "state":"action_required"} with the failure's text.
json::Value capability(const Result<void, vd::Error>& check);

// The "diarization" and "identification" statuses of the local speaker runtime: a managed
// runtime is ready or asks for preparation; a runtime shipped with the app is checked against
// its manifest.
json::Object bundled_status();
json::Object bundled_status(const platform::Environment& env,
                            const std::filesystem::path& os_release = runtime_assets::kOsReleasePath);

using runtime_assets::bundled_model;
using runtime_assets::checked_file;
using runtime_assets::diarization_model;
using runtime_assets::identification_model;
using runtime_assets::ModelRow;

// Prepares the managed runtime when the build describes one (the resource root's release and
// VIDUZA_DAZO_BUNDLED_RUNTIME); nothing to do for a build without a release.
Result<void, Error> prepare_configured_runtime(const platform::Environment& env,
                                               const std::optional<std::filesystem::path>& progress_path,
                                               const runtime_assets::PreparationHost& host = {});

// How `inspect` reaches its parts; tests replace the helper, the limits and the runtime.
struct Inspection {
  std::optional<std::filesystem::path> helper{};  // else the helper found beside the engine
  std::chrono::milliseconds status_limit = std::chrono::seconds(30);
  std::chrono::milliseconds prepare_limit = std::chrono::seconds(3600);
  std::function<json::Object()> runtime_status = static_cast<json::Object (*)()>(bundled_status);
  std::function<Result<void, Error>(const std::optional<std::filesystem::path>&)> prepare_runtime =
      [](const std::optional<std::filesystem::path>& progress_path) {
        return prepare_configured_runtime(platform::effects().environment_snapshot(), progress_path);
      };
};

// The status object: the helper's answer ("speech", "summary", ...) with "diarization" and
// "identification" set here, and a `detail` on an "unsupported" speech or summary that has none.
// With `prepare`, prepares the managed runtime and then installs missing speech assets
// (progress into `progress_path`) and answers the fresh status.
Result<json::Value, Error> inspect(const std::string& language, const std::string& generation_language, bool prepare,
                                   const std::optional<std::string>& progress_path, const Inspection& how = {});

}  // namespace vd::adapters::local_models
