#pragma once
// The system-wide shell-command link of a released installation lies in a folder only the
// administrator may change; the change then runs as the bundled engine's registration entry
// under pkexec, which asks for the administrator's password.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/context.hpp"
#include "common/result.hpp"

namespace desktop::backend {

// The argument list (no shell): pkexec, the engine beside `launcher`, the registration entry,
// "install" or "remove", the launcher, and the link target this installation owns ("" for
// none). "Invalid path encoding" when a path is not UTF-8.
vd::Result<std::vector<std::string>, std::string> administrator_command(const std::filesystem::path& launcher,
                                                                        bool remove,
                                                                        const std::optional<std::filesystem::path>& owned);

// The doctor report's lines about the shell command: whether the bundled launcher is there, and
// the state of both link places. Never fails: a failure becomes a "[warn]" line.
std::string cli_registration_diagnostic(const Context& ctx);

}  // namespace desktop::backend
