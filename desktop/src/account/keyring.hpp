#pragma once
// The desktop's keyring items: generic passwords named by a service and an account, written,
// read and deleted through the Secret Service (platform/secrets). The engine only reads them.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace desktop::account::keyring {

// The item's data, or none when no such item exists. Failure: the Secret Service's text (never
// the item's data).
vd::Result<std::optional<std::string>, std::string> read(std::string_view service, std::string_view account);
// Stores the data, replacing an existing item of the same service and account.
vd::Result<void, std::string> store(std::string_view service, std::string_view account, std::string_view data);
// Deletes the item; a missing item counts as deleted.
vd::Result<void, std::string> remove(std::string_view service, std::string_view account);

}  // namespace desktop::account::keyring
