#pragma once
// The reading side of the JSON core: a pull of typed requests against one of three
// sources (JSON text, a value tree, buffered content), answered through visitors.
// Messages and positions follow the reader's fixed texts; see error builders below.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vd::json {

// One reader failure. line == 0 means "no position known yet"; a text source fills in
// its current position when the failure passes back through it.
struct DeError {
  std::string message;
  uint64_t line = 0;
  uint64_t column = 0;
};

// Null on success. Cheap to return; the error lives on the heap only when there is one.
using Status = std::unique_ptr<DeError>;

#define VD_JSON_TRY(expr)          \
  do {                             \
    if (::vd::json::Status s_ = (expr)) return s_; \
  } while (0)

// A non-owning reference to a callable, valid for the duration of one call.
template <class Sig>
class FnRef;
template <class R, class... A>
class FnRef<R(A...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FnRef>>>
  FnRef(F&& f) noexcept  // NOLINT: implicit by design
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// The found value named in "invalid type" and "invalid value" messages.
struct Unexpected {
  enum class Kind : uint8_t { Bool, Unsigned, Signed, Float, Str, Null, Seq, Map };
  Kind kind = Kind::Null;
  bool b = false;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string_view s;

  static Unexpected of(Kind k) {
    Unexpected x;
    x.kind = k;
    return x;
  }
  static Unexpected boolean(bool v) { Unexpected x = of(Kind::Bool); x.b = v; return x; }
  static Unexpected unsigned_(uint64_t v) { Unexpected x = of(Kind::Unsigned); x.u = v; return x; }
  static Unexpected signed_(int64_t v) { Unexpected x = of(Kind::Signed); x.i = v; return x; }
  static Unexpected floating(double v) { Unexpected x = of(Kind::Float); x.f = v; return x; }
  static Unexpected str(std::string_view v) { Unexpected x = of(Kind::Str); x.s = v; return x; }
  static Unexpected null() { return of(Kind::Null); }
  static Unexpected seq() { return of(Kind::Seq); }
  static Unexpected map() { return of(Kind::Map); }
};

std::string describe(const Unexpected& u);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::vector<std::string_view>& names);

Status custom_error(std::string message);
Status invalid_type(const Unexpected& found, std::string_view expected);
Status invalid_value(const Unexpected& found, std::string_view expected);
Status invalid_length(uint64_t n, std::string_view expected);
Status missing_field(std::string_view key);
Status duplicate_field(std::string_view key);
Status unknown_field(std::string_view key, const std::vector<std::string_view>& expected);
Status unknown_variant(std::string_view name, const std::vector<std::string_view>& expected);

class Deserializer;
class SeqAccess;
class MapAccess;
class EnumAccess;

using Seed = FnRef<Status(Deserializer&)>;

// Receives the value a source found. Every visit defaults to the "invalid type" failure
// with this visitor's expectation text.
class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual std::string expecting() const = 0;
  virtual Status visit_bool(bool v);
  virtual Status visit_u64(uint64_t v);
  virtual Status visit_i64(int64_t v);
  virtual Status visit_f64(double v);
  virtual Status visit_str(std::string_view v);
  virtual Status visit_unit();                 // JSON null
  virtual Status visit_none();                 // an absent optional (null)
  virtual Status visit_some(Deserializer& d);  // a present optional
  virtual Status visit_seq(SeqAccess& seq);
  virtual Status visit_map(MapAccess& map);
  virtual Status visit_enum(EnumAccess& access);

 protected:
  Status wrong_type(const Unexpected& u) const { return invalid_type(u, expecting()); }
};

class SeqAccess {
 public:
  virtual ~SeqAccess() = default;
  // Reads the next element through `seed`; `has` is false once the sequence has ended.
  virtual Status next_element(Seed seed, bool& has) = 0;
};

class MapAccess {
 public:
  virtual ~MapAccess() = default;
  // The key stays valid until the next call on this access.
  virtual Status next_key(std::string_view& key, bool& has) = 0;
  virtual Status next_value(Seed seed) = 0;
};

class EnumAccess {
 public:
  virtual ~EnumAccess() = default;
  virtual Status variant(Visitor& identifier) = 0;
  virtual Status unit_variant() = 0;
};

// One value of one source. Each request says what the caller hopes to find.
class Deserializer {
 public:
  virtual ~Deserializer() = default;
  virtual Status deserialize_any(Visitor& v) = 0;
  virtual Status deserialize_bool(Visitor& v) = 0;
  virtual Status deserialize_number(Visitor& v) = 0;
  // A 32-bit float. JSON text rounds its decimal digits to the float directly, and a finite
  // number beyond the float range fails as out of range, or becomes an infinity when
  // `saturate` is set. Sources that hold numbers as 64-bit floats pass them on as they are.
  virtual Status deserialize_f32(Visitor& v, bool saturate) {
    (void)saturate;
    return deserialize_number(v);
  }
  virtual Status deserialize_str(Visitor& v) = 0;
  virtual Status deserialize_option(Visitor& v) = 0;
  virtual Status deserialize_seq(Visitor& v) = 0;
  virtual Status deserialize_tuple(Visitor& v) = 0;
  // A record: an object or an array of its values.
  virtual Status deserialize_struct(Visitor& v) = 0;
  // An object only.
  virtual Status deserialize_map(Visitor& v) = 0;
  // An enumeration without payload: a string, or an object with the name as its one key.
  virtual Status deserialize_enum(Visitor& v) = 0;
  // A variant name; buffered content also offers a variant index as a number.
  virtual Status deserialize_identifier(Visitor& v) = 0;
  virtual Status deserialize_ignored_any() = 0;
};

// Reads a complete value of some kind through a closure-free visitor for identifiers.
// Variant names in declaration order; used for tags and enumeration values.
class VariantIdVisitor final : public Visitor {
 public:
  explicit VariantIdVisitor(const std::vector<std::string_view>& names) : names_(names) {}
  std::string expecting() const override { return "variant identifier"; }
  Status visit_str(std::string_view v) override;
  Status visit_u64(uint64_t v) override;
  size_t index = 0;

 private:
  const std::vector<std::string_view>& names_;
};

}  // namespace vd::json
