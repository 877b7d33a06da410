#include "config/dotenv.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "common/files.hpp"

namespace vd::config {

namespace fs = std::filesystem;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_key_start(char c) { return is_alpha(c) || c == '_'; }
bool is_key_char(char c) { return is_alpha(c) || is_digit(c) || c == '_' || c == '.'; }

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The line as shown in a parse error: its key only, never its value.
std::string redacted(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && is_space(line[i])) ++i;
  auto key_at = [&](std::size_t at) {
    std::size_t end = at;
    if (end < line.size() && is_key_start(line[end])) {
      while (end < line.size() && is_key_char(line[end])) ++end;
    }
    return end;
  };
  std::size_t end = key_at(i);
  if (line.substr(i, end - i) == "export" && end < line.size() && is_space(line[end])) {
    std::size_t j = end;
    while (j < line.size() && is_space(line[j])) ++j;
    if (std::size_t e2 = key_at(j); e2 > j) {
      i = j;
      end = e2;
    }
  }
  if (end == i) return "***";
  return std::string(line.substr(i, end - i)) + "=***";
}

DotEnvError line_error(std::string_view line, std::size_t index) {
  return DotEnvError{"Error parsing line: '" + redacted(line) + "', error at line index: " + std::to_string(index)};
}

using Substitutions = std::map<std::string, std::optional<std::string>, std::less<>>;

void substitute(const platform::Environment& env, const Substitutions& earlier, const std::string& name,
                std::string& out) {
  if (auto v = env.get(name)) {
    out += *v;
    return;
  }
  auto it = earlier.find(name);
  if (it != earlier.end() && it->second) out += *it->second;
}

// Parses a value starting at `base` within `line`; errors carry positions within the line.
Result<std::string, DotEnvError> parse_value(std::string_view line, std::size_t base, const platform::Environment& env,
                                             const Substitutions& earlier) {
  std::string_view input = line.substr(base);
  enum class Sub { None, Block, Braced };
  bool strong = false, weak = false, escaped = false, expecting_end = false;
  Sub sub = Sub::None;
  std::string name;
  std::string out;
  for (std::size_t i = 0; i < input.size(); ++i) {
    char c = input[i];
    if (expecting_end) {
      if (c == ' ' || c == '\t') continue;
      if (c == '#') break;
      return fail(line_error(line, base + i));
    } else if (escaped) {
      switch (c) {
        case '\\': case '\'': case '"': case '$': case ' ': out += c; break;
        case 'n': out += '\n'; break;
        default: return fail(line_error(line, base + i));
      }
      escaped = false;
    } else if (strong) {
      if (c == '\'') strong = false;
      else out += c;
    } else if (sub != Sub::None) {
      if (is_alpha(c) || is_digit(c)) {
        name += c;
      } else if (sub == Sub::Block) {
        if (c == '{' && name.empty()) {
          sub = Sub::Braced;
        } else {
          substitute(env, earlier, name, out);
          name.clear();
          if (c == '$') {
            sub = Sub::Block;
          } else {
            sub = Sub::None;
            out += c;
          }
        }
      } else {  // braced
        if (c == '}') {
          sub = Sub::None;
          substitute(env, earlier, name, out);
          name.clear();
        } else {
          name += c;
        }
      }
    } else if (c == '$') {
      sub = Sub::Block;
    } else if (weak) {
      if (c == '"') weak = false;
      else if (c == '\\') escaped = true;
      else out += c;
    } else if (c == '\'') {
      strong = true;
    } else if (c == '"') {
      weak = true;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == ' ' || c == '\t') {
      expecting_end = true;
    } else {
      out += c;
    }
  }
  if (sub == Sub::Braced || strong || weak) {
    return fail(line_error(line, input.empty() ? base : base + input.size() - 1));
  }
  substitute(env, earlier, name, out);
  return out;
}

// One logical line: key and value, or nothing for a blank or comment line.
Result<std::optional<DotEnvPair>, DotEnvError> parse_line(std::string_view original, const platform::Environment& env,
                                                         Substitutions& earlier) {
  std::string_view line = trim_end(original);
  std::size_t pos = 0;
  auto skip_ws = [&] {
    while (pos < line.size() && is_space(line[pos])) ++pos;
  };
  auto err = [&] { return fail(line_error(original, pos)); };
  auto parse_key = [&](std::string& key) -> bool {
    if (pos >= line.size() || !is_key_start(line[pos])) return false;
    std::size_t start = pos;
    while (pos < line.size() && is_key_char(line[pos])) ++pos;
    key.assign(line.substr(start, pos - start));
    return true;
  };
  auto expect_equal = [&]() -> bool {
    if (pos >= line.size() || line[pos] != '=') return false;
    ++pos;
    return true;
  };

  skip_ws();
  if (pos >= line.size() || line[pos] == '#') return std::optional<DotEnvPair>{};
  std::string key;
  if (!parse_key(key)) return err();
  skip_ws();
  if (key == "export") {
    // "export" is either a prefix or a key of its own.
    if (!expect_equal()) {
      if (!parse_key(key)) return err();
      skip_ws();
      if (!expect_equal()) return err();
    }
  } else if (!expect_equal()) {
    return err();
  }
  skip_ws();
  if (pos >= line.size() || line[pos] == '#') {
    earlier.insert_or_assign(key, std::nullopt);
    return std::optional<DotEnvPair>{DotEnvPair{key, std::string()}};
  }
  auto value = parse_value(line, pos, env, earlier);
  if (!value) return fail(std::move(value).error());
  earlier.insert_or_assign(key, *value);
  return std::optional<DotEnvPair>{DotEnvPair{key, std::move(value).value()}};
}

