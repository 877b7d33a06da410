#pragma once
// What the shell's tests share: an event sink that records what the pages would get, and a
// command of the shell's family by name.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "backend/core/context.hpp"
#include "shell/ext_commands.hpp"

namespace shell_test {

struct RecordedEvents : desktop::backend::EventSink {
  void emit(std::string_view name, const vd::json::Value& payload) override {
    events.emplace_back(std::string(name), payload.to_compact());
  }
  std::vector<std::pair<std::string, std::string>> events;  // name, compact payload
};

inline const desktop::backend::Command& command(std::string_view name) {
  for (const auto& c : desktop::shell::shell_commands()) {
    if (c.name == name) return c;
  }
  throw std::runtime_error("no command " + std::string(name));
}

}  // namespace shell_test
