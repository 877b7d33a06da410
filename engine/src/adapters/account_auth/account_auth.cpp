#include "adapters/account_auth/account_auth.hpp"
#include "platform/effects/effects.hpp"

#include <cstdlib>
#include <mutex>

#include "application/ports/performance.hpp"
#include "common/files.hpp"
#include "common/text.hpp"

namespace vd::adapters::account_auth {
namespace {

// The parts of an absolute URL that the checks look at.
struct UrlParts {
  std::string scheme;
  bool has_userinfo = false;
  std::string host;
  std::optional<unsigned> port;
  std::string path;
  bool has_query = false;
  bool has_fragment = false;
};

std::optional<UrlParts> parse_url(std::string_view url) {
  UrlParts u;
  const auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  u.scheme = ascii_lower(url.substr(0, colon));
  for (char c : u.scheme) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 3);
  for (char c : rest) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.has_fragment = true;
    rest = rest.substr(0, hash);
  }
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    u.has_query = true;
    rest = rest.substr(0, q);
  }
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  u.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    u.has_userinfo = true;
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  if (const auto pc = authority.rfind(':'); pc != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    host = authority.substr(0, pc);
    const std::string_view port = authority.substr(pc + 1);
    if (!port.empty()) {
      unsigned value = 0;
      for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return std::nullopt;
      }
      u.port = value;
    }
  }
  if (host.empty()) return std::nullopt;
  u.host = ascii_lower(host);
  return u;
}

}  // namespace

std::string_view product_api_host() { return VD_ACCOUNT_API_HOST; }

std::string product_api_base() {
  const std::string_view host = product_api_host();
  return host.empty() ? std::string() : "https://" + std::string(host);
}

Result<AccountAuthClient, AuthError> AccountAuthClient::configured(std::string_view base_url,
                                                                   std::optional<std::string_view> expected_host) {
  const AuthError not_configured{"auth_not_configured"};
  const auto url = parse_url(base_url);
  if (!url) return fail(not_configured);
  if (expected_host) {
    if (url->scheme != "https" || url->host != ascii_lower(*expected_host) || url->port.value_or(443) != 443) {
      return fail(not_configured);
    }
  } else if (url->scheme != "http" || url->host != "127.0.0.1") {
    return fail(not_configured);
  }
  if (url->has_userinfo || url->path != "/" || url->has_query || url->has_fragment) return fail(not_configured);

  std::string base(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  platform::http::ClientOptions options;
  options.timeout = std::chrono::seconds(12);
  options.follow_redirects = false;
  options.user_agent = "Viduza-Dazo";
  try {
    return AccountAuthClient(std::move(base), std::make_shared<platform::http::Client>(options));
  } catch (...) {
    return fail(AuthError{"auth_unavailable"});
  }
}

}  // namespace vd::adapters::account_auth

namespace vd::adapters::cloud_api {
namespace {

std::mutex g_lookup_mutex;
application_identity::SecretLookup g_lookup;

application_identity::SecretLookup session_lookup() {
  std::lock_guard lock(g_lookup_mutex);
  return g_lookup ? g_lookup : application_identity::keyring_lookup();
}

}  // namespace

ApiBase api_base() {
  if (auto value = platform::effects().env(account_auth::kApiBaseOverrideVariable); value && !value->empty()) {
    return {std::move(*value), std::nullopt};
  }
  return {account_auth::product_api_base(), std::string(account_auth::product_api_host())};
}

application_identity::SecretLookup set_session_lookup(application_identity::SecretLookup lookup) {
  std::lock_guard lock(g_lookup_mutex);
  return std::exchange(g_lookup, std::move(lookup));
}

Result<Credentials, CredentialError> credentials_with_progress(ports::TranscriptionProgressReporter* progress,
                                                               std::string_view operation) {
  return performance::measure(performance::Stage::auth_prepare, [&]() -> Result<Credentials, CredentialError> {
    auto identity = application_identity::current();
    if (!identity) return fail(CredentialError::Unavailable);
    const ApiBase base = api_base();
    auto checked = account_auth::AccountAuthClient::configured(base.base, base.expected_host);
    if (!checked) return fail(CredentialError::Unavailable);
    const std::string api = checked->base_url();
    const std::string service = application_identity::session_service(*identity, api);
    auto token = read_authentication(progress, service, session_lookup(), error_stream());
    if (!token) {
      switch (token.error().kind) {
        case AuthenticationError::Kind::NotSignedIn: return fail(CredentialError::SessionMissing);
        case AuthenticationError::Kind::KeychainFailure: return fail(CredentialError::KeychainAccess);
        case AuthenticationError::Kind::NotificationFailure: return fail(CredentialError::ProgressFailure);
      }
    }
    if (platform::http::has_control_characters(*token)) return fail(CredentialError::KeychainAccess);
    return Credentials{api + "/api/" + std::string(operation), std::move(*token)};
  });
}

SignIn sign_in_state() {
  auto identity = application_identity::current();
  if (!identity) return SignIn::Unavailable;
  const ApiBase base = api_base();
  auto checked = account_auth::AccountAuthClient::configured(base.base, base.expected_host);
  if (!checked) return SignIn::NotConfigured;
  const std::string service = application_identity::session_service(*identity, checked->base_url());
  auto token = session_lookup()(service, application_identity::kSessionAccount);
  if (token) return SignIn::SignedIn;
  switch (token.error().kind) {
    case platform::secrets::SecretError::Kind::NotFound: return SignIn::NobodySignedIn;
    case platform::secrets::SecretError::Kind::Unavailable: return SignIn::NoSecretService;
    case platform::secrets::SecretError::Kind::Failed: break;
  }
  return SignIn::KeyringFailed;
}

ports::TranscriberError to_transcriber_error(CredentialError error) {
  using K = ports::TranscriberError::Kind;
  switch (error) {
    case CredentialError::SessionMissing: return ports::TranscriberError::of(K::LoginRequired);
    case CredentialError::KeychainAccess: return ports::TranscriberError::of(K::CredentialAccessFailed);
    case CredentialError::Unavailable:
    case CredentialError::ProgressFailure: break;
  }
  return ports::TranscriberError::of(K::Unavailable);
}

}  // namespace vd::adapters::cloud_api
