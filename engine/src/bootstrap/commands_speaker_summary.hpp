#pragma once
// `speaker summary`: the person-summary opt-in ("enable", "disable"), one speaker's state ("show")
// or forced regeneration ("update"), and the pass over the due speakers ("tick").

#include <filesystem>
#include <optional>
#include <string>

#include "platform/paths/environment.hpp"

namespace vd::bootstrap {

int speaker_summary_action(const std::filesystem::path& settings_path, const platform::Environment& env,
                           const std::string& action, const std::optional<std::string>& speaker_id);

}  // namespace vd::bootstrap
