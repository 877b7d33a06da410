// The real desktop program under a virtual display and a private session bus, with a temporary
// home and the real engine: a page script drives the command bridge and reports back.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Runs in the main window once its page has loaded; ends with "plugin:test|done".
constexpr const char* kPageScript = R"JS((async () => {
  const out = {};
  const bridge = window.__zozovezor;
  const call = async (name, args) => {
    try { return { ok: await bridge.invoke(name, args) }; } catch (e) { return { err: e }; }
  };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test) => { for (let i = 0; i < 200 && !test(); i++) await sleep(50); return test(); };
  try {
    out.href = location.href;
    out.rendered = await until(() => document.getElementById("root").childElementCount > 0);

    // Round trips through the table to the backend and back, two at once.
    const [a, b] = await Promise.all([call("connection", {}), call("connection")]);
    out.connection = a; out.connectionAgain = b;
    out.unknown = await call("nope_nope", {});
    out.shouting = await call("Connection", {});
    out.badArgument = await call("doctor", { fix: "yes" });
    out.garbage = await window.webkit.messageHandlers.zozovezor.postMessage("not json").then(
      (t) => JSON.parse(t), (e) => ({ thrown: String(e) }));

    // Events: delivered to a registered callback id until unlistened.
    const seen = [];
    window.__zozovezorEmit = (handler, message) => seen.push({ handler, message });
    const listened = await call("plugin:event|listen", { event: "media-command", target: { kind: "Any" }, handler: 7 });
    await call("plugin:test|emit", { event: "media-command", payload: { session: "s1", action: "toggle" } });
    await call("plugin:test|emit", { event: "other-event", payload: 1 });
    await until(() => seen.length > 0);
    await call("plugin:event|unlisten", { event: "media-command", eventId: listened.ok });
    await call("plugin:test|emit", { event: "media-command", payload: { session: "s1", action: "play" } });
    await sleep(300);
    out.listened = listened; out.seen = seen;

    // The content policy: no inline script, inline styles allowed, no network.
    const inline = document.createElement("script");
    inline.textContent = "window.__inlineRan = true;";
    document.body.appendChild(inline);
    out.inlineScriptRan = window.__inlineRan === true;
    const styled = document.createElement("div");
    styled.setAttribute("style", "width: 123px");
    document.body.appendChild(styled);
    out.inlineStyleWidth = styled.getBoundingClientRect().width;
    styled.remove();
    out.networkFetch = await fetch("http://127.0.0.1:9/").then(() => "allowed", () => "refused");

    // Any path of the interface's own ends at the entry document.
    const frame = document.createElement("iframe");
    frame.src = "/settings/general";
    const loaded = new Promise((r) => frame.addEventListener("load", r));
    document.body.appendChild(frame);
    await Promise.race([loaded, sleep(10000)]);
    out.fallbackTitle = frame.contentDocument ? frame.contentDocument.title : null;
    frame.remove();

    // Leaving the application's pages is refused.
    location.href = "https://example.invalid/";
    await sleep(500);
    out.hrefAfterNavigation = location.href;
  } catch (e) {
    out.failure = String(e && e.stack ? e.stack : e);
  }
  await bridge.invoke("plugin:test|done", { result: out });
})();)JS";

class ShellSmoke : public ::testing::Test {
 protected:
  fs::path home() const { return dir_.path(); }
  fs::path resources() const { return home() / "Resources"; }

  void SetUp() override {
    fs::create_directories(resources());
    fs::create_symlink(VD_ENGINE_BINARY, resources() / "viduza-dazo");
  }

