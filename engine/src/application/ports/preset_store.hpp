#pragma once
// Where saved transcription presets live, and the error of storing them.

#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "domain/transcription_preset.hpp"

namespace vd::ports {

struct PresetError {
  enum class Kind { Storage, Json, Invalid, NotFound, NameExists };
  Kind kind = Kind::Storage;
  // Storage: the I/O error text; Json: the JSON error text; Invalid: the message;
  // NotFound: the preset id; NameExists: the name.
  std::string detail{};

  static PresetError storage(std::string text) { return {Kind::Storage, std::move(text)}; }
  static PresetError json(std::string text) { return {Kind::Json, std::move(text)}; }
  static PresetError invalid(std::string message) { return {Kind::Invalid, std::move(message)}; }
  static PresetError not_found(std::string id) { return {Kind::NotFound, std::move(id)}; }
  static PresetError name_exists(std::string name) { return {Kind::NameExists, std::move(name)}; }

  std::string text() const;
  bool operator==(const PresetError&) const = default;
};

class PresetStore {
 public:
  virtual ~PresetStore() = default;
  // All presets in registry order.
  virtual Result<std::vector<domain::TranscriptionPreset>, PresetError> list() = 0;
  // Without an id creates a preset; with one replaces the preset of that id.
  virtual Result<domain::TranscriptionPreset, PresetError> save(const std::optional<std::string>& id,
                                                                const std::string& name,
                                                                const domain::PresetSettings& settings) = 0;
  // Deletes the preset of that id.
  virtual Result<void, PresetError> remove(const std::string& id) = 0;
};

}  // namespace vd::ports
