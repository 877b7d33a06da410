// `extract` in the engine: loads the libarchive module on the first extraction.

#include "adapters/runtime_assets/archive_module.hpp"
#include "adapters/runtime_assets/preparation.hpp"
#include "platform/loader/loader.hpp"

namespace vd::adapters::runtime_assets {

Result<void, Error> extract(const std::filesystem::path& archive, const std::filesystem::path& directory) {
  auto module = platform::loader::load<ArchiveModule>(kArchiveModuleFile, kArchiveModuleEntry, "libarchive");
  if (!module.ok()) return fail(Error{Error::Kind::Message, module.error().text()});
  return module.value()->extract(archive, directory);
}

}  // namespace vd::adapters::runtime_assets
