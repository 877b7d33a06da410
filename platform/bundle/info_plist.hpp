#pragma once
// The application bundle's property list (Contents/Info.plist) as our programs read it: the
// top-level dictionary of an XML property list, with each value kept as text when it is a
// <string> and as "not text" otherwise. Nested dictionaries and arrays are skipped whole.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vd::platform {

struct InfoPlist {
  // Keys mapped to their text value, or to nothing for a value of another type.
  std::map<std::string, std::optional<std::string>, std::less<>> entries;

  bool empty() const { return entries.empty(); }
  // The value of `key` when it is present and text.
  std::optional<std::string> text(std::string_view key) const;
};

// Parses an XML property list whose root is a dictionary; nothing when the text is not one.
std::optional<InfoPlist> parse_info_plist(std::string_view xml);

// Reads `<bundle>/Contents/Info.plist`; nothing when it is missing or not a dictionary.
std::optional<InfoPlist> read_info_plist(const std::filesystem::path& bundle);

}  // namespace vd::platform
