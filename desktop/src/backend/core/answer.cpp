#include "backend/core/answer.hpp"

#include <array>
#include <algorithm>
#include <cstring>

#include "common/files.hpp"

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

const ByteTexts& byte_texts() {
  static const ByteTexts kTexts;
  return kTexts;
}

// Writes the elements of `data` ("b0,b1,...," with a comma after each) from `p`, which has room
// for 4 bytes per element; returns the end.
char* put_elements(char* p, const std::uint8_t* data, std::size_t size) {
  const ByteTexts& t = byte_texts();
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    std::memcpy(p, t.text[b].data(), 4);
    p += t.size[b];
  }
  return p;
}

}  // namespace

void append_byte_array(std::string& out, const std::uint8_t* data, std::size_t size) {
  const ByteTexts& t = byte_texts();
  std::size_t text_size = 2;
  for (std::size_t i = 0; i < size; ++i) text_size += t.size[data[i]];
  if (size != 0) --text_size;  // no comma after the last
  const std::size_t start = out.size();
  // Room for the last element's 4-byte copy; the excess is cut again below.
  out.resize(start + text_size + 4);
  char* p = out.data() + start;
  *p++ = '[';
  p = put_elements(p, data, size);
  if (size != 0) --p;
  *p++ = ']';
  out.resize(start + text_size);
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

bool Answer::write_to(int fd) const {
  const auto* b = std::get_if<Bytes>(&v_);
  if (b == nullptr) {
    std::string text;
    write(text);
    return vd::write_all(fd, text);
  }
  constexpr std::size_t kPiece = 64 * 1024;  // bytes per buffer fill
  std::string buffer(kPiece * 4 + 2, '\0');
  const std::uint8_t* data = b->data.data();
  const std::size_t size = b->data.size();
  if (!vd::write_all(fd, "[")) return false;
  for (std::size_t at = 0; at < size; at += kPiece) {
    const std::size_t n = std::min(kPiece, size - at);
    char* end = put_elements(buffer.data(), data + at, n);
    if (at + n == size) --end;  // no comma after the last
    if (!vd::write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data())))) return false;
  }
  return vd::write_all(fd, "]");
}

}  // namespace desktop::backend
