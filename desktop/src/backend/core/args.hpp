#pragma once
// Reading a command's arguments by key, as the command bridge does: a required argument that
// is missing or of the wrong type, or an optional one neither null nor of its type, refuses
// the call before the body does anything.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/error.hpp"
#include "common/json.hpp"

namespace desktop::backend::args {

Result<std::string> string(const vd::json::Value& args, std::string_view key);
Result<std::optional<std::string>> optional_string(const vd::json::Value& args, std::string_view key);
Result<std::uint64_t> u64(const vd::json::Value& args, std::string_view key);
Result<bool> boolean(const vd::json::Value& args, std::string_view key);
// Any JSON value that is present (null included counts as absent: an error).
Result<vd::json::Value> value(const vd::json::Value& args, std::string_view key);

}  // namespace desktop::backend::args
