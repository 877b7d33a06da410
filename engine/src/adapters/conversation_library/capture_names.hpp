#pragma once
// Capture file names of a saved run: "capture-" + index + a suffix, where the index is any
// decimal text that fits in 64 bits, with leading zeros and one optional leading "+".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vd::adapters {

std::optional<std::uint64_t> parse_capture_index(std::string_view digits);

// The index of a file named "capture-" + index + `suffix`; empty for any other name or a name
// that is not valid UTF-8.
std::optional<std::uint64_t> capture_index_with_suffix(std::string_view file_name, std::string_view suffix);

// True when both paths have the same components (empty and "." components ignored).
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vd::adapters
