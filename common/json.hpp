#pragma once
// The JSON core: read a type from JSON text or a value tree, write it as compact text,
// pretty text, a value tree or debug text. Types are described with json/record.hpp.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/codec.hpp"
#include "common/json/record.hpp"
#include "common/json/text.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "common/result.hpp"

namespace vd::json {

// A failed read: the reader's message, with " at line L column C" when it has a position.
struct Error {
  std::string message;
  uint64_t line = 0;
  uint64_t column = 0;
};

Error to_error(Status s);

namespace detail {
// Runs `read` once with embedded records read in place; when that fails after such a read,
// runs it again through buffered content so that the failure carries the exact message.
template <class T, class Read>
Result<T, Error> read_twice_on_failure(Read&& read) {
  {
    DirectFlattenAttempt attempt;
    T value{};
    Status s = read(value);
    if (!s) return value;
    if (!attempt.used()) return fail(to_error(std::move(s)));
  }
  ExactReadScope exact;
  T value{};
  if (Status s = read(value)) return fail(to_error(std::move(s)));
  return value;
}
}  // namespace detail

// Reads a value of T from text with the given codec.
template <class T, class C = Codec<T>>
Result<T, Error> from_text(std::string_view text) {
  return detail::read_twice_on_failure<T>([&](T& value) -> Status {
    TextDeserializer d(text);
    VD_JSON_TRY(C::read(d, value));
    return d.end();
  });
}

template <class T, class C = Codec<T>>
Result<T, Error> from_value(const Value& v) {
  return detail::read_twice_on_failure<T>([&](T& value) -> Status {
    ValueDeserializer d(v);
    return C::read(d, value);
  });
}

// Reads a buffered value (for callers that hold content of their own).
template <class T, class C = Codec<T>>
Result<T, Error> from_content(const Content& c) {
  return detail::read_twice_on_failure<T>([&](T& value) -> Status {
    ContentDeserializer d(c);
    return C::read(d, value);
  });
}

Result<Value, Error> parse(std::string_view text);

template <class T, class C = Codec<T>>
void append_compact(std::string& out, const T& v) {
  TextWriter w(out, false);
  C::write(w, v);
}

template <class T, class C = Codec<T>>
std::string to_compact(const T& v) {
  std::string out;
  append_compact<T, C>(out, v);
  return out;
}

// Each item as compact JSON followed by a line feed: the content of a JSON Lines file.
template <class T, class C = Codec<T>>
std::string to_compact_lines(const std::vector<T>& items) {
  std::string out;
  for (const T& item : items) {
    append_compact<T, C>(out, item);
    out.push_back('\n');
  }
  return out;
}

template <class T, class C = Codec<T>>
std::string to_pretty(const T& v) {
  std::string out;
  TextWriter w(out, true);
  C::write(w, v);
  return out;
}

template <class T, class C = Codec<T>>
Value to_value(const T& v) {
  ValueWriter w;
  C::write(w, v);
  return w.take();
}

std::string debug_text_of(const void* obj, void (*write)(Writer&, const void*));

// Debug text: "Name { field: value, ... }", variants by name, Some(..)/None, "text".
template <class T, class C = Codec<T>>
std::string to_debug(const T& v) {
  return debug_text_of(&v, [](Writer& w, const void* p) { C::write(w, *static_cast<const T*>(p)); });
}

}  // namespace vd::json
