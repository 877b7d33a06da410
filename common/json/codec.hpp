#pragma once
// Codec<T>: how one C++ type is read from any source and written to any writer.
// Plain values, optionals, lists, maps and pairs are here; records, tagged unions and
// enumerations are described once with record.hpp and found through json_describe().

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json/content.hpp"
#include "common/json/de.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"

namespace vd::json {

template <class T>
struct Tag {};

template <class T, class = void>
struct Codec;

// Writer for the debug text of records ("Name { field: value }", Some(..), None).
class DebugWriter;

namespace detail {

template <class U>
class UnsignedVisitor final : public Visitor {
 public:
  UnsignedVisitor(U& out, const char* name) : out_(out), name_(name) {}
  std::string expecting() const override { return name_; }
  Status visit_u64(uint64_t v) override {
    if (v > std::numeric_limits<U>::max()) return invalid_value(Unexpected::unsigned_(v), name_);
    out_ = static_cast<U>(v);
    return nullptr;
  }
  Status visit_i64(int64_t v) override {
    if (v < 0 || static_cast<uint64_t>(v) > std::numeric_limits<U>::max())
      return invalid_value(Unexpected::signed_(v), name_);
    out_ = static_cast<U>(v);
    return nullptr;
  }

 private:
  U& out_;
  const char* name_;
};

template <class I>
class SignedVisitor final : public Visitor {
 public:
  SignedVisitor(I& out, const char* name) : out_(out), name_(name) {}
  std::string expecting() const override { return name_; }
  Status visit_u64(uint64_t v) override {
    if (v > static_cast<uint64_t>(std::numeric_limits<I>::max())) return invalid_value(Unexpected::unsigned_(v), name_);
    out_ = static_cast<I>(v);
    return nullptr;
  }
  Status visit_i64(int64_t v) override {
    if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max())
      return invalid_value(Unexpected::signed_(v), name_);
    out_ = static_cast<I>(v);
    return nullptr;
  }

 private:
  I& out_;
  const char* name_;
};

template <class F>
class FloatVisitor final : public Visitor {
 public:
  FloatVisitor(F& out, const char* name, bool saturate = true) : out_(out), name_(name), saturate_(saturate) {}
  std::string expecting() const override { return name_; }
  Status visit_u64(uint64_t v) override { out_ = static_cast<F>(v); return nullptr; }
  Status visit_i64(int64_t v) override { out_ = static_cast<F>(v); return nullptr; }
  Status visit_f64(double v) override {
    const F f = static_cast<F>(v);
    // A finite number that only a wider type holds (a value tree's 1e39 read as f32).
    if (!saturate_ && std::isinf(f) && std::isfinite(v)) return custom_error("number out of range");
    out_ = f;
    return nullptr;
  }

 private:
  F& out_;
  const char* name_;
  bool saturate_;
};

class BoolVisitor final : public Visitor {
 public:
  explicit BoolVisitor(bool& out) : out_(out) {}
  std::string expecting() const override { return "a boolean"; }
  Status visit_bool(bool v) override { out_ = v; return nullptr; }

 private:
  bool& out_;
};

class StringVisitor final : public Visitor {
 public:
  explicit StringVisitor(std::string& out) : out_(out) {}
  std::string expecting() const override { return "a string"; }
  Status visit_str(std::string_view v) override { out_.assign(v); return nullptr; }

 private:
  std::string& out_;
};

// Debug-text hooks, implemented in record.cpp.
void debug_some_begin(Writer& w);
void debug_some_end(Writer& w);
void debug_none(Writer& w);
void debug_tuple_begin(Writer& w);
void debug_tuple_end(Writer& w);

}  // namespace detail

