#pragma once
// The product account as the engine sees it: the checked API base of the product's cloud
// service, the account API client, the Keychain item that holds the signed-in session, and
// the resolution of one operation into its endpoint and the session's bearer token.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/application_identity/application_identity.hpp"
#include "application/ports/transcriber.hpp"
#include "common/result.hpp"
#include "platform/http/http.hpp"

namespace vd::adapters::account_auth {

// The product's cloud API host of this build (a build setting) and its API base "https://" + host;
// both empty in a build without an account service, which no account or cloud operation accepts.
std::string_view product_api_host();
std::string product_api_base();
// Set for development and tests only: an http://127.0.0.1:<port> API base used in place of
// the product's. Any other value makes every cloud operation unavailable.
inline constexpr const char* kApiBaseOverrideVariable = "VIDUZA_DAZO_CLOUD_API_BASE";
inline constexpr const char* kSessionAccount = "session-v1";

// "auth_not_configured" (the base is not an acceptable endpoint) or "auth_unavailable" (no
// HTTP client); shown as the code.
struct AuthError {
  std::string code;
  bool operator==(const AuthError&) const = default;
};

class AccountAuthClient {
 public:
  // With an expected host: https, exactly that host, port 443. Without: http on 127.0.0.1,
  // any port. Both: no user or password, path "/", no query or fragment. The stored base has
  // its trailing "/" removed.
  static Result<AccountAuthClient, AuthError> configured(std::string_view base_url,
                                                         std::optional<std::string_view> expected_host);

  const std::string& base_url() const { return base_url_; }
  const platform::http::Client& client() const { return *client_; }

 private:
  AccountAuthClient(std::string base, std::shared_ptr<platform::http::Client> client)
      : base_url_(std::move(base)), client_(std::move(client)) {}
  std::string base_url_;
  std::shared_ptr<platform::http::Client> client_;
};

}  // namespace vd::adapters::account_auth

namespace vd::adapters::cloud_api {

// Why a session cannot be resolved. ProgressFailure: the progress reporter failed while the
// keyring was being read.
enum class CredentialError { SessionMissing, Unavailable, KeychainAccess, ProgressFailure };

struct Credentials {
  std::string endpoint;  // API base + "/api/" + operation
  std::string token;     // never logged, stored or traced
};

// The API base in use: the override variable when set (it must then pass the loopback rules),
// otherwise the product's; with the expected host to check it against (none for an override).
struct ApiBase {
  std::string base;
  std::optional<std::string> expected_host;
};
ApiBase api_base();

// Replaces the keyring lookup of the session item (tests stand in for the keyring); returns
// the previous one. An empty lookup restores the keyring.
application_identity::SecretLookup set_session_lookup(application_identity::SecretLookup lookup);

// Resolves `operation` ("asr", "diarization", "summary", ...) for the signed-in account, under
// a span of stage auth_prepare. A token with control characters is refused as a Keychain
// failure before it can reach any header.
Result<Credentials, CredentialError> credentials_with_progress(ports::TranscriptionProgressReporter* progress,
                                                               std::string_view operation);

// The transcription error a credential failure is shown as.
ports::TranscriberError to_transcriber_error(CredentialError error);

// Whether a session of the product's cloud service can be read here, looked up once without a
// progress reporter, for a command to know before it starts work that needs one.
enum class SignIn {
  SignedIn,
  NobodySignedIn,   // the keyring answers and holds no session
  NoSecretService,  // no keyring is reachable, so no session can be held here either
  KeyringFailed,    // the keyring refused or failed the lookup (locked, a denied prompt)
  NotConfigured,    // this build has no account service, so no one can sign in
  Unavailable,      // this build cannot tell (no application identity)
};
SignIn sign_in_state();

}  // namespace vd::adapters::cloud_api
