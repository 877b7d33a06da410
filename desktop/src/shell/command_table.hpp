#pragma once
// Every command the interface may invoke: the backend's table joined with the shell's own family
// (About window, deep links, media controls). A name outside it is refused before anything else
// happens; arguments are checked against the row before any body runs, so a refused call changes
// nothing.

#include <span>
#include <string_view>

#include "backend/core/table.hpp"

namespace desktop::shell {

// Every row, ordered by name.
std::span<const backend::Command> command_specs();

// The row of a name, matched exactly; null for any other name.
const backend::Command* find_command_spec(std::string_view name);

}  // namespace desktop::shell
