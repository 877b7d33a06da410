#include "common/json/record.hpp"

#include <algorithm>
#include <bitset>
#include <cstdio>

#include "common/json/number_text.hpp"

namespace vd::json {

namespace detail {
thread_local int t_direct_flatten = 0;
thread_local int t_direct_flatten_used = 0;
thread_local int t_exact_only = 0;
}  // namespace detail

std::string upper_camel(std::string_view snake) {
  std::string out;
  bool up = true;
  for (char c : snake) {
    if (c == '_') {
      up = true;
      continue;
    }
    out.push_back(up && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    up = false;
  }
  return out;
}

int RecordDesc::lookup(std::string_view key) const {
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldDesc& f = fields[i];
    if (f.flat) continue;
    if (f.name == key) return static_cast<int>(i);
    for (std::string_view a : f.aliases)
      if (a == key) return static_cast<int>(i);
  }
  return -1;
}

RecordDesc make_record(std::string type_name, Unknown unknown, std::vector<FieldDesc> fields) {
  RecordDesc d;
  d.expecting = "struct " + type_name;
  d.type_name = std::move(type_name);
  d.deny_unknown = unknown == Unknown::Reject;
  d.distinct_unknown = unknown == Unknown::IgnoreDistinct;
  d.fields = std::move(fields);
  if (d.fields.size() > 64) std::abort();
  for (const FieldDesc& f : d.fields) {
    if (f.flat) {
      d.has_flat = true;
      continue;
    }
    // The unknown-field message lists every accepted key: each name followed by its aliases.
    d.names.push_back(f.name);
    for (std::string_view a : f.aliases) d.names.push_back(a);
  }
  return d;
}

UnionDesc make_union(std::string type_name, std::string tag, std::vector<VariantDesc> variants) {
  UnionDesc d;
  d.expecting = "internally tagged enum " + type_name;
  d.type_name = std::move(type_name);
  d.tag = std::move(tag);
  d.variants = std::move(variants);
  for (const VariantDesc& v : d.variants) d.names.push_back(v.name);
  return d;
}

AdjacentDesc make_adjacent(std::string type_name, std::string tag, std::string content,
                           std::vector<AdjacentVariantDesc> variants) {
  AdjacentDesc d;
  d.expecting = "adjacently tagged enum " + type_name;
  d.type_name = std::move(type_name);
  d.tag = std::move(tag);
  d.content = std::move(content);
  d.variants = std::move(variants);
  for (const AdjacentVariantDesc& v : d.variants) d.names.push_back(v.name);
  return d;
}

namespace {

class IgnoredAny final : public Visitor {
 public:
  std::string expecting() const override { return "anything at all"; }
};

Status ignore(Deserializer& d) { return d.deserialize_ignored_any(); }

// Reads a whole value with every check of a kept one and drops it.
class DiscardVisitor final : public Visitor {
 public:
  std::string expecting() const override { return "any value"; }
  Status visit_bool(bool) override { return nullptr; }
  Status visit_u64(uint64_t) override { return nullptr; }
  Status visit_i64(int64_t) override { return nullptr; }
  Status visit_f64(double) override { return nullptr; }
  Status visit_str(std::string_view) override { return nullptr; }
  Status visit_unit() override { return nullptr; }
  Status visit_none() override { return nullptr; }
  Status visit_some(Deserializer& d) override { return d.deserialize_any(*this); }
  Status visit_seq(SeqAccess& seq) override {
    for (;;) {
      bool has = false;
      VD_JSON_TRY(seq.next_element([](Deserializer& d) { return discard(d); }, has));
      if (!has) return nullptr;
    }
  }
  Status visit_map(MapAccess& map) override {
    for (;;) {
      bool has = false;
      std::string_view key;
      VD_JSON_TRY(map.next_key(key, has));
      if (!has) return nullptr;
      VD_JSON_TRY(map.next_value([](Deserializer& d) { return discard(d); }));
    }
  }
  static Status discard(Deserializer& d) {
    DiscardVisitor v;
    return d.deserialize_any(v);
  }
};

class RecordVisitor final : public Visitor {
 public:
  RecordVisitor(void* obj, const RecordDesc& rd, const std::string& expecting)
      : obj_(obj), rd_(rd), expecting_(expecting) {}
  std::string expecting() const override { return expecting_; }

