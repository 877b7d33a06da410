#pragma once
// The application identity that prefixes the engine's keyring service names, the names of
// the items the engine reads, and the reader of the cloud session token. The desktop writes
// these items; the engine only reads them.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "application/ports/transcriber.hpp"
#include "common/result.hpp"
#include "platform/secrets/secrets.hpp"

namespace vd::adapters::application_identity {

inline constexpr std::string_view kIdentity = "com.vidazir.zozovezor.prd";

struct Error {
  std::string message{};  // the system's error text, "Missing executable directory" or "Missing bundle directory"
  std::string text() const { return message; }
};

// The identity of the running executable.
Result<std::string, Error> current();
// The same rule for a given executable path.
Result<std::string, Error> for_executable(const std::filesystem::path& executable);

// "<identity>.api-keys": the service of the own API keys.
std::string api_keys_service(std::string_view identity);
// "<identity>.account.prd.<base address with every / and : replaced by _>": the session item.
std::string session_service(std::string_view identity, std::string_view cloud_base_address);

inline constexpr std::string_view kApiKeysAccount = "api-keys-v1";
inline constexpr std::string_view kSessionAccount = "session-v1";

// Looks one keyring item up; the platform keyring unless a test gives another.
using SecretLookup =
    std::function<Result<std::string, platform::secrets::SecretError>(std::string_view service, std::string_view account)>;
SecretLookup keyring_lookup();

}  // namespace vd::adapters::application_identity

namespace vd::adapters::cloud_api {

struct AuthenticationError {
  enum class Kind {
    NotSignedIn,          // the session item does not exist
    KeychainFailure,      // the keyring failed or is unreachable, or the token is not UTF-8
    NotificationFailure,  // the progress reporter failed
  };
  Kind kind = Kind::KeychainFailure;
  std::string detail{};  // why the keyring failed; never holds the token
};

// Reads the session token from the item (service, "session-v1"), unchanged. With a reporter,
// a lookup still running after 1 second (the keyring may be asking the user) is announced to
// the reporter and on standard error.
Result<std::string, AuthenticationError> read_authentication(ports::TranscriptionProgressReporter* reporter,
                                                             std::string_view service);
Result<std::string, AuthenticationError> read_authentication(ports::TranscriptionProgressReporter* reporter,
                                                             std::string_view service,
                                                             const application_identity::SecretLookup& lookup,
                                                             std::ostream& err);

}  // namespace vd::adapters::cloud_api
