#pragma once
// Declarative descriptions of records, tagged unions (internally and adjacently tagged)
// and enumerations. Each type is
// described once, next to its definition:
//
//   const json::RecordDesc& json_describe(json::Tag<Part>) {
//     static const auto d = json::record<Part>("Part", json::Unknown::Ignore, {
//         json::field<&Part::start_ms>("start_ms"),
//         json::field<&Part::verified>("bounds_verified", {.defaulted = true}),
//     });
//     return d;
//   }
//
// and is then read and written by Codec<T> through that description.

#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/json/codec.hpp"

namespace vd::json {

// What a record does with a key it does not list: skip it, skip it but fail on the same key
// given twice (as for a listed key), or fail.
enum class Unknown : uint8_t { Ignore, IgnoreDistinct, Reject };

// When a field is left out of the written form.
enum class Skip : uint8_t { Never, IfAbsent, IfDefault, IfEmpty };

struct FieldOpts {
  std::vector<std::string_view> aliases = {};
  // Missing keys (and missing trailing array elements) take the member's initial value.
  bool defaulted = false;
  // An optional member that must be present (null allowed).
  bool required = false;
  Skip skip = Skip::Never;
};

struct RecordDesc;

struct FieldDesc {
  enum class Presence : uint8_t { Required, Optional, Defaulted };
  std::string_view name;
  std::vector<std::string_view> aliases;
  Presence presence = Presence::Required;
  Status (*read)(Deserializer&, void* obj) = nullptr;
  void (*write)(Writer&, const void* obj) = nullptr;
  bool (*skip)(const void* obj) = nullptr;
  // Embedded record whose keys stand at this record's level.
  const RecordDesc* (*flat)() = nullptr;
  void* (*member)(void* obj) = nullptr;
  const void* (*cmember)(const void* obj) = nullptr;
};

struct RecordDesc {
  std::string type_name;  // "RecorderStatus"
  std::string expecting;  // "struct RecorderStatus"
  bool deny_unknown = false;
  bool distinct_unknown = false;
  bool has_flat = false;
  std::vector<FieldDesc> fields;
  std::vector<std::string_view> names;  // accepted keys in declaration order, aliases after their field

  int lookup(std::string_view key) const;
};

struct VariantDesc {
  std::string_view name;        // "apply_sources"
  std::string debug_name;       // "ApplySources"
  const RecordDesc* payload = nullptr;  // null for a variant without fields
  bool newtype = false;         // payload is a record of its own type
  std::string expecting;        // "struct variant X::ApplySources" or the payload's own
  void* (*emplace)(void* u) = nullptr;
  const void* (*get)(const void* u) = nullptr;
};

struct UnionDesc {
  std::string type_name;
  std::string tag;
  std::string expecting;  // "internally tagged enum X"
  std::vector<VariantDesc> variants;
  std::vector<std::string_view> names;
  size_t (*index)(const void* u) = nullptr;
};

// One variant of an adjacently tagged union: without content, or with one content value.
struct AdjacentVariantDesc {
  std::string_view name;       // "include"
  std::string debug_name;      // "Include"
  std::string unit_expecting;  // "unit variant X::All", for a variant without content
  Status (*read)(Deserializer&, void* alt) = nullptr;  // null for a variant without content
  void (*write)(Writer&, const void* alt) = nullptr;
  void* (*emplace)(void* u) = nullptr;
  const void* (*get)(const void* u) = nullptr;
};

struct AdjacentDesc {
  std::string type_name;
  std::string tag;         // "mode"
  std::string content;     // "speakers"
  std::string expecting;   // "adjacently tagged enum X"
  std::vector<AdjacentVariantDesc> variants;
  std::vector<std::string_view> names;
  size_t (*index)(const void* u) = nullptr;
};

struct EnumDesc {
  std::string type_name;
  std::vector<std::string_view> names;
  std::vector<std::string> debug_names;
  std::vector<int64_t> values;
};

// The engines, shared by every described type.
Status read_record(Deserializer& d, void* obj, const RecordDesc& rd);
Status read_record_as(Deserializer& d, void* obj, const RecordDesc& rd, const std::string& expecting);
void write_record(Writer& w, const void* obj, const RecordDesc& rd);
Status read_union(Deserializer& d, void* obj, const UnionDesc& ud);
void write_union(Writer& w, const void* obj, const UnionDesc& ud);
Status read_adjacent(Deserializer& d, void* obj, const AdjacentDesc& ad);
void write_adjacent(Writer& w, const void* obj, const AdjacentDesc& ad);
Status read_enum(Deserializer& d, int64_t& value, const EnumDesc& ed);
void write_enum(Writer& w, int64_t value, const EnumDesc& ed);

// "shutting_down" -> "ShuttingDown"
std::string upper_camel(std::string_view snake);

namespace detail {
// While a top-level read runs with direct reading allowed (`DirectFlattenAttempt`), records
// that carry another record's keys read them in place rather than through buffered content.
extern thread_local int t_direct_flatten;
extern thread_local int t_direct_flatten_used;
extern thread_local int t_exact_only;
}  // namespace detail

// Within this scope every read takes the buffered path (the exact messages), also inside an
// enclosing fast attempt.
class ExactReadScope {
 public:
  ExactReadScope() { ++detail::t_exact_only; }
  ~ExactReadScope() { --detail::t_exact_only; }
  ExactReadScope(const ExactReadScope&) = delete;
  ExactReadScope& operator=(const ExactReadScope&) = delete;
};

// Scope of a first, fast read attempt. `used()` tells whether any record read its embedded
// keys in place; only then can a failure's message differ from the buffered path's.
class DirectFlattenAttempt {
 public:
  DirectFlattenAttempt() : saved_used_(detail::t_direct_flatten_used) {
    ++detail::t_direct_flatten;
    detail::t_direct_flatten_used = 0;
  }
  ~DirectFlattenAttempt() {
    --detail::t_direct_flatten;
    detail::t_direct_flatten_used += saved_used_;
  }
  DirectFlattenAttempt(const DirectFlattenAttempt&) = delete;
  DirectFlattenAttempt& operator=(const DirectFlattenAttempt&) = delete;
  bool used() const { return detail::t_direct_flatten_used > 0; }

