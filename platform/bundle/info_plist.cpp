#include "platform/bundle/info_plist.hpp"

#include <charconv>
#include <cstdint>

#include "common/files.hpp"
#include "common/text.hpp"

namespace vd::platform {

namespace {

constexpr int kMaxPlistDepth = 64;

// An element tag: its name, and whether it closes an element or is empty (<true/>).
struct PlistTag {
  std::string name;
  bool closing = false;
  bool empty = false;
};

class PlistReader {
 public:
  explicit PlistReader(std::string_view xml) : s_(xml) {}

  // The document: the prolog, an optional <plist> wrapper, one root value, and nothing after.
  std::optional<json::Value> document() {
    auto tag = next_tag();
    if (!tag || tag->closing) return std::nullopt;
    const bool wrapped = tag->name == "plist";
    if (wrapped) {
      if (tag->empty) return std::nullopt;
      tag = next_tag();
      if (!tag || tag->closing) return std::nullopt;
    }
    auto root = value(*tag, 0);
    if (!root) return std::nullopt;
    if (wrapped) {
      auto end = next_tag();
      if (!end || !end->closing || end->name != "plist") return std::nullopt;
    }
    if (!only_space_left()) return std::nullopt;
    return root;
  }

 private:
  // Skips white space, comments, the XML declaration and the doctype; nothing else may stand
  // between elements.
  bool skip_between() {
    for (;;) {
      while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
      if (s_.compare(pos_, 4, "<!--") == 0) {
        const auto end = s_.find("-->", pos_ + 4);
        if (end == std::string_view::npos) return false;
        pos_ = end + 3;
        continue;
      }
      if (s_.compare(pos_, 2, "<?") == 0 || s_.compare(pos_, 2, "<!") == 0) {
        const auto end = s_.find('>', pos_);
        if (end == std::string_view::npos) return false;
        pos_ = end + 1;
        continue;
      }
      return true;
    }
  }

  bool only_space_left() { return skip_between() && pos_ == s_.size(); }

  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  std::optional<PlistTag> next_tag() {
    if (!skip_between() || pos_ >= s_.size() || s_[pos_] != '<') return std::nullopt;
    const auto close = s_.find('>', pos_);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view inner = s_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    PlistTag tag;
    if (!inner.empty() && inner.front() == '/') {
      tag.closing = true;
      inner.remove_prefix(1);
    }
    if (!inner.empty() && inner.back() == '/') {
      tag.empty = true;
      inner.remove_suffix(1);
    }
    const auto space = inner.find_first_of(" \t\r\n");
    tag.name = std::string(inner.substr(0, space));
    if (tag.name.empty() || (tag.closing && tag.empty)) return std::nullopt;
    return tag;
  }

  // The text of an element whose opening tag was just read, up to and with its closing tag.
  std::optional<std::string> text_of(const PlistTag& open) {
    if (open.empty) return std::string();
    const std::string closing = "</" + open.name + ">";
    const auto end = s_.find(closing, pos_);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view raw = s_.substr(pos_, end - pos_);
    pos_ = end + closing.size();
    return decode(raw);
  }

  static void append_code_point(std::string& out, uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  // Character data: the five named entities and numeric references; markup inside is refused.
  static std::optional<std::string> decode(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '<') return std::nullopt;
      if (raw[i] != '&') {
        out += raw[i];
        continue;
      }
      const auto semi = raw.find(';', i);
      if (semi == std::string_view::npos) return std::nullopt;
      const std::string_view entity = raw.substr(i + 1, semi - i - 1);
      if (entity == "amp") out += '&';
      else if (entity == "lt") out += '<';
      else if (entity == "gt") out += '>';
      else if (entity == "quot") out += '"';
      else if (entity == "apos") out += '\'';
      else if (entity.size() > 1 && entity[0] == '#') {
        const bool hex = entity[1] == 'x';
        const std::string_view digits = entity.substr(hex ? 2 : 1);
        uint32_t c = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), c, hex ? 16 : 10);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || c == 0 ||
            c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
          return std::nullopt;
        append_code_point(out, c);
      } else {
        return std::nullopt;
      }
      i = semi;
    }
    if (!is_valid_utf8(out)) return std::nullopt;
    return out;
  }

  static std::optional<json::Value> integer(std::string_view text) {
    text = trim_white_space(text);
    if (text.starts_with('-')) {
      int64_t n = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
      return json::Value(n);
    }
    if (text.starts_with('+')) text.remove_prefix(1);
    uint64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return json::Value(n);
  }

  static std::optional<json::Value> real(std::string_view text) {
    text = trim_white_space(text);
    double n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return json::Value(n);
  }

  // One value whose opening tag was just read.
  std::optional<json::Value> value(const PlistTag& open, int depth) {
    if (open.closing || depth > kMaxPlistDepth) return std::nullopt;
    if (open.name == "dict") return dict(open, depth);
    if (open.name == "array") return array(open, depth);
    if (open.name == "true" || open.name == "false") {
      if (!open.empty) {
        auto end = next_tag();
        if (!end || !end->closing || end->name != open.name) return std::nullopt;
      }
      return json::Value(open.name == "true");
    }
    if (open.name != "string" && open.name != "date" && open.name != "data" && open.name != "integer" &&
        open.name != "real")
      return std::nullopt;
    auto text = text_of(open);
    if (!text) return std::nullopt;
    if (open.name == "integer") return integer(*text);
    if (open.name == "real") return real(*text);
    if (open.name == "data") {
      // Base64 text as written, without the white space that wraps it.
      std::string packed;
      for (char c : *text)
        if (!is_space(c)) packed += c;
      return json::Value(std::move(packed));
    }
    return json::Value(std::move(*text));
  }

  std::optional<json::Value> dict(const PlistTag& open, int depth) {
    json::Object out;
    if (open.empty) return json::Value(std::move(out));
    for (;;) {
      auto key = next_tag();
      if (!key) return std::nullopt;
      if (key->closing && key->name == "dict") return json::Value(std::move(out));
      if (key->name != "key" || key->closing) return std::nullopt;
      auto name = text_of(*key);
      if (!name) return std::nullopt;
      auto tag = next_tag();
      if (!tag) return std::nullopt;
      auto item = value(*tag, depth + 1);
      if (!item) return std::nullopt;
      out.insert_or_assign(std::move(*name), std::move(*item));  // the last of duplicate keys wins
    }
  }

  std::optional<json::Value> array(const PlistTag& open, int depth) {
    json::Array out;
    if (open.empty) return json::Value(std::move(out));
    for (;;) {
      auto tag = next_tag();
      if (!tag) return std::nullopt;
      if (tag->closing && tag->name == "array") return json::Value(std::move(out));
      auto item = value(*tag, depth + 1);
      if (!item) return std::nullopt;
      out.push_back(std::move(*item));
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> InfoPlist::text(std::string_view key) const {
  const json::Value* v = find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return *v->as_string();
}

const json::Value* InfoPlist::find(std::string_view key) const {
  const auto it = values.find(key);
  return it == values.end() ? nullptr : &it->second;
}

std::optional<InfoPlist> parse_info_plist(std::string_view xml) {
  auto root = PlistReader(xml).document();
  if (!root || !root->is_object()) return std::nullopt;
  return InfoPlist{std::move(*root->as_object())};
}

std::optional<InfoPlist> read_info_plist(const std::filesystem::path& bundle) {
  auto bytes = read_file(bundle / "Contents" / "Info.plist", kMaxInfoPlistBytes);
  if (!bytes.ok()) return std::nullopt;
  return parse_info_plist(*bytes);
}

}  // namespace vd::platform
