// The `config` family.

#include "cli/action_families.hpp"

namespace vd::cli::detail {

ConfigCliCommand config_action(const Matches& f) {
  const Matches& m = *f.sub;
  const std::string_view n = m.command->name;
  using C = ConfigCliCommand;
  if (n == "set-processing-location")
    return C{C::SetProcessingLocation{text(m, "root"), text(m, "location") == "cloud" ? SavedProcessingLocation::Cloud
                                                                                       : SavedProcessingLocation::Local}};
  if (n == "local-models")
    return C{C::LocalModels{text(m, "language"), text(m, "generation_language"), opt_text(m, "progress_path"),
                            m.has("prepare")}};
  if (n == "resolve-root") return C{C::ResolveRoot{text(m, "support"), text(m, "identifier")}};
  if (n == "storage-plan")
    return C{C::StoragePlan{text(m, "root"), text(m, "target") == "audio" ? StorageTarget::Audio : StorageTarget::Conversations,
                            text(m, "parent")}};
  if (n == "storage-migrate") return C{C::StorageMigrate{text(m, "root"), text(m, "plan_json")}};
  if (n == "storage-status") return C{C::StorageStatus{text(m, "root")}};
  if (n == "initialize") return C{C::Initialize{text(m, "root")}};
  if (n == "set-audio-compression") return C{C::SetAudioCompression{text(m, "root"), text(m, "enabled") == "true"}};
  if (n == "set-retention") return C{C::SetRetention{u64(m, "hours"), opt_u64(m, "max_gib"), text(m, "root")}};
  return C{C::Show{m.has("json")}};
}

}  // namespace vd::cli::detail
