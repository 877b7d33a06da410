// read_generic_password in the engine: loads the Secret Service module on the first lookup.

#include "platform/loader/loader.hpp"
#include "platform/secrets/secrets.hpp"
#include "platform/secrets/secrets_module.hpp"

namespace vd::platform::secrets {

Result<std::string, SecretError> read_generic_password(std::string_view service, std::string_view account) {
  auto module = loader::load<SecretsModule>(kSecretsModuleFile, kSecretsModuleEntry, "Secret Service");
  // Without libsecret nothing can reach the Secret Service.
  if (!module.ok()) return fail(SecretError{SecretError::Kind::Unavailable, module.error().text()});
  return module.value()->read_generic_password(service, account);
}

}  // namespace vd::platform::secrets
