#pragma once
// The error makers the runtime's own files share.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "adapters/runtime_assets/error.hpp"
#include "common/files.hpp"

namespace vd::adapters::runtime_assets {

inline Error message(std::string text) { return {Error::Kind::Message, std::move(text)}; }
inline Error io(std::string text) { return {Error::Kind::Io, std::move(text)}; }
inline Error io_errno(std::string_view what, const std::filesystem::path& path, int code) {
  return io(FileError::from_errno(what, path, code).text);
}

}  // namespace vd::adapters::runtime_assets
