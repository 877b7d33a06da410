// The reference rates of the price estimate, asked of a loopback fake of the cloud service with
// the session stored in a private keyring.

#include "desktop/account/account_fixture.hpp"

namespace vd::account_test {
namespace {

constexpr const char* kRates =
    R"({"enabled":true,"currency":"usd","rates":[{"operation":"asr","cloud_asr_mode":"lite_ja","nanos_per_minute":2000000},)"
    R"({"operation":"diarization","nanos_per_minute":500000}],"cloud_asr_modes":["quality","lite_ja"]})";

class BillingRates : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    service_.route("GET", "/api/reference-rates", [this](const test::ReceivedRequest& r, httplib::Response& res) {
      if (r.header("Authorization") != "Bearer tok-rates") return test::reply_json(res, 401, "{}");
      test::reply_json(res, status_, status_ == 200 ? body_ : "{}");
    });
  }
  int status_ = 200;
  std::string body_ = kRates;
};

TEST_F(BillingRates, AnsweredWithTheSignedInSession) {
  ASSERT_TRUE(keyring_->store(session_service(), "session-v1", "tok-rates"));
  const auto expected = json::parse(kRates);
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(ok("billing_reference_rates"), expected->to_compact());
  const auto sent = requests("/api/reference-rates");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
}

TEST_F(BillingRates, LoginRequiredAndServiceFailures) {
  // Signed out: nothing is sent.
  EXPECT_EQ(failure("billing_reference_rates"), "billing_login_required");
  EXPECT_TRUE(requests("/api/reference-rates").empty());
  // A session the service no longer knows.
  ASSERT_TRUE(keyring_->store(session_service(), "session-v1", "tok-old"));
  EXPECT_EQ(failure("billing_reference_rates"), "billing_login_required");

  ASSERT_TRUE(keyring_->store(session_service(), "session-v1", "tok-rates"));
  status_ = 503;
  EXPECT_EQ(failure("billing_reference_rates"), "billing_unavailable");
  status_ = 200;
  body_ = "<html>maintenance</html>";
  EXPECT_EQ(failure("billing_reference_rates"), "billing_unavailable");
  // A token that would break the request header never leaves the desktop.
  service_.clear_requests();
  ASSERT_TRUE(keyring_->store(session_service(), "session-v1", "tok\r\nX-Injected: 1"));
  EXPECT_EQ(failure("billing_reference_rates"), "billing_unavailable");
  EXPECT_TRUE(requests("/api/reference-rates").empty());
}

}  // namespace
}  // namespace vd::account_test
