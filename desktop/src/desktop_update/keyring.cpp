// Storing the distribution credentials in the Secret Service, as the same generic-password
// item (service and account attributes) that the platform's reader finds.
#include <libsecret/secret.h>

#include "desktop_update/client.hpp"

namespace desktop::desktop_update {
namespace {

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

}  // namespace

vd::Result<void, Code> store_generic_password(std::string_view service, std::string_view account,
                                              std::string_view data) {
  const std::string s(service), a(account), label = s + " (" + a + ")";
  SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream");
  GError* error = nullptr;
  secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
                                    "service", s.c_str(), "account", a.c_str(), nullptr);
  secret_value_unref(value);
  if (error != nullptr) {
    g_error_free(error);
    return vd::fail(Code("update_keychain"));
  }
  return {};
}

}  // namespace desktop::desktop_update
