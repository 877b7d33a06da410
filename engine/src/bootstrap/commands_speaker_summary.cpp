#include "bootstrap/commands_speaker_summary.hpp"

#include "adapters/speaker_summary/scheduler.hpp"
#include "bootstrap/output.hpp"
#include "config/config.hpp"

namespace vd::bootstrap {

namespace summaries = adapters::speaker_summary;

int speaker_summary_action(const std::filesystem::path& settings_path, const platform::Environment& env,
                           const std::string& action, const std::optional<std::string>& speaker_id) {
  constexpr const char* kCode = "person_summary_failed";
  auto configuration = config::Config::from_path(settings_path, env);
  if (!configuration) return output::failure(true, kCode, configuration.error().text(), 1);
  const summaries::Roots roots{configuration->storage_root, configuration->audio_storage_root,
                               configuration->generation_language == config::OutputLanguage::En ? "en" : "ja"};
  if (action == "enable" || action == "disable") {
    if (speaker_id) return output::failure(true, kCode, "global settings do not accept a speaker ID", 1);
    const bool on = action == "enable";
    if (auto r = summaries::configure(roots, on); !r) return output::failure(true, kCode, r.error().text(), 1);
    return output::value(json::Value(json::Object{{"enabled", json::Value(on)}}));
  }
  if (action == "tick") {
    if (speaker_id) return output::failure(true, kCode, "tick does not accept a speaker ID", 1);
    if (auto r = summaries::tick(roots); !r) return output::failure(true, kCode, r.error().text(), 1);
    return output::value(json::Value(json::Object{{"ok", json::Value(true)}}));
  }
  if (!speaker_id) return output::failure(true, kCode, "speaker ID is required", 1);
  auto state = action == "update" ? summaries::update(roots, *speaker_id, true) : summaries::read(roots, *speaker_id);
  if (!state) return output::failure(true, kCode, state.error().text(), 1);
  return output::value(json::to_value(*state));
}

}  // namespace vd::bootstrap
