#include "backend/core/table.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

namespace desktop::backend {

namespace {

std::string_view type_text(Arg type) {
  switch (type) {
    case Arg::String: return "a string";
    case Arg::Boolean: return "a boolean";
    case Arg::Unsigned: return "an unsigned integer";
    case Arg::Integer: return "an integer";
    case Arg::StringList: return "a list of strings";
    case Arg::List: return "a list";
    case Arg::Object: return "an object";
    case Arg::Any: return "a value";
  }
  return "a value";
}

bool fits(Arg type, const vd::json::Value& v) {
  switch (type) {
    case Arg::String: return v.is_string();
    case Arg::Boolean: return v.is_bool();
    case Arg::Unsigned: return v.as_u64() != nullptr || (v.as_i64() != nullptr && *v.as_i64() >= 0);
    case Arg::Integer:
      return v.as_i64() != nullptr ||
             (v.as_u64() != nullptr && *v.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    case Arg::StringList: {
      const vd::json::Array* items = v.as_array();
      if (items == nullptr) return false;
      for (const vd::json::Value& item : *items) {
        if (!item.is_string()) return false;
      }
      return true;
    }
    case Arg::List: return v.is_array();
    case Arg::Object: return v.is_object();
    case Arg::Any: return true;
  }
  return false;
}

}  // namespace

std::size_t Command::param_count() const {
  std::size_t n = 0;
  while (n < std::size(params) && !params[n].key.empty()) ++n;
  return n;
}

std::vector<Command> sorted_by_name(std::vector<Command> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
  return rows;
}

const Command* find_in(std::span<const Command> sorted, std::string_view name) {
  auto at = std::lower_bound(sorted.begin(), sorted.end(), name,
                             [](const Command& row, std::string_view n) { return row.name < n; });
  return at != sorted.end() && at->name == name ? &*at : nullptr;
}

std::span<const Command> commands() {
  static const std::vector<Command> all = [] {
    std::vector<Command> rows;
    for (Family family : families()) {
      for (const Command& c : family()) rows.push_back(c);
    }
    return sorted_by_name(std::move(rows));
  }();
  return all;
}

const Command* find_command(std::string_view name) { return find_in(commands(), name); }

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const Command& c : commands()) names.push_back(c.name);
  return names;
}

std::string unknown_command_message(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string check_arguments(const Command& command, const vd::json::Value& args) {
  const std::string prefix = "Invalid arguments for command " + std::string(command.name) + ": ";
  if (!args.is_object()) return prefix + "the arguments must be an object";
  for (std::size_t i = 0; i < command.param_count(); ++i) {
    const Param& p = command.params[i];
    const vd::json::Value* v = args.find(p.key);
    if (v == nullptr || (v->is_null() && p.optional)) {
      if (p.optional) continue;
      return prefix + "missing required key " + std::string(p.key);
    }
    if (!fits(p.type, *v)) {
      return prefix + "key " + std::string(p.key) + " must be " + std::string(type_text(p.type)) +
             (p.optional ? " or null" : "");
    }
  }
  return {};
}

}  // namespace desktop::backend
