#pragma once
// Table-driven command-line parser. One declarative tree of `Command`s (names, options,
// value names, help texts, allowed values, requires/conflicts, visibility) drives both
// parsing and help rendering. The rules are deliberately strict:
// - long options only (plus -h/--help everywhere and -V/--version at the root);
// - a switch takes no value ("--flag=x" is refused) and may be given once;
// - a single-valued option may be given once; a value that starts with "-" is taken
//   only in the joined form "--opt=-5", unless the option allows leading hyphens;
// - a word after a command with subcommands must be one of its subcommand names;
// - a path value may hold any bytes but must not be empty; every other value must be UTF-8.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::cli::parser {

// Checks one value; returns the error message or nothing when the value is acceptable.
using ValueCheck = std::optional<std::string> (*)(std::string_view);

struct PossibleValue {
  std::string_view name;
  std::string_view help;
};

enum class ArgKind : uint8_t { Flag, Value, Multi, Positional };

struct Arg {
  std::string_view id;
  std::string_view long_name;   // without the leading "--"; empty for positionals
  std::string_view value_name;  // shown as <VALUE_NAME>
  std::string_view help;
  ArgKind kind = ArgKind::Flag;
  bool required = false;
  bool hidden = false;
  bool global = false;        // accepted before or after any subcommand
  bool allow_hyphen = false;  // a separate value word may begin with "-"
  bool path = false;          // a file-system path: any bytes but not empty; other values must be UTF-8
  std::string_view alias;     // visible alias long name
  std::string_view default_value;
  std::vector<PossibleValue> possible;
  ValueCheck check = nullptr;
  std::vector<std::string_view> requires_ids;
  std::vector<std::string_view> conflicts_ids;
  std::string_view required_unless;  // required unless this id is present

  // Builder helpers keep the tables short and readable.
  Arg&& req() && { required = true; return std::move(*this); }
  Arg&& hide() && { hidden = true; return std::move(*this); }
  Arg&& glob() && { global = true; return std::move(*this); }
  Arg&& hyphen() && { allow_hyphen = true; return std::move(*this); }
  Arg&& path_value() && { path = true; return std::move(*this); }
  Arg&& about(std::string_view h) && { help = h; return std::move(*this); }
  Arg&& aka(std::string_view a) && { alias = a; return std::move(*this); }
  Arg&& def(std::string_view d) && { default_value = d; return std::move(*this); }
  Arg&& one_of(std::vector<PossibleValue> v) && { possible = std::move(v); return std::move(*this); }
  Arg&& checked(ValueCheck c) && { check = c; return std::move(*this); }
  Arg&& needs(std::vector<std::string_view> ids) && { requires_ids = std::move(ids); return std::move(*this); }
  Arg&& clashes(std::vector<std::string_view> ids) && { conflicts_ids = std::move(ids); return std::move(*this); }
  Arg&& unless(std::string_view id) && { required_unless = id; return std::move(*this); }
};

// `--name` switch.
Arg flag(std::string_view id, std::string_view long_name, std::string_view help = {});
// `--name <VALUE>` given at most once.
Arg option(std::string_view id, std::string_view long_name, std::string_view value_name, std::string_view help = {});
// `--name <VALUE>` repeatable; values kept in command-line order.
Arg multi(std::string_view id, std::string_view long_name, std::string_view value_name, std::string_view help = {});
// `<VALUE>` positional, in declaration order.
Arg positional(std::string_view id, std::string_view value_name, std::string_view help = {});

struct Command {
  std::string_view name;
  std::string_view about;
  std::string_view after_help;
  bool hidden = false;
  bool subcommand_required = false;
  bool help_when_empty = false;  // named with nothing after it: its help is the error
  std::vector<Arg> args;
  std::vector<Command> subcommands;

  const Command* find_subcommand(std::string_view n) const;
  int find_arg(std::string_view id) const;  // index or -1
};

// What was matched on one command level.
struct Matches {
  const Command* command = nullptr;
  std::vector<std::vector<std::string_view>> values;  // per arg index
  std::vector<bool> present;                          // per arg index (given on the command line)
  std::unique_ptr<Matches> sub;

  bool has(std::string_view id) const;
  std::optional<std::string_view> value(std::string_view id) const;  // given or default
  const std::vector<std::string_view>& all(std::string_view id) const;
};

enum class Outcome : uint8_t { Parsed, Help, Version, Error };

struct ParseResult {
  Outcome outcome = Outcome::Parsed;
  std::string text;  // rendered help, version or error text for the non-Parsed outcomes
  Matches matches;   // root matches when Parsed
};

// Parses `args` (the program path first, skipped) against `root`. `version` is the text of
// the version line's second word. Views in the matches point into `args`.
ParseResult parse(const Command& root, const std::vector<std::string>& args, std::string_view version);

// Help text of the command at `path` below `root` (empty path: the root itself).
std::string render_help(const Command& root, const std::vector<const Command*>& path);

// "error: <message>\n\nUsage: <usage of path>\n\nFor more information, try '--help'.\n"
std::string render_error(const Command& root, const std::vector<const Command*>& path, std::string_view message,
                         bool with_usage = true);

// Strict unsigned decimal: digits with one optional leading "+", no overflow.
std::optional<uint64_t> parse_u64(std::string_view text);
// Strict signed decimal: digits with one optional leading "+" or "-", no overflow.
std::optional<int64_t> parse_i64(std::string_view text);

}  // namespace vd::cli::parser
