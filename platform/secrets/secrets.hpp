#pragma once
// Generic password items in the user's keyring through the Secret Service (libsecret): the one
// owner of their schema. An item is named by a service and an account. The engine only reads
// them; the desktop also stores and deletes them.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd::platform::secrets {

struct SecretError {
  enum class Kind {
    NotFound,     // the Secret Service answered and holds no such item
    Unavailable,  // no Secret Service is reachable (no session bus, or no keyring on it)
    Failed,       // the service refused or failed the operation (a locked keyring, a denied prompt)
  };
  Kind kind = Kind::Failed;
  std::string message{};  // never holds an item's data

  std::string text() const { return message; }
};

// The data bytes of the item (service, account), unchanged.
Result<std::string, SecretError> read_generic_password(std::string_view service, std::string_view account);
// Stores the data, replacing every existing item of the same service and account.
Result<void, SecretError> store_generic_password(std::string_view service, std::string_view account,
                                                 std::string_view data);
// Deletes the item; a missing item counts as deleted.
Result<void, SecretError> delete_generic_password(std::string_view service, std::string_view account);

}  // namespace vd::platform::secrets
