#include "account/keyring.hpp"

#include <libsecret/secret.h>

#include "platform/secrets/secrets.hpp"

namespace desktop::account::keyring {

namespace {

// The attributes of every generic password item; the engine's reader matches on the same two.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

std::string take_message(GError* error) {
  std::string text = error->message != nullptr ? error->message : "Secret Service failure";
  g_error_free(error);
  return text;
}

}  // namespace

vd::Result<std::optional<std::string>, std::string> read(std::string_view service, std::string_view account) {
  auto data = vd::platform::secrets::read_generic_password(service, account);
  if (data) return std::optional<std::string>(std::move(data).value());
  if (data.error().kind == vd::platform::secrets::SecretError::Kind::NotFound) return std::optional<std::string>();
  return vd::fail(data.error().text());
}

vd::Result<void, std::string> store(std::string_view service, std::string_view account, std::string_view data) {
  const std::string s(service);
  const std::string a(account);
  const std::string label = s + " (" + a + ")";
  SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream");
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                            nullptr, &error, "service", s.c_str(), "account",
                                                            a.c_str(), nullptr);
  secret_value_unref(value);
  if (error != nullptr) return vd::fail(take_message(error));
  if (!stored) return vd::fail(std::string("Secret Service refused the item"));
  return {};
}

vd::Result<void, std::string> remove(std::string_view service, std::string_view account) {
  const std::string s(service);
  const std::string a(account);
  GError* error = nullptr;
  // Returns false without an error when nothing matched: already deleted.
  secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (error != nullptr) return vd::fail(take_message(error));
  return {};
}

}  // namespace desktop::account::keyring
