// Shell-command registration in an isolated installation: both link places lie inside the
// desktop state folder, the user's own PATH folders are never touched, and a file that belongs
// to something else is kept.

#include "backend/cli/cli_registration.hpp"
#include "desktop/settings/settings_fixture.hpp"
#include "support/eventually.hpp"

namespace {

namespace fs = std::filesystem;
using vd::settings_test::Desktop;

class Registration : public Desktop {
 protected:
  Registration() : Desktop("com.example.zozovezor.verify") {}
  fs::path launcher() const { return ctx_.bundle().resource_directory / "viduza-dazo-launcher"; }
  fs::path base() const { return ctx_.state_directory() / "cli-verification"; }
  fs::path user_link() const { return base() / "home/.local/bin/zozovezor"; }
  fs::path system_link() const { return base() / "usr/local/bin/zozovezor"; }
  vd::json::Value report(std::string_view name, std::string_view args = "{}") {
    auto v = vd::json::parse(ok(name, args));
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : vd::json::Value();
  }
};

TEST_F(Registration, InstallAndRemoveInsideTheStateFolder) {
  const auto empty = report("cli_integration");
  EXPECT_EQ(empty.find("isolated")->to_compact(), "true");
  EXPECT_EQ(empty.find("available")->to_compact(), "false");
  const std::string raw = ok("cli_integration");
  for (const fs::path& link : {system_link(), user_link()}) {
    EXPECT_NE(raw.find(R"({"path":)" + vd::json::Value(link.string()).to_compact() +
                       R"(,"state":"missing","target":null,"can_remove":false})"),
              std::string::npos)
        << raw;
  }
  EXPECT_EQ(failure("change_cli_registration", R"({"destination":"user","remove":false})"), "同梱 CLI が見つかりません。");

  write(launcher(), "#!/bin/sh\n", 0755);
  const auto installed = report("change_cli_registration", R"({"destination":"user","remove":false})");
  EXPECT_EQ(fs::read_symlink(user_link()), launcher());
  const vd::json::Value* user = installed.find("user");
  EXPECT_EQ(user->find("state")->to_compact(), R"("registered")") << installed.to_compact();
  EXPECT_EQ(user->find("path")->to_compact(), vd::json::Value(user_link().string()).to_compact());
  EXPECT_EQ(user->find("can_remove")->to_compact(), "true");
  EXPECT_EQ(installed.find("available")->to_compact(), "true");
  EXPECT_FALSE(fs::exists(home() / ".local"));
  EXPECT_NE(read(ctx_.state_directory() / "cli-registration.json").find(launcher().string()), std::string::npos);
  // The report reads the same state afresh, with the keys in the interface's order.
  EXPECT_EQ(ok("cli_integration").rfind(R"({"launcher":)", 0), 0u);
  EXPECT_NE(ok("cli_integration").find(R"("isolated":true,"system":{"path":)"), std::string::npos);

  const auto removed = report("change_cli_registration", R"({"destination":"user","remove":true})");
  EXPECT_FALSE(fs::exists(fs::symlink_status(user_link())));
  EXPECT_EQ(removed.find("user")->find("state")->to_compact(), R"("missing")");
  EXPECT_EQ(read(ctx_.state_directory() / "cli-registration.json"), "{}");
}

// The record lists its links in path order, component by component: "/x/a/…" before "/x/a-b/…",
// which byte order would reverse.
TEST_F(Registration, TheRecordKeepsItsLinksInPathOrder) {
  write(launcher(), "#!/bin/sh\n", 0755);
  const std::string later = (home() / "a-b" / "zozovezor").string();
  const std::string earlier = (home() / "a" / "zozovezor").string();
  write(ctx_.state_directory() / "cli-registration.json",
        "{" + vd::json::Value(later).to_compact() + ": [\"/l\"], " + vd::json::Value(earlier).to_compact() + ": [\"/l\"]}");
  (void)report("change_cli_registration", R"({"destination":"user","remove":false})");
  const std::string record = read(ctx_.state_directory() / "cli-registration.json");
  const auto at = [&](const std::string& key) { return record.find(vd::json::Value(key).to_compact() + ": ["); };
  ASSERT_NE(at(earlier), std::string::npos) << record;
  ASSERT_NE(at(later), std::string::npos) << record;
  EXPECT_LT(at(earlier), at(later)) << record;
  EXPECT_NE(record.find(",\n  " + vd::json::Value(later).to_compact() + ": [\n    \"/l\"\n  ]"), std::string::npos) << record;
  EXPECT_EQ(record.back(), '}');
}

TEST_F(Registration, ForeignFilesAndBadDestinationsAreRefused) {
  write(launcher(), "#!/bin/sh\n", 0755);
  write(system_link(), "someone else's command\n", 0755);
  EXPECT_EQ(failure("change_cli_registration", R"({"destination":"system","remove":false})"),
            system_link().string() + " は別のコマンドが使用しています。既存のファイルは保持しました。");
  EXPECT_EQ(failure("change_cli_registration", R"({"destination":"system","remove":true})"),
            system_link().string() + " は別のコマンドが使用しています。既存のファイルは保持しました。");
  EXPECT_EQ(read(system_link()), "someone else's command\n");
  for (const char* destination : {"System", "both"}) {
    EXPECT_EQ(failure("change_cli_registration", std::string(R"({"destination":")") + destination + R"(","remove":false})"),
              "invalid args `destination`: expected one of `system`, `user`");
  }
  write(ctx_.state_directory() / "cli-registration.json", "{not json");
  EXPECT_EQ(failure("cli_integration").rfind("Cannot read CLI registration record: ", 0), 0u);
}

TEST_F(Registration, ManualMustBeARegularFile) {
  fs::create_directories(ctx_.bundle().resource_directory / "cli-manual.md");
  EXPECT_EQ(failure("open_cli_manual"), "同梱CLIマニュアルが見つかりません。");
}

// The manual's viewer is left running: the command answers while a viewer that xdg-open runs in
// the foreground is still open, and a viewer that cannot start is the failure.
TEST_F(Registration, ManualViewerIsLeftRunning) {
  const fs::path manual = ctx_.bundle().resource_directory / "cli-manual.md";
  write(manual, "# zozovezor\n");
  const fs::path bin = home() / "bin";
  const fs::path opened = home() / "opened";
  const fs::path closed = home() / "closed";
  const fs::path release = home() / "release";
  // Open until the test releases it (or a minute has passed).
  write(bin / "xdg-open",
        "#!/bin/sh\necho \"$1\" > '" + opened.string() + "'\ni=0\nwhile [ ! -e '" + release.string() +
            "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n: > '" + closed.string() + "'\n",
        0755);
  desktop::backend::Context ctx(ctx_.state_directory(), ctx_.bundle(),
                                {"HOME=" + home().string(), "PATH=" + bin.string() + ":/usr/bin:/bin"});
  EXPECT_EQ(desktop::test::call_ok(ctx, "open_cli_manual", "{}"), "null");
  EXPECT_FALSE(fs::exists(closed)) << "answered only once the viewer was closed";
  EXPECT_TRUE(vd::test::eventually([&] { return read(opened) == manual.string() + "\n"; })) << read(opened);
  write(release, "");
  EXPECT_TRUE(vd::test::eventually([&] { return fs::exists(closed); }));

  write(bin / "xdg-open", "#!/nonexistent/interpreter\n", 0755);
  EXPECT_EQ(desktop::test::call_failure(ctx, "open_cli_manual", "{}"),
            "CLIマニュアルを開けませんでした: cannot start " + (bin / "xdg-open").string() + ": No such file or directory");
}

// The system-wide link of a released installation changes through pkexec with an argument list:
// paths pass as they are (no shell ever reads them), an owned target is passed or left empty.
TEST(AdministratorCommand, ArgumentList) {
  const fs::path launcher = "/opt/Zozovezor's \"app\"/Contents/Resources/viduza-dazo-launcher";
  const fs::path engine = "/opt/Zozovezor's \"app\"/Contents/Resources/viduza-dazo";
  auto install = desktop::backend::administrator_command(launcher, false, std::nullopt);
  ASSERT_TRUE(install.ok());
  EXPECT_EQ(*install, (std::vector<std::string>{"/usr/bin/pkexec", engine.string(), "--internal-cli-registration",
                                                "install", launcher.string(), ""}));
  const fs::path old = "/Applications/Old $(rm -rf ~).app/Contents/Resources/viduza-dazo-launcher";
  auto remove = desktop::backend::administrator_command(launcher, true, old);
  ASSERT_TRUE(remove.ok());
  EXPECT_EQ(*remove, (std::vector<std::string>{"/usr/bin/pkexec", engine.string(), "--internal-cli-registration",
                                               "remove", launcher.string(), old.string()}));
  for (const auto& [l, owned] : std::vector<std::pair<fs::path, std::optional<fs::path>>>{
           {fs::path("/opt/bad\xff/viduza-dazo-launcher"), std::nullopt},
           {launcher, fs::path("/opt/old\xfe/viduza-dazo-launcher")}}) {
    auto refused = desktop::backend::administrator_command(l, false, owned);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Invalid path encoding");
  }
}

}  // namespace
