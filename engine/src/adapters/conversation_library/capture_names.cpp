#include "adapters/conversation_library/capture_names.hpp"

#include <string>
#include <vector>

#include "common/text.hpp"

namespace vd::adapters {
namespace {

std::vector<std::string> components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    const std::string& s = c.native();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

}  // namespace

std::optional<std::uint64_t> parse_capture_index(std::string_view digits) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

std::optional<std::uint64_t> capture_index_with_suffix(std::string_view name, std::string_view suffix) {
  constexpr std::string_view kPrefix = "capture-";
  if (!is_valid_utf8(name) || !name.starts_with(kPrefix) || !name.ends_with(suffix)) return std::nullopt;
  if (name.size() < kPrefix.size() + suffix.size()) return std::nullopt;
  return parse_capture_index(name.substr(kPrefix.size(), name.size() - kPrefix.size() - suffix.size()));
}

bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

}  // namespace vd::adapters
