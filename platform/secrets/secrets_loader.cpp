// The keyring functions in programs: load the Secret Service module on first use.

#include "platform/loader/loader.hpp"
#include "platform/secrets/secrets.hpp"
#include "platform/secrets/secrets_module.hpp"

namespace vd::platform::secrets {

namespace {

// Without libsecret nothing can reach the Secret Service.
Result<const SecretsModule*, SecretError> secrets_module() {
  auto module = loader::load<SecretsModule>(kSecretsModuleFile, kSecretsModuleEntry, "Secret Service");
  if (!module.ok()) return fail(SecretError{SecretError::Kind::Unavailable, module.error().text()});
  return module.value();
}

}  // namespace

Result<std::string, SecretError> read_generic_password(std::string_view service, std::string_view account) {
  auto module = secrets_module();
  if (!module.ok()) return fail(std::move(module).error());
  return module.value()->read_generic_password(service, account);
}

Result<void, SecretError> store_generic_password(std::string_view service, std::string_view account,
                                                 std::string_view data) {
  auto module = secrets_module();
  if (!module.ok()) return fail(std::move(module).error());
  return module.value()->store_generic_password(service, account, data);
}

Result<void, SecretError> delete_generic_password(std::string_view service, std::string_view account) {
  auto module = secrets_module();
  if (!module.ok()) return fail(std::move(module).error());
  return module.value()->delete_generic_password(service, account);
}

}  // namespace vd::platform::secrets
