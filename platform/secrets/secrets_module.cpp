// The Secret Service module's entry point.

#include "platform/secrets/secrets_module.hpp"

#include "platform/loader/loader.hpp"

VD_MODULE_ENTRY(vd_module_secret) {
  static const vd::platform::secrets::SecretsModule table{
      vd::platform::secrets::SecretsModule::kVersion, &vd::platform::secrets::read_generic_password,
      &vd::platform::secrets::store_generic_password, &vd::platform::secrets::delete_generic_password};
  return &table;
}
