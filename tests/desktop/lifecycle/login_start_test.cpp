// The choice of recording at login: the state answered to the interface (key order included)
// and how saving a choice drives the login item and the setup record's pending flag.

#include <gtest/gtest.h>

#include <fstream>

#include "backend/core/json_files.hpp"
#include "backend/core/table.hpp"
#include "desktop/lifecycle/stub_engine.hpp"
#include "support/fake_login_item.hpp"

namespace {

namespace fs = std::filesystem;
using desktop::backend::Context;
using desktop::backend::LoginItem;
using desktop::backend::Result;
using desktop::test::FakeLoginItem;
using Status = LoginItem::Status;

Result<desktop::backend::Answer> login_call(Context& ctx, const char* name, const std::string& args = "{}") {
  return desktop::backend::dispatch(ctx, *desktop::backend::find_command(name), *vd::json::parse(args));
}

TEST(LoginStart, StateKeepsItsKeyOrderAndReadsOnlyATextError) {
  struct Case {
    const char* name;
    bool connected;
    const char* report;  // login-start.json; null: none
    const char* expected;
  };
  const Case cases[] = {
      {"no connection", false, nullptr, R"({"status":"enabled","can_enable":false,"startup_error":null})"},
      {"managed, last start failed", true, R"({"error":"Recorder failed to start"})",
       R"({"status":"enabled","can_enable":true,"startup_error":"Recorder failed to start"})"},
      {"managed, error null", true, R"({"error":null})", R"({"status":"enabled","can_enable":true,"startup_error":null})"},
      {"managed, error a number", true, R"({"error":5})", R"({"status":"enabled","can_enable":true,"startup_error":null})"},
      {"managed, report not JSON", true, "{", R"({"status":"enabled","can_enable":true,"startup_error":null})"},
      {"managed, no report", true, nullptr, R"({"status":"enabled","can_enable":true,"startup_error":null})"},
  };
  for (const Case& c : cases) {
    desktop::test::StubEngine engine;
    auto ctx = engine.context({});
    ctx.login_item = std::make_shared<FakeLoginItem>(Status::Enabled, Status::NotRegistered);
    engine.connection.managed = true;
    if (c.connected) ctx.set_connection(engine.connection);
    if (c.report) {
      const fs::path state = fs::path(engine.connection.config_path).parent_path() / "state";
      fs::create_directories(state);
      std::ofstream(state / "login-start.json") << c.report;
    }
    auto answer = login_call(ctx, "login_start_state");
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().display();
    EXPECT_EQ(answer->to_compact(), c.expected) << c.name;
  }
  desktop::test::StubEngine engine;
  auto ctx = engine.context({});
  auto item = std::make_shared<FakeLoginItem>(Status::Enabled, Status::NotRegistered);
  item->fail = true;
  ctx.login_item = item;
  auto failed = login_call(ctx, "login_start_state");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "Unknown login item status: 9");
}

TEST(LoginStart, SavingAChoiceDrivesTheLoginItemAndThePendingFlag) {
  struct Case {
    const char* name;
    const char* args;
    Status status;
    Status after_unregister;
    const char* setup;     // initial-setup.json; null: none
    int unregistered;
    const char* expected;  // the setup record afterwards (compact); null: none
    const char* error;
    const char* answer = "\"not_registered\"";
  };
  const Case cases[] = {
      {"next login only, item not found: no unregister, flag cleared", R"({"enabled":false,"nextLoginOnly":true})",
       Status::NotFound, Status::NotRegistered, R"({"complete":true,"login":false,"loginPending":true,"theme":"dark"})",
       0, R"({"complete":true,"login":false,"loginPending":false,"theme":"dark"})", nullptr},
      {"next login only, enabled item: recorded, unregistered, then settled", R"({"enabled":false,"nextLoginOnly":true})",
       Status::Enabled, Status::NotRegistered, R"({"complete":true,"login":true})", 1,
       R"({"complete":true,"login":false,"loginPending":false})", nullptr},
      {"an unfinished setup is not changed", R"({"enabled":false,"nextLoginOnly":true})", Status::Enabled,
       Status::NotRegistered, R"({"complete":false,"login":true})", 1, R"({"complete":false,"login":true})", nullptr},
      {"off now, no setup record", R"({"enabled":false,"nextLoginOnly":null})", Status::Enabled, Status::NotRegistered,
       nullptr, 1, nullptr, nullptr},
      {"awaiting approval keeps the flag", R"({"enabled":false})", Status::Enabled, Status::RequiresApproval,
       R"({"loginPending":true})", 1, R"({"loginPending":true})", nullptr, "\"requires_approval\""},
      {"enabling needs a managed connection", R"({"enabled":true,"nextLoginOnly":true})", Status::NotRegistered,
       Status::NotRegistered, R"({"complete":true,"login":false})", 0, R"({"complete":true,"login":false})",
       "自動録音はアプリ管理の設定で利用できます。"},
  };
  for (const Case& c : cases) {
    desktop::test::StubEngine engine;
    auto ctx = engine.context({});
    fs::create_directories(ctx.state_directory());
    ctx.set_connection(engine.connection);
    auto item = std::make_shared<FakeLoginItem>(c.status, c.after_unregister);
    ctx.login_item = item;
    const fs::path setup = ctx.state_directory() / "initial-setup.json";
    if (c.setup) std::ofstream(setup) << c.setup;

    auto answer = login_call(ctx, "save_login_start", c.args);
    if (c.error) {
      ASSERT_FALSE(answer.ok()) << c.name;
      EXPECT_EQ(answer.error().display(), c.error) << c.name;
    } else {
      ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().display();
      EXPECT_EQ(answer->to_compact(), c.answer) << c.name;
    }
    EXPECT_EQ(item->unregistered, c.unregistered) << c.name;
    auto saved = desktop::backend::read_optional(setup);
    ASSERT_TRUE(saved.ok()) << c.name;
    EXPECT_EQ(saved->has_value() ? (*saved)->to_compact() : "none", c.expected ? c.expected : "none") << c.name;
  }
}

