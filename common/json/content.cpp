#include "common/json/content.hpp"

namespace vd::json {
namespace {

class ContentVisitor final : public Visitor {
 public:
  explicit ContentVisitor(Content& out) : out_(out) {}
  std::string expecting() const override { return "any value"; }
  Status visit_bool(bool v) override { out_.v = v; return nullptr; }
  Status visit_u64(uint64_t v) override { out_.v = v; return nullptr; }
  Status visit_i64(int64_t v) override { out_.v = v; return nullptr; }
  Status visit_f64(double v) override { out_.v = v; return nullptr; }
  Status visit_str(std::string_view v) override { out_.v = std::string(v); return nullptr; }
  Status visit_unit() override { out_.v = std::monostate{}; return nullptr; }
  Status visit_none() override { out_.v = std::monostate{}; return nullptr; }
  Status visit_some(Deserializer& d) override { return buffer_content(d, out_); }
  Status visit_seq(SeqAccess& seq) override {
    ContentSeq items;
    for (;;) {
      bool has = false;
      Content item;
      VD_JSON_TRY(seq.next_element([&](Deserializer& d) { return buffer_content(d, item); }, has));
      if (!has) break;
      items.push_back(std::move(item));
    }
    out_.v = std::move(items);
    return nullptr;
  }
  Status visit_map(MapAccess& map) override {
    ContentMap entries;
    for (;;) {
      bool has = false;
      std::string_view key;
      VD_JSON_TRY(map.next_key(key, has));
      if (!has) break;
      entries.push_back(ContentEntry{std::string(key), Content{}});
      Content& value = entries.back().second;
      VD_JSON_TRY(map.next_value([&](Deserializer& d) { return buffer_content(d, value); }));
    }
    out_.v = std::move(entries);
    return nullptr;
  }

 private:
  Content& out_;
};

class ContentSeqAccess final : public SeqAccess {
 public:
  explicit ContentSeqAccess(const ContentSeq& s) : s_(s) {}
  Status next_element(Seed seed, bool& has) override {
    if (pos_ >= s_.size()) {
      has = false;
      return nullptr;
    }
    has = true;
    ContentDeserializer d(s_[pos_++]);
    return seed(d);
  }
  size_t taken() const { return pos_; }

 private:
  const ContentSeq& s_;
  size_t pos_ = 0;
};

class ContentMapAccess final : public MapAccess {
 public:
  explicit ContentMapAccess(const ContentMap& m) : m_(m) {}
  Status next_key(std::string_view& key, bool& has) override {
    if (pos_ >= m_.size()) {
      has = false;
      return nullptr;
    }
    has = true;
    key = m_[pos_].first;
    return nullptr;
  }
  Status next_value(Seed seed) override {
    ContentDeserializer d(m_[pos_++].second);
    return seed(d);
  }
  size_t taken() const { return pos_; }

