#pragma once
// What reading a JSON text as T gives: "<ok>", or the reader's message.

#include <string>
#include <string_view>

#include "common/json.hpp"

namespace vd::test {

// A table row: a JSON text and the reader's message for it.
struct TextErrorCase {
  const char* input;
  const char* message;
};

// A table row: a JSON text and what reading then writing it gives (its compact written form, or
// the reader's message).
struct ReadWriteCase {
  const char* input;
  const char* expected;
};

// A reader's message without its " at line ..." position.
inline std::string strip_position(std::string message) { return message.substr(0, message.find(" at line ")); }

template <class T>
std::string text_error(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r.ok() ? std::string("<ok>") : r.error().message;
}

// The same through a value tree; "<parse> " and the message when the text is no JSON at all.
template <class T>
std::string value_error(std::string_view text) {
  auto v = json::parse(text);
  if (!v.ok()) return "<parse> " + v.error().message;
  auto r = json::from_value<T>(*v);
  return r.ok() ? std::string("<ok>") : r.error().message;
}

}  // namespace vd::test
