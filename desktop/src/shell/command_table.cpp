#include "shell/command_table.hpp"

#include <vector>

#include "shell/ext_commands.hpp"

namespace desktop::shell {

std::span<const backend::Command> command_specs() {
  static const std::vector<backend::Command> all = [] {
    std::vector<backend::Command> rows(backend::commands().begin(), backend::commands().end());
    for (const backend::Command& c : shell_commands()) rows.push_back(c);
    return backend::sorted_by_name(std::move(rows));
  }();
  return all;
}

const backend::Command* find_command_spec(std::string_view name) { return backend::find_in(command_specs(), name); }

}  // namespace desktop::shell
