#pragma once
// The desktop's small JSON state files: written whole through the atomic writer (sibling
// temporary file, sync, rename; mode 0600), read whole.

#include <filesystem>
#include <optional>
#include <string_view>

#include "backend/core/error.hpp"
#include "common/json.hpp"

namespace desktop::backend {

// Writes already formed JSON text (records are pretty-printed, without a final line feed).
Result<void> write_json_text(const std::filesystem::path& path, std::string_view text);
// A free JSON value, pretty-printed.
Result<void> write_json(const std::filesystem::path& path, const vd::json::Value& value);

// The file's text, or none when it does not exist; other read failures are `Io`.
Result<std::optional<std::string>> read_optional_text(const std::filesystem::path& path);
// The file as one JSON value, or none when it does not exist; unreadable content is `Json`.
Result<std::optional<vd::json::Value>> read_optional(const std::filesystem::path& path);

// Creates the desktop state folder with mode 0700 (a folder named by the user keeps its mode).
Result<void> ensure_state_directory(const std::filesystem::path& path, bool chosen_by_user);

}  // namespace desktop::backend
