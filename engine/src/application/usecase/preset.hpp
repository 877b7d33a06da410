#pragma once
// Saving a transcription preset: the name and settings are checked before the store sees them.

#include <optional>
#include <span>
#include <string>

#include "application/ports/preset_store.hpp"
#include "domain/transcription_preset.hpp"

namespace vd::usecase::preset {

// Trims the name (an empty one fails with "Preset name is required."), resolves the settings'
// situation, validates them against the registered speakers, then saves through the store.
Result<domain::TranscriptionPreset, ports::PresetError> save_preset(ports::PresetStore& store,
                                                                    const std::optional<std::string>& id,
                                                                    std::string_view name,
                                                                    domain::PresetSettings settings,
                                                                    std::span<const std::string> registered_speakers);

}  // namespace vd::usecase::preset
