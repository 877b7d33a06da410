#include "application/usecase/preset.hpp"

#include "common/text.hpp"

namespace vd::usecase::preset {

Result<domain::TranscriptionPreset, ports::PresetError> save_preset(ports::PresetStore& store,
                                                                    const std::optional<std::string>& id,
                                                                    std::string_view name,
                                                                    domain::PresetSettings settings,
                                                                    std::span<const std::string> registered_speakers) {
  std::string trimmed(trim_white_space(name));
  if (trimmed.empty()) return fail(ports::PresetError::invalid("Preset name is required."));
  domain::PresetSettings resolved = settings.resolved_situation();
  if (auto valid = resolved.validate(registered_speakers); !valid) {
    return fail(ports::PresetError::invalid(std::string(valid.error().text())));
  }
  return store.save(id, trimmed, resolved);
}

}  // namespace vd::usecase::preset
