#include "cli/parser.hpp"

#include <algorithm>
#include <limits>

#include "common/text.hpp"

namespace vd::cli::parser {

Arg flag(std::string_view id, std::string_view long_name, std::string_view help) {
  Arg a;
  a.id = id;
  a.long_name = long_name;
  a.help = help;
  a.kind = ArgKind::Flag;
  return a;
}

Arg option(std::string_view id, std::string_view long_name, std::string_view value_name, std::string_view help) {
  Arg a = flag(id, long_name, help);
  a.value_name = value_name;
  a.kind = ArgKind::Value;
  return a;
}

Arg multi(std::string_view id, std::string_view long_name, std::string_view value_name, std::string_view help) {
  Arg a = option(id, long_name, value_name, help);
  a.kind = ArgKind::Multi;
  return a;
}

Arg positional(std::string_view id, std::string_view value_name, std::string_view help) {
  Arg a;
  a.id = id;
  a.value_name = value_name;
  a.help = help;
  a.kind = ArgKind::Positional;
  return a;
}

const Command* Command::find_subcommand(std::string_view n) const {
  for (const auto& s : subcommands)
    if (s.name == n) return &s;
  return nullptr;
}

int Command::find_arg(std::string_view id) const {
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i].id == id) return static_cast<int>(i);
  return -1;
}

namespace {

const std::vector<std::string_view> kNoValues;

}  // namespace

bool Matches::has(std::string_view id) const {
  int i = command ? command->find_arg(id) : -1;
  return i >= 0 && present[static_cast<size_t>(i)];
}

std::optional<std::string_view> Matches::value(std::string_view id) const {
  int i = command ? command->find_arg(id) : -1;
  if (i < 0) return std::nullopt;
  const auto idx = static_cast<size_t>(i);
  if (!values[idx].empty()) return values[idx].front();
  if (!command->args[idx].default_value.empty()) return command->args[idx].default_value;
  return std::nullopt;
}

const std::vector<std::string_view>& Matches::all(std::string_view id) const {
  int i = command ? command->find_arg(id) : -1;
  return i < 0 ? kNoValues : values[static_cast<size_t>(i)];
}

