#include "diagnostics/locks.hpp"

namespace vd::diagnostics {

std::optional<config::Settings> settings(const std::filesystem::path& root) {
  auto read = config::Settings::read(root / "settings.json");
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::optional<DiagnosticLock> lock(const std::filesystem::path& root, std::string_view name) {
  bool busy = false;
  auto taken = FileLock::try_lock_exclusive(root / name, busy);
  if (!taken || busy) return std::nullopt;
  return std::move(*taken);
}

}  // namespace vd::diagnostics
