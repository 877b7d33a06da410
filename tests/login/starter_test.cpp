// The login-session key that a deferral marker holds, and the deferral test of the starter.

#include "login/starter.hpp"

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "platform/session/session.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr std::int32_t kUnset = static_cast<std::int32_t>(vd::platform::kUnsetSessionId);

// A process outside any login shares the unset id with every other such process until reboot:
// it names no login, so no marker is written for it and no marker defers it.
TEST(LoginSession, TheUnsetSessionNamesNoLogin) {
  const auto boot = vd::platform::boot_id();
  ASSERT_TRUE(boot.has_value());
  EXPECT_EQ(login::loginSessionKey(7), *boot + ":7");
  EXPECT_FALSE(login::loginSessionKey(kUnset).has_value());

  vd::test::TempDir dir;
  const struct {
    const char* marker;  // null: none
    std::int32_t session;
    bool deferred;
  } cases[] = {
      {nullptr, 7, false},
      {"", 7, false},
      {"7", 7, false},
      {"KEY:7", 7, true},
      {"KEY:7\n", 7, false},
      {"KEY:7", 8, false},
      {"KEY:-1", kUnset, false},
  };
  for (const auto& c : cases) {
    std::string marker = c.marker ? c.marker : "";
    if (const auto at = marker.find("KEY"); at != std::string::npos) marker.replace(at, 3, *boot);
    SCOPED_TRACE(marker + " in session " + std::to_string(c.session));
    std::filesystem::remove(dir.path() / "defer-login");
    if (c.marker) { ASSERT_TRUE(vd::test::write_file(dir.path() / "defer-login", marker).ok()); }
    auto deferred = login::deferredInCurrentLogin(dir.path(), c.session);
    ASSERT_TRUE(deferred.ok()) << deferred.error().text;
    EXPECT_EQ(*deferred, c.deferred);
  }
}

}  // namespace
