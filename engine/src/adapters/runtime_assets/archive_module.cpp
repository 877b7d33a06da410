// The libarchive module's entry point.

#include "adapters/runtime_assets/archive_module.hpp"

#include "platform/loader/loader.hpp"

VD_MODULE_ENTRY(vd_module_archive) {
  static const vd::adapters::runtime_assets::ArchiveModule table{
      vd::adapters::runtime_assets::ArchiveModule::kVersion, &vd::adapters::runtime_assets::extract};
  return &table;
}
