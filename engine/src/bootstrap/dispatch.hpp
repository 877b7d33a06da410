#pragma once
// The engine's single dispatcher over the parsed command line, its second half after the
// configuration is loaded, and the transcribe run settings applied to a loaded configuration.

#include <string>
#include <vector>

#include "cli/action.hpp"
#include "common/error.hpp"
#include "common/result.hpp"
#include "config/config.hpp"
#include "domain/transcription_preset.hpp"
#include "platform/paths/environment.hpp"

namespace vd::bootstrap {

// The command line parsed once, at the start of the process.
using ParsedRequest = Result<cli::CliRequest, cli::CliArgumentError>;

// Routes the action parsed from `arguments` (program path first) and returns its exit code.
int run_inner(const ParsedRequest& parsed, const std::vector<std::string>& arguments,
              const platform::Environment& env);

// A failure of the transcribe run settings: the code, message and exit status to report.
struct RunSettingsFailure {
  std::string code;
  std::string message;
  int exit_code = 2;
};

// Applies the per-run choices of `transcribe` to `config` (nothing is written back) and checks
// them, in order: recognition language, output language, processing location, the Japanese
// lite cloud recognition, keywords, and the on-device speech check.
Result<void, RunSettingsFailure> apply_transcribe_run_settings(config::Config& config,
                                                               const cli::RetroactiveTranscribeCliCommand& command);

// What a saved preset contributes to one `transcribe` run: its audio input (situation rules
// applied), keywords, situation, processing location, cloud recognition mode and pipeline.
cli::PresetExecutionSettings preset_execution_settings(const domain::PresetSettings& settings);

// `config resolve-root`: the resolved profile root as a JSON string, or the relative-path error.
int answer_resolve_root(const cli::ConfigCliCommand::ResolveRoot& command);

// The on-device speech check: a recognition language is required and keywords are refused.
Result<void, Error> on_device_speech_check(const config::Config& config);

// On-device speech in a language the on-device helper of this computer reports unsupported is
// refused with its text (English only here); any other answer, or none, lets the run go on.
Result<void, Error> on_device_language_check(const config::Config& config);

}  // namespace vd::bootstrap
