#pragma once
// The writing side of the JSON core: one token stream, written as compact text, as
// pretty text (two spaces per level, ": " after keys), or into a value tree.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.hpp"

namespace vd::json {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual void null() = 0;
  virtual void boolean(bool v) = 0;
  virtual void u64(uint64_t v) = 0;
  virtual void i64(int64_t v) = 0;
  virtual void f64(double v) = 0;
  virtual void f32(float v) { f64(static_cast<double>(v)); }
  virtual void string(std::string_view v) = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view k) = 0;
  virtual void end_object() = 0;
  // True for the debug-text writer, which lays records out by their type names.
  virtual bool is_debug() const { return false; }
};

// Appends a JSON string literal with the writer's escapes.
void append_quoted(std::string& out, std::string_view s);

class TextWriter final : public Writer {
 public:
  TextWriter(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}
  void null() override { before_value(); out_.append("null"); }
  void boolean(bool v) override { before_value(); out_.append(v ? "true" : "false"); }
  void u64(uint64_t v) override;
  void i64(int64_t v) override;
  void f64(double v) override;
  void f32(float v) override;
  void string(std::string_view v) override { before_value(); append_quoted(out_, v); }
  void begin_array() override { open('['); }
  void end_array() override { close(']'); }
  void begin_object() override { open('{'); }
  void key(std::string_view k) override;
  void end_object() override { close('}'); }

 private:
  struct Frame {
    bool array;
    uint32_t count;
  };
  void before_value();
  void newline_indent(size_t depth);
  void open(char c);
  void close(char c);
  Frame* top() { return depth_ == 0 ? nullptr : (depth_ <= kInline ? &inline_[depth_ - 1] : &deep_[depth_ - kInline - 1]); }
  std::string& out_;
  bool pretty_;
  // Nesting frames: the first levels live inline, so writing a record allocates nothing.
  static constexpr size_t kInline = 16;
  size_t depth_ = 0;
  Frame inline_[kInline];
  std::vector<Frame> deep_;
};

// Builds a value tree; the result is taken with take().
class ValueWriter final : public Writer {
 public:
  void null() override { put(Value()); }
  void boolean(bool v) override { put(Value(v)); }
  void u64(uint64_t v) override { put(Value(v)); }
  void i64(int64_t v) override { put(Value(v)); }
  void f64(double v) override;
  void f32(float v) override;
  void string(std::string_view v) override { put(Value(v)); }
  void begin_array() override;
  void end_array() override;
  void begin_object() override;
  void key(std::string_view k) override { keys_.back() = std::string(k); }
  void end_object() override;
  Value take() { return std::move(root_); }

 private:
  void put(Value v);
  Value root_;
  std::vector<Value> stack_;
  std::vector<std::string> keys_;
};

void write_value(Writer& w, const Value& v);

}  // namespace vd::json
