#pragma once
// `doctor`: a read-only preflight of the loaded configuration, the keys or cloud session, the
// storage roots and the dependencies of the configured audio sources, with an optional plan of
// the known repair steps. Plain text only.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "cli/audio_input.hpp"
#include "common/error.hpp"
#include "common/result.hpp"
#include "config/config.hpp"
#include "diagnostics/line_logger.hpp"

namespace vd::bootstrap {

// The checks that reach outside the configuration; tests give their own.
struct DoctorProbes {
  // The user's own key of `name` ("OPENAI_API_KEY", "PYANNOTE_API_KEY"), configured value given.
  std::function<Result<void, Error>(const std::string& name, const std::string& configured)> check_key;
  // The product cloud session needed for cloud diarization.
  std::function<Result<void, Error>()> cloud_session;
  std::function<Result<void, Error>(bool local_diarization, bool fixed_speaker)> capture_dependencies;
  // Whether on-device speech recognition can transcribe `language` on this computer; not asked
  // when absent.
  std::function<Result<void, Error>(const std::string& language)> on_device_speech{};
  // The settings in effect, named where a failure says which setting to change.
  std::filesystem::path settings_path{};
  // Whether the resampler module loads, through which the on-device helper reads every file not at
  // 16 kHz (the recorder keeps 24 kHz); not asked when absent.
  std::function<Result<void, Error>()> on_device_resampler{};

  // The system's own checks. The way to process on this computer that a failed cloud check
  // advises is the command that works on the settings at `settings_path`.
  static DoctorProbes standard(const std::filesystem::path& settings_path = {});
};

// Prints the report (and with `fix` the repair plan); 0 when no check failed, else 1.
int run_doctor_action(const config::Config& config, cli::AudioInputConfig audio_input,
                      const diagnostics::LineLogger& logger, bool fix,
                      const DoctorProbes& probes = DoctorProbes::standard());

}  // namespace vd::bootstrap
