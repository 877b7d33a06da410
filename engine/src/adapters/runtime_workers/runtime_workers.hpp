#pragma once
// What every worker program of the speaker runtime (diarizer, embedder, echo canceller) gets
// from the engine: an environment built from an allow-list, the program resolved to a path
// without ever looking in the current directory, and the development checkout used when no
// managed runtime is configured.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/subprocess.hpp"
#include "platform/paths/environment.hpp"

namespace vd::adapters::runtime_workers {

// The variables a worker inherits from the engine, when they are set: where to find programs
// and the user's home, the locale and time zone, temporary and runtime folders, the model
// caches of a development setup, and the thread counts of numeric libraries. Everything else,
// API keys, tokens and the engine's own settings included, stays behind.
inline constexpr const char* kPassedVariables[] = {
    "PATH",           "HOME",     "USER",          "LOGNAME",         "LANG",
    "LANGUAGE",       "LC_ALL",   "LC_CTYPE",      "LC_NUMERIC",      "LC_MESSAGES",
    "TZ",             "TMPDIR",   "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HF_HOME",
    "OMP_NUM_THREADS", "MKL_NUM_THREADS", "OPENBLAS_NUM_THREADS",
};

// No passed variable is one of the secrets every child is denied (common/subprocess.hpp).
constexpr bool passes_no_secret() {
  for (const char* passed : kPassedVariables) {
    for (const char* secret : kChildWithheldVariables) {
      if (std::string_view(passed) == secret) return false;
    }
  }
  return true;
}
static_assert(passes_no_secret());

// Set (to any value) in the environment of an engine that runs as a cancellable desktop job.
inline constexpr const char* kCancellableJobVariable = "VIDUZA_DAZO_DESKTOP_CANCELLABLE_JOB";

// Whether a worker starts a process group of its own. Not in a cancellable desktop job: the
// desktop cancels it with a signal to the engine's process group, which must reach every worker
// too, or the worker would run on after its job.
bool own_process_group(const platform::Environment& engine);

// One variable a worker's environment sets, overriding an inherited value.
using Setting = std::pair<std::string, std::string>;

// "KEY=VALUE" entries for a worker: the passed variables that `engine` holds, then `settings`
// (a later setting of the same name wins). Values are taken byte for byte.
std::vector<std::string> worker_environment(const platform::Environment& engine,
                                            const std::vector<Setting>& settings = {});

// The program a command text names, as a path a child can be started from. A text with a '/'
// is that path; a bare name ("python3") is looked up in the absolute directories of PATH
// only (empty and relative entries would mean the current directory), falling back to
// /usr/local/bin, /usr/bin and /bin when PATH is unset. A name found nowhere comes back
// unchanged, and starting it fails.
std::string program_path(const std::string& command, const platform::Environment& engine);

// The source tree the engine was built from: scripts under "workers/speaker", models under
// ".models". Used only when no managed runtime is configured.
std::filesystem::path development_checkout();

}  // namespace vd::adapters::runtime_workers
