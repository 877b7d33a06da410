#pragma once
// The Secret Service module (libvd-secret.so): secrets.cpp built on its own with libsecret and
// GLib, so that only a command that reaches the keyring loads them. Programs reach it through
// secrets_loader.cpp, which keeps the functions' usual signatures.

#include <cstdint>
#include <string_view>

#include "platform/secrets/secrets.hpp"

namespace vd::platform::secrets {

struct SecretsModule {
  // Raised whenever this table or the types it passes change.
  static constexpr std::uint32_t kVersion = 2;
  std::uint32_t version = kVersion;
  Result<std::string, SecretError> (*read_generic_password)(std::string_view service,
                                                            std::string_view account) = nullptr;
  Result<void, SecretError> (*store_generic_password)(std::string_view service, std::string_view account,
                                                      std::string_view data) = nullptr;
  Result<void, SecretError> (*delete_generic_password)(std::string_view service, std::string_view account) = nullptr;
};

inline constexpr const char* kSecretsModuleFile = "libvd-secret.so";
inline constexpr const char* kSecretsModuleEntry = "vd_module_secret";

}  // namespace vd::platform::secrets
