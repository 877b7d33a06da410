// The updater's commands as the table runs them.
#include <gtest/gtest.h>

#include "backend/updates/commands_update.hpp"
#include "desktop/table_calls.hpp"
#include "release_world.hpp"

namespace desktop::desktop_update {
namespace {

using namespace testing;

TEST(UpdateCommands, ACrashedTaskAnswersTheUpdatersCodeAndLeavesNoCheckRunning) {
  ReleaseWorld world;
  desktop::test::FakeKeyring keyring;
  keyring.crashes = true;
  backend::set_update_host([&](const backend::Context&) {
    Host h = world.host();
    h.keyring = &keyring;
    return h;
  });
  backend::Context ctx(world.temp.path() / "desktop-state", backend::Bundle{world.target.bundle_id, {}},
                       {"HOME=" + world.home.string(), "PATH=/usr/bin:/bin"});
  for (const auto& [command, args] : std::vector<std::pair<const char*, const char*>>{
           {"check_app_update", "{}"},
           {"download_app_update", "{}"},
           {"save_update_credentials", R"({"username":"u","password":"p"})"}}) {
    EXPECT_EQ(desktop::test::call_failure(ctx, command, args), "update_task_failed") << command;
    // The check the crash interrupted is over: a failed update, and the next command may start.
    EXPECT_EQ(desktop::test::call_ok(ctx, "app_update_status", "{}"),
              R"({"state":"failed","version":null,"notes":null,"received":0,"total":0,"error":"update_task_failed"})")
        << command;
  }
  backend::set_update_host(nullptr);
}

}  // namespace
}  // namespace desktop::desktop_update
