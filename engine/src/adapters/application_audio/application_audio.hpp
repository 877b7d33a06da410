#pragma once
// Questions about the machine's applications and audio, answered through the platform
// bridge's JSON queries and read into typed records: which application a user means, which
// applications run and which processes make sound, which device is the default output; and
// which audio processes belong to which application.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "application/ports/recorder.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace vd::adapters::application_audio {

struct AudioApplication {
  std::string bundle_id;
  std::string display_name;
  std::string bundle_path;  // absolute, symlinks resolved
  bool operator==(const AudioApplication&) const = default;
};

struct AudioProcess {
  std::uint32_t object_id = 0;  // what the tap is given
  std::int32_t pid = 0;
  std::string bundle_id;        // the application it belongs to; empty when none
  std::string executable_path;  // symlinks resolved; empty when unknown
  bool running_output = false;  // playing audio now
  bool operator==(const AudioProcess&) const = default;
};

struct ApplicationAudioSnapshot {
  std::vector<AudioApplication> applications;
  std::vector<AudioProcess> processes;
  bool operator==(const ApplicationAudioSnapshot&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<AudioApplication>);
const json::RecordDesc& json_describe(json::Tag<AudioProcess>);
const json::RecordDesc& json_describe(json::Tag<ApplicationAudioSnapshot>);

struct ApplicationAudioError {
  enum class Kind { CannotResolve, DiscoveryFailed, InvalidSnapshot, MultipleApplications };
  Kind kind = Kind::DiscoveryFailed;
  std::string detail;  // the application text, the bridge's or reader's message
  std::int32_t pid = 0;

  std::string text() const;
  bool operator==(const ApplicationAudioError&) const = default;
};

// An application by desktop-entry id, or by an absolute path (beginning with "/").
Result<AudioApplication, ApplicationAudioError> inspect_audio_application(std::string_view application);
Result<ApplicationAudioSnapshot, ApplicationAudioError> application_audio_snapshot();
// The snapshot's applications limited to those with this desktop-entry id; its processes all.
Result<ApplicationAudioSnapshot, ApplicationAudioError> application_audio_snapshot_of(const std::string& bundle_id);
Result<ports::DefaultOutputDevice, ApplicationAudioError> default_output_device();

// One list per application, in the applications' order, each sorted by object id. A process
// belongs to an application when the snapshot named it by that application's id (`bundle_id`:
// the platform's rules tell a process's application by more than its executable, see
// platform/audio/applications.hpp); a process of two applications is an error.
Result<std::vector<std::vector<AudioProcess>>, ApplicationAudioError> resolve_application_processes(
    const std::vector<AudioApplication>& applications, const std::vector<AudioProcess>& processes);

// Reads one bridge answer (T: AudioApplication, AudioProcess, ApplicationAudioSnapshot or
// ports::DefaultOutputDevice). No answer, an object with an "error" text, invalid JSON and a
// value that does not fit the record give their errors. A record is an object read by key
// (unknown keys ignored, a repeated key rejected) or an array of its fields in order.
template <class T>
Result<T, ApplicationAudioError> read_answer(const char* json_text);

}  // namespace vd::adapters::application_audio
