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

// The item just stored replaces only an item with the same attributes, schema name included. An
// item another writer stored for the same service and account (secret-tool adds no schema name)
// would stay beside it, and a lookup could answer either: every match holding other data goes.
vd::Result<void, std::string> remove_stale(const std::string& service, const std::string& account,
                                           std::string_view data) {
  GHashTable* attributes =
      secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr);
  GError* error = nullptr;
  GList* items = secret_service_search_sync(
      nullptr, schema(), attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  g_hash_table_unref(attributes);
  if (error != nullptr) return vd::fail(take_message(error));
  std::string failure;
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    SecretValue* value = secret_item_get_secret(item);
    gsize length = 0;
    const gchar* bytes = value != nullptr ? secret_value_get(value, &length) : nullptr;
    const bool current = bytes != nullptr && std::string_view(bytes, length) == data;
    if (value != nullptr) secret_value_unref(value);
    if (current) continue;
    if (!secret_item_delete_sync(item, nullptr, &error) && error != nullptr && failure.empty()) {
      failure = take_message(error);
      error = nullptr;
    }
  }
  g_list_free_full(items, g_object_unref);
  if (!failure.empty()) return vd::fail(std::move(failure));
  return {};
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
  return remove_stale(s, a, data);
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
