#include "adapters/conversation_library/speaker_names.hpp"

#include <cerrno>

#include "adapters/storage/runtime_locks.hpp"
#include "application/usecase/speaker_correction.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using ports::SpeakerStoreError;
using Kind = SpeakerStoreError::Kind;

// The file as a whole: only `speakers`, one member per id (a repeated id: the later wins).
struct NamesFile {
  std::map<std::string, SpeakerName> speakers{};
};

const json::RecordDesc& json_describe(json::Tag<NamesFile>) {
  static const auto d =
      json::record<NamesFile>("SpeakerNamesFile", json::Unknown::Reject, {json::field<&NamesFile::speakers>("speakers")});
  return d;
}

SpeakerStoreError registry_error(std::string text) { return {Kind::NameRegistry, std::move(text)}; }

}  // namespace

const json::RecordDesc& json_describe(json::Tag<RegistrationOrigin>) {
  using O = RegistrationOrigin;
  static const auto d = json::record<O>("RegistrationOrigin", json::Unknown::Reject,
                                        {
                                            json::field<&O::run_id>("run_id"),
                                            json::field<&O::source>("source"),
                                            json::field<&O::sample_start_in_run_ms>("sample_start_in_run_ms"),
                                            json::field<&O::sample_duration_ms>("sample_duration_ms"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<SpeakerName>) {
  static const auto d = json::record<SpeakerName>(
      "SpeakerName", json::Unknown::Reject,
      {
          json::field<&SpeakerName::display_name>("display_name"),
          json::field<&SpeakerName::origin>("origin", {.skip = json::Skip::IfAbsent}),
      });
  return d;
}

Result<SpeakerNames, SpeakerStoreError> SpeakerNames::load(const fs::path& speaker_dir) {
  SpeakerNames names;
  auto text = read_file(speaker_dir / "names.json");
  if (!text) {
    if (text.error().code == ENOENT) return names;
    return fail(registry_error(text.error().text));
  }
  auto parsed = json::from_text<NamesFile>(*text);
  if (!parsed) return fail(registry_error(parsed.error().message));
  names.entries_ = std::move(parsed->speakers);
  for (const auto& [id, entry] : names.entries_) {
    VD_TRY(speaker_names::validate_speaker_id(id));
    VD_TRY(speaker_names::validate_display_name(entry.display_name));
  }
  return names;
}

Result<void, SpeakerStoreError> SpeakerNames::save(const fs::path& speaker_dir) const {
  NamesFile file{entries_};
  std::string text = json::to_pretty(file);
  text.push_back('\n');
  if (auto w = platform::effects().replace_file(speaker_dir / "names.json", text); !w) {
    return fail(registry_error(w.error().text));
  }
  return {};
}

void SpeakerNames::rename(const std::string& id, std::string display_name) {
  entries_[id].display_name = std::move(display_name);
}

void SpeakerNames::set_origin(const std::string& id, std::optional<RegistrationOrigin> origin) {
  if (auto it = entries_.find(id); it != entries_.end()) it->second.origin = std::move(origin);
}

const std::string& SpeakerNames::display_name(const std::string& id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? id : it->second.display_name;
}

std::optional<std::string> SpeakerNames::registration_for(const RegistrationOrigin& origin) const {
  for (const auto& [id, entry] : entries_) {
    if (entry.origin && *entry.origin == origin) return id;
  }
  return std::nullopt;
}

namespace speaker_names {

Result<void, SpeakerStoreError> validate_display_name(std::string_view name) {
  if (name.empty() || trim_white_space(name) != name || contains_control_character(name)) {
    return fail(SpeakerStoreError{Kind::InvalidDisplayName, std::string(name)});
  }
  return {};
}

Result<void, SpeakerStoreError> validate_speaker_id(std::string_view id) {
  const bool bad = id.empty() || trim_white_space(id) != id || id == "." || id == ".." ||
                   id.find('/') != std::string_view::npos || id.find('\0') != std::string_view::npos ||
                   usecase::correct_conversation_speaker::is_unknown(id);
  if (bad) return fail(SpeakerStoreError{Kind::InvalidSpeakerId, std::string(id)});
  return {};
}

Result<FileLock, SpeakerStoreError> lock(const fs::path& speaker_dir) {
  if (auto made = create_private_dirs(speaker_dir); !made) return fail(registry_error(made.error().text));
  auto file = runtime_locks::open(speaker_dir, RuntimeLockKind::SpeakerNames, "names");
  if (!file) return fail(registry_error(file.error().text));
  if (auto locked = file->lock_exclusive(); !locked) return fail(registry_error(locked.error().text));
  return std::move(*file);
}

}  // namespace speaker_names

}  // namespace vd::adapters
