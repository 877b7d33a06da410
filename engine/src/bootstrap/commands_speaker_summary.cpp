#include "bootstrap/commands_speaker_summary.hpp"

#include "adapters/speaker_summary/store.hpp"
#include "bootstrap/output.hpp"
#include "config/config.hpp"

namespace vd::bootstrap {

int speaker_summary_action(const std::filesystem::path& settings_path, const platform::Environment& env,
                           const std::string& action, const std::optional<std::string>& speaker_id) {
  constexpr const char* kCode = "person_summary_failed";
  auto configuration = config::Config::from_path(settings_path, env);
  if (!configuration) return output::failure(true, kCode, configuration.error().text(), 1);
  if (action == "enable" || action == "disable") {
    if (speaker_id) return output::failure(true, kCode, "global settings do not accept a speaker ID", 1);
    const bool on = action == "enable";
    const adapters::speaker_summary::Roots roots{configuration->storage_root, configuration->audio_storage_root};
    if (auto r = adapters::speaker_summary::configure(roots, on); !r) {
      return output::failure(true, kCode, r.error().text(), 1);
    }
    return output::value(json::Value(json::Object{{"enabled", json::Value(on)}}));
  }
  if (action == "tick" && speaker_id) return output::failure(true, kCode, "tick does not accept a speaker ID", 1);
  if (action != "tick" && !speaker_id) return output::failure(true, kCode, "speaker ID is required", 1);
  return output::failure(true, "command_unavailable",
                         "the `speaker summary " + action + "` command is not available in this build yet", 1);
}

}  // namespace vd::bootstrap