 private:
  int saved_used_;
};

namespace detail {
template <class T, class M>
M member_type_of(M T::*);
template <class T, class M>
T owner_type_of(M T::*);
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
concept described = requires { json_describe(Tag<T>{}); };
}  // namespace detail

template <auto Ptr>
using member_t = decltype(detail::member_type_of(Ptr));
template <auto Ptr>
using owner_t = decltype(detail::owner_type_of(Ptr));

template <auto Ptr, class C = Codec<member_t<Ptr>>>
FieldDesc field(std::string_view name, FieldOpts opts = {}) {
  using M = member_t<Ptr>;
  using O = owner_t<Ptr>;
  FieldDesc f;
  f.name = name;
  f.aliases = std::move(opts.aliases);
  if (opts.defaulted) f.presence = FieldDesc::Presence::Defaulted;
  else if (detail::is_optional<M>::value && !opts.required) f.presence = FieldDesc::Presence::Optional;
  f.read = [](Deserializer& d, void* o) -> Status { return C::read(d, static_cast<O*>(o)->*Ptr); };
  f.write = [](Writer& w, const void* o) { C::write(w, static_cast<const O*>(o)->*Ptr); };
  switch (opts.skip) {
    case Skip::Never: break;
    case Skip::IfAbsent:
      if constexpr (detail::is_optional<M>::value) {
        f.skip = [](const void* o) { return !(static_cast<const O*>(o)->*Ptr).has_value(); };
      }
      break;
    case Skip::IfDefault:
      if constexpr (std::equality_comparable<M>) {
        f.skip = [](const void* o) {
          static const O initial{};
          return static_cast<const O*>(o)->*Ptr == initial.*Ptr;
        };
      }
      break;
    case Skip::IfEmpty:
      if constexpr (requires(const M& m) { m.empty(); }) {
        f.skip = [](const void* o) { return (static_cast<const O*>(o)->*Ptr).empty(); };
      }
      break;
  }
  return f;
}

// The keys of the member's record stand at this record's level.
template <auto Ptr>
FieldDesc flatten(std::string_view name) {
  using M = member_t<Ptr>;
  using O = owner_t<Ptr>;
  FieldDesc f;
  f.name = name;
  f.flat = []() -> const RecordDesc* { return &json_describe(Tag<M>{}); };
  f.member = [](void* o) -> void* { return &(static_cast<O*>(o)->*Ptr); };
  f.cmember = [](const void* o) -> const void* { return &(static_cast<const O*>(o)->*Ptr); };
  return f;
}

RecordDesc make_record(std::string type_name, Unknown unknown, std::vector<FieldDesc> fields);

template <class T>
RecordDesc record(std::string type_name, Unknown unknown, std::vector<FieldDesc> fields) {
  static_assert(std::is_default_constructible_v<T>, "records are read into a default-constructed value");
  return make_record(std::move(type_name), unknown, std::move(fields));
}

// Variants of a tagged union held as `value`, a std::variant, in declaration order.
struct VariantSpec {
  std::string_view name;
  std::string debug_name;
  bool with_payload;
  bool newtype;
};

// A variant without fields.
inline VariantSpec unit(std::string_view name) { return {name, upper_camel(name), false, false}; }
// A variant whose fields are the alternative's own record, named "struct variant U::V".
inline VariantSpec fields(std::string_view name) { return {name, upper_camel(name), true, false}; }
// A variant holding a record of its own named type ("struct T").
inline VariantSpec newtype(std::string_view name) { return {name, upper_camel(name), true, true}; }

namespace detail {
template <class U, size_t I>
void fill_variant(VariantDesc& v, const VariantSpec& s, const std::string& union_name) {
  using Var = decltype(U::value);
  using Alt = std::variant_alternative_t<I, Var>;
  v.name = s.name;
  v.debug_name = s.debug_name;
  v.newtype = s.newtype;
  v.emplace = [](void* u) -> void* { return &static_cast<U*>(u)->value.template emplace<I>(); };
  v.get = [](const void* u) -> const void* { return std::get_if<I>(&static_cast<const U*>(u)->value); };
  if (s.with_payload) {
    if constexpr (described<Alt>) {
      v.payload = &json_describe(Tag<Alt>{});
      v.expecting = s.newtype ? v.payload->expecting : "struct variant " + union_name + "::" + s.debug_name;
    } else {
      // A payload variant whose record description cannot be found is a programming error.
      std::fprintf(stderr, "json: variant %s of %s has no record description\n", std::string(s.name).c_str(),
                   union_name.c_str());
      std::abort();
    }
  }
}
template <class U, size_t... I>
void fill_variants(std::vector<VariantDesc>& out, const std::vector<VariantSpec>& specs, const std::string& name,
                   std::index_sequence<I...>) {
  (fill_variant<U, I>(out[I], specs[I], name), ...);
}
}  // namespace detail

UnionDesc make_union(std::string type_name, std::string tag, std::vector<VariantDesc> variants);

template <class U>
UnionDesc tagged_union(std::string type_name, std::string tag, std::vector<VariantSpec> specs) {
  using Var = decltype(U::value);
  constexpr size_t n = std::variant_size_v<Var>;
  std::vector<VariantDesc> variants(n);
  if (specs.size() != n) std::abort();
  detail::fill_variants<U>(variants, specs, type_name, std::make_index_sequence<n>{});
  UnionDesc d = make_union(std::move(type_name), std::move(tag), std::move(variants));
  d.index = [](const void* u) { return static_cast<const U*>(u)->value.index(); };
  return d;
}

namespace detail {
// Identifies a C++ type without run-time type information.
template <class T>
inline constexpr char type_key = 0;
}  // namespace detail

// A variant of an adjacently tagged union before it is bound to its alternative.
struct AdjacentVariantSpec {
  std::string_view name;
  std::string debug_name;
  const void* alternative = nullptr;  // the alternative the content belongs to; null without content
  Status (*read)(Deserializer&, void* alt) = nullptr;
  void (*write)(Writer&, const void* alt) = nullptr;

