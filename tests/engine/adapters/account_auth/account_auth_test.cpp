#include "adapters/account_auth/account_auth.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace vd::adapters {
namespace {

using account_auth::AccountAuthClient;
using cloud_api::CredentialError;

TEST(AccountAuth, ApiBaseRules) {
  struct Case {
    const char* base;
    std::optional<std::string_view> host;
    std::optional<std::string> stored;  // none: "auth_not_configured"
  };
  const std::string_view product = "api.zozovezor.com";
  const Case cases[] = {
      {"https://api.zozovezor.com", product, "https://api.zozovezor.com"},
      {"https://api.zozovezor.com/", product, "https://api.zozovezor.com"},
      {"https://api.zozovezor.com:443", product, "https://api.zozovezor.com:443"},
      {"https://api.zozovezor.com:8443", product, std::nullopt},
      {"http://api.zozovezor.com", product, std::nullopt},
      {"https://other.example", product, std::nullopt},
      {"https://user:pw@api.zozovezor.com", product, std::nullopt},
      {"https://api.zozovezor.com/v1", product, std::nullopt},
      {"https://api.zozovezor.com/?q=1", product, std::nullopt},
      {"https://api.zozovezor.com/#f", product, std::nullopt},
      {"not a url", product, std::nullopt},
      {"http://127.0.0.1:8080", std::nullopt, "http://127.0.0.1:8080"},
      {"http://127.0.0.1", std::nullopt, "http://127.0.0.1"},
      {"http://localhost:8080", std::nullopt, std::nullopt},
      {"https://127.0.0.1:8080", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = AccountAuthClient::configured(c.base, c.host);
    if (c.stored) {
      ASSERT_TRUE(r) << c.base;
      EXPECT_EQ(r->base_url(), *c.stored) << c.base;
    } else {
      ASSERT_FALSE(r) << c.base;
      EXPECT_EQ(r.error().code, "auth_not_configured") << c.base;
    }
  }
}

class Credentials : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv(account_auth::kApiBaseOverrideVariable, "http://127.0.0.1:9/", 1); }
  void TearDown() override {
    ::unsetenv(account_auth::kApiBaseOverrideVariable);
    cloud_api::set_session_lookup(nullptr);
  }
  // Answers for exactly one item with `result`; records the names asked for.
  void keyring(Result<std::string, platform::secrets::SecretError> result) {
    cloud_api::set_session_lookup([this, result](std::string_view service, std::string_view account)
                                      -> Result<std::string, platform::secrets::SecretError> {
      asked.emplace_back(std::string(service) + "|" + std::string(account));
      return result;
    });
  }
  std::vector<std::string> asked;
};

TEST_F(Credentials, ResolveTheOperationEndpointAndTheSessionToken) {
  keyring(std::string("session-token"));
  auto r = cloud_api::credentials_with_progress(nullptr, "speaker-summary/policy");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->endpoint, "http://127.0.0.1:9/api/speaker-summary/policy");
  EXPECT_EQ(r->token, "session-token");
  EXPECT_EQ(asked, (std::vector<std::string>{"com.vidazir.zozovezor.prd.account.prd.http___127.0.0.1_9|session-v1"}));
}

TEST_F(Credentials, FailuresAndTheirTranscriptionErrors) {
  using platform::secrets::SecretError;
  struct Case {
    Result<std::string, SecretError> keyring;
    CredentialError error;
    std::string text;
  };
  const Case cases[] = {
      {fail(SecretError{SecretError::Kind::NotFound, "none"}), CredentialError::SessionMissing,
       "asr_login_required: sign in from Settings > Account"},
      {fail(SecretError{SecretError::Kind::Failed, "locked"}), CredentialError::KeychainAccess,
       "credential_access_failed: retry and unlock the login keyring if your desktop asks for it; check "
       "Settings > Account if this continues"},
      {std::string("\xff\xfe"), CredentialError::KeychainAccess, ""},
      {std::string("secret\r\nX-Injected: 1"), CredentialError::KeychainAccess, ""},
  };
  for (const auto& c : cases) {
    keyring(c.keyring);
    auto r = cloud_api::credentials_with_progress(nullptr, "asr");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    const std::string text = cloud_api::to_transcriber_error(r.error()).text();
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(text.find("secret"), std::string::npos);
  }

  // An override that is not a loopback http address leaves the cloud unavailable.
  keyring(std::string("t"));
  asked.clear();
  ::setenv(account_auth::kApiBaseOverrideVariable, "https://evil.example", 1);
  auto r = cloud_api::credentials_with_progress(nullptr, "asr");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CredentialError::Unavailable);
  EXPECT_EQ(cloud_api::to_transcriber_error(r.error()).text(), "asr_unavailable");
  EXPECT_TRUE(asked.empty()) << "the keyring is not asked";
}

}  // namespace
}  // namespace vd::adapters