std::optional<uint64_t> parse_u64(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<int64_t> parse_i64(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN is representable.
  int64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const int64_t d = c - '0';
    if (v < (std::numeric_limits<int64_t>::min() + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    if (v == std::numeric_limits<int64_t>::min()) return std::nullopt;
    v = -v;
  }
  return v;
}

// ---------------------------------------------------------------------------------------
// Rendering

namespace {

std::string arg_display(const Arg& a) {
  std::string s;
  if (a.kind == ArgKind::Positional) {
    s.append("<").append(a.value_name).append(">");
    return s;
  }
  s.append("--").append(a.long_name);
  if (a.kind != ArgKind::Flag) s.append(" <").append(a.value_name).append(">");
  return s;
}

std::string path_name(const std::vector<const Command*>& path, const Command& root) {
  std::string s(root.name);
  for (const Command* c : path) s.append(" ").append(c->name);
  return s;
}

// Global options of the root are offered on every level.
std::vector<const Arg*> visible_options(const Command& root, const Command& cmd, bool is_root) {
  std::vector<const Arg*> out;
  for (const auto& a : cmd.args)
    if (a.kind != ArgKind::Positional && !a.hidden) out.push_back(&a);
  if (!is_root)
    for (const auto& a : root.args)
      if (a.global && !a.hidden) out.push_back(&a);
  return out;
}

std::string usage_of(const Command& root, const std::vector<const Command*>& path) {
  const Command& cmd = path.empty() ? root : *path.back();
  const bool is_root = path.empty();
  std::string u = path_name(path, root);
  bool optional_options = false;
  for (const Arg* a : visible_options(root, cmd, is_root))
    if (!a->required) optional_options = true;
  if (optional_options) u.append(" [OPTIONS]");
  for (const auto& a : cmd.args)
    if (a.kind != ArgKind::Positional && a.required) u.append(" ").append(arg_display(a));
  for (const auto& a : cmd.args) {
    if (a.kind != ArgKind::Positional) continue;
    if (a.required)
      u.append(" <").append(a.value_name).append(">");
    else
      u.append(" [").append(a.value_name).append("]");
  }
  if (!cmd.subcommands.empty()) u.append(cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]");
  return u;
}

struct Row {
  std::string left;
  std::string right;
  std::vector<std::string> extra;  // further lines under the help text
};

void append_rows(std::string& out, const char* heading, const std::vector<Row>& rows) {
  if (rows.empty()) return;
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.left.size());
  out.append("\n").append(heading).append(":\n");
  for (const auto& r : rows) {
    out.append("  ").append(r.left);
    if (!r.right.empty()) out.append(width - r.left.size() + 2, ' ').append(r.right);
    out.append("\n");
    for (const auto& e : r.extra) out.append(width + 4, ' ').append(e).append("\n");
  }
}

Row arg_row(const Arg& a, bool any_short) {
  Row r;
  if (a.kind == ArgKind::Positional) {
    r.left = arg_display(a);
  } else {
    r.left = any_short ? "    " : "";
    r.left += arg_display(a);
  }
  r.right = std::string(a.help);
  auto add = [&r](const std::string& s) {
    if (!r.right.empty()) r.right += ' ';
    r.right += s;
  };
  if (!a.alias.empty()) add("[aliases: --" + std::string(a.alias) + "]");
  if (!a.default_value.empty()) add("[default: " + std::string(a.default_value) + "]");
  if (!a.possible.empty()) {
    std::string pv = "[possible values: ";
    bool first = true;
    for (const auto& p : a.possible) {
      if (!first) pv += ", ";
      first = false;
      pv += p.name;
    }
    add(pv + "]");
    for (const auto& p : a.possible)
      if (!p.help.empty()) r.extra.push_back(std::string(p.name) + ": " + std::string(p.help));
  }
  return r;
}

}  // namespace

std::string render_help(const Command& root, const std::vector<const Command*>& path) {
  const Command& cmd = path.empty() ? root : *path.back();
  const bool is_root = path.empty();
  std::string out;
  if (!cmd.about.empty()) out.append(cmd.about).append("\n\n");
  out.append("Usage: ").append(usage_of(root, path)).append("\n");

  std::vector<Row> commands;
  for (const auto& s : cmd.subcommands)
    if (!s.hidden) commands.push_back({std::string(s.name), std::string(s.about), {}});
  if (!cmd.subcommands.empty())
    commands.push_back({"help", "Print this message or the help of the given subcommand(s)", {}});
  append_rows(out, "Commands", commands);

  std::vector<Row> positionals;
  for (const auto& a : cmd.args)
    if (a.kind == ArgKind::Positional && !a.hidden) positionals.push_back(arg_row(a, false));
  append_rows(out, "Arguments", positionals);

  std::vector<Row> options;
  for (const Arg* a : visible_options(root, cmd, is_root)) options.push_back(arg_row(*a, true));
  options.push_back({"-h, --help", "Print help", {}});
  if (is_root) options.push_back({"-V, --version", "Print version", {}});
  append_rows(out, "Options", options);

  if (!cmd.after_help.empty()) out.append("\n").append(cmd.after_help).append("\n");
  return out;
}

std::string render_error(const Command& root, const std::vector<const Command*>& path, std::string_view message,
                         bool with_usage) {
  std::string out = "error: ";
  // Messages quote the words of the command line, which may hold any bytes.
  out.append(to_valid_utf8(message)).append("\n\n");
  if (with_usage) out.append("Usage: ").append(usage_of(root, path)).append("\n\n");
  out.append("For more information, try '--help'.\n");
  return out;
}

// ---------------------------------------------------------------------------------------
// Parsing

namespace {

struct Parser {
  const Command& root;
  const std::vector<std::string>& args;
  std::string_view version;
  size_t pos = 1;
  bool dash_dash = false;
  std::vector<const Command*> path;
  ParseResult result;

  void init(Matches& m, const Command& c) {
    m.command = &c;
    m.values.assign(c.args.size(), {});
    m.present.assign(c.args.size(), false);
  }

  bool fail(std::string message, bool with_usage = true) {
    result.outcome = Outcome::Error;
    result.text = render_error(root, path, message, with_usage);
    return false;
  }

  bool help_of(const std::vector<const Command*>& p) {
    result.outcome = Outcome::Help;
    result.text = render_help(root, p);
    return false;
  }

  // Checks a value: a path must not be empty, any other value must be UTF-8; then the
  // option's allowed values and value check.
  bool accept_value(const Arg& a, std::string_view v) {
    if (a.path && v.empty()) return fail("a value is required for '" + arg_display(a) + "' but none was supplied");
    if (!a.path && !is_valid_utf8(v)) return fail("invalid UTF-8 was detected");
    if (!a.possible.empty()) {
      bool found = false;
      for (const auto& p : a.possible) found = found || p.name == v;
      if (!found) {
        std::string msg = "invalid value '" + std::string(v) + "' for '" + arg_display(a) + "'\n  [possible values: ";
        for (size_t i = 0; i < a.possible.size(); ++i) {
          if (i) msg += ", ";
          msg += a.possible[i].name;
        }
        msg += "]";
        return fail(std::move(msg), false);
      }
    }
    if (a.check) {
      if (auto e = a.check(v))
        return fail("invalid value '" + std::string(v) + "' for '" + arg_display(a) + "': " + *e, false);
    }
    return true;
  }

  // Help requested through the `help` subcommand: the remaining words name the command.
  bool help_subcommand(const Command& cmd) {
    std::vector<const Command*> p = path;
    const Command* at = &cmd;
    while (pos < args.size()) {
      const Command* s = at->find_subcommand(args[pos]);
      if (!s) {
        if (args[pos] == "help" && !at->subcommands.empty()) break;
        return fail("unrecognized subcommand '" + args[pos] + "'");
      }
      p.push_back(s);
      at = s;
      ++pos;
    }
    return help_of(p);
  }

  bool level(const Command& cmd, Matches& m, Matches& root_matches) {
    init(m, cmd);
    const bool is_root = path.empty();
    const size_t first = pos;
    size_t next_positional = 0;
    while (pos < args.size()) {
      const std::string& word = args[pos];
      if (!dash_dash && word == "--") {
        dash_dash = true;
        ++pos;
        continue;
      }
      if (!dash_dash && word.size() > 2 && word[0] == '-' && word[1] == '-') {
        std::string_view body = std::string_view(word).substr(2);
        std::optional<std::string_view> inline_value;
        if (auto eq = body.find('='); eq != std::string_view::npos) {
          inline_value = body.substr(eq + 1);
          body = body.substr(0, eq);
        }
        if (body == "help" && !inline_value) return help_of(path);
        if (is_root && body == "version" && !inline_value) {
          result.outcome = Outcome::Version;
          result.text = std::string(root.name) + " " + std::string(version) + "\n";
          return false;
        }
        Matches* target = &m;
        int idx = -1;
        for (size_t i = 0; i < cmd.args.size(); ++i) {
          const Arg& a = cmd.args[i];
          if (a.kind != ArgKind::Positional && (a.long_name == body || (!a.alias.empty() && a.alias == body))) {
            idx = static_cast<int>(i);
            break;
          }
        }
        if (idx < 0 && !is_root) {
          for (size_t i = 0; i < root.args.size(); ++i) {
            const Arg& a = root.args[i];
            if (a.global && (a.long_name == body || (!a.alias.empty() && a.alias == body))) {
              idx = static_cast<int>(i);
              target = &root_matches;
              break;
            }
          }
        }
        if (idx < 0) return fail("unexpected argument '" + word + "' found");
        const Arg& a = target->command->args[static_cast<size_t>(idx)];
        const auto slot = static_cast<size_t>(idx);
        ++pos;
        if (a.kind == ArgKind::Flag) {
          if (inline_value)
            return fail("unexpected value '" + std::string(*inline_value) + "' for '--" + std::string(a.long_name) +
                        "' found; no more were expected");
          if (target->present[slot]) return fail("the argument '" + arg_display(a) + "' cannot be used multiple times");
          target->present[slot] = true;
          continue;
        }
        if (a.kind == ArgKind::Value && target->present[slot])
          return fail("the argument '" + arg_display(a) + "' cannot be used multiple times");
        std::string_view value;
        if (inline_value) {
          value = *inline_value;
        } else {
          const bool missing = pos >= args.size() ||
                               (!a.allow_hyphen && args[pos].size() > 1 && args[pos][0] == '-');
          if (missing) return fail("a value is required for '" + arg_display(a) + "' but none was supplied");
          value = args[pos++];
        }
        if (!accept_value(a, value)) return false;
        target->present[slot] = true;
        target->values[slot].push_back(value);
        continue;
      }
      if (!dash_dash && word.size() > 1 && word[0] == '-') {
        if (word == "-h") return help_of(path);
        if (is_root && word == "-V") {
          result.outcome = Outcome::Version;
          result.text = std::string(root.name) + " " + std::string(version) + "\n";
          return false;
        }
        return fail("unexpected argument '" + word + "' found");
      }
      // A plain word: a subcommand name or a positional value.
      if (!cmd.subcommands.empty() && !dash_dash) {
        ++pos;
        if (word == "help") return help_subcommand(cmd);
        const Command* sub = cmd.find_subcommand(word);
        if (!sub) return fail("unrecognized subcommand '" + word + "'");
        path.push_back(sub);
        m.sub = std::make_unique<Matches>();
        if (!level(*sub, *m.sub, root_matches)) return false;
        path.pop_back();
        return validate(cmd, m, root_matches);
      }
      size_t seen = 0;
      bool placed = false;
      for (size_t i = 0; i < cmd.args.size(); ++i) {
        if (cmd.args[i].kind != ArgKind::Positional) continue;
        if (seen++ == next_positional) {
          if (!accept_value(cmd.args[i], word)) return false;
          m.present[i] = true;
          m.values[i].push_back(word);
          placed = true;
          break;
        }
      }
      if (!placed) return fail("unexpected argument '" + word + "' found");
      ++next_positional;
      ++pos;
    }
    if (!cmd.subcommands.empty() && cmd.subcommand_required) {
      if (cmd.help_when_empty && pos == first) {
        result.outcome = Outcome::Error;
        result.text = render_help(root, path);
        return false;
      }
      std::string msg = "'" + path_name(path, root) + "' requires a subcommand but one was not provided\n  [subcommands: ";
      bool first_name = true;
      for (const auto& s : cmd.subcommands) {
        if (s.hidden) continue;
        if (!first_name) msg += ", ";
        first_name = false;
        msg += s.name;
      }
      msg += ", help]";
      return fail(std::move(msg));
    }
    return validate(cmd, m, root_matches);
  }

  bool present_id(const Matches& m, std::string_view id) const {
    const int i = m.command->find_arg(id);
    return i >= 0 && m.present[static_cast<size_t>(i)];
  }

  bool validate(const Command& cmd, const Matches& m, const Matches& /*root_matches*/) {
    // Conflicts first, then missing required arguments (including requirements of given ones).
    for (size_t i = 0; i < cmd.args.size(); ++i) {
      if (!m.present[i]) continue;
      for (auto other : cmd.args[i].conflicts_ids) {
        if (present_id(m, other)) {
          // Report in command-line order of the declaration: the given one against the other.
          const Arg& b = cmd.args[static_cast<size_t>(cmd.find_arg(other))];
          return fail("the argument '" + arg_display(cmd.args[i]) + "' cannot be used with '" + arg_display(b) + "'");
        }
      }
    }
    std::vector<size_t> missing;
    auto add_missing = [&missing](size_t i) {
      if (std::find(missing.begin(), missing.end(), i) == missing.end()) missing.push_back(i);
    };
    for (size_t i = 0; i < cmd.args.size(); ++i) {
      const Arg& a = cmd.args[i];
      if (m.present[i]) {
        for (auto need : a.requires_ids)
          if (!present_id(m, need)) add_missing(static_cast<size_t>(cmd.find_arg(need)));
        continue;
      }
      if (a.required) add_missing(i);
      if (!a.required_unless.empty() && !present_id(m, a.required_unless)) add_missing(i);
    }
    if (!missing.empty()) {
      std::sort(missing.begin(), missing.end());
      std::string msg = "the following required arguments were not provided:";
      for (size_t i : missing) msg += "\n  " + arg_display(cmd.args[i]);
      return fail(std::move(msg));
    }
    return true;
  }
};

}  // namespace

ParseResult parse(const Command& root, const std::vector<std::string>& args, std::string_view version) {
  Parser p{root, args, version, 1, false, {}, {}};
  Matches& m = p.result.matches;
  if (p.level(root, m, m)) p.result.outcome = Outcome::Parsed;
  return std::move(p.result);
}

}  // namespace vd::cli::parser