enum class State { Complete, WhiteSpace, Escape, WeakOpen, WeakOpenEscape, StrongOpen, Comment };

// The quoting state at the end of `chunk`, starting from `state`; `cut` is where a comment starts.
State end_state(State state, std::string_view chunk, std::size_t& cut) {
  cut = 0;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    char c = chunk[i];
    cut = i;
    switch (state) {
      case State::WhiteSpace:
        if (c == '#') return State::Comment;
        state = c == '\\' ? State::Escape : c == '"' ? State::WeakOpen : c == '\'' ? State::StrongOpen : State::Complete;
        break;
      case State::Escape: state = State::Complete; break;
      case State::Complete:
        if (is_space(c) && c != '\n' && c != '\r') state = State::WhiteSpace;
        else state = c == '\\' ? State::Escape : c == '"' ? State::WeakOpen : c == '\'' ? State::StrongOpen : State::Complete;
        break;
      case State::WeakOpen: state = c == '\\' ? State::WeakOpenEscape : c == '"' ? State::Complete : State::WeakOpen; break;
      case State::WeakOpenEscape: state = State::WeakOpen; break;
      case State::StrongOpen: state = c == '\'' ? State::Complete : State::StrongOpen; break;
      case State::Comment: return State::Comment;
    }
  }
  return state;
}

}  // namespace

Result<std::vector<DotEnvPair>, DotEnvError> parse_dotenv(std::string_view text, const platform::Environment& env) {
  std::vector<DotEnvPair> pairs;
  Substitutions earlier;
  std::size_t at = 0;
  while (at < text.size()) {
    // Gather one logical line: physical lines joined while a quote is open.
    std::string buf;
    State state = State::Complete;
    bool comment_line = false;
    bool done = false;
    while (!done) {
      if (at >= text.size()) {
        // End of text inside an open quote.
        return fail(line_error(buf, buf.size()));
      }
      std::size_t nl = text.find('\n', at);
      std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
      std::size_t chunk_start = buf.size();
      buf.append(text.substr(at, end - at));
      at = end;
      std::string_view trimmed_front = buf;
      while (!trimmed_front.empty() && is_space(trimmed_front.front())) trimmed_front.remove_prefix(1);
      if (!trimmed_front.empty() && trimmed_front.front() == '#') {
        comment_line = true;
        break;
      }
      std::size_t cut = 0;
      state = end_state(state, std::string_view(buf).substr(chunk_start), cut);
      switch (state) {
        case State::Complete:
        case State::WhiteSpace:
          if (!buf.empty() && buf.back() == '\n') {
            buf.pop_back();
            if (!buf.empty() && buf.back() == '\r') buf.pop_back();
          }
          done = true;
          break;
        case State::Comment:
          buf.resize(chunk_start + cut);
          done = true;
          break;
        default: break;  // a quote or escape is open: take the next line too
      }
    }
    if (comment_line) continue;
    auto pair = parse_line(buf, env, earlier);
    if (!pair) return fail(std::move(pair).error());
    if (*pair) pairs.push_back(std::move(**pair));
  }
  return pairs;
}

Result<std::optional<std::vector<DotEnvPair>>, DotEnvError> read_dotenv(const fs::path& path,
                                                                        const platform::Environment& env,
                                                                        const fs::path& cwd) {
  using Out = std::optional<std::vector<DotEnvPair>>;
  auto system_error = [](int code) { return DotEnvError{errno_text(code)}; };
  fs::path dir = cwd;
  fs::path found;
  for (;;) {
    fs::path candidate = dir / path;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) {
        found = candidate;
        break;
      }
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return fail(system_error(errno));
    }
    if (!dir.has_relative_path()) return Out{};
    dir = dir.parent_path();
  }
  auto text = vd::read_file(found);
  if (!text) return fail(system_error(text.error().code));
  auto pairs = parse_dotenv(*text, env);
  if (!pairs) return fail(std::move(pairs).error());
  return Out{std::move(pairs).value()};
}

Result<std::optional<std::vector<DotEnvPair>>, DotEnvError> read_dotenv(const fs::path& path,
                                                                        const platform::Environment& env) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return fail(DotEnvError{ec.message()});
  return read_dotenv(path, env, cwd);
}

}  // namespace vd::config
