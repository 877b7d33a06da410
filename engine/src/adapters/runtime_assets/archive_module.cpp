// The libarchive module's entry point.

#include "adapters/runtime_assets/archive_module.hpp"

#include "platform/loader/loader.hpp"

VD_MODULE_ENTRY(vd_module_archive) {
  namespace ra = vd::adapters::runtime_assets;
  static const ra::ArchiveModule table{ra::ArchiveModule::kVersion, &ra::read_archive_member, &ra::extract_bounded};
  return &table;
}
