#pragma once
// `speaker summary`: the person-summary opt-in ("enable", "disable"); the per-speaker actions
// ("show", "update") and the scheduled pass ("tick") answer that they are not available yet.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/paths/environment.hpp"

namespace vd::bootstrap {

int speaker_summary_action(const std::filesystem::path& settings_path, const platform::Environment& env,
                           const std::string& action, const std::optional<std::string>& speaker_id);

}  // namespace vd::bootstrap
