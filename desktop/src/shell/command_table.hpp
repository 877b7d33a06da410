#pragma once
// Every command the interface may invoke, with its parameters and where it runs. A name outside
// this table is refused before anything else happens; arguments are checked against the row
// before any body runs, so a refused call changes nothing.

#include <span>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace desktop::shell {

enum class Arg { String, Boolean, Unsigned, Integer, StringList, List, Object, Any };
enum class Runs { Main, Pool };

struct Param {
  std::string_view key;  // top-level key: the parameter name in lower camel case
  Arg type;
  bool optional = false;  // missing and null both mean absent
};

struct CommandSpec {
  std::string_view name;
  Runs runs;
  Param params[6]{};
  std::size_t param_count() const;
};

std::span<const CommandSpec> command_specs();

// The row of a name, matched exactly; null for any other name (and without a look-up for a
// name outside 6 to 30 bytes).
const CommandSpec* find_command_spec(std::string_view name);

// The one string that refuses an unknown command.
std::string unknown_command_message(std::string_view name);

// Empty when `args` fits the row; else the refusal naming the command and the first bad key.
std::string check_arguments(const CommandSpec& spec, const vd::json::Value& args);

}  // namespace desktop::shell
