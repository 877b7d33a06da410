// `extract` in the engine: reads and checks the archive's inventory, then unpacks the archive
// bounded by it, both through the libarchive module loaded on the first extraction.

#include "adapters/runtime_assets/archive_module.hpp"
#include "adapters/runtime_assets/error_makers.hpp"
#include "adapters/runtime_assets/preparation.hpp"
#include "adapters/runtime_assets/runtime_assets.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "platform/loader/loader.hpp"

namespace vd::adapters::runtime_assets {
namespace {

constexpr const char* kInventoryName = "asset-inventory.json";
// The inventory lists every file of the runtime in a line or two each; no real one comes near.
constexpr std::uint64_t kMaxInventoryBytes = 64 * 1024 * 1024;

}  // namespace

Result<void, Error> extract(const std::filesystem::path& archive, const std::filesystem::path& directory,
                            const std::string& inventory_sha256) {
  auto module = platform::loader::load<ArchiveModule>(kArchiveModuleFile, kArchiveModuleEntry, "libarchive");
  if (!module.ok()) return fail(message(module.error().text()));
  // Every file is bounded by the size the inventory declares for it, so that a small archive
  // that inflates to far more than its runtime stops before it fills the disk. The inventory is
  // read and checked before anything is written.
  auto text = module.value()->read_member(archive, kInventoryName, kMaxInventoryBytes);
  if (!text) return fail(std::move(text).error());
  if (!*text || sha256_hex(**text) != inventory_sha256) return fail(message(kInventoryMismatch));
  auto inventory = json::from_text<std::map<std::string, Asset>>(**text);
  if (!inventory) return fail(message(kExtractionFailed));
  DeclaredSizes sizes;
  for (const auto& [path, asset] : *inventory) sizes[path] = asset.bytes;
  sizes[kInventoryName] = (*text)->size();
  return module.value()->extract(archive, directory, sizes);
}

}  // namespace vd::adapters::runtime_assets