  Status visit_map(MapAccess& map) override {
    if (rd_.has_flat && detail::t_direct_flatten > 0 && detail::t_exact_only == 0) {
      if (const FieldDesc* flat = single_direct_flat()) return visit_map_direct(map, *flat);
    }
    std::bitset<64> seen;
    ContentMap rest;
    std::vector<std::string> skipped;  // with `distinct_unknown`: the skipped keys so far
    for (;;) {
      bool has = false;
      std::string_view key;
      VD_JSON_TRY(map.next_key(key, has));
      if (!has) break;
      const int i = rd_.lookup(key);
      if (i >= 0) {
        const FieldDesc& f = rd_.fields[static_cast<size_t>(i)];
        if (seen[static_cast<size_t>(i)]) return duplicate_field(f.name);
        VD_JSON_TRY(map.next_value([&](Deserializer& d) { return f.read(d, obj_); }));
        seen[static_cast<size_t>(i)] = true;
      } else if (rd_.has_flat) {
        rest.push_back(ContentEntry{std::string(key), Content{}});
        Content& slot = rest.back().second;
        VD_JSON_TRY(map.next_value([&](Deserializer& d) { return buffer_content(d, slot); }));
      } else if (rd_.deny_unknown) {
        return unknown_field(key, rd_.names);
      } else {
        if (rd_.distinct_unknown) {
          if (std::find(skipped.begin(), skipped.end(), key) != skipped.end()) return duplicate_field(key);
          skipped.emplace_back(key);
        }
        VD_JSON_TRY(map.next_value([](Deserializer& d) { return ignore(d); }));
      }
    }
    // Own fields are completed first, then the embedded records from the collected keys.
    for (size_t i = 0; i < rd_.fields.size(); ++i) {
      const FieldDesc& f = rd_.fields[i];
      if (!f.flat && !seen[i] && f.presence == FieldDesc::Presence::Required) return missing_field(f.name);
    }
    if (rd_.has_flat) {
      for (const FieldDesc& f : rd_.fields)
        if (f.flat) VD_JSON_TRY(read_flat(f, rest));
    }
    return nullptr;
  }

  Status visit_seq(SeqAccess& seq) override {
    if (rd_.has_flat) return invalid_type(Unexpected::seq(), expecting_);
    const size_t n = rd_.fields.size();
    for (size_t i = 0; i < n; ++i) {
      const FieldDesc& f = rd_.fields[i];
      bool has = false;
      VD_JSON_TRY(seq.next_element([&](Deserializer& d) { return f.read(d, obj_); }, has));
      if (!has && f.presence != FieldDesc::Presence::Defaulted) {
        return invalid_length(i, expecting_ + " with " + std::to_string(n) + (n == 1 ? " element" : " elements"));
      }
    }
    return nullptr;
  }

 private:
  // The one embedded record, when it can be read in place (it embeds nothing itself).
  const FieldDesc* single_direct_flat() const {
    const FieldDesc* found = nullptr;
    for (const FieldDesc& f : rd_.fields) {
      if (!f.flat) continue;
      if (found || f.flat()->has_flat) return nullptr;
      found = &f;
    }
    return found;
  }

