#include "backend/answer.hpp"

#include <array>
#include <cstring>

namespace desktop::backend {

namespace {

// Each byte's decimal text followed by a comma, and its length: one copy per byte.
struct ByteTexts {
  std::array<std::array<char, 4>, 256> text{};
  std::array<std::uint8_t, 256> size{};
  ByteTexts() {
    for (int b = 0; b < 256; ++b) {
      const std::string s = std::to_string(b) + ",";
      std::memcpy(text[b].data(), s.data(), s.size());
      size[b] = static_cast<std::uint8_t>(s.size());
    }
  }
};

}  // namespace

void append_byte_array(std::string& out, const std::uint8_t* data, std::size_t size) {
  static const ByteTexts kTexts;
  const std::size_t start = out.size();
  out.resize(start + size * 4 + 2);
  char* p = out.data() + start;
  *p++ = '[';
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    std::memcpy(p, kTexts.text[b].data(), 4);
    p += kTexts.size[b];
  }
  if (size != 0) --p;  // the last comma
  *p++ = ']';
  out.resize(static_cast<std::size_t>(p - out.data()));
}

const std::vector<std::uint8_t>* Answer::byte_data() const {
  const auto* b = std::get_if<Bytes>(&v_);
  return b != nullptr ? &b->data : nullptr;
}

void Answer::write(std::string& out) const {
  if (const auto* v = std::get_if<vd::json::Value>(&v_)) {
    out += v->to_compact();
  } else if (const auto* r = std::get_if<Raw>(&v_)) {
    out += r->text;
  } else {
    const auto& b = std::get<Bytes>(v_).data;
    append_byte_array(out, b.data(), b.size());
  }
}

}  // namespace desktop::backend
