#include "adapters/transcription_progress/job_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace vd::adapters::job_files {

namespace fs = std::filesystem;

fs::path with_extension(const fs::path& path, std::string_view extension) {
  std::string text = path.native();
  // "dir/name/" names "dir/name", as a trailing separator adds no component.
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const auto slash = text.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::string name = text.substr(name_start);
  if (name.empty() || name == "." || name == "..") return path;

  const auto dot = name.rfind('.');
  const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  std::string out = text.substr(0, name_start);
  out.append(stem).append(".").append(extension);
  return fs::path(std::move(out));
}

fs::path folder_of(const fs::path& path) {
  fs::path dir = path.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

std::error_code create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    struct stat st {};
    if (::stat(current.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return {ENOTDIR, std::generic_category()};
      continue;
    }
    if (errno != ENOENT) return {errno, std::generic_category()};
    if (::mkdir(current.c_str(), 0700) != 0) {
      if (errno != EEXIST) return {errno, std::generic_category()};
      // Created concurrently by another writer: fine as long as it is a folder.
      if (::stat(current.c_str(), &st) != 0) return {errno, std::generic_category()};
      if (!S_ISDIR(st.st_mode)) return {ENOTDIR, std::generic_category()};
      continue;
    }
    if (::chmod(current.c_str(), 0700) != 0) return {errno, std::generic_category()};
  }
  return {};
}

}  // namespace vd::adapters::job_files
