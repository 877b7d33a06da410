#include "adapters/calendar/credential_access.hpp"

#include "common/file_lock.hpp"
#include "platform/secrets/secrets.hpp"

namespace vd::adapters::calendar {

const json::RecordDesc& json_describe(json::Tag<OAuthClient>) {
  using S = OAuthClient;
  static const auto d = json::record<S>("OAuthClient", json::Unknown::Ignore,
                                        {
                                            json::field<&S::client_id>("client_id"),
                                            json::field<&S::client_secret>("client_secret"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Credentials>) {
  using S = Credentials;
  static const auto d = json::record<S>("Credentials", json::Unknown::Ignore,
                                        {
                                            json::field<&S::client>("client"),
                                            json::field<&S::refresh_token>("refresh_token"),
                                        });
  return d;
}

namespace credential_access {

Result<std::optional<Credentials>, CalendarError> read(const std::filesystem::path& directory,
                                                       std::string_view service) {
  VD_TRY(make_directory(directory));
  auto lock = FileLock::open(directory / kCredentialLockFile);
  if (!lock.ok()) return fail(CalendarError::storage(lock.error().text));
  if (auto locked = lock->lock_shared(); !locked.ok()) return fail(CalendarError::storage(locked.error().text));

  auto data = platform::secrets::read_generic_password(service, kCredentialAccount);
  if (!data.ok()) {
    if (data.error().kind == platform::secrets::SecretError::Kind::NotFound) return std::optional<Credentials>{};
    return fail(CalendarError::message("Calendar keyring unavailable"));
  }
  auto credentials = json::from_text<Credentials>(*data);
  if (!credentials.ok()) return fail(CalendarError::invalid_data());
  return std::optional<Credentials>(std::move(*credentials));
}

}  // namespace credential_access

Result<bool, CalendarError> connected(std::string_view service, const std::filesystem::path& directory) {
  auto credentials = credential_access::read(directory, service);
  if (!credentials.ok()) return fail(std::move(credentials).error());
  return credentials->has_value();
}

}  // namespace vd::adapters::calendar