  // Reads the embedded record's keys straight into it instead of buffering them. Successful
  // reads give the same value as the buffered path; on any failure the caller reads again
  // through the buffered path for the exact message.
  Status visit_map_direct(MapAccess& map, const FieldDesc& flat) {
    ++detail::t_direct_flatten_used;
    const RecordDesc& inner = *flat.flat();
    void* inner_obj = flat.member(obj_);
    std::bitset<64> seen;
    std::bitset<64> inner_seen;
    for (;;) {
      bool has = false;
      std::string_view key;
      VD_JSON_TRY(map.next_key(key, has));
      if (!has) break;
      if (const int i = rd_.lookup(key); i >= 0) {
        const FieldDesc& f = rd_.fields[static_cast<size_t>(i)];
        if (seen[static_cast<size_t>(i)]) return duplicate_field(f.name);
        VD_JSON_TRY(map.next_value([&](Deserializer& d) { return f.read(d, obj_); }));
        seen[static_cast<size_t>(i)] = true;
      } else if (const int j = inner.lookup(key); j >= 0) {
        const FieldDesc& f = inner.fields[static_cast<size_t>(j)];
        if (inner_seen[static_cast<size_t>(j)]) return duplicate_field(f.name);
        VD_JSON_TRY(map.next_value([&](Deserializer& d) { return f.read(d, inner_obj); }));
        inner_seen[static_cast<size_t>(j)] = true;
      } else {
        // The buffered path keeps this value, so it is checked as a kept value here too.
        VD_JSON_TRY(map.next_value([](Deserializer& d) { return DiscardVisitor::discard(d); }));
      }
    }
    for (size_t i = 0; i < rd_.fields.size(); ++i) {
      const FieldDesc& f = rd_.fields[i];
      if (!f.flat && !seen[i] && f.presence == FieldDesc::Presence::Required) return missing_field(f.name);
    }
    for (size_t j = 0; j < inner.fields.size(); ++j) {
      const FieldDesc& f = inner.fields[j];
      if (!inner_seen[j] && f.presence == FieldDesc::Presence::Required) return missing_field(f.name);
    }
    return nullptr;
  }

  // The embedded record takes the collected keys that it knows.
  Status read_flat(const FieldDesc& f, ContentMap& rest) {
    const RecordDesc& inner = *f.flat();
    Content mine{ContentMap{}};
    auto& entries = std::get<ContentMap>(mine.v);
    ContentMap others;
    for (auto& entry : rest) (inner.lookup(entry.first) >= 0 || inner.has_flat ? entries : others).push_back(std::move(entry));
    rest = std::move(others);
    RecordVisitor v(f.member(obj_), inner, inner.expecting);
    return visit_content_map(entries, v);
  }

  void* obj_;
  const RecordDesc& rd_;
  const std::string& expecting_;
};

class TaggedVisitor final : public Visitor {
 public:
  explicit TaggedVisitor(const UnionDesc& ud) : ud_(ud) {}
  std::string expecting() const override { return ud_.expecting; }

  Status visit_map(MapAccess& map) override {
    bool have_tag = false;
    ContentMap rest;
    for (;;) {
      bool has = false;
      std::string_view key;
      VD_JSON_TRY(map.next_key(key, has));
      if (!has) break;
      if (key == ud_.tag) {
        if (have_tag) return duplicate_field(ud_.tag);
        VD_JSON_TRY(map.next_value([&](Deserializer& d) { return read_tag(d); }));
        have_tag = true;
      } else {
        rest.push_back(ContentEntry{std::string(key), Content{}});
        Content& slot = rest.back().second;
        VD_JSON_TRY(map.next_value([&](Deserializer& d) { return buffer_content(d, slot); }));
      }
    }
    if (!have_tag) return missing_field(ud_.tag);
    payload.v = std::move(rest);
    return nullptr;
  }

  Status visit_seq(SeqAccess& seq) override {
    bool has = false;
    VD_JSON_TRY(seq.next_element([&](Deserializer& d) { return read_tag(d); }, has));
    if (!has) return missing_field(ud_.tag);
    ContentSeq rest;
    for (;;) {
      Content item;
      VD_JSON_TRY(seq.next_element([&](Deserializer& d) { return buffer_content(d, item); }, has));
      if (!has) break;
      rest.push_back(std::move(item));
    }
    payload.v = std::move(rest);
    return nullptr;
  }

  size_t index = 0;
  Content payload;

 private:
  Status read_tag(Deserializer& d) {
    VariantIdVisitor id(ud_.names);
    VD_JSON_TRY(d.deserialize_identifier(id));
    index = id.index;
    return nullptr;
  }
  const UnionDesc& ud_;
};

// The content of a variant without content: null only.
class UnitVariantVisitor final : public Visitor {
 public:
  explicit UnitVariantVisitor(const std::string& expecting) : expecting_(expecting) {}
  std::string expecting() const override { return expecting_; }
  Status visit_unit() override { return nullptr; }
  Status visit_none() override { return nullptr; }

