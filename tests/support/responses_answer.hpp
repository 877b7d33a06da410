#pragma once
// Bodies of OpenAI Responses API answers for fakes: a status and one message whose content
// items are given as (type, text) pairs, after a reasoning item that readers must skip.

#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace vd::test {

inline std::string responses_answer(const std::string& status,
                                    const std::vector<std::pair<std::string, std::string>>& content) {
  json::Array items;
  for (const auto& [type, text] : content) {
    items.emplace_back(json::Object{{"type", json::Value(type)}, {"text", json::Value(text)}});
  }
  json::Array output{json::Value(json::Object{{"type", json::Value("reasoning")}}),
                     json::Value(json::Object{{"type", json::Value("message")}, {"content", json::Value(std::move(items))}})};
  return json::Value(json::Object{{"status", json::Value(status)}, {"output", json::Value(std::move(output))}})
      .to_compact();
}

// A completed answer whose only text is `text`.
inline std::string responses_text(const std::string& text) { return responses_answer("completed", {{"output_text", text}}); }

}  // namespace vd::test
