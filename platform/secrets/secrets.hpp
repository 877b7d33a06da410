#pragma once
// Read-only access to generic password items in the user's keyring through the Secret
// Service (libsecret). An item is named by a service and an account, as the desktop stores
// it; the engine never adds, changes or deletes one.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd::platform::secrets {

struct SecretError {
  enum class Kind {
    NotFound,     // the Secret Service answered and holds no such item
    Unavailable,  // no Secret Service is reachable (no session bus, or no keyring on it)
    Failed,       // the service refused or failed the lookup (a locked keyring, a denied prompt)
  };
  Kind kind = Kind::Failed;
  std::string message{};  // never holds an item's data

  std::string text() const { return message; }
};

// The data bytes of the item (service, account), unchanged.
Result<std::string, SecretError> read_generic_password(std::string_view service, std::string_view account);

}  // namespace vd::platform::secrets
