#include "platform/secrets/secrets.hpp"

#include <libsecret/secret.h>

namespace vd::platform::secrets {

namespace {

// The attribute names every generic password item carries; items of other schemas (such as
// those stored with secret-tool) match as long as they carry the same attributes.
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

}  // namespace

Result<std::string, SecretError> read_generic_password(std::string_view service, std::string_view account) {
  const std::string s(service);
  const std::string a(account);
  GError* error = nullptr;
  SecretValue* value =
      secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (error != nullptr) {
    SecretError out;
    if (service_unreachable(error)) {
      out = {SecretError::Kind::Unavailable,
             "no Secret Service is reachable on the session bus (is a keyring such as gnome-keyring running?)"};
    } else {
      out = {SecretError::Kind::Failed, std::string("Secret Service lookup failed: ") + error->message};
    }
    g_error_free(error);
    return fail(std::move(out));
  }
  if (value == nullptr) return fail(SecretError{SecretError::Kind::NotFound, "no such item in the keyring"});
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  std::string bytes(data, length);
  secret_value_unref(value);
  return bytes;
}

}  // namespace vd::platform::secrets
