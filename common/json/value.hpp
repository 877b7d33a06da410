#pragma once
// The JSON value tree: objects keep their keys in ascending byte order, the last of
// duplicate keys wins, and unsigned, signed and floating numbers are kept apart.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/de.hpp"

namespace vd::json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  enum class Type : uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}                    // NOLINT
  Value(bool b) : v_(b) {}                    // NOLINT
  Value(uint64_t u) : v_(u) {}                // NOLINT
  Value(int64_t i) { set_i64(i); }            // NOLINT
  Value(int i) { set_i64(i); }                // NOLINT
  Value(unsigned u) : v_(uint64_t{u}) {}      // NOLINT
  Value(double f) : v_(f) {}                  // NOLINT
  Value(std::string s) : v_(std::move(s)) {}  // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT
  Value(const char* s) : v_(std::string(s)) {}       // NOLINT
  Value(Array a) : v_(std::move(a)) {}        // NOLINT
  Value(Object o) : v_(std::move(o)) {}       // NOLINT

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }
  bool is_number() const { return type() == Type::U64 || type() == Type::I64 || type() == Type::F64; }

  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const uint64_t* as_u64() const { return std::get_if<uint64_t>(&v_); }
  const int64_t* as_i64() const { return std::get_if<int64_t>(&v_); }
  const double* as_f64() const { return std::get_if<double>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }

  // Object member lookup; null when this is not an object or the key is absent.
  const Value* find(std::string_view key) const;

  bool operator==(const Value& o) const { return v_ == o.v_; }

  Unexpected unexpected() const;

  std::string to_compact() const;
  std::string to_pretty() const;

 private:
  void set_i64(int64_t i) {
    if (i >= 0) v_ = static_cast<uint64_t>(i);
    else v_ = i;
  }
  std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, Array, Object> v_;
};

// Reads any value of a source into a value tree.
Status read_value(Deserializer& d, Value& out);

// Reads from a value tree. Values are borrowed; the tree must outlive the reader.
class ValueDeserializer final : public Deserializer {
 public:
  explicit ValueDeserializer(const Value& v) : v_(v) {}
  Status deserialize_any(Visitor& v) override;
  Status deserialize_bool(Visitor& v) override;
  Status deserialize_number(Visitor& v) override;
  Status deserialize_str(Visitor& v) override;
  Status deserialize_option(Visitor& v) override;
  Status deserialize_seq(Visitor& v) override;
  Status deserialize_tuple(Visitor& v) override { return deserialize_seq(v); }
  Status deserialize_struct(Visitor& v) override;
  Status deserialize_map(Visitor& v) override;
  Status deserialize_enum(Visitor& v) override;
  Status deserialize_identifier(Visitor& v) override { return deserialize_str(v); }
  Status deserialize_ignored_any() override { return nullptr; }

 private:
  const Value& v_;
};

}  // namespace vd::json