template <>
struct Codec<bool> {
  static Status read(Deserializer& d, bool& v) {
    detail::BoolVisitor vis(v);
    return d.deserialize_bool(vis);
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

#define VD_JSON_UNSIGNED_CODEC(T, NAME)                                   \
  template <>                                                             \
  struct Codec<T> {                                                       \
    static Status read(Deserializer& d, T& v) {                           \
      detail::UnsignedVisitor<T> vis(v, NAME);                            \
      return d.deserialize_number(vis);                                   \
    }                                                                     \
    static void write(Writer& w, T v) { w.u64(v); }                       \
  };
VD_JSON_UNSIGNED_CODEC(uint8_t, "u8")
VD_JSON_UNSIGNED_CODEC(uint16_t, "u16")
VD_JSON_UNSIGNED_CODEC(uint32_t, "u32")
VD_JSON_UNSIGNED_CODEC(unsigned long, "u64")
VD_JSON_UNSIGNED_CODEC(unsigned long long, "u64")
#undef VD_JSON_UNSIGNED_CODEC

template <>
struct Codec<int64_t> {
  static Status read(Deserializer& d, int64_t& v) {
    detail::SignedVisitor<int64_t> vis(v, "i64");
    return d.deserialize_number(vis);
  }
  static void write(Writer& w, int64_t v) { w.i64(v); }
};

template <>
struct Codec<int32_t> {
  static Status read(Deserializer& d, int32_t& v) {
    detail::SignedVisitor<int32_t> vis(v, "i32");
    return d.deserialize_number(vis);
  }
  static void write(Writer& w, int32_t v) { w.i64(v); }
};

template <>
struct Codec<double> {
  static Status read(Deserializer& d, double& v) {
    detail::FloatVisitor<double> vis(v, "f64");
    return d.deserialize_number(vis);
  }
  static void write(Writer& w, double v) { w.f64(v); }
};

template <>
struct Codec<float> {
  static Status read(Deserializer& d, float& v) {
    detail::FloatVisitor<float> vis(v, "f32", false);
    return d.deserialize_f32(vis, false);
  }
  static void write(Writer& w, float v) { w.f32(v); }
};

// A 32-bit float converted from any JSON number: one beyond the float range becomes an
// infinity instead of failing the read.
struct SaturatingF32 {
  static Status read(Deserializer& d, float& v) {
    detail::FloatVisitor<float> vis(v, "f32", true);
    return d.deserialize_f32(vis, true);
  }
  static void write(Writer& w, float v) { w.f32(v); }
};

template <>
struct Codec<std::string> {
  static Status read(Deserializer& d, std::string& v) {
    detail::StringVisitor vis(v);
    return d.deserialize_str(vis);
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

// A byte offset or length into a text: unsigned 64-bit, named "usize" in messages.
struct Usize {
  static Status read(Deserializer& d, uint64_t& v) {
    detail::UnsignedVisitor<uint64_t> vis(v, "usize");
    return d.deserialize_number(vis);
  }
  static void write(Writer& w, uint64_t v) { w.u64(v); }
};

// Any JSON value, kept as a value tree.
template <>
struct Codec<Value> {
  static Status read(Deserializer& d, Value& v) { return read_value(d, v); }
  static void write(Writer& w, const Value& v) { write_value(w, v); }
};

template <class T, class C = Codec<T>>
struct OptionalCodec {
  class V final : public Visitor {
   public:
    explicit V(std::optional<T>& out) : out_(out) {}
    std::string expecting() const override { return "option"; }
    Status visit_none() override { out_.reset(); return nullptr; }
    Status visit_unit() override { out_.reset(); return nullptr; }
    Status visit_some(Deserializer& d) override {
      T item{};
      VD_JSON_TRY(C::read(d, item));
      out_ = std::move(item);
      return nullptr;
    }

   private:
    std::optional<T>& out_;
  };
  static Status read(Deserializer& d, std::optional<T>& v) {
    V vis(v);
    return d.deserialize_option(vis);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (w.is_debug()) {
      if (!v) return detail::debug_none(w);
      detail::debug_some_begin(w);
      C::write(w, *v);
      detail::debug_some_end(w);
      return;
    }
    if (v) C::write(w, *v);
    else w.null();
  }
};
template <class T>
struct Codec<std::optional<T>> : OptionalCodec<T> {};

template <class T, class C = Codec<T>>
struct VecCodec {
  class V final : public Visitor {
   public:
    explicit V(std::vector<T>& out) : out_(out) {}
    std::string expecting() const override { return "a sequence"; }
    Status visit_seq(SeqAccess& seq) override {
      for (;;) {
        bool has = false;
        T item{};
        VD_JSON_TRY(seq.next_element([&](Deserializer& d) { return C::read(d, item); }, has));
        if (!has) return nullptr;
        out_.push_back(std::move(item));
      }
    }

   private:
    std::vector<T>& out_;
  };
  static Status read(Deserializer& d, std::vector<T>& v) {
    v.clear();
    V vis(v);
    return d.deserialize_seq(vis);
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& item : v) C::write(w, item);
    w.end_array();
  }
};
template <class T>
struct Codec<std::vector<T>> : VecCodec<T> {};

template <class T>
struct Codec<std::map<std::string, T>> {
  class V final : public Visitor {
   public:
    explicit V(std::map<std::string, T>& out) : out_(out) {}
    std::string expecting() const override { return "a map"; }
    Status visit_map(MapAccess& map) override {
      for (;;) {
        bool has = false;
        std::string_view k;
        VD_JSON_TRY(map.next_key(k, has));
        if (!has) return nullptr;
        std::string key(k);
        T item{};
        VD_JSON_TRY(map.next_value([&](Deserializer& d) { return Codec<T>::read(d, item); }));
        out_.insert_or_assign(std::move(key), std::move(item));
      }
    }

   private:
    std::map<std::string, T>& out_;
  };
  static Status read(Deserializer& d, std::map<std::string, T>& v) {
    v.clear();
    V vis(v);
    return d.deserialize_map(vis);
  }
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, item] : v) {
      w.key(k);
      Codec<T>::write(w, item);
    }
    w.end_object();
  }
};

// A pair, written as a two-element array ("a tuple of size 2").
template <class A, class B>
struct Codec<std::pair<A, B>> {
  class V final : public Visitor {
   public:
    explicit V(std::pair<A, B>& out) : out_(out) {}
    std::string expecting() const override { return "a tuple of size 2"; }
    Status visit_seq(SeqAccess& seq) override {
      bool has = false;
      VD_JSON_TRY(seq.next_element([&](Deserializer& d) { return Codec<A>::read(d, out_.first); }, has));
      if (!has) return invalid_length(0, expecting());
      VD_JSON_TRY(seq.next_element([&](Deserializer& d) { return Codec<B>::read(d, out_.second); }, has));
      if (!has) return invalid_length(1, expecting());
      return nullptr;
    }

   private:
    std::pair<A, B>& out_;
  };
  static Status read(Deserializer& d, std::pair<A, B>& v) {
    V vis(v);
    return d.deserialize_tuple(vis);
  }
  static void write(Writer& w, const std::pair<A, B>& v) {
    if (w.is_debug()) detail::debug_tuple_begin(w);
    else w.begin_array();
    Codec<A>::write(w, v.first);
    Codec<B>::write(w, v.second);
    if (w.is_debug()) detail::debug_tuple_end(w);
    else w.end_array();
  }
};

}  // namespace vd::json
