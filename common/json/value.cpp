#include "common/json/value.hpp"

#include "common/json/writer.hpp"

namespace vd::json {

const Value* Value::find(std::string_view key) const {
  const Object* o = as_object();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

Unexpected Value::unexpected() const {
  switch (type()) {
    case Type::Null: return Unexpected::null();
    case Type::Bool: return Unexpected::boolean(*as_bool());
    case Type::U64: return Unexpected::unsigned_(*as_u64());
    case Type::I64: return Unexpected::signed_(*as_i64());
    case Type::F64: return Unexpected::floating(*as_f64());
    case Type::String: return Unexpected::str(*as_string());
    case Type::Array: return Unexpected::seq();
    default: return Unexpected::map();
  }
}

std::string Value::to_compact() const {
  std::string out;
  TextWriter w(out, false);
  write_value(w, *this);
  return out;
}

std::string Value::to_pretty() const {
  std::string out;
  TextWriter w(out, true);
  write_value(w, *this);
  return out;
}

namespace {

class ValueVisitor final : public Visitor {
 public:
  explicit ValueVisitor(Value& out) : out_(out) {}
  std::string expecting() const override { return "any valid JSON value"; }
  Status visit_bool(bool v) override { out_ = Value(v); return nullptr; }
  Status visit_u64(uint64_t v) override { out_ = Value(v); return nullptr; }
  Status visit_i64(int64_t v) override { out_ = Value(v); return nullptr; }
  Status visit_f64(double v) override { out_ = Value(v); return nullptr; }
  Status visit_str(std::string_view v) override { out_ = Value(v); return nullptr; }
  Status visit_unit() override { out_ = Value(); return nullptr; }
  Status visit_none() override { out_ = Value(); return nullptr; }
  Status visit_some(Deserializer& d) override { return read_value(d, out_); }
  Status visit_seq(SeqAccess& seq) override {
    Array items;
    for (;;) {
      bool has = false;
      Value item;
      VD_JSON_TRY(seq.next_element([&](Deserializer& d) { return read_value(d, item); }, has));
      if (!has) break;
      items.push_back(std::move(item));
    }
    out_ = Value(std::move(items));
    return nullptr;
  }
  Status visit_map(MapAccess& map) override {
    Object entries;
    for (;;) {
      bool has = false;
      std::string_view key;
      VD_JSON_TRY(map.next_key(key, has));
      if (!has) break;
      Value& slot = entries[std::string(key)];
      slot = Value();
      VD_JSON_TRY(map.next_value([&](Deserializer& d) { return read_value(d, slot); }));
    }
    out_ = Value(std::move(entries));
    return nullptr;
  }

 private:
  Value& out_;
};

class ArrayAccess final : public SeqAccess {
 public:
  explicit ArrayAccess(const Array& a) : a_(a) {}
  Status next_element(Seed seed, bool& has) override {
    if (pos_ >= a_.size()) {
      has = false;
      return nullptr;
    }
    has = true;
    ValueDeserializer d(a_[pos_++]);
    return seed(d);
  }
  size_t taken() const { return pos_; }

 private:
  const Array& a_;
  size_t pos_ = 0;
};

class ObjectAccess final : public MapAccess {
 public:
  explicit ObjectAccess(const Object& o) : it_(o.begin()), end_(o.end()) {}
  Status next_key(std::string_view& key, bool& has) override {
    if (it_ == end_) {
      has = false;
      return nullptr;
    }
    has = true;
    key = it_->first;
    return nullptr;
  }
  Status next_value(Seed seed) override {
    ValueDeserializer d(it_->second);
    ++it_;
    ++taken_;
    return seed(d);
  }
  size_t taken() const { return taken_; }

 private:
  Object::const_iterator it_, end_;
  size_t taken_ = 0;
};

Status visit_array(const Array& a, Visitor& v) {
  ArrayAccess access(a);
  VD_JSON_TRY(v.visit_seq(access));
  if (access.taken() < a.size()) return invalid_length(a.size(), "fewer elements in array");
  return nullptr;
}

Status visit_object(const Object& o, Visitor& v) {
  ObjectAccess access(o);
  VD_JSON_TRY(v.visit_map(access));
  if (access.taken() < o.size()) return invalid_length(o.size(), "fewer elements in map");
  return nullptr;
}

class ValueEnumAccess final : public EnumAccess {
 public:
  ValueEnumAccess(std::string_view name, const Value* payload) : name_(name), payload_(payload) {}
  Status variant(Visitor& identifier) override { return identifier.visit_str(name_); }
  Status unit_variant() override {
    if (payload_ == nullptr || payload_->is_null()) return nullptr;
    return invalid_type(payload_->unexpected(), "unit");
  }

 private:
  std::string_view name_;
  const Value* payload_;
};

}  // namespace

Status read_value(Deserializer& d, Value& out) {
  ValueVisitor v(out);
  return d.deserialize_any(v);
}

Status ValueDeserializer::deserialize_any(Visitor& v) {
  switch (v_.type()) {
    case Value::Type::Null: return v.visit_unit();
    case Value::Type::Bool: return v.visit_bool(*v_.as_bool());
    case Value::Type::U64: return v.visit_u64(*v_.as_u64());
    case Value::Type::I64: return v.visit_i64(*v_.as_i64());
    case Value::Type::F64: return v.visit_f64(*v_.as_f64());
    case Value::Type::String: return v.visit_str(*v_.as_string());
    case Value::Type::Array: return visit_array(*v_.as_array(), v);
    default: return visit_object(*v_.as_object(), v);
  }
}

Status ValueDeserializer::deserialize_bool(Visitor& v) {
  if (auto* b = v_.as_bool()) return v.visit_bool(*b);
  return invalid_type(v_.unexpected(), v.expecting());
}

Status ValueDeserializer::deserialize_number(Visitor& v) {
  if (auto* u = v_.as_u64()) return v.visit_u64(*u);
  if (auto* i = v_.as_i64()) return v.visit_i64(*i);
  if (auto* f = v_.as_f64()) return v.visit_f64(*f);
  return invalid_type(v_.unexpected(), v.expecting());
}

Status ValueDeserializer::deserialize_str(Visitor& v) {
  if (auto* s = v_.as_string()) return v.visit_str(*s);
  return invalid_type(v_.unexpected(), v.expecting());
}

Status ValueDeserializer::deserialize_option(Visitor& v) {
  if (v_.is_null()) return v.visit_none();
  return v.visit_some(*this);
}

Status ValueDeserializer::deserialize_seq(Visitor& v) {
  if (auto* a = v_.as_array()) return visit_array(*a, v);
  return invalid_type(v_.unexpected(), v.expecting());
}

Status ValueDeserializer::deserialize_struct(Visitor& v) {
  if (auto* a = v_.as_array()) return visit_array(*a, v);
  if (auto* o = v_.as_object()) return visit_object(*o, v);
  return invalid_type(v_.unexpected(), v.expecting());
}

Status ValueDeserializer::deserialize_map(Visitor& v) {
  if (auto* o = v_.as_object()) return visit_object(*o, v);
  return invalid_type(v_.unexpected(), v.expecting());
}

Status ValueDeserializer::deserialize_enum(Visitor& v) {
  if (auto* o = v_.as_object()) {
    if (o->size() != 1) return invalid_value(Unexpected::map(), "map with a single key");
    ValueEnumAccess access(o->begin()->first, &o->begin()->second);
    return v.visit_enum(access);
  }
  if (auto* s = v_.as_string()) {
    ValueEnumAccess access(*s, nullptr);
    return v.visit_enum(access);
  }
  return invalid_type(v_.unexpected(), "string or map");
}

}  // namespace vd::json
