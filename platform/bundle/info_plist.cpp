#include "platform/bundle/info_plist.hpp"

#include "common/files.hpp"

namespace vd::platform {

namespace {

struct Tag {
  std::string name;  // without "/" and attributes
  bool closing = false;
  bool empty = false;  // <true/>
};

class Reader {
 public:
  explicit Reader(std::string_view xml) : s_(xml) {}

  // Moves to the next element tag, skipping text, the XML declaration, the doctype and comments.
  std::optional<Tag> next_tag() {
    for (;;) {
      const auto open = s_.find('<', pos_);
      if (open == std::string_view::npos) return std::nullopt;
      pos_ = open;
      if (s_.compare(pos_, 4, "<!--") == 0) {
        const auto end = s_.find("-->", pos_ + 4);
        if (end == std::string_view::npos) return std::nullopt;
        pos_ = end + 3;
        continue;
      }
      const auto close = s_.find('>', pos_);
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view inner = s_.substr(pos_ + 1, close - pos_ - 1);
      pos_ = close + 1;
      if (inner.empty() || inner.front() == '?' || inner.front() == '!') continue;
      Tag tag;
      if (inner.front() == '/') {
        tag.closing = true;
        inner.remove_prefix(1);
      }
      if (!inner.empty() && inner.back() == '/') {
        tag.empty = true;
        inner.remove_suffix(1);
      }
      const auto space = inner.find_first_of(" \t\r\n");
      tag.name = std::string(inner.substr(0, space));
      return tag;
    }
  }

  // The raw text up to the closing tag `name`, consumed with it.
  std::optional<std::string> text_until(const std::string& name) {
    const std::string closing = "</" + name + ">";
    const auto end = s_.find(closing, pos_);
    if (end == std::string_view::npos) return std::nullopt;
    std::string raw(s_.substr(pos_, end - pos_));
    pos_ = end + closing.size();
    return decode(raw);
  }

  // Skips the rest of an element whose opening tag was just read.
  bool skip_element(const std::string& name) {
    int depth = 1;
    while (depth > 0) {
      auto tag = next_tag();
      if (!tag) return false;
      if (tag->empty) continue;
      if (tag->closing) --depth;
      else ++depth;
    }
    (void)name;
    return true;
  }

 private:
  static std::string decode(const std::string& raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        out += raw[i];
        continue;
      }
      const auto semi = raw.find(';', i);
      if (semi == std::string::npos) {
        out += raw[i];
        continue;
      }
      const std::string entity = raw.substr(i + 1, semi - i - 1);
      if (entity == "amp") out += '&';
      else if (entity == "lt") out += '<';
      else if (entity == "gt") out += '>';
      else if (entity == "quot") out += '"';
      else if (entity == "apos") out += '\'';
      else {
        out += raw.substr(i, semi - i + 1);
      }
      i = semi;
    }
    return out;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> InfoPlist::text(std::string_view key) const {
  const auto it = entries.find(key);
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

std::optional<InfoPlist> parse_info_plist(std::string_view xml) {
  Reader r(xml);
  auto tag = r.next_tag();
  if (tag && tag->name == "plist" && !tag->closing) tag = r.next_tag();
  if (!tag || tag->name != "dict" || tag->closing) return std::nullopt;
  InfoPlist out;
  if (tag->empty) return out;
  for (;;) {
    auto key_tag = r.next_tag();
    if (!key_tag) return std::nullopt;
    if (key_tag->closing && key_tag->name == "dict") return out;
    if (key_tag->name != "key" || key_tag->closing || key_tag->empty) return std::nullopt;
    auto key = r.text_until("key");
    if (!key) return std::nullopt;
    auto value = r.next_tag();
    if (!value || value->closing) return std::nullopt;
    if (value->empty) {
      out.entries[*key] = std::nullopt;
    } else if (value->name == "string") {
      auto text = r.text_until("string");
      if (!text) return std::nullopt;
      out.entries[*key] = std::move(*text);
    } else if (value->name == "dict" || value->name == "array") {
      if (!r.skip_element(value->name)) return std::nullopt;
      out.entries[*key] = std::nullopt;
    } else {
      if (!r.text_until(value->name)) return std::nullopt;
      out.entries[*key] = std::nullopt;
    }
  }
}

std::optional<InfoPlist> read_info_plist(const std::filesystem::path& bundle) {
  auto bytes = read_file(bundle / "Contents" / "Info.plist", 4 * 1024 * 1024);
  if (!bytes.ok()) return std::nullopt;
  return parse_info_plist(*bytes);
}

}  // namespace vd::platform