 private:
  const std::string& expecting_;
};

// {tag, content} in either order, or [tag, content]. Content that comes before the tag is
// buffered and read once the tag names its variant; other keys are skipped.
class AdjacentVisitor final : public Visitor {
 public:
  AdjacentVisitor(void* obj, const AdjacentDesc& ad) : obj_(obj), ad_(ad) {}
  std::string expecting() const override { return ad_.expecting; }

  Status visit_map(MapAccess& map) override {
    Key k = Key::None;
    VD_JSON_TRY(next_relevant_key(map, k));
    if (k == Key::None) return missing_field(ad_.tag);
    if (k == Key::Tag) {
      size_t index = 0;
      VD_JSON_TRY(map.next_value([&](Deserializer& d) { return read_tag(d, index); }));
      const AdjacentVariantDesc& v = ad_.variants[index];
      VD_JSON_TRY(next_relevant_key(map, k));
      if (k == Key::Tag) return duplicate_field(ad_.tag);
      if (k == Key::None) {
        if (v.read) return missing_field(ad_.content);
        v.emplace(obj_);
        return nullptr;
      }
      VD_JSON_TRY(map.next_value([&](Deserializer& d) { return read_variant(d, v); }));
    } else {
      Content buffered;
      VD_JSON_TRY(map.next_value([&](Deserializer& d) { return buffer_content(d, buffered); }));
      VD_JSON_TRY(next_relevant_key(map, k));
      if (k == Key::Content) return duplicate_field(ad_.content);
      if (k == Key::None) return missing_field(ad_.tag);
      size_t index = 0;
      VD_JSON_TRY(map.next_value([&](Deserializer& d) { return read_tag(d, index); }));
      ContentDeserializer cd(buffered);
      VD_JSON_TRY(read_variant(cd, ad_.variants[index]));
    }
    // Both keys are known; a further one of them is a repeat.
    VD_JSON_TRY(next_relevant_key(map, k));
    if (k == Key::Tag) return duplicate_field(ad_.tag);
    if (k == Key::Content) return duplicate_field(ad_.content);
    return nullptr;
  }

  Status visit_seq(SeqAccess& seq) override {
    bool has = false;
    size_t index = 0;
    VD_JSON_TRY(seq.next_element([&](Deserializer& d) { return read_tag(d, index); }, has));
    if (!has) return invalid_length(0, ad_.expecting);
    VD_JSON_TRY(seq.next_element([&](Deserializer& d) { return read_variant(d, ad_.variants[index]); }, has));
    if (!has) return invalid_length(1, ad_.expecting);
    return nullptr;
  }

 private:
  enum class Key : uint8_t { None, Tag, Content };

  Status next_relevant_key(MapAccess& map, Key& k) {
    for (;;) {
      bool has = false;
      std::string_view key;
      VD_JSON_TRY(map.next_key(key, has));
      if (!has) {
        k = Key::None;
        return nullptr;
      }
      if (key == ad_.tag) {
        k = Key::Tag;
        return nullptr;
      }
      if (key == ad_.content) {
        k = Key::Content;
        return nullptr;
      }
      VD_JSON_TRY(map.next_value([](Deserializer& d) { return ignore(d); }));
    }
  }

  Status read_tag(Deserializer& d, size_t& index) {
    VariantIdVisitor id(ad_.names);
    VD_JSON_TRY(d.deserialize_identifier(id));
    index = id.index;
    return nullptr;
  }

  Status read_variant(Deserializer& d, const AdjacentVariantDesc& v) {
    void* alt = v.emplace(obj_);
    if (v.read) return v.read(d, alt);
    UnitVariantVisitor unit(v.unit_expecting);
    return d.deserialize_any(unit);
  }

  void* obj_;
  const AdjacentDesc& ad_;
};

class EnumVisitor final : public Visitor {
 public:
  explicit EnumVisitor(const EnumDesc& ed) : ed_(ed) {}
  std::string expecting() const override { return "enum " + ed_.type_name; }
  Status visit_enum(EnumAccess& access) override {
    VariantIdVisitor id(ed_.names);
    VD_JSON_TRY(access.variant(id));
    VD_JSON_TRY(access.unit_variant());
    value = ed_.values[id.index];
    return nullptr;
  }
  int64_t value = 0;

