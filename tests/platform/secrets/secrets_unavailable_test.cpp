// Keyring access where no Secret Service answers: an error that says so, never "not found".
// A separate program from the keyring tests: the session bus connection is made once per process.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/secrets/secrets.hpp"
#include "support/keyring_session.hpp"
#include "support/temp_dir.hpp"

namespace vd::platform::secrets {
namespace {

void expect_unavailable(const char* what) {
  auto r = read_generic_password("com.example.svc", "acc");
  ASSERT_FALSE(r.ok()) << what;
  EXPECT_EQ(r.error().kind, SecretError::Kind::Unavailable) << what << ": " << r.error().text();
  EXPECT_NE(r.error().text().find("no Secret Service is reachable"), std::string::npos) << what;
  // Writes fail the same way; nothing falls back elsewhere.
  auto stored = store_generic_password("com.example.svc", "acc", "data");
  ASSERT_FALSE(stored.ok()) << what;
  EXPECT_EQ(stored.error().kind, SecretError::Kind::Unavailable) << what << ": " << stored.error().text();
  auto deleted = delete_generic_password("com.example.svc", "acc");
  ASSERT_FALSE(deleted.ok()) << what;
  EXPECT_EQ(deleted.error().kind, SecretError::Kind::Unavailable) << what << ": " << deleted.error().text();
}

// Declared first: the failed connection is not kept, so the bare bus below is still tried.
TEST(NoSecretService, NoSessionBus) {
  test::TempDir dir;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "absent").string()).c_str(), 1);
  expect_unavailable("socket without a bus");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DISPLAY");
  expect_unavailable("no bus address at all");
}

TEST(NoSecretService, BusWithoutKeyring) {
  auto bus = test::KeyringSession::start(/*with_keyring=*/false);
  ASSERT_NE(bus, nullptr);
  expect_unavailable("bare session bus");
}

}  // namespace
}  // namespace vd::platform::secrets
