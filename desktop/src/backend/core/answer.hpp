#pragma once
// A command's answer: a JSON value, JSON text already written (a record in its own key order),
// or bytes, sent as a JSON array of integers 0-255. Bytes are written straight into the output
// text, never through a tree of numbers.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/json.hpp"

namespace desktop::backend {

class Answer {
 public:
  Answer() = default;                                    // null
  Answer(vd::json::Value value) : v_(std::move(value)) {}  // NOLINT: implicit by design

  // `compact_json` must be one JSON value.
  static Answer raw(std::string compact_json) { return Answer(Raw{std::move(compact_json)}); }
  static Answer bytes(std::vector<std::uint8_t> bytes) { return Answer(Bytes{std::move(bytes)}); }

  // The value, when the answer is one; null for raw text and bytes.
  const vd::json::Value* value() const { return std::get_if<vd::json::Value>(&v_); }
  const std::vector<std::uint8_t>* byte_data() const;

  // Appends the compact JSON text of the answer.
  void write(std::string& out) const;
  // Writes the compact JSON text to a descriptor, bytes in pieces of a small reused buffer, so
  // that a large capture never exists as one whole text. False with errno set when a write fails.
  bool write_to(int fd) const;
  std::string to_compact() const {
    std::string out;
    write(out);
    return out;
  }

 private:
  struct Raw {
    std::string text;
  };
  struct Bytes {
    std::vector<std::uint8_t> data;
  };
  explicit Answer(Raw r) : v_(std::move(r)) {}
  explicit Answer(Bytes b) : v_(std::move(b)) {}
  std::variant<vd::json::Value, Raw, Bytes> v_{};
};

// Appends `[b0,b1,...]` for the bytes, growing `out` once by exactly the text's size.
void append_byte_array(std::string& out, const std::uint8_t* data, std::size_t size);

}  // namespace desktop::backend