 private:
  const EnumDesc& ed_;
};

}  // namespace

// ---- debug text -------------------------------------------------------------------------

class DebugWriter final : public Writer {
 public:
  explicit DebugWriter(std::string& out) : out_(out) {}
  bool is_debug() const override { return true; }
  void null() override { before(); out_.append("None"); }
  void boolean(bool v) override { before(); out_.append(v ? "true" : "false"); }
  void u64(uint64_t v) override { before(); out_.append(std::to_string(v)); }
  void i64(int64_t v) override { before(); out_.append(std::to_string(v)); }
  void f64(double v) override { before(); append_f64(out_, v); }
  void f32(float v) override { before(); append_f32(out_, v); }
  void string(std::string_view v) override {
    before();
    // Same escaping as the reader's messages: strip the "string " prefix.
    out_.append(describe(Unexpected::str(v)).substr(7));
  }
  void begin_array() override { open(Kind::List, "["); }
  void end_array() override { close("]"); }
  void begin_object() override { open(Kind::Map, "{"); }
  void key(std::string_view k) override {
    sep();
    out_.append(describe(Unexpected::str(k)).substr(7));
    out_.append(": ");
  }
  void end_object() override { close("}"); }

  void begin_named(std::string_view name, bool has_fields) {
    before();
    out_.append(name);
    if (has_fields) {
      out_.append(" { ");
      stack_.push_back({Kind::Named, 0});
    } else {
      stack_.push_back({Kind::Empty, 0});
    }
  }
  void field(std::string_view name) {
    sep();
    out_.append(name);
    out_.append(": ");
  }
  void end_named() {
    const Kind k = stack_.back().kind;
    stack_.pop_back();
    if (k == Kind::Named) out_.append(" }");
  }
  void begin_paren(std::string_view name) {
    before();
    out_.append(name);
    open(Kind::Paren, "(");
  }
  void end_paren() { close(")"); }

