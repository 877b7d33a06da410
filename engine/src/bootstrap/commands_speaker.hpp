#pragma once
// The voice library commands `speaker add`, `replace`, `rename`, `list` and `remove`. Failures
// are the error's text on standard error with exit status 1, also with `--json`.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "application/usecase/speaker.hpp"
#include "cli/action.hpp"
#include "config/config.hpp"
#include "platform/paths/environment.hpp"

namespace vd::bootstrap {

// Only the add, replace, rename, list and remove forms are translated.
usecase::SpeakerCommand map_speaker_command(const cli::SpeakerCliCommand& command);

int run_speaker_action(const config::Config& cfg, const usecase::SpeakerCommand& command,
                       std::chrono::nanoseconds sample_duration, bool json, const platform::Environment& env);

// Routes one of the five registry forms with the sample duration and JSON switch it takes.
int run_speaker_registry_command(const config::Config& cfg, const cli::SpeakerCliCommand& command,
                                 const platform::Environment& env);

// `speaker registrations <run id>` (a run id) or `speaker register-candidate` (a request): always
// answers in JSON, failures with the code "speaker_registration_failed".
int run_speaker_registration_action(const config::Config& cfg, const std::optional<std::string>& run_id,
                                    const std::optional<std::string>& request_json, const platform::Environment& env);

// `speaker candidates <run id>`: isolated samples of the run's unknown speakers with their
// preview clips, as tab-separated lines or one JSON object; failures as text, exit status 1.
int run_speaker_candidate_action(const config::Config& cfg, const std::string& run_id,
                                 std::optional<std::uint64_t> near_ms, bool json, const platform::Environment& env);

}  // namespace vd::bootstrap
