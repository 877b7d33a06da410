#pragma once
// Reads JSON text directly, reporting syntax faults and positions as " at line L column C".

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/de.hpp"

namespace vd::json {

class TextDeserializer final : public Deserializer {
 public:
  explicit TextDeserializer(std::string_view input) : in_(input) {}

  Status deserialize_any(Visitor& v) override;
  Status deserialize_bool(Visitor& v) override;
  Status deserialize_number(Visitor& v) override;
  Status deserialize_f32(Visitor& v, bool saturate) override;
  Status deserialize_str(Visitor& v) override;
  Status deserialize_option(Visitor& v) override;
  Status deserialize_seq(Visitor& v) override;
  Status deserialize_tuple(Visitor& v) override { return deserialize_seq(v); }
  Status deserialize_struct(Visitor& v) override;
  Status deserialize_map(Visitor& v) override;
  Status deserialize_enum(Visitor& v) override;
  Status deserialize_identifier(Visitor& v) override { return deserialize_str(v); }
  Status deserialize_ignored_any() override;

  // After the document: only whitespace may follow.
  Status end();

  // Internal steps, public for the sequence and map accesses.
  int peek_ws();  // next non-whitespace byte, or -1 at the end (not consumed)
  void eat() { ++pos_; }
  Status error_at(uint64_t index, const char* message) const;
  Status error(const char* message) const { return error_at(pos_, message); }
  Status peek_error(const char* message) const;
  Status fix(Status s) const;
  Status parse_key(std::string_view& key);
  Status skip_key();
  Status parse_colon();

 private:
  enum class NumKind { U64, I64, F64 };
  struct Number {
    NumKind kind;
    uint64_t u;
    int64_t i;
    double f;
  };
  // With `value` false only the syntax is checked (a skipped value): no range checks.
  Status parse_number(bool negative, Number& n, bool value = true);
  Status visit_number(const Number& n, Visitor& v);
  Status parse_str(std::string_view& out);
  Status parse_escape();
  Status parse_hex4(uint32_t& out);
  // Moves past a string (opening quote consumed) checking its escapes' syntax only.
  Status skip_str();
  Status parse_ident(const char* rest);
  Status peek_invalid_type(Visitor& v);
  Status enter();  // recursion limit
  void leave() { ++remaining_depth_; }
  Status end_seq();
  Status end_map();
  Status visit_compound_seq(Visitor& v);
  Status visit_compound_map(Visitor& v);
  Status ignore_value();

 public:
  Status deserialize_any_unit(Visitor& v);

  std::string_view in_;
  size_t pos_ = 0;
  int remaining_depth_ = 129;
  std::string scratch_;
};

}  // namespace vd::json
