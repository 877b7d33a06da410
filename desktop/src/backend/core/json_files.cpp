#include "backend/core/json_files.hpp"

#include <cerrno>

#include "common/files.hpp"
#include "platform/effects/effects.hpp"

namespace desktop::backend {

Result<void> write_json_text(const std::filesystem::path& path, std::string_view text) {
  auto written = vd::platform::effects().replace_file(path, text);
  if (!written) return vd::fail(Error::io(written.error()));
  return {};
}

Result<void> write_json(const std::filesystem::path& path, const vd::json::Value& value) {
  return write_json_text(path, value.to_pretty());
}

Result<std::optional<std::string>> read_optional_text(const std::filesystem::path& path) {
  auto text = vd::read_file(path);
  if (!text) {
    if (text.error().code == ENOENT) return std::optional<std::string>{};
    return vd::fail(Error::io(text.error()));
  }
  return std::optional<std::string>(std::move(text).value());
}

Result<std::optional<vd::json::Value>> read_optional(const std::filesystem::path& path) {
  VD_TRY_ASSIGN(text, read_optional_text(path));
  if (!text) return std::optional<vd::json::Value>{};
  auto value = vd::json::parse(*text);
  if (!value) return vd::fail(Error::json(value.error()));
  return std::optional<vd::json::Value>(std::move(value).value());
}

Result<void> ensure_state_directory(const std::filesystem::path& path, bool chosen_by_user) {
  auto made = chosen_by_user ? vd::create_private_dirs(path) : vd::ensure_private_dir(path);
  if (!made) return vd::fail(Error::io(made.error()));
  return {};
}

}  // namespace desktop::backend
