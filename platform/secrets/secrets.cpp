#include "platform/secrets/secrets.hpp"

#include <libsecret/secret.h>

#include <optional>

namespace vd::platform::secrets {

namespace {

// The attribute names every generic password item carries; items of other schemas (such as
// those stored with secret-tool) match as long as they carry the same attributes. Items are
// stored under this schema's name.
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

// Whether a lookup failed because nothing answers for the Secret Service, as opposed to
// a service that answered with a refusal.
bool service_unreachable(const GError* e) {
  if (e->domain == G_IO_ERROR) return true;  // no bus address, no socket, autolaunch impossible
  if (e->domain != G_DBUS_ERROR) return false;
  switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID: return true;
    default: return false;
  }
}

// Takes the error: the service's refusal as `doing` failed, or the service being out of reach.
SecretError take_error(GError* error, const char* doing) {
  SecretError out;
  if (service_unreachable(error)) {
    out = {SecretError::Kind::Unavailable,
           "no Secret Service is reachable on the session bus (is a keyring such as gnome-keyring running?)"};
  } else {
    out = {SecretError::Kind::Failed,
           std::string("Secret Service ") + doing + " failed: " + (error->message != nullptr ? error->message : "")};
  }
  g_error_free(error);
  return out;
}

// The item just stored replaces only an item with the same attributes, schema name included. An
// item another writer stored for the same service and account (secret-tool adds no schema name)
// would stay beside it, and a lookup could answer either: every match holding other data goes.
Result<void, SecretError> remove_stale_items(const std::string& service, const std::string& account,
                                             std::string_view data) {
  GHashTable* attributes =
      secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr);
  GError* error = nullptr;
  GList* items = secret_service_search_sync(
      nullptr, schema(), attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  g_hash_table_unref(attributes);
  if (error != nullptr) return fail(take_error(error, "search"));
  std::optional<SecretError> failure;
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    SecretValue* value = secret_item_get_secret(item);
    gsize length = 0;
    const gchar* bytes = value != nullptr ? secret_value_get(value, &length) : nullptr;
    const bool current = bytes != nullptr && std::string_view(bytes, length) == data;
    if (value != nullptr) secret_value_unref(value);
    if (current) continue;
    if (!secret_item_delete_sync(item, nullptr, &error) && error != nullptr) {
      if (!failure) failure = take_error(error, "delete");
      else g_error_free(error);
      error = nullptr;
    }
  }
  g_list_free_full(items, g_object_unref);
  if (failure) return fail(std::move(*failure));
  return {};
}

}  // namespace

Result<std::string, SecretError> read_generic_password(std::string_view service, std::string_view account) {
  const std::string s(service);
  const std::string a(account);
  GError* error = nullptr;
  SecretValue* value =
      secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (error != nullptr) return fail(take_error(error, "lookup"));
  if (value == nullptr) return fail(SecretError{SecretError::Kind::NotFound, "no such item in the keyring"});
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  std::string bytes(data, length);
  secret_value_unref(value);
  return bytes;
}

Result<void, SecretError> store_generic_password(std::string_view service, std::string_view account,
                                                 std::string_view data) {
  const std::string s(service);
  const std::string a(account);
  const std::string label = s + " (" + a + ")";
  SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream");
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                            nullptr, &error, "service", s.c_str(), "account",
                                                            a.c_str(), nullptr);
  secret_value_unref(value);
  if (error != nullptr) return fail(take_error(error, "store"));
  if (!stored) return fail(SecretError{SecretError::Kind::Failed, "Secret Service refused the item"});
  return remove_stale_items(s, a, data);
}

Result<void, SecretError> delete_generic_password(std::string_view service, std::string_view account) {
  const std::string s(service);
  const std::string a(account);
  GError* error = nullptr;
  // Returns false without an error when nothing matched: already deleted.
  secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (error != nullptr) return fail(take_error(error, "delete"));
  return {};
}

}  // namespace vd::platform::secrets