 private:
  const ContentMap& m_;
  size_t pos_ = 0;
};

std::string in_sequence(size_t k) { return k == 1 ? "1 element in sequence" : std::to_string(k) + " elements in sequence"; }
std::string in_map(size_t k) { return k == 1 ? "1 element in map" : std::to_string(k) + " elements in map"; }

}  // namespace

Unexpected Content::unexpected() const {
  switch (v.index()) {
    case 0: return Unexpected::null();
    case 1: return Unexpected::boolean(std::get<1>(v));
    case 2: return Unexpected::unsigned_(std::get<2>(v));
    case 3: return Unexpected::signed_(std::get<3>(v));
    case 4: return Unexpected::floating(std::get<4>(v));
    case 5: return Unexpected::str(std::get<5>(v));
    case 6: return Unexpected::seq();
    default: return Unexpected::map();
  }
}

Status buffer_content(Deserializer& d, Content& out) {
  ContentVisitor v(out);
  return d.deserialize_any(v);
}

Status visit_content_seq(const ContentSeq& seq, Visitor& v) {
  ContentSeqAccess access(seq);
  VD_JSON_TRY(v.visit_seq(access));
  if (access.taken() < seq.size()) return invalid_length(seq.size(), in_sequence(access.taken()));
  return nullptr;
}

Status visit_content_map(const ContentMap& map, Visitor& v) {
  ContentMapAccess access(map);
  VD_JSON_TRY(v.visit_map(access));
  if (access.taken() < map.size()) return invalid_length(map.size(), in_map(access.taken()));
  return nullptr;
}

Status ContentDeserializer::deserialize_any(Visitor& v) {
  switch (c_.v.index()) {
    case 0: return v.visit_unit();
    case 1: return v.visit_bool(std::get<1>(c_.v));
    case 2: return v.visit_u64(std::get<2>(c_.v));
    case 3: return v.visit_i64(std::get<3>(c_.v));
    case 4: return v.visit_f64(std::get<4>(c_.v));
    case 5: return v.visit_str(std::get<5>(c_.v));
    case 6: return visit_content_seq(std::get<6>(c_.v), v);
    default: return visit_content_map(std::get<7>(c_.v), v);
  }
}

Status ContentDeserializer::deserialize_bool(Visitor& v) {
  if (auto* b = std::get_if<bool>(&c_.v)) return v.visit_bool(*b);
  return invalid_type(c_.unexpected(), v.expecting());
}

Status ContentDeserializer::deserialize_number(Visitor& v) {
  switch (c_.v.index()) {
    case 2: return v.visit_u64(std::get<2>(c_.v));
    case 3: return v.visit_i64(std::get<3>(c_.v));
    case 4: return v.visit_f64(std::get<4>(c_.v));
    default: return invalid_type(c_.unexpected(), v.expecting());
  }
}

Status ContentDeserializer::deserialize_str(Visitor& v) {
  if (auto* s = std::get_if<std::string>(&c_.v)) return v.visit_str(*s);
  return invalid_type(c_.unexpected(), v.expecting());
}

Status ContentDeserializer::deserialize_identifier(Visitor& v) {
  if (auto* s = std::get_if<std::string>(&c_.v)) return v.visit_str(*s);
  if (auto* u = std::get_if<uint64_t>(&c_.v)) return v.visit_u64(*u);
  return invalid_type(c_.unexpected(), v.expecting());
}

Status ContentDeserializer::deserialize_option(Visitor& v) {
  if (c_.v.index() == 0) return v.visit_none();
  return v.visit_some(*this);
}

Status ContentDeserializer::deserialize_seq(Visitor& v) {
  if (auto* s = std::get_if<ContentSeq>(&c_.v)) return visit_content_seq(*s, v);
  return invalid_type(c_.unexpected(), v.expecting());
}

Status ContentDeserializer::deserialize_struct(Visitor& v) {
  if (auto* s = std::get_if<ContentSeq>(&c_.v)) return visit_content_seq(*s, v);
  if (auto* m = std::get_if<ContentMap>(&c_.v)) return visit_content_map(*m, v);
  return invalid_type(c_.unexpected(), v.expecting());
}

Status ContentDeserializer::deserialize_map(Visitor& v) {
  if (auto* m = std::get_if<ContentMap>(&c_.v)) return visit_content_map(*m, v);
  return invalid_type(c_.unexpected(), v.expecting());
}

namespace {
class ContentEnumAccess final : public EnumAccess {
 public:
  ContentEnumAccess(const Content& variant, const Content* payload) : variant_(variant), payload_(payload) {}
  Status variant(Visitor& identifier) override {
    ContentDeserializer d(variant_);
    return d.deserialize_identifier(identifier);
  }
  Status unit_variant() override {
    if (payload_ == nullptr || payload_->v.index() == 0) return nullptr;
    return invalid_type(payload_->unexpected(), "unit");
  }

 private:
  const Content& variant_;
  const Content* payload_;
};
}  // namespace

Status ContentDeserializer::deserialize_enum(Visitor& v) {
  if (auto* m = std::get_if<ContentMap>(&c_.v)) {
    if (m->size() != 1) return invalid_value(Unexpected::map(), "map with a single key");
    Content key{std::string((*m)[0].first)};
    ContentEnumAccess access(key, &(*m)[0].second);
    return v.visit_enum(access);
  }
  if (std::holds_alternative<std::string>(c_.v)) {
    ContentEnumAccess access(c_, nullptr);
    return v.visit_enum(access);
  }
  return invalid_type(c_.unexpected(), "string or map");
}

}  // namespace vd::json
