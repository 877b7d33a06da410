#pragma once
// The staged install at start-up: a requested update (pending.json in the work directory) is
// checked again, the bundle's other processes are stopped or waited for, the staged bundle is
// exchanged with the installed one and the previous one moved to a backup folder, and the
// process restarts into the new program. pending.json is removed last: an install stopped at any
// point leaves a whole bundle in place and is finished by the next start.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/file_lock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "common/subprocess.hpp"
#include "desktop_update/bundle.hpp"
#include "desktop_update/release.hpp"
#include "platform/effects/effects.hpp"

namespace desktop::desktop_update::pending {

// A failure of the staged install; `text` is its display text.
struct Error {
  enum class Kind { Io, Json, Message, Tool };
  Kind kind = Kind::Message;
  std::string text;
};

struct PendingLock {
  vd::FileLock file;
};

struct Process {
  uint32_t pid = 0;
  std::string command;  // its arguments joined by spaces
};

// What the install depends on besides the files; tests replace the checks' keys and targets.
struct Options {
  std::optional<Target> target;    // replaces the built-in target of the identifier
  bundle::VerifyOptions verify;    // bundle-signing key and system version
  std::vector<std::string> environment = vd::platform::effects().environment();
  std::chrono::milliseconds lock_wait = std::chrono::seconds(120);
  std::chrono::milliseconds shutdown_wait = std::chrono::seconds(30);
  // Exchanges the staged and the installed bundle in one step; replaced by tests to make the
  // exchange fail.
  std::function<std::error_code(const std::filesystem::path& staged, const std::filesystem::path& bundle)> exchange;
  // Called after each step of the replacement that changes the disk ("backup-folder",
  // "exchanged", "moved", "cleaned", "installed"); tests stop the process there.
  std::function<void(std::string_view step)> step;
  // Called right before the process is replaced by the new program.
  std::function<void()> before_restart;
};

Error invalid(std::string text);

vd::Result<PendingLock, Error> lock(const std::filesystem::path& path, std::chrono::milliseconds wait);
vd::Result<bool, Error> held(const std::filesystem::path& path);
vd::Result<vd::json::Value, Error> read(const std::filesystem::path& path);
vd::Result<std::string, Error> output(const vd::Subprocess& command);

vd::Result<std::vector<Process>, Error> processes(const std::filesystem::path& bundle);
vd::Result<void, Error> check_processes(const std::filesystem::path& bundle);
vd::Result<void, Code> can_apply(const std::filesystem::path& bundle);
bool calendar(const std::filesystem::path& bundle, std::string_view line);
vd::Result<std::vector<std::filesystem::path>, Error> stop_resident(const std::filesystem::path& bundle,
                                                                    const std::filesystem::path& profile);
vd::Result<void, Error> wait_for_shutdown(const std::filesystem::path& bundle,
                                          const std::vector<std::filesystem::path>& locks,
                                          std::chrono::milliseconds limit);
// Exchanges the staged bundle with the installed one inside the installation folder, so that a
// complete bundle is at `bundle` at every moment, then moves the previous bundle into a new
// backup folder. An error means nothing changed. Answers whether the previous bundle reached the
// backup folder; when it did not (reported on standard error), it stays at `staged`.
vd::Result<bool, Error> replace(const std::filesystem::path& bundle, const std::filesystem::path& staged,
                                const std::filesystem::path& home, const Options& options);
vd::Result<bool, Error> retire_obsolete(const std::filesystem::path& bundle, const std::filesystem::path& work,
                                        const Release& release, const Target& target);
vd::Result<void, Error> atomic_json(const std::filesystem::path& path, const vd::json::Value& value);
vd::Result<void, Error> atomic_json(const std::filesystem::path& path, const vd::build_info::BuildInfo& build);

// Installs the pending update of the bundle: true when the process must restart into it.
vd::Result<bool, Error> apply(const std::filesystem::path& bundle, std::string_view identifier,
                              const std::filesystem::path& home, const Options& options = {});

// This process's arguments as it was started (argv[0] included).
std::vector<std::string> own_arguments();

// The start-up entry for the program at `executable` (its path as started, taken before anything
// moves): none to go on starting, or the failure text. After an install it replaces the process
// by the program now at that same path, with `arguments` (argv[0] included).
std::optional<std::string> apply_pending(std::string_view identifier, const std::filesystem::path& executable,
                                         const std::vector<std::string>& arguments, const Options& options = {});

}  // namespace desktop::desktop_update::pending
