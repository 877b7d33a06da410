#pragma once
// The preset registry: saved transcription presets in <storage root>/presets/transcription.json.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "application/ports/preset_store.hpp"
#include "common/json.hpp"
#include "domain/transcription_preset.hpp"

namespace vd::adapters {

// The whole content of transcription.json.
struct PresetRegistry {
  uint64_t next_id = 0;  // the number of the last id handed out
  std::vector<domain::TranscriptionPreset> presets;
  bool operator==(const PresetRegistry&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<PresetRegistry>);

class FileSystemPresetStore final : public ports::PresetStore {
 public:
  // No input or output happens here.
  explicit FileSystemPresetStore(std::filesystem::path storage_root);

  // Takes no lock and creates nothing.
  Result<std::vector<domain::TranscriptionPreset>, ports::PresetError> list() override;
  // `name` must already be trimmed and not blank; only its uniqueness is checked here.
  Result<domain::TranscriptionPreset, ports::PresetError> save(const std::optional<std::string>& id,
                                                               const std::string& name,
                                                               const domain::PresetSettings& settings) override;
  Result<void, ports::PresetError> remove(const std::string& id) override;

  const std::filesystem::path& directory() const { return dir_; }

 private:
  Result<PresetRegistry, ports::PresetError> read() const;

  std::filesystem::path dir_;
};

}  // namespace vd::adapters
