#include "adapters/preset_store/registry_file.hpp"
#include "common/files.hpp"
#include "platform/effects/effects.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

namespace vd::adapters::registry {

namespace fs = std::filesystem;

Result<std::optional<std::string>, FileError> read_registry_file(const fs::path& path) {
  auto bytes = read_file(path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error().code == ENOENT) return std::optional<std::string>();
  return fail(std::move(bytes).error());
}

Result<FileLock, FileError> lock_registry(const fs::path& dir, std::string_view lock_name) {
  VD_TRY(ensure_private_dir(dir));
  auto lock = FileLock::open(dir / std::string(lock_name));
  if (!lock) return fail(std::move(lock).error());
  VD_TRY(lock->lock_exclusive());
  return std::move(*lock);
}

Result<void, FileError> replace_registry_file(const fs::path& tmp, const fs::path& target, std::string_view bytes) {
  platform::ReplaceOptions options;
  options.temporary = tmp;
  return platform::effects().replace_file(target, bytes, options);
}

std::optional<uint64_t> registry_id_number(std::string_view id, std::string_view prefix) {
  if (id.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view digits = id.substr(prefix.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t n = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<uint64_t>(c - '0');
    if (n > (kMax - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

bool registry_id_in_range(std::string_view id, std::string_view prefix, uint64_t next_id) {
  auto n = registry_id_number(id, prefix);
  return n && *n >= 1 && *n <= next_id;
}

}  // namespace vd::adapters::registry
