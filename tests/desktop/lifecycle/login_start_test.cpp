// The choice of recording at login: the state answered to the interface (key order included)
// and how saving a choice drives the login item and the setup record's pending flag.

#include <gtest/gtest.h>

#include <fstream>

#include "backend/json_files.hpp"
#include "backend/table.hpp"
#include "desktop/lifecycle/stub_engine.hpp"

namespace {

namespace fs = std::filesystem;
using desktop::backend::Context;
using desktop::backend::Error;
using desktop::backend::LoginItem;
using desktop::backend::Result;
using Status = LoginItem::Status;

class FakeLoginItem final : public LoginItem {
 public:
  FakeLoginItem(Status status, Status after_unregister) : status_(status), after_(after_unregister) {}
  Result<Status> status() override {
    if (fail) return vd::fail(Error::invalid("Unknown login item status: 9"));
    return status_;
  }
  Result<Status> unregister() override {
    ++unregistered;
    status_ = after_;
    return status_;
  }
  int unregistered = 0;
  bool fail = false;

 private:
  Status status_;
  Status after_;
};

Result<desktop::backend::Answer> call(Context& ctx, const char* name, const std::string& args = "{}") {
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
    auto answer = call(ctx, "login_start_state");
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().display();
    EXPECT_EQ(answer->to_compact(), c.expected) << c.name;
  }
  desktop::test::StubEngine engine;
  auto ctx = engine.context({});
  auto item = std::make_shared<FakeLoginItem>(Status::Enabled, Status::NotRegistered);
  item->fail = true;
  ctx.login_item = item;
  auto failed = call(ctx, "login_start_state");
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
       R"({"loginPending":true})", 1, R"({"loginPending":true})", nullptr},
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

    auto answer = call(ctx, "save_login_start", c.args);
    if (c.error) {
      ASSERT_FALSE(answer.ok()) << c.name;
      EXPECT_EQ(answer.error().display(), c.error) << c.name;
    } else {
      ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().display();
      EXPECT_EQ(answer->to_compact(), "null") << c.name;
    }
    EXPECT_EQ(item->unregistered, c.unregistered) << c.name;
    auto saved = desktop::backend::read_optional(setup);
    ASSERT_TRUE(saved.ok()) << c.name;
    EXPECT_EQ(saved->has_value() ? (*saved)->to_compact() : "none", c.expected ? c.expected : "none") << c.name;
  }
}

}  // namespace