  std::vector<std::string> environment() const {
    return {"HOME=" + home().string(),
            "XDG_DATA_HOME=" + (home() / "data").string(),
            "XDG_CONFIG_HOME=" + (home() / "config").string(),
            "XDG_CACHE_HOME=" + (home() / "cache").string(),
            "XDG_STATE_HOME=" + (home() / "state").string(),
            "XDG_RUNTIME_DIR=" + (home() / "runtime").string(),
            "PATH=/usr/bin:/bin",
            "TZ=UTC",
            "LANG=C.UTF-8",
            "VIDUZA_DAZO_RESOURCE_ROOT=" + resources().string(),
            "VIDUZA_DAZO_DESKTOP_STATE_DIR=" + (home() / "desktop-state").string(),
            // Containers run the tests as root, where WebKit's sandbox cannot start.
            "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1"};
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  vd::test::TempDir dir_;
};

TEST_F(ShellSmoke, PageReachesNativeCommandsAndEventsReachThePage) {
  fs::create_directories(home() / "runtime");
  fs::permissions(home() / "runtime", fs::perms::owner_all);
  std::ofstream(home() / "page.js") << kPageScript;
  const fs::path artefacts = fs::path(VD_BINARY_DIR) / "test-artifacts";
  fs::create_directories(artefacts);
  const fs::path screenshot = artefacts / "desktop-shell-main.png";
  fs::remove(screenshot);

  auto env = environment();
  env.push_back("ZOZOVEZOR_TEST_SCRIPT=" + (home() / "page.js").string());
  env.push_back("ZOZOVEZOR_TEST_RESULT=" + (home() / "result.json").string());
  env.push_back("ZOZOVEZOR_TEST_SCREENSHOT=" + screenshot.string());
  vd::Subprocess p{.argv = {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1600x1200x24", "/usr/bin/dbus-run-session",
                            "--", VD_SELFTEST_BINARY},
                   .env = env,
                   .working_dir = home(),
                   .time_limit = std::chrono::minutes(3)};
  auto run = p.run();
  ASSERT_TRUE(run.ok()) << run.error().text;
  ASSERT_EQ(run->exit_code, 0) << run->stderr_data;

  auto parsed = vd::json::parse(read(home() / "result.json"));
  ASSERT_TRUE(parsed.ok()) << read(home() / "result.json") << "\n" << run->stderr_data;
  const vd::json::Value& r = *parsed;
  SCOPED_TRACE(r.to_pretty());
  ASSERT_EQ(r.find("failure"), nullptr);

  EXPECT_EQ(*r.find("href")->as_string(), "zozovezor-app://localhost/index.html");
  EXPECT_EQ(*r.find("rendered"), vd::json::Value(true));

  // The backend answered through the worker pool: the managed engine of the temporary profile.
  for (const char* key : {"connection", "connectionAgain"}) {
    const vd::json::Value* connection = r.find(key)->find("ok");
    ASSERT_NE(connection, nullptr) << key;
    EXPECT_EQ(*connection->find("managed"), vd::json::Value(true));
    EXPECT_EQ(*connection->find("cli_path")->as_string(), (resources() / "viduza-dazo").string());
  }
  // Refusals are one string each.
  EXPECT_EQ(*r.find("unknown")->find("err"), vd::json::Value("Command nope_nope not found"));
  EXPECT_EQ(*r.find("shouting")->find("err"), vd::json::Value("Command Connection not found"));
  EXPECT_EQ(*r.find("badArgument")->find("err"),
            vd::json::Value("Invalid arguments for command doctor: key fix must be a boolean"));
  EXPECT_EQ(*r.find("garbage")->find("err"), vd::json::Value("The command message is not valid"));

  // One delivery: the event listened to, before unlisten; nothing of the other event.
  const vd::json::Value* seen = r.find("seen");
  ASSERT_EQ(seen->as_array()->size(), 1u);
  const vd::json::Value& delivery = seen->as_array()->front();
  EXPECT_EQ(*delivery.find("handler"), vd::json::Value(std::uint64_t{7}));
  EXPECT_EQ(*delivery.find("message")->find("event"), vd::json::Value("media-command"));
  EXPECT_EQ(*delivery.find("message")->find("id"), *r.find("listened")->find("ok"));
  EXPECT_EQ(delivery.find("message")->find("payload")->to_compact(), R"({"action":"toggle","session":"s1"})");

  EXPECT_EQ(*r.find("inlineScriptRan"), vd::json::Value(false));
  EXPECT_EQ(r.find("inlineStyleWidth")->to_compact(), "123");
  EXPECT_EQ(*r.find("networkFetch"), vd::json::Value("refused"));
  EXPECT_EQ(*r.find("fallbackTitle"), vd::json::Value("Zozovezor"));
  EXPECT_EQ(*r.find("hrefAfterNavigation"), vd::json::Value("zozovezor-app://localhost/index.html"));

  // The screenshot of the window as shown (kept as a test artefact).
  const std::string png = read(screenshot);
  ASSERT_GT(png.size(), 24u);
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(be32(16), 1440u);
  EXPECT_EQ(be32(20), 1024u);
}

// A second launch on the same session bus hands over to the running instance and exits 0, while
// the first keeps running.
TEST_F(ShellSmoke, SecondLaunchForwardsAndExitsZero) {
  fs::create_directories(home() / "runtime");
  fs::permissions(home() / "runtime", fs::perms::owner_all);
  const std::string program = VD_SELFTEST_BINARY;
  const std::string script =
      "set -u\n"
      "\"$1\" >first.log 2>&1 &\n"
      "first=$!\n"
      "timeout 60 gdbus wait --session --timeout 60 com.vidazir.zozovezor.prd || { echo 'never registered'; exit 3; }\n"
      "timeout 60 \"$1\" 'zozovezor-prd://transcripts/r1' >second.log 2>&1\n"
      "second=$?\n"
      "kill -0 \"$first\" 2>/dev/null && alive=yes || alive=no\n"
      "kill \"$first\"; wait \"$first\"\n"
      "echo \"second=$second alive=$alive\"\n";
  std::ofstream(home() / "two.sh") << script;
  vd::Subprocess p{.argv = {"/usr/bin/xvfb-run", "-a", "/usr/bin/dbus-run-session", "--", "/bin/sh",
                            (home() / "two.sh").string(), program},
                   .env = environment(),
                   .working_dir = home(),
                   .time_limit = std::chrono::minutes(3)};
  auto run = p.run();
  ASSERT_TRUE(run.ok()) << run.error().text;
  EXPECT_NE(run->stdout_data.find("second=0 alive=yes"), std::string::npos)
      << run->stdout_data << run->stderr_data << read(home() / "first.log") << read(home() / "second.log");
}

// The shipped program stops at start-up, before any window, when the backend cannot be set up.
TEST_F(ShellSmoke, FailedSetupEndsWithStatus101) {
  fs::remove(resources() / "viduza-dazo");  // no engine in the bundle
  fs::create_directories(home() / "runtime");
  fs::permissions(home() / "runtime", fs::perms::owner_all);
  vd::Subprocess p{.argv = {"/usr/bin/xvfb-run", "-a", "/usr/bin/dbus-run-session", "--", VD_DESKTOP_BINARY},
                   .env = environment(),
                   .working_dir = home(),
                   .time_limit = std::chrono::minutes(2)};
  auto run = p.run();
  ASSERT_TRUE(run.ok()) << run.error().text;
  EXPECT_EQ(run->exit_code, 101) << run->stderr_data;
  EXPECT_NE(run->stderr_data.find("Failed to setup app: "), std::string::npos) << run->stderr_data;
}

}  // namespace
