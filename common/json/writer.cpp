#include "common/json/writer.hpp"

#include <charconv>
#include <cmath>

#include "common/json/number_text.hpp"
#include "common/text.hpp"

namespace vd::json {

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Printable ASCII without quotes or backslashes (Base64 payloads, most keys and ids) is
  // copied as it is, without the UTF-8 check and escape scan below.
  std::size_t plain = 0;
  while (plain < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[plain]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    ++plain;
  }
  if (plain == s.size()) {
    out.push_back('"');
    out.append(s);
    out.push_back('"');
    return;
  }
  // JSON text is UTF-8: a malformed byte in a string (a path or argument from outside) is
  // written as U+FFFD, never copied raw.
  std::string repaired;
  if (!is_valid_utf8(s)) {
    repaired = to_valid_utf8(s);
    s = repaired;
  }
  out.push_back('"');
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\t': esc = "\\t"; break;
      case '\n': esc = "\\n"; break;
      case '\f': esc = "\\f"; break;
      case '\r': esc = "\\r"; break;
      default: break;
    }
    if (esc) {
      out.append(esc);
    } else {
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(u, 6);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void TextWriter::newline_indent(size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

void TextWriter::before_value() {
  Frame* f = top();
  if (f == nullptr || !f->array) return;  // top level, or the key already placed the separator
  if (f->count++ > 0) out_.push_back(',');
  if (pretty_) newline_indent(depth_);
}

void TextWriter::key(std::string_view k) {
  Frame* f = top();
  if (f->count++ > 0) out_.push_back(',');
  if (pretty_) newline_indent(depth_);
  append_quoted(out_, k);
  out_.append(pretty_ ? ": " : ":");
}

void TextWriter::open(char c) {
  before_value();
  out_.push_back(c);
  const Frame frame{c == '[', 0};
  if (depth_ < kInline) inline_[depth_] = frame;
  else deep_.push_back(frame);
  ++depth_;
}

void TextWriter::close(char c) {
  const bool had = top()->count > 0;
  if (depth_ > kInline) deep_.pop_back();
  --depth_;
  if (pretty_ && had) newline_indent(depth_);
  out_.push_back(c);
}

void TextWriter::u64(uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void TextWriter::i64(int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void TextWriter::f64(double v) {
  before_value();
  if (std::isfinite(v)) append_f64(out_, v);
  else out_.append("null");
}

void TextWriter::f32(float v) {
  before_value();
  if (std::isfinite(v)) append_f32(out_, v);
  else out_.append("null");
}

void ValueWriter::f64(double v) {
  if (std::isfinite(v)) put(Value(v));
  else put(Value());
}

// A 32-bit float enters the tree as the double of its shortest text, so the tree writes it as
// the text writer does ("0.3", not the float's exact binary value "0.30000001192092896").
void ValueWriter::f32(float v) {
  if (!std::isfinite(v)) {
    put(Value());
    return;
  }
  const std::string text = format_f32(v);
  double d = static_cast<double>(v);
  std::from_chars(text.data(), text.data() + text.size(), d);
  put(Value(d));
}

void ValueWriter::put(Value v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    return;
  }
  Value& top = stack_.back();
  if (Array* a = top.as_array()) a->push_back(std::move(v));
  else (*top.as_object())[keys_.back()] = std::move(v);
}

void ValueWriter::begin_array() {
  stack_.emplace_back(Array{});
  keys_.emplace_back();
}

void ValueWriter::begin_object() {
  stack_.emplace_back(Object{});
  keys_.emplace_back();
}

void ValueWriter::end_array() {
  Value done = std::move(stack_.back());
  stack_.pop_back();
  keys_.pop_back();
  put(std::move(done));
}

void ValueWriter::end_object() { end_array(); }

void write_value(Writer& w, const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: w.null(); break;
    case Value::Type::Bool: w.boolean(*v.as_bool()); break;
    case Value::Type::U64: w.u64(*v.as_u64()); break;
    case Value::Type::I64: w.i64(*v.as_i64()); break;
    case Value::Type::F64: w.f64(*v.as_f64()); break;
    case Value::Type::String: w.string(*v.as_string()); break;
    case Value::Type::Array:
      w.begin_array();
      for (const Value& item : *v.as_array()) write_value(w, item);
      w.end_array();
      break;
    case Value::Type::Object:
      w.begin_object();
      for (const auto& [k, item] : *v.as_object()) {
        w.key(k);
        write_value(w, item);
      }
      w.end_object();
      break;
  }
}

}  // namespace vd::json
