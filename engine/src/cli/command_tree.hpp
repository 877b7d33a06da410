#pragma once
// The engine's whole command tree: one declarative table, built once per process.

#include "cli/parser.hpp"

namespace vd::cli {

const parser::Command& cli_command();

}  // namespace vd::cli
