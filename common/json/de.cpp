#include "common/json/de.hpp"

#include <cstdio>

#include "common/json/number_text.hpp"

namespace vd::json {
namespace {

void append_debug_str(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out.append("\\\""); continue;
      case '\\': out.append("\\\\"); continue;
      case '\n': out.append("\\n"); continue;
      case '\r': out.append("\\r"); continue;
      case '\t': out.append("\\t"); continue;
      case 0: out.append("\\0"); continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out.append(buf);
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(s[i + 1]));
      out.append(buf);
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

Status make(std::string message) {
  auto e = std::make_unique<DeError>();
  e->message = std::move(message);
  return e;
}

}  // namespace

std::string describe(const Unexpected& u) {
  std::string out;
  switch (u.kind) {
    case Unexpected::Kind::Bool: out = u.b ? "boolean `true`" : "boolean `false`"; break;
    case Unexpected::Kind::Unsigned: out = "integer `" + std::to_string(u.u) + "`"; break;
    case Unexpected::Kind::Signed: out = "integer `" + std::to_string(u.i) + "`"; break;
    case Unexpected::Kind::Float:
      out = "floating point `";
      append_f64(out, u.f);
      out.push_back('`');
      break;
    case Unexpected::Kind::Str:
      out = "string ";
      append_debug_str(out, u.s);
      break;
    case Unexpected::Kind::Null: out = "null"; break;
    case Unexpected::Kind::Seq: out = "sequence"; break;
    case Unexpected::Kind::Map: out = "map"; break;
  }
  return out;
}

std::string one_of(const std::vector<std::string_view>& names) {
  std::string out;
  auto quoted = [&](std::string_view n) {
    out.push_back('`');
    out.append(n);
    out.push_back('`');
  };
  if (names.size() == 1) {
    quoted(names[0]);
  } else if (names.size() == 2) {
    quoted(names[0]);
    out.append(" or ");
    quoted(names[1]);
  } else {
    out.append("one of ");
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) out.append(", ");
      quoted(names[i]);
    }
  }
  return out;
}

Status custom_error(std::string message) { return make(std::move(message)); }

Status invalid_type(const Unexpected& found, std::string_view expected) {
  return make("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

Status invalid_value(const Unexpected& found, std::string_view expected) {
  return make("invalid value: " + describe(found) + ", expected " + std::string(expected));
}

Status invalid_length(uint64_t n, std::string_view expected) {
  return make("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

Status missing_field(std::string_view key) { return make("missing field `" + std::string(key) + "`"); }

Status duplicate_field(std::string_view key) { return make("duplicate field `" + std::string(key) + "`"); }

Status unknown_field(std::string_view key, const std::vector<std::string_view>& expected) {
  if (expected.empty()) return make("unknown field `" + std::string(key) + "`, there are no fields");
  return make("unknown field `" + std::string(key) + "`, expected " + one_of(expected));
}

Status unknown_variant(std::string_view name, const std::vector<std::string_view>& expected) {
  if (expected.empty()) return make("unknown variant `" + std::string(name) + "`, there are no variants");
  return make("unknown variant `" + std::string(name) + "`, expected " + one_of(expected));
}

Status Visitor::visit_bool(bool v) { return wrong_type(Unexpected::boolean(v)); }
Status Visitor::visit_u64(uint64_t v) { return wrong_type(Unexpected::unsigned_(v)); }
Status Visitor::visit_i64(int64_t v) { return wrong_type(Unexpected::signed_(v)); }
Status Visitor::visit_f64(double v) { return wrong_type(Unexpected::floating(v)); }
Status Visitor::visit_str(std::string_view v) { return wrong_type(Unexpected::str(v)); }
Status Visitor::visit_unit() { return wrong_type(Unexpected::null()); }
Status Visitor::visit_none() { return wrong_type(Unexpected::null()); }
Status Visitor::visit_some(Deserializer&) { return custom_error("invalid type: Option value, expected " + expecting()); }
Status Visitor::visit_seq(SeqAccess&) { return wrong_type(Unexpected::seq()); }
Status Visitor::visit_map(MapAccess&) { return wrong_type(Unexpected::map()); }
Status Visitor::visit_enum(EnumAccess&) { return custom_error("invalid type: enum, expected " + expecting()); }

Status VariantIdVisitor::visit_str(std::string_view v) {
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == v) {
      index = i;
      return nullptr;
    }
  }
  return unknown_variant(v, names_);
}

Status VariantIdVisitor::visit_u64(uint64_t v) {
  if (v < names_.size()) {
    index = static_cast<size_t>(v);
    return nullptr;
  }
  return invalid_value(Unexpected::unsigned_(v), "variant index 0 <= i < " + std::to_string(names_.size()));
}

}  // namespace vd::json
