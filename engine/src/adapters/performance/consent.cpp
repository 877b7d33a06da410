#include "adapters/performance/consent.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "config/settings.hpp"

namespace vd::performance {

Result<std::optional<CollectionPermit>, FileError> collection_guard(const std::filesystem::path& root,
                                                                    bool check_generation, uint64_t generation) {
  const auto settings_path = root / "settings.json";
  struct stat st {};
  if (::stat(settings_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::optional<CollectionPermit>{};

  auto lock = FileLock::open(root / "diagnostics.lock");
  if (!lock) return fail(std::move(lock).error());
  if (auto locked = lock->lock_exclusive(); !locked) return fail(std::move(locked).error());

  auto settings = config::Settings::read(settings_path);
  if (!settings || !settings->diagnostics_enabled) return std::optional<CollectionPermit>{};
  if (check_generation && settings->diagnostics_generation != generation) return std::optional<CollectionPermit>{};
  return std::optional<CollectionPermit>{CollectionPermit{std::move(*lock), settings->diagnostics_generation}};
}

}  // namespace vd::performance
