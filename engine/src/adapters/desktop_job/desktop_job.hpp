#pragma once
// What a desktop job is asked to do (its start request), the identity of a job's process
// across reused process ids, and the path of a job's cancel marker.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.hpp"
#include "common/result.hpp"
#include "common/subprocess.hpp"
#include "domain/language.hpp"
#include "domain/speaker_candidates.hpp"
#include "domain/transcription_preset.hpp"

namespace vd::adapters {

// Whom a registered-voice relabel compares against: one registered speaker, or candidates.
// Read untagged: a registration is tried first, then candidates.
struct RelabelSelection {
  struct Registration {
    std::string speaker_id;
    bool operator==(const Registration&) const = default;
  };
  struct Candidates {
    domain::ResolvedSpeakerCandidates candidates;
    bool operator==(const Candidates&) const = default;
  };

  std::variant<Registration, Candidates> value;
  bool operator==(const RelabelSelection&) const = default;
};

// `source` and the selection's key stand in one object.
struct RegisteredVoiceTarget {
  std::string source;
  RelabelSelection selection;
  bool operator==(const RegisteredVoiceTarget&) const = default;
};

// The subject of a job, tagged by "kind".
struct Input {
  struct Relabel {
    std::string run_id;
    std::optional<RegisteredVoiceTarget> registered_voice;
    bool operator==(const Relabel&) const = default;
  };
  struct Retry {
    std::string run_id;
    bool operator==(const Retry&) const = default;
  };
  struct Recording {
    uint64_t start_ms = 0;
    uint64_t end_ms = 0;
    bool operator==(const Recording&) const = default;
  };
  struct File {
    std::string path;
    std::string recorded_at;  // start of the recording, with its timezone
    bool operator==(const File&) const = default;
  };

  std::variant<Relabel, Retry, Recording, File> value;
  bool operator==(const Input&) const = default;
};

struct StartRequest {
  domain::LanguageOverrides language_overrides;
  Input input;
  domain::PresetSettings settings;
  bool operator==(const StartRequest&) const = default;
};

json::Status json_read(json::Deserializer& d, RelabelSelection& out);
void json_write(json::Writer& w, const RelabelSelection& v);
json::Status json_read(json::Deserializer& d, RegisteredVoiceTarget& out);
void json_write(json::Writer& w, const RegisteredVoiceTarget& v);
const json::RecordDesc& json_describe(json::Tag<Input::Relabel>);
const json::RecordDesc& json_describe(json::Tag<Input::Retry>);
const json::RecordDesc& json_describe(json::Tag<Input::Recording>);
const json::RecordDesc& json_describe(json::Tag<Input::File>);
const json::UnionDesc& json_describe(json::Tag<Input>);
const json::RecordDesc& json_describe(json::Tag<StartRequest>);

// Reads a start request from JSON text; the error message carries its position.
Result<StartRequest, json::Error> read_start_request(std::string_view text);

// The start time of process `pid` as `/bin/ps` prints it ("lstart": five words joined by
// single spaces), or none when no such live process exists (zombies included). Fails only
// when `/bin/ps` cannot be run.
Result<std::optional<std::string>, SubprocessError> process_identity(int32_t pid);

// The cancel marker of the job whose progress file is `progress_path`: the same path with
// the extension "cancel". Computes the path only.
std::filesystem::path relabel_cancel_path(const std::filesystem::path& progress_path);

}  // namespace vd::adapters
