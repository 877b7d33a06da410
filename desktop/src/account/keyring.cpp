#include "account/keyring.hpp"

#include "platform/secrets/secrets.hpp"

namespace desktop::account::keyring {

namespace secrets = vd::platform::secrets;

vd::Result<std::optional<std::string>, std::string> read(std::string_view service, std::string_view account) {
  auto data = secrets::read_generic_password(service, account);
  if (data) return std::optional<std::string>(std::move(data).value());
  if (data.error().kind == secrets::SecretError::Kind::NotFound) return std::optional<std::string>();
  return vd::fail(data.error().text());
}

vd::Result<void, std::string> store(std::string_view service, std::string_view account, std::string_view data) {
  auto stored = secrets::store_generic_password(service, account, data);
  if (!stored) return vd::fail(stored.error().text());
  return {};
}

vd::Result<void, std::string> remove(std::string_view service, std::string_view account) {
  auto removed = secrets::delete_generic_password(service, account);
  if (!removed) return vd::fail(removed.error().text());
  return {};
}

}  // namespace desktop::account::keyring
