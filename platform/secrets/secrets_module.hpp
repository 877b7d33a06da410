#pragma once
// The Secret Service module (libvd-secret.so): secrets.cpp built on its own with libsecret and
// GLib, so that only a command that reads a secret loads them. The engine reaches it through
// secrets_loader.cpp, which keeps read_generic_password's usual signature.

#include <cstdint>
#include <string_view>

#include "platform/secrets/secrets.hpp"

namespace vd::platform::secrets {

struct SecretsModule {
  // Raised whenever this table or the types it passes change.
  static constexpr std::uint32_t kVersion = 1;
  std::uint32_t version = kVersion;
  Result<std::string, SecretError> (*read_generic_password)(std::string_view service,
                                                            std::string_view account) = nullptr;
};

inline constexpr const char* kSecretsModuleFile = "libvd-secret.so";
inline constexpr const char* kSecretsModuleEntry = "vd_module_secret";

}  // namespace vd::platform::secrets
