#pragma once
// What the shell's tests share: an event sink that records what the pages would get, a command
// of the shell's family by name, and the media update as the window calls it.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "backend/core/context.hpp"
#include "common/json/content.hpp"
#include "common/json/text.hpp"
#include "shell/ext_commands.hpp"
#include "support/fake_event_sink.hpp"

namespace shell_test {

inline const desktop::backend::Command& command(std::string_view name) {
  for (const auto& c : desktop::shell::shell_commands()) {
    if (c.name == name) return c;
  }
  throw std::runtime_error("no command " + std::string(name));
}

// update_media_controls as the window runs it, for the page `page`, with the arguments as sent in
// `text` (one JSON object; a key given twice stays twice in the sent form).
inline desktop::backend::Result<desktop::backend::Answer> update_media_controls_sent(std::string_view text,
                                                                                     std::string page = "main") {
  vd::json::Content sent;
  vd::json::TextDeserializer reader(text);
  if (vd::json::buffer_content(reader, sent) || reader.end()) throw std::runtime_error("not JSON: " + std::string(text));
  auto args = vd::json::from_content<vd::json::Value>(sent);
  if (!args) throw std::runtime_error("not JSON: " + std::string(text));
  return desktop::shell::update_media_controls(*args, sent, std::move(page));
}

}  // namespace shell_test