  AdjacentVariantSpec(std::string_view n, std::string debug, const void* alt, Status (*r)(Deserializer&, void*),
                      void (*w)(Writer&, const void*))
      : name(n), debug_name(std::move(debug)), alternative(alt), read(r), write(w) {}
  // json::unit(name): a variant without content.
  AdjacentVariantSpec(const VariantSpec& s)  // NOLINT: implicit by design
      : name(s.name), debug_name(s.debug_name) {
    if (s.with_payload) std::abort();  // fields()/newtype() have no adjacently tagged meaning
  }
};

// A variant whose content is the member Ptr of its alternative, read and written with C.
template <auto Ptr, class C = Codec<member_t<Ptr>>>
AdjacentVariantSpec content(std::string_view name) {
  using O = owner_t<Ptr>;
  return AdjacentVariantSpec(
      name, upper_camel(name), &detail::type_key<O>,
      [](Deserializer& d, void* alt) -> Status { return C::read(d, static_cast<O*>(alt)->*Ptr); },
      [](Writer& w, const void* alt) { C::write(w, static_cast<const O*>(alt)->*Ptr); });
}

// A variant whose content is the whole alternative, read and written with C.
template <class Alt, class C = Codec<Alt>>
AdjacentVariantSpec content_of(std::string_view name) {
  return AdjacentVariantSpec(
      name, upper_camel(name), &detail::type_key<Alt>,
      [](Deserializer& d, void* alt) -> Status { return C::read(d, *static_cast<Alt*>(alt)); },
      [](Writer& w, const void* alt) { C::write(w, *static_cast<const Alt*>(alt)); });
}

namespace detail {
template <class U, size_t I>
void fill_adjacent(AdjacentVariantDesc& v, const AdjacentVariantSpec& s, const std::string& union_name) {
  using Alt = std::variant_alternative_t<I, decltype(U::value)>;
  v.name = s.name;
  v.debug_name = s.debug_name;
  v.emplace = [](void* u) -> void* { return &static_cast<U*>(u)->value.template emplace<I>(); };
  v.get = [](const void* u) -> const void* { return std::get_if<I>(&static_cast<const U*>(u)->value); };
  if (!s.read) {
    v.unit_expecting = "unit variant " + union_name + "::" + s.debug_name;
    return;
  }
  if (s.alternative != &type_key<Alt>) {
    // Content described for another alternative is a programming error.
    std::fprintf(stderr, "json: content of variant %s of %s belongs to another alternative\n",
                 std::string(s.name).c_str(), union_name.c_str());
    std::abort();
  }
  v.read = s.read;
  v.write = s.write;
}
template <class U, size_t... I>
void fill_adjacents(std::vector<AdjacentVariantDesc>& out, const std::vector<AdjacentVariantSpec>& specs,
                    const std::string& name, std::index_sequence<I...>) {
  (fill_adjacent<U, I>(out[I], specs[I], name), ...);
}
}  // namespace detail

AdjacentDesc make_adjacent(std::string type_name, std::string tag, std::string content,
                           std::vector<AdjacentVariantDesc> variants);

// A union held as `value`, a std::variant, written as {tag: name, content: value}; the
// content key is left out for a variant without content.
template <class U>
AdjacentDesc adjacently_tagged(std::string type_name, std::string tag, std::string content,
                               std::vector<AdjacentVariantSpec> specs) {
  using Var = decltype(U::value);
  constexpr size_t n = std::variant_size_v<Var>;
  std::vector<AdjacentVariantDesc> variants(n);
  if (specs.size() != n) std::abort();
  detail::fill_adjacents<U>(variants, specs, type_name, std::make_index_sequence<n>{});
  AdjacentDesc d = make_adjacent(std::move(type_name), std::move(tag), std::move(content), std::move(variants));
  d.index = [](const void* u) { return static_cast<const U*>(u)->value.index(); };
  return d;
}

template <class E>
EnumDesc enumeration(std::string type_name, std::initializer_list<std::pair<E, std::string_view>> values) {
  EnumDesc d;
  d.type_name = std::move(type_name);
  for (const auto& [v, n] : values) {
    d.names.push_back(n);
    d.debug_names.push_back(upper_camel(n));
    d.values.push_back(static_cast<int64_t>(v));
  }
  return d;
}

namespace detail {
inline Status read_described(Deserializer& d, void* o, const RecordDesc& rd) { return read_record(d, o, rd); }
inline Status read_described(Deserializer& d, void* o, const UnionDesc& ud) { return read_union(d, o, ud); }
inline Status read_described(Deserializer& d, void* o, const AdjacentDesc& ad) { return read_adjacent(d, o, ad); }
inline void write_described(Writer& w, const void* o, const RecordDesc& rd) { write_record(w, o, rd); }
inline void write_described(Writer& w, const void* o, const UnionDesc& ud) { write_union(w, o, ud); }
inline void write_described(Writer& w, const void* o, const AdjacentDesc& ad) { write_adjacent(w, o, ad); }
}  // namespace detail

// Described types: records, unions (json_describe returning RecordDesc, UnionDesc or
// AdjacentDesc) and enumerations (EnumDesc). Other types provide json_read/json_write
// found by lookup.
template <class T, class>
struct Codec {
  static Status read(Deserializer& d, T& v) {
    if constexpr (detail::described<T>) {
      const auto& desc = json_describe(Tag<T>{});
      if constexpr (std::is_same_v<std::decay_t<decltype(desc)>, EnumDesc>) {
        int64_t raw = 0;
        VD_JSON_TRY(read_enum(d, raw, desc));
        v = static_cast<T>(raw);
        return nullptr;
      } else {
        return detail::read_described(d, &v, desc);
      }
    } else {
      return json_read(d, v);
    }
  }
  static void write(Writer& w, const T& v) {
    if constexpr (detail::described<T>) {
      const auto& desc = json_describe(Tag<T>{});
      if constexpr (std::is_same_v<std::decay_t<decltype(desc)>, EnumDesc>) {
        write_enum(w, static_cast<int64_t>(v), desc);
      } else {
        detail::write_described(w, &v, desc);
      }
    } else {
      json_write(w, v);
    }
  }
};

}  // namespace vd::json
