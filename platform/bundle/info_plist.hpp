#pragma once
// The application bundle's property list (Contents/Info.plist), read the same way by every
// program of the bundle: the desktop, the updater, the agent, the login starter and the launcher.
// The file is an XML property list whose root is a dictionary, as the build writes it
// (cmake/Info.plist.in). Its values become a JSON value tree: <dict> an object, <array> an
// array, <string>, <date> and <data> text (data as its base64 text), <integer> a number,
// <real> a floating number, <true/> and <false/> booleans.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace vd::platform {

struct InfoPlist {
  // The root dictionary.
  json::Object values;

  bool empty() const { return values.empty(); }
  // The value of `key` when it is present and text.
  std::optional<std::string> text(std::string_view key) const;
  // The value of `key`; null when absent.
  const json::Value* find(std::string_view key) const;
};

// Parses an XML property list whose root is a dictionary; nothing when the text is not one (a
// malformed element, an unknown value type, a key without a value, text after the root).
std::optional<InfoPlist> parse_info_plist(std::string_view xml);

// Reads `<bundle>/Contents/Info.plist`; nothing when it is missing, unreadable or not a dictionary.
std::optional<InfoPlist> read_info_plist(const std::filesystem::path& bundle);

// The largest Info.plist any program reads.
inline constexpr std::size_t kMaxInfoPlistBytes = 4 * 1024 * 1024;

}  // namespace vd::platform