 private:
  enum class Kind : uint8_t { List, Map, Named, Empty, Paren };
  struct Frame {
    Kind kind;
    uint32_t count;
  };
  void sep() {
    if (stack_.back().count++ > 0) out_.append(", ");
  }
  void before() {
    if (stack_.empty()) return;
    const Kind k = stack_.back().kind;
    if (k == Kind::List || k == Kind::Paren) sep();
  }
  void open(Kind k, const char* s) {
    if (k != Kind::Paren) before();
    out_.append(s);
    stack_.push_back({k, 0});
  }
  void close(const char* s) {
    stack_.pop_back();
    out_.append(s);
  }
  std::string& out_;
  std::vector<Frame> stack_;
};

namespace detail {
void debug_some_begin(Writer& w) { static_cast<DebugWriter&>(w).begin_paren("Some"); }
void debug_some_end(Writer& w) { static_cast<DebugWriter&>(w).end_paren(); }
void debug_none(Writer& w) { static_cast<DebugWriter&>(w).null(); }
void debug_tuple_begin(Writer& w) { static_cast<DebugWriter&>(w).begin_paren(""); }
void debug_tuple_end(Writer& w) { static_cast<DebugWriter&>(w).end_paren(); }
}  // namespace detail

std::string debug_text_of(const void* obj, void (*write)(Writer&, const void*)) {
  std::string out;
  DebugWriter w(out);
  write(w, obj);
  return out;
}

// ---- engines ----------------------------------------------------------------------------

Status read_record(Deserializer& d, void* obj, const RecordDesc& rd) { return read_record_as(d, obj, rd, rd.expecting); }

Status read_record_as(Deserializer& d, void* obj, const RecordDesc& rd, const std::string& expecting) {
  RecordVisitor v(obj, rd, expecting);
  return rd.has_flat ? d.deserialize_map(v) : d.deserialize_struct(v);
}

namespace {
void write_fields(Writer& w, const void* obj, const RecordDesc& rd) {
  for (const FieldDesc& f : rd.fields) {
    if (f.flat) {
      write_fields(w, f.cmember(obj), *f.flat());
      continue;
    }
    if (f.skip && f.skip(obj)) continue;
    w.key(f.name);
    f.write(w, obj);
  }
}

void debug_fields(DebugWriter& w, const void* obj, const RecordDesc& rd) {
  for (const FieldDesc& f : rd.fields) {
    if (f.flat) {
      w.field(f.name);
      write_record(w, f.cmember(obj), *f.flat());
      continue;
    }
    w.field(f.name);
    f.write(w, obj);
  }
}
}  // namespace

void write_record(Writer& w, const void* obj, const RecordDesc& rd) {
  if (w.is_debug()) {
    auto& dw = static_cast<DebugWriter&>(w);
    dw.begin_named(rd.type_name, !rd.fields.empty());
    debug_fields(dw, obj, rd);
    dw.end_named();
    return;
  }
  w.begin_object();
  write_fields(w, obj, rd);
  w.end_object();
}

Status read_union(Deserializer& d, void* obj, const UnionDesc& ud) {
  TaggedVisitor tv(ud);
  VD_JSON_TRY(d.deserialize_any(tv));
  const VariantDesc& v = ud.variants[tv.index];
  void* payload_obj = v.emplace(obj);
  if (!v.payload) {
    // A variant without fields ignores other keys, but not further array elements.
    if (auto* seq = std::get_if<ContentSeq>(&tv.payload.v); seq && !seq->empty())
      return invalid_length(seq->size(), "0 elements in sequence");
    return nullptr;
  }
  ContentDeserializer cd(tv.payload);
  return read_record_as(cd, payload_obj, *v.payload, v.expecting);
}

void write_union(Writer& w, const void* obj, const UnionDesc& ud) {
  const VariantDesc& v = ud.variants[ud.index(obj)];
  const void* payload_obj = v.get(obj);
  if (w.is_debug()) {
    auto& dw = static_cast<DebugWriter&>(w);
    if (!v.payload) {
      dw.begin_named(v.debug_name, false);
      dw.end_named();
    } else if (v.newtype) {
      dw.begin_paren(v.debug_name);
      write_record(w, payload_obj, *v.payload);
      dw.end_paren();
    } else {
      dw.begin_named(v.debug_name, !v.payload->fields.empty());
      debug_fields(dw, payload_obj, *v.payload);
      dw.end_named();
    }
    return;
  }
  w.begin_object();
  w.key(ud.tag);
  w.string(v.name);
  if (v.payload) write_fields(w, payload_obj, *v.payload);
  w.end_object();
}

Status read_adjacent(Deserializer& d, void* obj, const AdjacentDesc& ad) {
  AdjacentVisitor v(obj, ad);
  return d.deserialize_struct(v);
}

void write_adjacent(Writer& w, const void* obj, const AdjacentDesc& ad) {
  const AdjacentVariantDesc& v = ad.variants[ad.index(obj)];
  const void* alt = v.get(obj);
  if (w.is_debug()) {
    auto& dw = static_cast<DebugWriter&>(w);
    if (!v.write) {
      dw.begin_named(v.debug_name, false);
      dw.end_named();
    } else {
      dw.begin_paren(v.debug_name);
      v.write(w, alt);
      dw.end_paren();
    }
    return;
  }
  w.begin_object();
  w.key(ad.tag);
  w.string(v.name);
  if (v.write) {
    w.key(ad.content);
    v.write(w, alt);
  }
  w.end_object();
}

Status read_enum(Deserializer& d, int64_t& value, const EnumDesc& ed) {
  EnumVisitor v(ed);
  VD_JSON_TRY(d.deserialize_enum(v));
  value = v.value;
  return nullptr;
}

void write_enum(Writer& w, int64_t value, const EnumDesc& ed) {
  for (size_t i = 0; i < ed.values.size(); ++i) {
    if (ed.values[i] != value) continue;
    if (w.is_debug()) {
      auto& dw = static_cast<DebugWriter&>(w);
      dw.begin_named(ed.debug_names[i], false);
      dw.end_named();
    } else {
      w.string(ed.names[i]);
    }
    return;
  }
  w.null();
}

}  // namespace vd::json