TEST(LoginStart, EnablingForTheNextLoginLeavesThisSessionsMarkerBeforeRegistering) {
  struct Case {
    const char* name;
    const char* args;
    Status status;
    const char* setup;
    const char* session;  // empty: the session cannot be read; "-": there is no login session
    const char* marker;   // defer-login afterwards; null: none
    const char* answer;   // null: the error below
    const char* expected_setup;
  };
  const Case cases[] = {
      {"next login only", R"({"enabled":true,"nextLoginOnly":true})", Status::NotRegistered,
       R"({"complete":true,"login":false})", "boot-1:7", "boot-1:7", "\"enabled\"",
       R"({"complete":true,"login":true,"loginPending":false})"},
      {"now: no marker", R"({"enabled":true})", Status::NotRegistered, nullptr, "boot-1:7", nullptr, "\"enabled\"",
       nullptr},
      {"a pending choice defers too", R"({"enabled":true})", Status::NotRegistered,
       R"({"complete":true,"login":true,"loginPending":true})", "boot-1:8", "boot-1:8", "\"enabled\"",
       R"({"complete":true,"login":true,"loginPending":false})"},
      {"awaiting approval makes no change and stays pending", R"({"enabled":true,"nextLoginOnly":true})",
       Status::RequiresApproval, R"({"complete":true,"login":false})", "boot-1:7", "boot-1:7",
       "\"requires_approval\"", R"({"complete":true,"login":true,"loginPending":true})"},
      {"outside any login session nothing is deferred, as the starter defers nothing there",
       R"({"enabled":true,"nextLoginOnly":true})", Status::NotRegistered, R"({"complete":true,"login":false})", "-",
       nullptr, "\"enabled\"", R"({"complete":true,"login":true,"loginPending":false})"},
      {"no session identity", R"({"enabled":true,"nextLoginOnly":true})", Status::NotRegistered,
       R"({"complete":true,"login":false})", "", nullptr, nullptr,
       R"({"complete":true,"login":true,"loginPending":true})"},
  };
  for (const Case& c : cases) {
    desktop::test::StubEngine engine;
    auto ctx = engine.context({});
    fs::create_directories(ctx.state_directory());
    engine.connection.managed = true;
    ctx.set_connection(engine.connection);
    auto item = std::make_shared<FakeLoginItem>(c.status, Status::NotRegistered);
    item->session = c.session;
    ctx.login_item = item;
    const fs::path setup = ctx.state_directory() / "initial-setup.json";
    if (c.setup) std::ofstream(setup) << c.setup;
    const fs::path marker = fs::path(engine.connection.config_path).parent_path() / "state" / "defer-login";

    auto answer = login_call(ctx, "save_login_start", c.args);
    if (c.answer) {
      ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().display();
      EXPECT_EQ(answer->to_compact(), c.answer) << c.name;
      EXPECT_EQ(item->registered, 1) << c.name;
    } else {
      ASSERT_FALSE(answer.ok()) << c.name;
      EXPECT_EQ(answer.error().display(), "このコンピュータのログイン状態を確認できませんでした。") << c.name;
      EXPECT_EQ(item->registered, 0) << c.name;
    }
    if (c.marker) {
      std::ifstream in(marker);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.marker) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(marker)) << c.name;
    }
    auto saved = desktop::backend::read_optional(setup);
    ASSERT_TRUE(saved.ok()) << c.name;
    EXPECT_EQ(saved->has_value() ? (*saved)->to_compact() : "none", c.expected_setup ? c.expected_setup : "none")
        << c.name;
  }

  // A copy without the login starter cannot change anything.
  desktop::test::StubEngine engine;
  auto ctx = engine.context({});
  engine.connection.managed = true;
  ctx.set_connection(engine.connection);
  for (const char* args : {R"({"enabled":true})", R"({"enabled":false})"}) {
    auto refused = login_call(ctx, "save_login_start", args);
    ASSERT_FALSE(refused.ok()) << args;
    EXPECT_EQ(refused.error().display(), "ログイン時の自動録音は、同梱版アプリから設定してください。");
  }
  auto state = login_call(ctx, "login_start_state");
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->to_compact(), R"({"status":"unavailable","can_enable":true,"startup_error":null})");
}

}  // namespace
