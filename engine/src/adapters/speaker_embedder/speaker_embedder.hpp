#pragma once
// The local speaker embedder: runs the Python worker `speaker_embedder.py` once per call with
// one JSON request on standard input (the clips as Base64 WAV) and reads the voice embeddings
// from its standard output. The worker, its model and its interpreter come from the managed
// runtime or from a development checkout; they are not part of this program.
//
// Every run gets an allow-listed environment, has both output pipes drained while the input is
// written, and is killed when it outlives its time limit.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/runtime_assets/runtime_assets.hpp"
#include "adapters/runtime_workers/runtime_workers.hpp"
#include "application/ports/transcriber.hpp"
#include "common/subprocess.hpp"
#include "platform/paths/environment.hpp"

namespace vd::adapters {

namespace speaker_embedder {

inline constexpr const char* kPythonVenvVariable = "VIDUZA_DAZO_PYTHON_VENV";
inline constexpr const char* kCancellableJobVariable = runtime_workers::kCancellableJobVariable;
inline constexpr const char* kModelDirVariable = "VIDUZA_DAZO_SPEAKER_MODEL_DIR";

// How long one worker run (an embedding, a batch or a preparation check) may take before it is
// killed: far beyond loading a model and embedding a capture's speakers.
inline constexpr std::chrono::milliseconds kTimeLimit = std::chrono::minutes(10);

// The interpreter for development runs, as a command text, never empty: bin/python under
// VIDUZA_DAZO_PYTHON_VENV (an absolute path), else .venv/bin/python under the resource root,
// else under `checkout`, else the system interpreter `system_python` when it exists (Debian's,
// which python3-numpy serves: a python3 found first on PATH, such as a pyenv shim, may lack
// numpy), else "python3". The resource root is VIDUZA_DAZO_RESOURCE_ROOT when it is an absolute
// path; nothing is ever looked up in the current directory.
inline constexpr const char* kSystemPython = "/usr/bin/python3";
std::string default_embedder_command(const platform::Environment& env, const std::filesystem::path& checkout,
                                     const std::filesystem::path& system_python = kSystemPython);
std::string default_embedder_command(const platform::Environment& env);

// A path as command text: its bytes read as UTF-8, invalid sequences replaced by U+FFFD.
std::string path_to_command_string(const std::filesystem::path& path);

// Whether `model` names an embedding that the worker made before and makes no more ("mfcc-stats-1",
// the mean MFCCs; "cepstra-pitch-2", the cepstra and pitch without the spectrum's shape;
// "cepstra-pitch-3", the clip's statistics without its frames against a background mixture;
// "cepstra-pitch-4", the clip's statistics and frames without the weighting by pitch;
// "cepstra-pitch-5", the weighting by pitch without the one by the pitch's wavering;
// "cepstra-pitch-6", the wavering without the clarity of the voicing; "cepstra-pitch-7", the clip's
// statistics on a background without women's voices above 220 Hz; "cepstra-pitch-8", the frames'
// view without being drawn away from crowded background voices). Its
// vectors are not comparable with the ones the worker makes now, so a registration that holds one
// is embedded again from its sample before it is compared.
bool is_retired_model(std::string_view model);

}  // namespace speaker_embedder

class PythonSpeakerEmbedder final : public ports::SpeakerEmbedder {
 public:
  // The managed runtime's worker when VIDUZA_DAZO_BUNDLED_RUNTIME is set, else the development
  // worker under the resource root or the checkout. Never fails: missing files show when the
  // worker runs.
  static PythonSpeakerEmbedder from_environment(const platform::Environment& env);
  static PythonSpeakerEmbedder from_environment(const platform::Environment& env,
                                                const std::filesystem::path& checkout);
  // The worker of the managed runtime in `runtime`.
  static PythonSpeakerEmbedder bundled(const platform::Environment& env, const std::filesystem::path& runtime);
  // A development setup with the given interpreter and worker script (tests, benchmarks).
  static PythonSpeakerEmbedder with_worker(const platform::Environment& env, std::string interpreter,
                                           std::string worker);

  // The worker's process: interpreter, script as first argument, environment and process
  // group; streams and time limit are left to the caller. Checks the managed runtime first.
  Result<Subprocess, ports::SpeakerEmbedderError> command() const;

  // Runs the worker once with "--prepare".
  Result<void, ports::SpeakerEmbedderError> check_available() const;
  // The same, forced offline, and without a diagnostic report.
  Result<void, ports::SpeakerEmbedderError> check_available_offline() const;

  Result<domain::KnownSpeakerEmbedding, ports::SpeakerEmbedderError> embed_speaker(
      std::string_view speaker_label, const ports::RecordedAudio& sample) override;
  Result<std::vector<domain::KnownSpeakerEmbedding>, ports::SpeakerEmbedderError> embed_speakers(
      const std::vector<ports::SpeakerClip>& clips) override;

  const std::string& interpreter() const { return interpreter_; }
  const std::string& worker() const { return worker_; }
  const std::optional<std::filesystem::path>& runtime() const { return runtime_; }
  bool offline() const { return offline_; }

  void set_time_limit(std::chrono::milliseconds limit) { time_limit_ = limit; }
  // The host description the managed-runtime check compares with its receipt.
  void set_os_release(std::filesystem::path path) { os_release_ = std::move(path); }

 private:
  Result<std::string, ports::SpeakerEmbedderError> run_process(const std::function<std::string()>& make_request) const;
  Result<Subprocess, ports::SpeakerEmbedderError> build_command(bool forced_offline) const;
  Result<void, ports::SpeakerEmbedderError> prepare(bool forced_offline) const;

  platform::Environment env_{};
  std::string interpreter_;
  std::string worker_;
  std::optional<std::filesystem::path> runtime_{};
  bool offline_ = false;
  std::chrono::milliseconds time_limit_ = speaker_embedder::kTimeLimit;
  std::filesystem::path os_release_ = runtime_assets::kOsReleasePath;
};

}  // namespace vd::adapters
