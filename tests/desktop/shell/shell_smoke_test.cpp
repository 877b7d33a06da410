// The real desktop program under a virtual display and a private session bus, with a temporary
// home and the real engine: a page script drives the command bridge and reports back.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/subprocess.hpp"
#include "common/wav_header.hpp"
#include "shell_window.hpp"
#include "support/eventually.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vd::shell_test::read;
using vd::shell_test::replace_all;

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
    // A page that replaced the first one reports where it is instead.
    if (sessionStorage.getItem("smoke-started")) throw new Error("the page was replaced by " + location.href);
    sessionStorage.setItem("smoke-started", "1");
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

    // Playback may start without a click in the page (the media keys start the player).
    const audio = new AudioContext();
    out.audioState = await Promise.race([audio.resume().then(() => audio.state), sleep(5000).then(() => "held: " + audio.state)]);
    await audio.close();
    const tone = new Uint8Array(44 + 1600);
    tone.set([/*TONE_HEADER*/]);
    const element = new Audio(URL.createObjectURL(new Blob([tone], { type: "audio/wav" })));
    out.elementPlay = await Promise.race([element.play().then(() => "played", (e) => e.name), sleep(5000).then(() => "held")]);
    element.pause();

    // The monospaced face is carried by the interface itself.
    await document.fonts.load('400 12px "Geist Mono"');
    out.monoFaces = Array.from(document.fonts).filter((f) => f.family.replace(/"/g, "") === "Geist Mono").map((f) => f.status);

    // Which thread ran the bodies: the table's "main" commands on the main thread, the rest beside it.
    out.jobs = await call("current_jobs", {});
    out.bodies = (await call("plugin:test|bodies", {})).ok;

    // A frame loads the window's entry document only: another page of the application's own stays out.
    const frame = document.createElement("iframe");
    frame.src = "/settings/general";
    document.body.appendChild(frame);
    await sleep(1500);  // time for a load that must not happen
    out.frameTitle = frame.contentDocument ? frame.contentDocument.title : null;
    frame.remove();

    // Leaving the entry document is refused: other pages of the application, other places.
    for (const target of ["index.html?about=1", "/settings", "https://example.invalid/"]) {
      location.href = target;
      await sleep(500);  // a navigation that went through would end this script and start it again
    }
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

  std::vector<std::string> environment() const { return vd::shell_test::home_environment(home(), resources()); }

  // Runs the test build with `script` in its main window until the page reports; saves the
  // window as test artefact `screenshot` and answers the page's result, when it reported no failure.
  std::optional<vd::json::Value> run_page(const std::string& script, const std::string& screenshot_name) {
    vd::shell_test::make_runtime_dir(home());
    screenshot_ = vd::shell_test::artefacts_dir() / screenshot_name;
    fs::remove(screenshot_);
    return vd::shell_test::run_window(
        {.program = VD_SELFTEST_BINARY, .env = environment(), .home = home(), .page = script, .screenshot = screenshot_});
  }

  vd::test::TempDir dir_;
  fs::path screenshot_;
};

TEST_F(ShellSmoke, PageReachesNativeCommandsAndEventsReachThePage) {
  // The page plays a silent 8 kHz mono WAV of 1600 bytes; its header comes from the product's writer.
  const auto header = vd::wav::pcm16_header(1, 8000, 1600);
  std::string header_js;
  for (const std::uint8_t b : header) header_js += (header_js.empty() ? "" : ",") + std::to_string(b);
  const auto result = run_page(replace_all(kPageScript, "/*TONE_HEADER*/", header_js), "desktop-shell-main.png");
  ASSERT_TRUE(result.has_value());
  const vd::json::Value& r = *result;
  SCOPED_TRACE(r.to_pretty());

  EXPECT_EQ(*r.find("href")->as_string(), "zozovezor-app://localhost/index.html");
  EXPECT_EQ(*r.find("rendered"), vd::json::Value(true));

  // The backend answered: the managed engine of the temporary profile.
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
  EXPECT_NE(*r.find("frameTitle"), vd::json::Value("Zozovezor"));
  EXPECT_EQ(r.find("monoFaces")->to_compact(), R"(["loaded"])");
  EXPECT_EQ(*r.find("audioState"), vd::json::Value("running"));
  EXPECT_EQ(*r.find("elementPlay"), vd::json::Value("played"));
  ASSERT_NE(r.find("jobs")->find("ok"), nullptr) << r.find("jobs")->to_compact();
  // Every body the page reached (its own and the interface's): the table's "main" commands ran on
  // the main thread, the others on the pool.
  const std::set<std::string> main_commands = {"connection", "bundled_cli", "initial_setup_state",
      "save_initial_setup_state", "service_terms_acceptance", "accept_service_terms", "initial_diagnostic_choice",
      "open_service_link", "app_update_status", "cancel_app_update"};
  std::set<std::string> seen_bodies;
  for (const vd::json::Value& body : *r.find("bodies")->as_array()) {
    const std::string& name = *body.find("command")->as_string();
    seen_bodies.insert(name);
    EXPECT_EQ(*body.find("main"), vd::json::Value(main_commands.contains(name))) << name;
  }
  EXPECT_TRUE(seen_bodies.contains("connection") && seen_bodies.contains("current_jobs"));
  EXPECT_EQ(*r.find("hrefAfterNavigation"), vd::json::Value("zozovezor-app://localhost/index.html"));

  // The screenshot of the window as shown (kept as a test artefact).
  const std::string png = read(screenshot_);
  ASSERT_GT(png.size(), 24u);
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(be32(16), 1440u);
  EXPECT_EQ(be32(20), 1024u);
}

// A second launch on the same session bus applies a staged update, then hands over to the running
// instance and exits 0, while the first keeps running.
TEST_F(ShellSmoke, SecondLaunchForwardsAndExitsZero) {
  vd::shell_test::make_runtime_dir(home());
  const std::string script =
      "\"$1\" >first.log 2>&1 &\n"
      "first=$!\n"
      "timeout 60 gdbus wait --session --timeout 60 com.vidazir.zozovezor.prd || { echo 'never registered'; exit 3; }\n"
      "timeout 60 \"$1\" 'zozovezor-prd://transcripts/r1' >second.log 2>&1\n"
      "second=$?\n"
      "kill -0 \"$first\" 2>/dev/null && alive=yes || alive=no\n"
      "kill \"$first\"; wait \"$first\"\n"
      "echo \"second=$second alive=$alive\"\n";
  auto env = environment();
  env.push_back("ZOZOVEZOR_TEST_UPDATE_STEP=" + (home() / "update-steps").string());
  vd::shell_test::Window window(
      {.program = VD_SELFTEST_BINARY, .env = env, .home = home(), .driver = script, .logs = {"first.log", "second.log"}});
  ASSERT_TRUE(window.finish());
  EXPECT_NE(window.process().stdout_data.find("second=0 alive=yes"), std::string::npos) << window.log();
  // Both starts applied a staged update first: the second one before it found the first running.
  const std::string steps = read(home() / "update-steps");
  EXPECT_EQ(std::count(steps.begin(), steps.end(), '\n'), 2) << steps;
}

// Waits for a transcript link and reports it; marks "ready" once it listens.
constexpr const char* kLinkPageScript = R"JS((async () => {
  const out = { links: [] };
  const bridge = window.__zozovezor;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test) => { for (let i = 0; i < 1200 && !test(); i++) await sleep(100); return test(); };
  try {
    out.rendered = await until(() => document.getElementById("root").childElementCount > 0);
    window.__zozovezorEmit = (handler, message) => { if (handler === 1) out.links.push(message.payload); };
    await bridge.invoke("plugin:event|listen", { event: "transcript-deep-link", target: { kind: "Any" }, handler: 1 });
    await bridge.invoke("plugin:test|mark", { name: "ready" });
    out.gotLink = await until(() => out.links.length > 0);
  } catch (e) {
    out.failure = String(e && e.stack ? e.stack : e);
  }
  await bridge.invoke("plugin:test|done", { result: out });
})();)JS";

// Runs the test build with kLinkPageScript in `home`, then, once its page listens, a second start
// under a session bus of its own with a link; `second_start` goes before that start's command
// (variables of its own). The first start's environment and every descendant's are saved beside
// ("desktop.env", "child-<pid>.env"). Expects the second start to hand its link to the first and
// end with status 0, and the first to receive it; answers the log of both.
std::string expect_second_start_hands_over(const fs::path& home, std::vector<std::string> env,
                                           const std::string& second_start) {
  const std::string script =
      "\"$1\" >first.log 2>&1 &\n"
      "first=$!\n"
      "wait_mark ready \"$first\" || { echo 'page never ready'; kill \"$first\"; exit 4; }\n"
      "tr '\\0' '\\n' </proc/$first/environ >desktop.env\n"
      "kids() { for c in $(ps -o pid= --ppid \"$1\"); do echo \"$c\"; kids \"$c\"; done; }\n"
      "for p in $(kids \"$first\"); do { tr '\\0' ' ' </proc/$p/cmdline; echo; tr '\\0' '\\n' </proc/$p/environ; } >\"child-$p.env\"; done\n"
      "timeout 120 dbus-run-session -- " + second_start + " \"$1\" 'zozovezor-prd://transcripts/r1' >second.log 2>&1; echo \"second=$?\"\n"
      "wait \"$first\"; echo \"first=$?\"\n";
  vd::shell_test::Window window({.program = VD_SELFTEST_BINARY,
                                 .env = std::move(env),
                                 .home = home,
                                 .page = kLinkPageScript,
                                 .driver = script,
                                 .limit = std::chrono::minutes(5),
                                 .pass_api_keys = true,
                                 .logs = {"first.log", "second.log"}});
  const auto result = window.finish();
  const std::string log = window.log();
  EXPECT_NE(window.process().stdout_data.find("second=0\nfirst=0\n"), std::string::npos) << log;
  if (!result) return log;
  EXPECT_EQ(result->find("links")->to_compact(), R"(["zozovezor-prd://transcripts/r1"])") << log;
  return log;
}

// One instance per user and profile, not per session bus: a start under a session bus of its
// own (another login of the user, a nested session) with the same home hands its link to the
// running instance and ends with status 0 instead of opening a second window on the profile.
// The running desktop holds the API keys and tokens; none of the programs it started (the web
// view's processes, the engine) has them.
TEST_F(ShellSmoke, AStartUnderAnotherSessionBusHandsItsLinkToTheRunningInstance) {
  vd::shell_test::make_runtime_dir(home());
  auto env = environment();
  const char* const secrets[] = {"OPENAI_API_KEY", "PYANNOTE_API_KEY", "RIVIREZO_API_KEY", "HF_TOKEN",
                                 "HUGGING_FACE_HUB_TOKEN"};
  for (const char* key : secrets) env.push_back(std::string(key) + "=" + key + "-desktop-only");
  const std::string log = expect_second_start_hands_over(home(), env, "");

  // The desktop had the keys and tokens; the programs it started have none.
  const std::string desktop = read(home() / "desktop.env");
  for (const char* key : secrets) EXPECT_NE(desktop.find(std::string(key) + "=" + key + "-desktop-only"), std::string::npos);
  int children = 0;
  for (const auto& entry : fs::directory_iterator(home())) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("child-")) continue;
    ++children;
    const std::string text = read(entry.path());
    EXPECT_EQ(text.find("desktop-only"), std::string::npos) << text;
    for (const char* key : secrets) EXPECT_EQ(text.find(key), std::string::npos) << key << " in " << text;
  }
  EXPECT_GE(children, 1) << log;  // the web view's processes at least
}

// One instance per data profile too: a start with the same data folder but another configuration
// folder (and so another desktop state folder) hands its link to the instance running on that
// profile instead of opening a second window on it.
TEST_F(ShellSmoke, AStartWithAnotherConfigurationFolderOnTheSameProfileHandsItsLinkOver) {
  vd::shell_test::make_runtime_dir(home());
  const std::string elsewhere = "env XDG_CONFIG_HOME=" + (home() / "config-2").string() +
                                " VIDUZA_DAZO_DESKTOP_STATE_DIR=" + (home() / "desktop-state-2").string();
  expect_second_start_hands_over(home(), environment(), elsewhere);
}

// The shipped program stops at start-up, before any window, when the backend cannot be set up:
// the line goes to standard error and, for someone who started it from the menu, into a dialog
// naming the folders to check; closing the dialog ends the program with status 101.
TEST_F(ShellSmoke, FailedSetupShowsADialogThenEndsWithStatus101) {
  // The state folder cannot be made: a plain file stands where its parent folder belongs.
  std::ofstream(home() / "blocker") << "a file";
  std::vector<std::string> env = environment();
  for (std::string& e : env) {
    if (e.rfind("VIDUZA_DAZO_DESKTOP_STATE_DIR=", 0) == 0) e = "VIDUZA_DAZO_DESKTOP_STATE_DIR=" + (home() / "blocker/state").string();
  }
  vd::shell_test::make_runtime_dir(home());
  const fs::path shot = vd::shell_test::artefacts_dir() / "startup-failure-dialog.png";
  fs::remove(shot);
  const std::string script =
      "\"$1\" 2>stderr.log &\n"
      "app=$!\n"
      "w=$(timeout 90 xdotool search --sync --onlyvisible --name '^Zozovezor$' | head -n 1)\n"
      "[ -n \"$w\" ] && echo dialog=shown\n"
      "[ -x /usr/bin/import ] && import -window root \"$2\"\n"
      // No window manager runs under Xvfb: the dialog takes the focus directly.
      "xdotool windowfocus \"$w\"\n"
      "xdotool key --clearmodifiers Return\n"
      "wait \"$app\"\n"
      "echo \"status=$?\"\n";
  vd::shell_test::Window window({.program = VD_DESKTOP_BINARY,
                                 .env = env,
                                 .home = home(),
                                 .driver = script,
                                 .args = {shot.string()},
                                 .logs = {"stderr.log"}});
  ASSERT_TRUE(window.finish());
  const std::string err = read(home() / "stderr.log");
  EXPECT_NE(window.process().stdout_data.find("dialog=shown"), std::string::npos) << window.log();
  EXPECT_NE(window.process().stdout_data.find("status=101"), std::string::npos) << window.log();
  EXPECT_NE(err.find("Failed to setup app: "), std::string::npos) << err;
  EXPECT_NE(err.find("Not a directory"), std::string::npos) << err;
}

// Drives the running application from the desktop side: a link opened through the desktop's
// scheme handler, the MPRIS player through playerctl, and a second launch with a link.
constexpr const char* kDesktopPageScript = R"JS((async () => {
  const out = { links: [], media: [] };
  const bridge = window.__zozovezor;
  const call = async (name, args) => {
    try { return { ok: await bridge.invoke(name, args) }; } catch (e) { return { err: e }; }
  };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test) => { for (let i = 0; i < 1200 && !test(); i++) await sleep(100); return test(); };
  try {
    // The interface installs its own event entry when it starts: take it over only after that.
    out.rendered = await until(() => document.getElementById("root").childElementCount > 0);
    const handlers = { 1: out.links, 2: out.media };
    // The first link's arrival is marked, so the script sends the second only after it.
    window.__zozovezorEmit = (handler, message) => {
      if (!handlers[handler]) return;
      handlers[handler].push(message.payload);
      if (handler === 1 && out.links.length === 1) bridge.invoke("plugin:test|mark", { name: "firstlink" });
    };
    await call("plugin:event|listen", { event: "transcript-deep-link", target: { kind: "Any" }, handler: 1 });
    await call("plugin:event|listen", { event: "media-command", target: { kind: "Any" }, handler: 2 });
    out.linkBefore = await call("current_deep_link", {});
    out.madeLink = await call("transcript_link", { id: "a b" });
    out.info = await call("app_info", {});

    // Refusals, one string each: the player's checks, argument decoding, names outside the table.
    const state = (over) => ({ session: "s1", playback: Object.assign(
      { title: "Weekly\u0000 sync", duration: 90, position: 12, rate: 1, playing: true }, over) });
    out.refused = {
      zeroRate: await call("update_media_controls", state({ rate: 0 })),
      negativePosition: await call("update_media_controls", state({ position: -1 })),
      textDuration: await call("update_media_controls", state({ duration: "90" })),
      noSession: await call("update_media_controls", { playback: null }),
      emptyLinkId: await call("transcript_link", { id: ".." }),
      outsideTable: await call("plugin:fs|read_text_file", { path: "/etc/passwd" }),
      prototypeName: await call("constructor", {}),
    };
    // The playback record is read as sent: a key given twice is refused, not merged.
    const raw = (text) => window.webkit.messageHandlers.zozovezor.postMessage(text).then((t) => JSON.parse(t), (e) => ({ thrown: String(e) }));
    const sent = (playback) => raw('{"c":"update_media_controls","a":{"session":"s1","playback":{' + playback + '}}}');
    out.refused.duplicateTitle = await sent('"title":"A","title":"B","duration":9,"position":1,"rate":1,"playing":true');
    out.refused.duplicateOther = await sent('"title":"A","duration":9,"position":1,"rate":1,"playing":true,"x":1,"x":2');
    // Oversized messages are refused before they are read, whether sent through the bridge's own
    // function or posted directly; a large one under the limit is read and answered as usual.
    const large = (n) => "x".repeat(n * 1024 * 1024);
    out.refused.oversized = await call("transcript_link", { id: "..", pad: large(9) });
    out.refused.oversizedPosted = await raw(large(9));
    out.largeMessage = await call("transcript_link", { id: "..", pad: large(2) });
    out.published = await call("update_media_controls", state({}));
    out.drag = await call("plugin:window|start_dragging", {});
    out.maximize = await call("plugin:window|internal_toggle_maximize", {});

    // The application menu shows in the main window, and its About item opens the About window,
    // which shows no menu of its own. Real clicks, through the display.
    const menus = async () => (await call("plugin:test|menus", {})).ok;
    const windows = async () => (await call("plugin:test|windows", {})).ok;
    out.menusAtStart = await menus();
    const appItem = out.menusAtStart.windows.main.items.find((i) => i.label === "Zozovezor");
    if (appItem) {
      await call("plugin:test|pointer", { x: appItem.x, y: appItem.y, button: "click" });
      let popup = [];
      for (let i = 0; i < 200 && !popup.some((p) => p.label === "About Zozovezor"); i++) { popup = (await menus()).popup; await sleep(50); }
      out.menuItems = popup.map((p) => p.label);
      const about = popup.find((p) => p.label === "About Zozovezor");
      if (about) await call("plugin:test|pointer", { x: about.x, y: about.y, button: "click" });
      for (let i = 0; i < 200 && !(await windows()).includes("about"); i++) await sleep(50);
      out.menusWithAbout = await menus();
      await call("close_about", {});
      for (let i = 0; i < 200 && (await windows()).includes("about"); i++) await sleep(50);
    }

    // The About window, opened and closed through its commands.
    out.aboutShown = await call("show_update_window", {});
    out.windowsWithAbout = (await call("plugin:test|windows", {})).ok;
    out.iconsWithAbout = (await call("plugin:test|icons", {})).ok;
    // A saved display language retitles the open About window and is announced.
    const languageSeen = [];
    const earlierEmit = window.__zozovezorEmit;
    window.__zozovezorEmit = (handler, message) => handler === 9 ? languageSeen.push(message) : earlierEmit(handler, message);
    await call("plugin:event|listen", { event: "display-language-changed", target: { kind: "Any" }, handler: 9 });
    out.languageSaved = await call("save_language_settings", {
      settings: { display_language: "ja", display_automatic: false, generation_language: "ja", transcription_language: "ja" },
      section: "display" });
    await until(() => languageSeen.length > 0);
    out.languageSeen = languageSeen;
    out.titlesAfterLanguage = (await call("plugin:test|toplevels", {})).ok;
    out.aboutClosed = await call("close_about", {});
    for (let i = 0; i < 100; i++) {
      const w = (await call("plugin:test|windows", {})).ok;
      if (w.length === 1) break;
      await sleep(100);
    }
    out.windowsAfterClose = (await call("plugin:test|windows", {})).ok;

    await call("plugin:test|mark", { name: "ready" });
    out.gotAll = await until(() => out.links.length >= 2 && out.media.length >= 1);
    out.linkAfter = await call("current_deep_link", {});
    out.linkAgain = await call("current_deep_link", {});
    out.toplevels = (await call("plugin:test|toplevels", {})).ok;
    // A child of the running preparation, which quitting must stop.
    out.preparation = (await call("plugin:test|prepare", {})).ok;
  } catch (e) {
    out.failure = String(e && e.stack ? e.stack : e);
  }
  await bridge.invoke("plugin:test|done", { result: out });
})();)JS";

// One window's entry of "plugin:test|icons": the application's icon, largest image first.
void expect_application_icon(const vd::json::Value& window) {
  SCOPED_TRACE(window.to_compact());
  std::string sizes;
  for (const vd::json::Value& icon : *window.find("icons")->as_array()) {
    sizes += icon.find("width")->to_compact() + "x" + icon.find("height")->to_compact() + " ";
  }
  EXPECT_EQ(sizes, "256x256 128x128 64x64 48x48 32x32 16x16 ");
  // The drawing itself, not an empty image: its middle is the opaque ground of the icon.
  for (const vd::json::Value& icon : *window.find("icons")->as_array()) EXPECT_EQ(*icon.find("opaque"), vd::json::Value(true));
}

TEST_F(ShellSmoke, DesktopLinksAndMediaControlsReachTheRunningApplication) {
  vd::shell_test::make_runtime_dir(home());
  // The scheme handler is the desktop entry, installed for this home only, running the test build.
  const std::string script =
      "apps=\"$XDG_DATA_HOME/applications\"\n"
      "mkdir -p \"$apps\" \"$XDG_CONFIG_HOME\"\n"
      "sed \"s|^Exec=.*|Exec=$1 %U|\" \"$2\" >\"$apps/com.vidazir.zozovezor.prd.desktop\"\n"
      "update-desktop-database \"$apps\" || exit 3\n"
      "gio mime x-scheme-handler/zozovezor-prd com.vidazir.zozovezor.prd.desktop >/dev/null || exit 3\n"
      "\"$1\" >first.log 2>&1 &\n"
      "first=$!\n"
      "wait_mark ready \"$first\" || { echo 'page never ready'; kill \"$first\"; exit 4; }\n"
      "timeout 60 gio open 'zozovezor-prd://transcripts/20260101T120000_000+0900-123-1'; echo \"open=$?\"\n"
      "timeout 60 playerctl -p zozovezor metadata >metadata.txt 2>&1; echo \"metadata=$?\"\n"
      "timeout 60 playerctl -p zozovezor status >status.txt 2>&1\n"
      "timeout 60 playerctl -p zozovezor play-pause; echo \"playpause=$?\"\n"
      // gio open returns once it has started the handler, which may deliver its link after a later launch.
      "wait_mark firstlink \"$first\"\n"
      "timeout 60 \"$1\" 'zozovezor-prd://drafts' >second.log 2>&1; echo \"second=$?\"\n"
      "wait \"$first\"; echo \"first=$?\"\n";
  vd::shell_test::Window window({.program = VD_SELFTEST_BINARY,
                                 .env = environment(),
                                 .home = home(),
                                 .page = kDesktopPageScript,
                                 .driver = script,
                                 .args = {VD_DESKTOP_ENTRY},
                                 .limit = std::chrono::minutes(4),
                                 .logs = {"first.log", "second.log"}});
  const auto result = window.finish();
  EXPECT_NE(window.process().stdout_data.find("open=0\nmetadata=0\nplaypause=0\nsecond=0\nfirst=0\n"), std::string::npos)
      << window.log();
  ASSERT_TRUE(result);
  const vd::json::Value& r = *result;
  SCOPED_TRACE(r.to_pretty());
  EXPECT_EQ(*r.find("gotAll"), vd::json::Value(true));

  // Both links reached the page in order, the last one stays pending; another scheme never arrives.
  EXPECT_EQ(r.find("links")->to_compact(),
            R"(["zozovezor-prd://transcripts/20260101T120000_000+0900-123-1","zozovezor-prd://drafts"])");
  EXPECT_TRUE(r.find("linkBefore")->find("ok")->is_null());
  EXPECT_EQ(*r.find("linkAfter")->find("ok"), vd::json::Value("zozovezor-prd://drafts"));
  EXPECT_EQ(*r.find("linkAgain")->find("ok"), vd::json::Value("zozovezor-prd://drafts"));
  EXPECT_EQ(*r.find("madeLink")->find("ok"), vd::json::Value("zozovezor-prd://transcripts/a%20b"));
  EXPECT_NE(r.find("info")->find("ok")->find("display_language"), nullptr);

  // The page's player state shows in MPRIS; play-pause comes back as the page's own session.
  const std::string metadata = read(home() / "metadata.txt");
  EXPECT_NE(metadata.find("xesam:title"), std::string::npos) << metadata;
  EXPECT_NE(metadata.find("Weekly sync"), std::string::npos) << metadata;
  EXPECT_NE(metadata.find("90000000"), std::string::npos) << metadata;
  EXPECT_EQ(read(home() / "status.txt"), "Playing\n");
  EXPECT_EQ(r.find("media")->to_compact(), R"([{"action":"toggle","session":"s1"}])");
  EXPECT_TRUE(r.find("published")->find("ok")->is_null());

  const vd::json::Value* refused = r.find("refused");
  const std::pair<const char*, const char*> expected[] = {
      {"zeroRate", "Invalid media playback state"},
      {"negativePosition", "Invalid media playback state"},
      {"emptyLinkId", "Invalid transcript ID"},
      {"outsideTable", "Command plugin:fs|read_text_file not found"},
      {"prototypeName", "Command constructor not found"},
  };
  for (const auto& [key, message] : expected) {
    const vd::json::Value* err = refused->find(key)->find("err");
    ASSERT_NE(err, nullptr) << key;
    EXPECT_EQ(*err, vd::json::Value(message)) << key;
  }
  for (const char* key : {"textDuration", "noSession"}) {
    const vd::json::Value* err = refused->find(key)->find("err");
    ASSERT_NE(err, nullptr) << key;
    ASSERT_TRUE(err->is_string()) << key;
    EXPECT_NE(err->as_string()->find("update_media_controls"), std::string::npos) << key;
  }
  const std::pair<const char*, const char*> sent[] = {
      {"duplicateTitle", "Invalid arguments for command update_media_controls: key playback: duplicate field `title`"},
      {"duplicateOther", "Invalid arguments for command update_media_controls: key playback: duplicate field `x`"},
      {"oversized", "The command message is too large"},
      {"oversizedPosted", "The command message is too large"},
  };
  for (const auto& [key, message] : sent) {
    const vd::json::Value* err = refused->find(key)->find("err");
    ASSERT_NE(err, nullptr) << key;
    EXPECT_EQ(*err, vd::json::Value(message)) << key;
  }
  EXPECT_EQ(r.find("largeMessage")->to_compact(), R"({"err":"Invalid transcript ID"})");

  // The main window's drag regions reach the window.
  EXPECT_TRUE(r.find("drag")->find("ok")->is_null());
  EXPECT_TRUE(r.find("maximize")->find("ok")->is_null());

  // The menu bar is the main window's; its About item opened the About window, which has none.
  for (const char* key : {"menusAtStart", "menuItems", "menusWithAbout"}) ASSERT_NE(r.find(key), nullptr) << key;
  const vd::json::Value* start_menus = r.find("menusAtStart")->find("windows")->find("main");
  ASSERT_NE(start_menus, nullptr);
  EXPECT_NE(start_menus->find("height")->to_compact(), "0");
  EXPECT_NE(start_menus->find("items")->to_compact().find(R"("label":"Zozovezor")"), std::string::npos);
  EXPECT_EQ(r.find("menuItems")->to_compact(), R"(["About Zozovezor","Quit Zozovezor"])");
  const vd::json::Value* with_about = r.find("menusWithAbout")->find("windows");
  ASSERT_NE(with_about->find("about"), nullptr) << with_about->to_compact();
  EXPECT_EQ(with_about->find("about")->to_compact(), R"({"height":0,"items":[]})");
  EXPECT_NE(with_about->find("main")->find("height")->to_compact(), "0");

  EXPECT_TRUE(r.find("aboutShown")->find("ok")->is_null());
  // Both windows carry the application's icon for the window manager, in the sizes it reads.
  const vd::json::Array* icon_windows = r.find("iconsWithAbout")->as_array();
  ASSERT_NE(icon_windows, nullptr);
  EXPECT_EQ(icon_windows->size(), 2u) << r.find("iconsWithAbout")->to_compact();
  for (const vd::json::Value& w : *icon_windows) expect_application_icon(w);
  // The application's end stopped the preparation's child (gone, or left unreaped by this
  // container's first process).
  ASSERT_NE(r.find("preparation")->as_u64(), nullptr);
  const std::string stat = read("/proc/" + std::to_string(*r.find("preparation")->as_u64()) + "/stat");
  EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << stat;

  // No staged update failed: no box beside the main window.
  EXPECT_EQ(r.find("toplevels")->to_compact(), R"([{"title":"Zozovezor"}])");
  EXPECT_EQ(r.find("windowsWithAbout")->to_compact(), R"(["about","main"])");
  EXPECT_TRUE(r.find("languageSaved")->find("ok")->is_null()) << r.find("languageSaved")->to_compact();
  const std::string language_seen = r.find("languageSeen")->to_compact();
  EXPECT_NE(language_seen.find(R"("event":"display-language-changed")"), std::string::npos) << language_seen;
  EXPECT_NE(language_seen.find(R"("payload":"ja")"), std::string::npos) << language_seen;
  EXPECT_NE(r.find("titlesAfterLanguage")->to_compact().find("Zozovezorについて"), std::string::npos)
      << r.find("titlesAfterLanguage")->to_compact();
  EXPECT_EQ(r.find("windowsAfterClose")->to_compact(), R"(["main"])");
}

// A first launch with a link, after a staged update failed: the link arrives before the
// interface has loaded and waits for it; the update's failure is shown in a box once the main
// window is up.
TEST_F(ShellSmoke, FirstLaunchKeepsItsLinkAndShowsAFailedUpdate) {
  vd::shell_test::make_runtime_dir(home());
  const std::string page = R"JS((async () => {
    const bridge = window.__zozovezor;
    const link = await bridge.invoke("current_deep_link", {}).catch((e) => ({ err: e }));
    let toplevels = [];
    for (let i = 0; i < 600 && toplevels.length < 2; i++) {
      toplevels = await bridge.invoke("plugin:test|toplevels", {});
      await new Promise((r) => setTimeout(r, 100));
    }
    toplevels.sort((a, b) => (a.title < b.title ? -1 : 1));
    const icons = await bridge.invoke("plugin:test|icons", {});
    await bridge.invoke("plugin:test|done", { result: { link, toplevels, icons } });
  })();)JS";
  auto env = environment();
  env.push_back("ZOZOVEZOR_TEST_UPDATE_FAILURE=The update could not be installed");
  const auto parsed = vd::shell_test::run_window(
      {.program = VD_SELFTEST_BINARY,
       .env = env,
       .home = home(),
       .page = page,
       .args = {"zozovezor-other://transcripts/x", "zozovezor-prd://transcripts/r%2F1"}});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed->find("link"), vd::json::Value("zozovezor-prd://transcripts/r%2F1"));
  EXPECT_EQ(parsed->find("toplevels")->to_compact(),
            R"([{"title":"Zozovezor"},{"text":"The update could not be installed","title":"Zozovezorの更新"}])");
  // The message box shows the application's icon as well.
  const vd::json::Array* icons = parsed->find("icons")->as_array();
  ASSERT_NE(icons, nullptr);
  EXPECT_EQ(icons->size(), 2u);
  for (const vd::json::Value& w : *icons) expect_application_icon(w);
}

// The page's player publishes its state, then the page is started again in a fresh web process
// (as when its audio output was lost): the system's media controls no longer show the gone
// player's track as playing, and the fresh page's player takes them over as usual.
TEST_F(ShellSmoke, ARenewedPageTakesItsPlayerOffTheMediaControls) {
  vd::shell_test::make_runtime_dir(home());
  const std::string page = R"JS((async () => {
    const out = JSON.parse(localStorage.getItem("renew-test") || "null") || { loads: 0 };
    out.loads++;
    const bridge = window.__zozovezor;
    const call = async (name, args) => { try { return { ok: await bridge.invoke(name, args) }; } catch (e) { return { err: e }; } };
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const marked = async (name) => {
      for (let i = 0; i < 1200; i++) { if (await bridge.invoke("plugin:test|marked", { name })) return true; await sleep(100); }
      return false;
    };
    const state = (playing) => ({ title: "Weekly sync", duration: 90, position: 12, rate: 1, playing });
    try {
      if (out.loads === 1) {
        out.published = await call("update_media_controls", { session: "old-page", playback: state(true) });
        await call("plugin:test|mark", { name: "published" });
        out.checked = await marked("checked");
        localStorage.setItem("renew-test", JSON.stringify(out));
        out.renewed = await call("plugin:window|renew_web_process", {});
        await sleep(120000);  // the page ends with its process; this script starts again in the new one
        throw new Error("the page was not started again: " + JSON.stringify(out.renewed));
      }
      await call("plugin:test|mark", { name: "renewed" });
      out.checkedAgain = await marked("checkedagain");
      out.republished = await call("update_media_controls", { session: "new-page", playback: state(false) });
      await call("plugin:test|mark", { name: "republished" });
      out.final = await marked("final");
    } catch (e) {
      out.failure = String(e && e.stack ? e.stack : e);
    }
    localStorage.removeItem("renew-test");
    await bridge.invoke("plugin:test|done", { result: out });
  })();)JS";
  const std::string script =
      "\"$1\" >app.log 2>&1 &\n"
      "app=$!\n"
      "wait_mark published \"$app\" || { echo 'never published'; kill \"$app\"; exit 4; }\n"
      "timeout 60 playerctl -p zozovezor status >before.txt 2>&1\n"
      "set_mark checked\n"
      "wait_mark renewed \"$app\" || { echo 'never renewed'; kill \"$app\"; exit 4; }\n"
      "timeout 60 playerctl -p zozovezor status >after.txt 2>&1\n"
      "timeout 60 playerctl -p zozovezor play-pause >/dev/null 2>&1; echo \"playpause=$?\"\n"
      "set_mark checkedagain\n"
      "wait_mark republished \"$app\" || { echo 'never republished'; kill \"$app\"; exit 4; }\n"
      "timeout 60 playerctl -p zozovezor status >fresh.txt 2>&1\n"
      "set_mark final\n"
      "wait \"$app\"; echo \"app=$?\"\n";
  vd::shell_test::Window window({.program = VD_SELFTEST_BINARY,
                                 .env = environment(),
                                 .home = home(),
                                 .page = page,
                                 .driver = script,
                                 .limit = std::chrono::minutes(4),
                                 .logs = {"app.log"}});
  const auto result = window.finish();
  ASSERT_TRUE(result);
  const std::string& stdout_data = window.process().stdout_data;
  const std::string log = window.log();
  const vd::json::Value& r = *result;
  SCOPED_TRACE(r.to_pretty());
  EXPECT_EQ(*r.find("loads"), vd::json::Value(std::uint64_t{2}));
  EXPECT_TRUE(r.find("published")->find("ok")->is_null());
  EXPECT_EQ(read(home() / "before.txt"), "Playing\n");
  // The gone page's track is withdrawn: nothing plays, and the controls have nothing to act on.
  EXPECT_EQ(read(home() / "after.txt"), "Stopped\n");
  EXPECT_NE(stdout_data.find("playpause=1\n"), std::string::npos) << log;
  EXPECT_TRUE(r.find("republished")->find("ok")->is_null());
  EXPECT_EQ(read(home() / "fresh.txt"), "Paused\n");
  EXPECT_NE(stdout_data.find("app=0\n"), std::string::npos) << log;
}

// The processes of the desktop run with result file `result` whose name starts with `prefix`:
// [{pid, comm}], with their environment.
struct RunProcess {
  int pid;
  std::string comm;
  std::string environ;  // a line a variable
};
std::vector<RunProcess> run_processes(const fs::path& result, std::string_view prefix) {
  std::vector<RunProcess> found;
  const std::string marker = "ZOZOVEZOR_TEST_RESULT=" + result.string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) continue;
    // Other processes of the machine come and go while the table is read: one that ends before its
    // files are read (ESRCH) is not one of the run's.
    std::string comm, environ;
    try {
      comm = read(entry.path() / "comm");
      if (!comm.empty() && comm.back() == '\n') comm.pop_back();
      if (!comm.starts_with(prefix)) continue;
      environ = read(entry.path() / "environ");
    } catch (const std::exception&) {
      continue;
    }
    std::replace(environ.begin(), environ.end(), '\0', '\n');
    if (("\n" + environ).find("\n" + marker + "\n") == std::string::npos) continue;
    found.push_back({std::stoi(name), comm, environ});
  }
  return found;
}

// A killed web process does not leave the window dead: the page loads again, keeping its session
// storage (what the page keeps across a renewal). The third crash within a minute shows a message
// with a reload button instead; the button loads the page again. WebKit's processes inherit none
// of the keys and tokens the desktop was started with.
TEST_F(ShellSmoke, AKilledPageLoadsAgainAndRepeatedCrashesShowAMessage) {
  vd::shell_test::make_runtime_dir(home());
  const std::string page = R"JS((async () => {
    const bridge = window.__zozovezor;
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const until = async (test) => { for (let i = 0; i < 1200 && !test(); i++) await sleep(100); return test(); };
    const names = ["one", "two", "three"];
    const loads = Number(sessionStorage.getItem("crash-test-loads") || "0") + 1;
    sessionStorage.setItem("crash-test-loads", String(loads));
    const out = { loads };
    try {
      out.rendered = await until(() => document.body.innerText.trim().length > 0);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
      if (loads === 2) await bridge.invoke("plugin:test|screenshot", { name: "after-kill" });
      if (loads <= names.length) {
        await bridge.invoke("plugin:test|mark", { name: "load-" + names[loads - 1] });
        return;  // the test kills this page's process
      }
      out.text = document.body.innerText.slice(0, 400);
    } catch (e) {
      out.failure = String(e && e.stack ? e.stack : e);
    }
    await bridge.invoke("plugin:test|done", { result: out });
  })();)JS";
  const fs::path shot = vd::shell_test::artefacts_dir() / "page-crash.png";
  for (const char* suffix : {"", "-after-kill", "-crash-message"}) {
    fs::remove(vd::shell_test::artefacts_dir() / ("page-crash" + std::string(suffix) + ".png"));
  }
  const char* const secrets[] = {"OPENAI_API_KEY", "PYANNOTE_API_KEY", "RIVIREZO_API_KEY", "HF_TOKEN",
                                 "HUGGING_FACE_HUB_TOKEN"};
  auto env = environment();
  for (const char* key : secrets) env.push_back(std::string(key) + "=" + key + "-desktop-only");
  vd::shell_test::Window window({.program = VD_SELFTEST_BINARY,
                                 .env = env,
                                 .home = home(),
                                 .page = page,
                                 .screenshot = shot,
                                 .limit = std::chrono::minutes(6),
                                 .pass_api_keys = true});
  const fs::path result = window.result_path();
  const auto marked = [&](const std::string& name) { return window.wait_mark(name, std::chrono::minutes(3)); };
  std::string environments;
  for (const char* name : {"one", "two", "three"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(marked(std::string("load-") + name)) << "the page did not load again";
    if (std::string_view(name) == "one") {
      // The desktop itself holds them: they are withheld from WebKit, not missing.
      const auto desktop = run_processes(result, "zozovezor-desk");
      ASSERT_EQ(desktop.size(), 1u);
      for (const char* key : secrets) EXPECT_NE(desktop[0].environ.find(std::string(key) + "="), std::string::npos) << key;
    }
    int killed = 0;
    for (const RunProcess& process : run_processes(result, "WebKit")) {
      const std::string& environ = process.environ;
      environments += process.comm + ":\n" + environ + "\n";
      EXPECT_EQ(environ.find("desktop-only"), std::string::npos) << process.comm;
      for (const char* key : secrets) EXPECT_EQ(environ.find(key), std::string::npos) << key << " in " << process.comm;
      if (process.comm.starts_with("WebKitWebProces") && ::kill(process.pid, SIGKILL) == 0) ++killed;
    }
    ASSERT_EQ(killed, 1) << environments;
  }
  // The third crash within the minute: the message, whose button the test build clicks.
  ASSERT_TRUE(marked("crash-message"));
  EXPECT_EQ(read(window.mark_path("crash-message")),
            "This window's page stopped working several times in a row, so it was not loaded again. Reload it when "
            "you are ready.\nReload");
  const auto parsed = window.finish();
  ASSERT_TRUE(parsed);
  SCOPED_TRACE(parsed->to_pretty());
  // Three crashes and the reload from the message: the fourth load, with the count it kept.
  EXPECT_EQ(*parsed->find("loads"), vd::json::Value(std::uint64_t{4}));
  EXPECT_TRUE(*parsed->find("rendered")->as_bool());
  for (const char* suffix : {"", "-after-kill", "-crash-message"}) {
    EXPECT_TRUE(fs::exists(vd::shell_test::artefacts_dir() / ("page-crash" + std::string(suffix) + ".png"))) << suffix;
  }
  EXPECT_NE(environments.find("WebKitNetworkPr"), std::string::npos) << environments;
  std::ofstream(vd::shell_test::artefacts_dir() / "page-crash-webkit-environments.txt") << environments;
}


// With the service terms accepted through the backend's own commands, the real window opens past
// the terms gate: the first-run setup (or the workspace), never the agreement page or its error.
TEST_F(ShellSmoke, AcceptedTermsOpenTheWindowPastTheTermsGate) {
  vd::Subprocess accept{.argv = {VD_PROBE_BINARY, "accept_service_terms", R"({"version":"2026-11-20","diagnostics":false})"},
                        .env = environment(),
                        .working_dir = home(),
                        .time_limit = std::chrono::minutes(2)};
  auto accepted = accept.run();
  ASSERT_TRUE(accepted.ok()) << accepted.error().text;
  ASSERT_EQ(accepted->exit_code, 0) << accepted->stderr_data;

  const auto result = run_page(R"JS((async () => {
  const out = {};
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const terms = () => document.querySelector('section[aria-label="利用規約の確認"], section[aria-label="Terms confirmation"]');
  const settled = () => {
    const text = document.body.innerText;
    return terms() !== null || text.includes("初期設定") || text.includes("Initial setup") ||
      text.includes("利用規約の同意記録") || text.includes("Could not load") || (document.querySelector("main[aria-busy]") === null && text.length > 200);
  };
  for (let i = 0; i < 600 && !settled(); i++) await sleep(100);
  await sleep(500);  // let the page finish painting before the screenshot
  out.termsPage = terms() !== null;
  out.text = document.body.innerText.slice(0, 2000);
  await window.__zozovezor.invoke("plugin:test|done", { result: out });
})();)JS",
                               "desktop-shell-terms-accepted.png");
  ASSERT_TRUE(result.has_value());
  const vd::json::Value& r = *result;
  SCOPED_TRACE(r.to_pretty());
  EXPECT_EQ(*r.find("termsPage"), vd::json::Value(false));
  const std::string text = *r.find("text")->as_string();
  EXPECT_EQ(text.find("利用規約の同意記録を読み込めませんでした"), std::string::npos);
  EXPECT_EQ(text.find("Could not load your agreement record."), std::string::npos);
  // A brand-new profile goes on to its first-run setup (in the display language of the session).
  EXPECT_TRUE(text.find("初期設定") != std::string::npos || text.find("Initial setup") != std::string::npos) << text;
  EXPECT_GT(read(screenshot_).size(), 24u);
}

constexpr const char* kWeekly = "20250115T090000_000+0900-4242-1";
constexpr const char* kAcme = "20250710T230000_000+0900-4242-5";

// Lists the library, opens one conversation with the pointer, then waits for the desktop's link to
// open the other in the reader. Each step's screen is saved; "ready" tells the driver to open the link.
constexpr const char* kLibraryPageScript = R"JS((async () => {
  const out = {};
  const bridge = window.__zozovezor;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test) => { for (let i = 0; i < 1200 && !test(); i++) await sleep(100); return test(); };
  const text = () => document.body.innerText;
  // A page that replaced the first one reports where it is instead.
  if (sessionStorage.getItem("library-started")) {
    await bridge.invoke("plugin:test|done", { result: { failure: "the page was replaced by " + location.href } });
    return;
  }
  sessionStorage.setItem("library-started", "1");
  const row = (id) => document.querySelector(`[data-run="${id}"]`);
  const selected = () => Array.from(document.querySelectorAll('[data-run][aria-selected="true"]'), (e) => e.dataset.run);
  const settle = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
  out.errors = [];
  const plainError = console.error.bind(console);
  console.error = (...args) => { out.errors.push(args.map((a) => String(a && a.stack ? a.stack : a)).join(" ").slice(0, 1500)); plainError(...args); };
  try {
    out.listed = await until(() => row("WEEKLY") !== null && row("ACME") !== null);
    out.rows = Array.from(document.querySelectorAll("[data-run]"), (e) => e.dataset.run);
    out.weeklyRow = row("WEEKLY") ? row("WEEKLY").textContent : null;
    await settle();
    out.libraryShot = await bridge.invoke("plugin:test|screenshot", { name: "library" }).then(() => true, (e) => e);

    row("WEEKLY").click();
    out.openedWords = await until(() => text().includes("Budget first, then the Schedule."));
    out.selectedAfterClick = selected();
    out.acmeWordsBeforeLink = text().includes("Thanks for calling ACME.");
    await settle();
    out.readerShot = await bridge.invoke("plugin:test|screenshot", { name: "reader" }).then(() => true, (e) => e);

    await bridge.invoke("plugin:test|mark", { name: "ready" });
    out.linkedWords = await until(() => text().includes("Thanks for calling ACME.") && text().includes("We lost a minute there."));
    out.selectedAfterLink = selected();
    out.weeklyWordsAfterLink = text().includes("Budget first, then the Schedule.");
    await settle();
    out.linkShot = await bridge.invoke("plugin:test|screenshot", { name: "link" }).then(() => true, (e) => e);

    // Links in its summary: pages of the application's own leave the window as it is, a transcript
    // link opens that transcript in the reader.
    const summaryLink = (name) => Array.from(document.querySelectorAll(".reader-summary a")).find((a) => a.textContent === name);
    out.summaryLinks = Array.from(document.querySelectorAll(".reader-summary a"), (a) => a.textContent);
    for (const name of ["about", "settings"]) {
      summaryLink(name)?.click();
      await sleep(500);  // a navigation that went through would end this script and start it again
    }
    await settle();
    out.hrefAfterHostile = location.href;
    out.acmeAfterHostile = text().includes("Thanks for calling ACME.");
    out.hostileShot = await bridge.invoke("plugin:test|screenshot", { name: "hostile" }).then(() => true, (e) => e);
    // Web and mail addresses go to the desktop's opener; the window stays where it is.
    for (const name of ["web", "mail"]) summaryLink(name)?.click();
    await sleep(500);
    out.hrefAfterExternal = location.href;
    summaryLink("weekly")?.click();
    out.summaryLinkedWords = await until(() => text().includes("Budget first, then the Schedule."));
    out.selectedAfterSummaryLink = selected();
  } catch (e) {
    out.failure = String(e) + (e && e.stack ? "\n" + e.stack : "");
  }
  await bridge.invoke("plugin:test|done", { result: out });
})();)JS";

// A profile past its terms and first-run setup, holding conversations the engine saved: the main
// window lists them, a click opens one's transcript, and a link opened by the desktop makes the
// running window's reader open the other one.
TEST_F(ShellSmoke, LibraryOpensAConversationAndFollowsADesktopLink) {
  auto probe = [&](const std::string& command, const std::string& args) {
    vd::Subprocess p{.argv = {VD_PROBE_BINARY, command, args},
                     .env = environment(),
                     .working_dir = home(),
                     .time_limit = std::chrono::minutes(2)};
    auto run = p.run();
    ASSERT_TRUE(run.ok()) << run.error().text;
    ASSERT_EQ(run->exit_code, 0) << command << ": " << run->stdout_data << run->stderr_data;
  };
  probe("connection", "{}");  // start-up makes the managed profile
  const fs::path runs = home() / "data/zozovezor/data/runs";
  fs::create_directories(runs);
  for (const char* id : {kWeekly, kAcme}) {
    fs::copy(fs::path(VD_SOURCE_DIR) / "tests/e2e/fixtures/transcript_library/runs" / id, runs / id,
             fs::copy_options::recursive);
  }
  // A summary with links to the application's own pages and to the other conversation.
  {
    const fs::path metadata = runs / kAcme / "metadata.json";
    auto parsed = vd::json::parse(read(metadata));
    ASSERT_TRUE(parsed.ok());
    vd::json::Object object = *parsed->as_object();
    object["summary"] = vd::json::Value(
        "Follow-up: [about](zozovezor-app://localhost/index.html?about=1), [settings](/settings), [web](http://example.org/a?b=1&c=2), "
        "[mail](mailto:someone@example.com?subject=Notes) and [weekly](zozovezor-prd://transcripts/" +
        std::string(kWeekly) + ").");
    std::ofstream(metadata) << vd::json::Value(std::move(object)).to_pretty();
  }
  probe("accept_service_terms", R"({"version":"2026-11-20","diagnostics":false})");
  probe("save_initial_setup_state", R"({"answers":{"complete":true,"language":"en","retention_hours":24}})");

  vd::shell_test::make_runtime_dir(home());
  const fs::path artefacts = vd::shell_test::artefacts_dir();
  const fs::path shots = artefacts / "desktop-shell-library.png";
  for (const char* name : {"library", "reader", "link", "hostile"}) fs::remove(artefacts / ("desktop-shell-library-" + std::string(name) + ".png"));

  const std::string script =
      "apps=\"$XDG_DATA_HOME/applications\"\n"
      "mkdir -p \"$apps\" \"$XDG_CONFIG_HOME\"\n"
      "sed \"s|^Exec=.*|Exec=$1 %U|\" \"$2\" >\"$apps/com.vidazir.zozovezor.prd.desktop\"\n"
      "update-desktop-database \"$apps\" || exit 3\n"
      // The desktop's opener, as the user's browser and mail program: records what it is given.
      "mkdir -p bin && printf '#!/bin/sh\\nprintf \"%%s|\" \"$@\" >>\"$HOME/opened.txt\"\\necho >>\"$HOME/opened.txt\"\\n' >bin/xdg-open && chmod +x bin/xdg-open\n"
      "export PATH=\"$PWD/bin:$PATH\"\n"
      "gio mime x-scheme-handler/zozovezor-prd com.vidazir.zozovezor.prd.desktop >/dev/null || exit 3\n"
      "\"$1\" >first.log 2>&1 &\n"
      "first=$!\n"
      "wait_mark ready \"$first\" && { timeout 60 gio open \"zozovezor-prd://transcripts/$3\"; echo \"open=$?\"; }\n"
      "wait \"$first\"; echo \"first=$?\"\n";
  vd::shell_test::Window window(
      {.program = VD_SELFTEST_BINARY,
       .env = environment(),
       .home = home(),
       .page = replace_all(replace_all(kLibraryPageScript, "WEEKLY", kWeekly), "ACME\")", std::string(kAcme) + "\")"),
       .screenshot = shots,
       .driver = script,
       .args = {VD_DESKTOP_ENTRY, kAcme},
       .limit = std::chrono::minutes(4),
       .logs = {"first.log"}});
  const auto result = window.finish();
  EXPECT_NE(window.process().stdout_data.find("open=0\nfirst=0\n"), std::string::npos) << window.log();
  ASSERT_TRUE(result);
  const vd::json::Value& r = *result;
  SCOPED_TRACE(r.to_pretty());

  // The library lists both conversations, newest first, with their titles.
  EXPECT_EQ(*r.find("listed"), vd::json::Value(true));
  EXPECT_EQ(r.find("rows")->to_compact(), "[\"" + std::string(kAcme) + "\",\"" + kWeekly + "\"]");
  EXPECT_NE(r.find("weeklyRow")->as_string()->find("Weekly sync"), std::string::npos);

  // A click shows that conversation's words, and only its own.
  EXPECT_EQ(*r.find("openedWords"), vd::json::Value(true));
  EXPECT_EQ(r.find("selectedAfterClick")->to_compact(), "[\"" + std::string(kWeekly) + "\"]");
  EXPECT_EQ(*r.find("acmeWordsBeforeLink"), vd::json::Value(false));

  // The desktop's link moved the reader to the other conversation.
  EXPECT_EQ(*r.find("linkedWords"), vd::json::Value(true));
  EXPECT_EQ(r.find("selectedAfterLink")->to_compact(), "[\"" + std::string(kAcme) + "\"]");
  EXPECT_EQ(*r.find("weeklyWordsAfterLink"), vd::json::Value(false));

  // The summary's links to the application's own pages left the window on that conversation; its
  // transcript link opened the other one.
  EXPECT_EQ(r.find("summaryLinks")->to_compact(), R"(["about","settings","web","mail","weekly"])");
  // Its web and mail links went to the opener, each as one argument; the window stayed.
  EXPECT_EQ(*r.find("hrefAfterExternal"), vd::json::Value("zozovezor-app://localhost/index.html"));
  EXPECT_TRUE(vd::test::eventually([&] { return read(home() / "opened.txt").size() >= 2; }));
  std::vector<std::string> opened;
  {
    std::ifstream lines(home() / "opened.txt");
    for (std::string line; std::getline(lines, line);) opened.push_back(line);
  }
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"http://example.org/a?b=1&c=2|", "mailto:someone@example.com?subject=Notes|"}));
  EXPECT_EQ(*r.find("hrefAfterHostile"), vd::json::Value("zozovezor-app://localhost/index.html"));
  EXPECT_EQ(*r.find("acmeAfterHostile"), vd::json::Value(true));
  EXPECT_EQ(*r.find("summaryLinkedWords"), vd::json::Value(true));
  EXPECT_EQ(r.find("selectedAfterSummaryLink")->to_compact(), "[\"" + std::string(kWeekly) + "\"]");

  // Nothing failed in the page on the way (a view that throws shows only the crash notice).
  EXPECT_EQ(r.find("errors")->to_compact(), "[]");

  for (const char* name : {"library", "reader", "link", "hostile"}) {
    EXPECT_EQ(*r.find(std::string(name) + "Shot"), vd::json::Value(true)) << name;
    EXPECT_GT(read(artefacts / ("desktop-shell-library-" + std::string(name) + ".png")).size(), 24u) << name;
  }
}

// The main window has no title bar of its own: a press held on a drag region of the page moves
// the window with the pointer, a click there moves nothing, and a file dragged onto the window
// reaches the page as one "drag-drop" event with its path. Input is real, through the display.
constexpr const char* kWindowScript = R"JS((async () => {
  const out = {};
  const bridge = window.__zozovezor;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const pointer = (args) => bridge.invoke("plugin:test|pointer", args);
  const geometry = () => bridge.invoke("plugin:test|geometry", {});
  const waitFor = async (test) => {
    for (let i = 0; i < 200; i++) { const v = await test(); if (v) return v; await sleep(50); }
    return null;
  };
  const glide = async (x0, y0, x1, y1) => {
    for (let i = 1; i <= 12; i++) { await pointer({ x: Math.round(x0 + (x1 - x0) * i / 12), y: Math.round(y0 + (y1 - y0) * i / 12) }); await sleep(40); }
  };
  try {
    await waitFor(() => document.getElementById("root").childElementCount > 0);
    const strip = document.createElement("div");
    strip.className = "drag-region";
    strip.setAttribute("style", "position:fixed;left:0;top:0;width:500px;height:48px;z-index:100000");
    document.body.appendChild(strip);
    await sleep(200);

    const start = await geometry();
    out.titlebarShown = start.titlebarShown;
    const px = start.viewX + 200, py = start.viewY + 20;
    await pointer({ x: px, y: py, button: "press" });
    await sleep(700);
    await glide(px, py, px + 120, py + 80);
    await pointer({ button: "release" });
    out.moved = await waitFor(async () => { const g = await geometry(); return g.x !== start.x || g.y !== start.y ? g : null; });
    const afterMove = out.moved ?? start;
    out.moveDelta = { x: afterMove.x - start.x, y: afterMove.y - start.y };

    // A click: the press is over before the page's request arrives.
    const cx = afterMove.viewX + 200, cy = afterMove.viewY + 20;
    await pointer({ x: cx, y: cy, button: "click" });
    await sleep(700);
    await glide(cx, cy, cx + 150, cy + 150);
    await sleep(500);
    const afterClick = await geometry();
    out.clickDelta = { x: afterClick.x - afterMove.x, y: afterClick.y - afterMove.y };
    strip.remove();

    const drops = [];
    window.__zozovezorEmit = (handler, message) => drops.push({ handler, message });
    await bridge.invoke("plugin:event|listen", { event: "drag-drop", target: { kind: "Any" }, handler: 9 });
    const g = await geometry();
    const sx = g.viewX + 40, sy = g.viewY + 300;
    await bridge.invoke("plugin:test|drag-source", { x: sx, y: sy, uris: [__DROPPED_URI__, "https://example.invalid/page"] });
    await sleep(500);
    await pointer({ x: sx + 60, y: sy + 60, button: "press" });
    await sleep(100);
    await glide(sx + 60, sy + 60, g.viewX + 700, g.viewY + 500);
    await sleep(300);
    await pointer({ button: "release" });
    await waitFor(() => drops.length > 0);
    await sleep(300);
    out.drops = drops;
    out.href = location.href;
  } catch (e) {
    out.failure = String(e && e.stack ? e.stack : e);
  }
  await bridge.invoke("plugin:test|done", { result: out });
})();)JS";

TEST_F(ShellSmoke, OverlayTitleBarDragRegionsMoveTheWindowAndFileDropsReachThePage) {
  const fs::path dropped = home() / "meeting notes.m4a";
  std::ofstream(dropped) << "x";
  std::string uri = "file://";
  for (unsigned char c : dropped.string()) {
    if (std::isalnum(c) != 0 || std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
      uri.push_back(static_cast<char>(c));
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  std::string script = kWindowScript;
  script.replace(script.find("__DROPPED_URI__"), 15, vd::json::Value(uri).to_compact());

  const auto result = run_page(script, "desktop-shell-window.png");
  ASSERT_TRUE(result.has_value());
  const vd::json::Value& r = *result;
  SCOPED_TRACE(r.to_pretty());

  EXPECT_EQ(*r.find("titlebarShown"), vd::json::Value(false));
  EXPECT_EQ(r.find("moveDelta")->to_compact(), R"({"x":120,"y":80})");
  EXPECT_EQ(r.find("clickDelta")->to_compact(), R"({"x":0,"y":0})");

  // One drop, the local file's path only, where it was let go in the page; the page stays.
  const vd::json::Value* drops = r.find("drops");
  ASSERT_EQ(drops->as_array()->size(), 1u);
  const vd::json::Value* message = drops->as_array()->front().find("message");
  EXPECT_EQ(*message->find("event"), vd::json::Value("drag-drop"));
  const vd::json::Value* payload = message->find("payload");
  EXPECT_EQ(payload->find("paths")->to_compact(), vd::json::Value(vd::json::Array{vd::json::Value(dropped.string())}).to_compact());
  EXPECT_EQ(payload->find("position")->to_compact(), R"({"x":700,"y":500})");
  EXPECT_EQ(*r.find("href"), vd::json::Value("zozovezor-app://localhost/index.html"));
}

// A right click in the page opens none of the web view's own menus (Back, Reload, Inspect Element...);
// in a text field only its editing actions stay. The page still gets its contextmenu event.
constexpr const char* kContextMenuScript = R"JS((async () => {
  const out = {};
  const bridge = window.__zozovezor;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const settle = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
  const pointer = (args) => bridge.invoke("plugin:test|pointer", args);
  const popup = async () => (await bridge.invoke("plugin:test|menus", {})).popup.map((item) => item.label);
  try {
    for (let i = 0; i < 600 && document.body.innerText.length < 40; i++) await sleep(100);
    await sleep(500);
    const g = await bridge.invoke("plugin:test|geometry", {});
    const events = [];
    window.addEventListener("contextmenu", (e) => events.push(e.target.tagName.toLowerCase()));
    // A plain spot of the page: a layer of its own, so that no control of the page answers the click.
    const layer = document.createElement("div");
    layer.setAttribute("style", "position:fixed;left:40%;top:40%;width:200px;height:120px;z-index:100000");
    const field = document.createElement("input");
    field.value = "some text";
    field.setAttribute("style", "position:fixed;left:10px;top:60%;width:200px;height:30px;z-index:100000");
    document.body.append(layer, field);
    await settle();
    const at = (el) => { const b = el.getBoundingClientRect(); return { x: Math.round(g.viewX + b.left + b.width / 2), y: Math.round(g.viewY + b.top + b.height / 2) }; };
    await pointer({ ...at(layer), button: "secondary-click" });
    await sleep(1000);
    out.pageMenu = await popup();
    out.pageScreen = await bridge.invoke("plugin:test|screen", { name: "page" }).then(() => true, (e) => String(e));
    out.shot = await bridge.invoke("plugin:test|screenshot", { name: "context" }).then(() => true, (e) => String(e));
    field.focus();
    field.select();
    await pointer({ ...at(field), button: "secondary-click" });
    let items = [];
    for (let i = 0; i < 30 && items.length === 0; i++) { await sleep(100); items = await popup(); }
    out.fieldMenu = items;
    out.screen = await bridge.invoke("plugin:test|screen", { name: "field-menu" }).then(() => true, (e) => String(e));
    // A click elsewhere closes that menu.
    await pointer({ ...at(layer), button: "click" });
    await sleep(500);
    out.events = events;
  } catch (e) {
    out.failure = String(e && e.stack ? e.stack : e);
  }
  await bridge.invoke("plugin:test|done", { result: out });
})();)JS";

TEST_F(ShellSmoke, ARightClickShowsNoneOfTheWebViewsOwnMenus) {
  const auto result = run_page(kContextMenuScript, "desktop-shell-context-menu.png");
  ASSERT_TRUE(result.has_value());
  const vd::json::Value& r = *result;
  SCOPED_TRACE(r.to_pretty());
  ASSERT_EQ(r.find("failure"), nullptr);
  EXPECT_EQ(r.find("pageMenu")->to_compact(), "[]");
  // The text field's menu holds editing actions only, never navigation or the inspector.
  const std::string field = r.find("fieldMenu")->to_compact();
  EXPECT_NE(field, "[]");
  for (const char* absent : {"Back", "Forward", "Stop", "Reload", "Inspect", "Input Methods", "Unicode"}) {
    EXPECT_EQ(field.find(absent), std::string::npos) << absent;
  }
  EXPECT_EQ(r.find("events")->to_compact(), R"(["div","input"])");
}

// On a screen smaller than the window's own size: where the window is, its overlay bar and window
// buttons, and what real clicks in the bar's row reach. A layer of the page over the bar's strip
// counts the presses that reach the page.
constexpr const char* kSmallScreenScript = R"JS((async () => {
  const out = { errors: [] };
  const bridge = window.__zozovezor;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test, tries = 1200) => { for (let i = 0; i < tries && !test(); i++) await sleep(100); return !!test(); };
  const settle = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
  const pointer = (args) => bridge.invoke("plugin:test|pointer", args);
  const geometry = () => bridge.invoke("plugin:test|geometry", {});
  const enabled = (b) => b && !b.disabled && b.getAttribute("aria-disabled") !== "true" && !b.hasAttribute("data-disabled");
  const more = () => document.querySelector('[aria-label="More transcription options"]');
  const menuItem = () => Array.from(document.querySelectorAll('[role="menuitem"]')).find((e) => e.textContent.trim() === "Open audio file…");
  const inside = (x, y, r) => x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
  try {
    if (!(await until(() => enabled(more())))) throw new Error("no menu button: " + document.body.innerText.slice(0, 800));
    await settle();
    const g = await geometry();
    out.window = { drawn: g.drawn, frame: g.frame, monitor: g.monitor, workArea: g.workArea };
    out.inner = { width: innerWidth, height: innerHeight };
    const overlay = await bridge.invoke("plugin:test|overlay", {});
    out.bar = overlay.bar;
    out.buttonKinds = overlay.buttons.map((b) => b.kind);

    // Presses across the bar's strip, off its window buttons, reach the page; one on the minimise
    // button is the bar's.
    const layer = document.createElement("div");
    layer.setAttribute("style", `position:fixed;left:${out.bar.x - g.viewX}px;top:${out.bar.y - g.viewY}px;width:${out.bar.width}px;height:${out.bar.height}px;z-index:100000`);
    const reached = [];
    layer.addEventListener("mousedown", (e) => reached.push([Math.round(e.screenX), Math.round(e.screenY)]));
    document.body.appendChild(layer);
    await settle();
    const offButtons = [];
    for (let i = 0; i <= 8; i++) {
      for (const y of [out.bar.y + 1, out.bar.y + Math.floor(out.bar.height / 2), out.bar.y + out.bar.height - 2]) {
        const x = out.bar.x + Math.min(out.bar.width - 1, Math.round(i * out.bar.width / 8));
        if (!overlay.buttons.some((b) => inside(x, y, { x: b.x - 1, y: b.y - 1, width: b.width + 2, height: b.height + 2 }))) offButtons.push([x, y]);
      }
    }
    for (const [x, y] of offButtons) { await pointer({ x, y, button: "click" }); await sleep(150); }
    await until(() => reached.length >= offButtons.length, 50);
    out.offButtonPresses = offButtons.length;
    out.reachedThePage = reached.length;
    const minimise = overlay.buttons.find((b) => b.kind === "minimize");
    const before = reached.length;
    await pointer({ x: minimise.x + Math.floor(minimise.width / 2), y: minimise.y + Math.floor(minimise.height / 2), button: "click" });
    await sleep(700);
    out.minimiseReachedThePage = reached.length - before;
    out.minimiseClicks = (await bridge.invoke("plugin:test|overlay", {})).buttons.find((b) => b.kind === "minimize").clicks;
    layer.remove();
    await settle();

    // The page's own menu button in the bar's row opens its menu.
    const box = more().getBoundingClientRect();
    out.menuButton = { x: Math.round(g.viewX + box.left), y: Math.round(g.viewY + box.top), width: Math.round(box.width), height: Math.round(box.height) };
    await pointer({ x: Math.round(g.viewX + box.left + box.width / 2), y: Math.round(g.viewY + box.top + box.height / 2), button: "click" });
    out.menuOpened = await until(() => menuItem() !== undefined, 100);
    out.menuShot = await settle().then(() => bridge.invoke("plugin:test|screenshot", { name: "menu" })).then(() => true, (e) => String(e));
    if (menuItem()) {
      const content = document.querySelector(".reader-column") || document.body;
      const c = content.getBoundingClientRect();
      await pointer({ x: Math.round(g.viewX + c.left + c.width / 2), y: Math.round(g.viewY + c.top + c.height * 0.75), button: "click" });
      await until(() => menuItem() === undefined, 100);
    }

    // The toolbar's strip that the page leaves to the bar moves the window, through the bar.
    const strip = ([x, y]) => {
      const under = document.elementFromPoint(x - g.viewX, y - g.viewY);
      return !!(under && under.closest(".drag-region") && !under.closest("button, input, a, [role='button']"));
    };
    const free = offButtons.find(strip);
    out.leftToTheBar = free !== undefined;
    const [px, py] = free ?? offButtons[0];
    await pointer({ x: px, y: py, button: "press" });
    await sleep(700);
    for (let i = 1; i <= 12; i++) { await pointer({ x: px - Math.round(120 * i / 12), y: py + Math.round(80 * i / 12) }); await sleep(40); }
    await pointer({ button: "release" });
    let moved = null;
    for (let i = 0; i < 200 && moved === null; i++) { const now = await geometry(); if (now.x !== g.x || now.y !== g.y) moved = now; else await sleep(50); }
    out.moveDelta = moved ? { x: moved.x - g.x, y: moved.y - g.y } : null;
  } catch (e) {
    out.failure = String(e) + (e && e.stack ? "\n" + e.stack : "");
  }
  await bridge.invoke("plugin:test|done", { result: out });
})();)JS";

using ShellSmallScreen = vd::shell_test::WindowHome;

// A whole number of the page's result; -1 when it is missing or no number.
std::int64_t whole(const vd::json::Value* v) {
  if (v == nullptr) return -1;
  if (v->as_u64() != nullptr) return static_cast<std::int64_t>(*v->as_u64());
  if (v->as_i64() != nullptr) return *v->as_i64();
  if (v->as_f64() != nullptr) return static_cast<std::int64_t>(*v->as_f64());
  return -1;
}

// A first start on a 1280 x 800 screen: the window, bigger by its own size, opens inside the screen,
// no smaller than its minimum; the overlay bar over the page's top right takes the clicks on its
// window buttons only, so the page's menu button beside them opens its menu, and a press on the
// page's drag strip under the bar moves the window.
TEST_F(ShellSmallScreen, WindowFitsTheScreenAndTheOverlayBarPassesOtherClicksToThePage) {
  fs::create_directories(resources());
  fs::create_symlink(VD_ENGINE_BINARY, engine());
  ASSERT_NO_FATAL_FAILURE(english_profile());
  vd::shell_test::make_runtime_dir(home());
  const fs::path artefacts = vd::shell_test::artefacts_dir();
  const fs::path screenshot = artefacts / "desktop-shell-small-screen.png";
  fs::remove(screenshot);
  const auto result = vd::shell_test::run_window({.program = VD_SELFTEST_BINARY,
                                                  .env = environment(),
                                                  .home = home(),
                                                  .page = kSmallScreenScript,
                                                  .screenshot = screenshot,
                                                  .screen = "1280x800x24"});
  ASSERT_TRUE(result);
  const vd::json::Value& r = *result;
  SCOPED_TRACE(r.to_pretty());

  // The window as drawn, borders and menu bar included, lies inside the screen; its content keeps
  // at least its minimum size.
  const vd::json::Value* window = r.find("window");
  EXPECT_EQ(window->find("monitor")->to_compact(), R"({"height":800,"width":1280,"x":0,"y":0})");
  EXPECT_EQ(window->find("workArea")->to_compact(), R"({"height":800,"width":1280,"x":0,"y":0})");
  for (const char* key : {"drawn", "frame"}) {
    const vd::json::Value* rect = window->find(key);
    ASSERT_NE(rect, nullptr) << key;
    const auto at = [&](const char* side) { return whole(rect->find(side)); };
    EXPECT_GE(at("x"), 0) << key;
    EXPECT_GE(at("y"), 0) << key;
    EXPECT_LE(at("x") + at("width"), 1280) << key;
    EXPECT_LE(at("y") + at("height"), 800) << key;
  }
  EXPECT_GE(whole(r.find("inner")->find("width")), 960);
  EXPECT_GE(whole(r.find("inner")->find("height")), 720);

  // The menu button sits in the bar's row.
  const vd::json::Value* bar = r.find("bar");
  const vd::json::Value* menu = r.find("menuButton");
  const std::int64_t menu_middle = whole(menu->find("y")) + whole(menu->find("height")) / 2;
  EXPECT_GE(menu_middle, whole(bar->find("y")));
  EXPECT_LT(menu_middle, whole(bar->find("y")) + whole(bar->find("height")));
  EXPECT_EQ(r.find("buttonKinds")->to_compact(), R"(["minimize","maximize","close"])");
  EXPECT_GT(whole(r.find("offButtonPresses")), 10);
  EXPECT_EQ(whole(r.find("reachedThePage")), whole(r.find("offButtonPresses")));
  EXPECT_EQ(whole(r.find("minimiseReachedThePage")), 0);
  EXPECT_EQ(whole(r.find("minimiseClicks")), 1);
  EXPECT_EQ(r.find("menuOpened")->to_compact(), "true");
  EXPECT_EQ(r.find("menuShot")->to_compact(), "true");
  EXPECT_EQ(r.find("leftToTheBar")->to_compact(), "true");
  EXPECT_EQ(r.find("moveDelta")->to_compact(), R"({"x":-120,"y":80})");
}

// From the workspace to "Add app" as a user goes, with real clicks through the display: Settings,
// the Recording page, Add app; then what the chooser offers, and where, once its list is shown.
constexpr const char* kAddAppScript = R"JS((async () => {
  const out = { errors: [] };
  const bridge = window.__zozovezor;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test, tries = 1200) => { for (let i = 0; i < tries && !test(); i++) await sleep(100); return !!test(); };
  const settle = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
  const text = () => document.body.innerText;
  const enabled = (b) => b && !b.disabled && b.getAttribute("aria-disabled") !== "true" && !b.hasAttribute("data-disabled") && b.getAttribute("aria-busy") !== "true";
  const button = (label, within = document) => Array.from(within.querySelectorAll("button")).find((b) => b.textContent.trim() === label && b.offsetParent !== null);
  // A press and release of the primary button in the middle of `element`, brought into view first.
  const click = async (element) => {
    element.scrollIntoView({ block: "center" });
    await settle();
    const g = await bridge.invoke("plugin:test|geometry", {});
    const box = element.getBoundingClientRect();
    await bridge.invoke("plugin:test|pointer", { x: Math.round(g.viewX + box.left + box.width / 2), y: Math.round(g.viewY + box.top + box.height / 2), button: "click" });
  };
  const plainError = console.error.bind(console);
  console.error = (...args) => { out.errors.push(args.map((a) => String(a && a.stack ? a.stack : a)).join(" ").slice(0, 1500)); plainError(...args); };
  try {
    if (!(await until(() => enabled(button("Settings"))))) throw new Error("no Settings button: " + text().slice(0, 800));
    await click(button("Settings"));
    const nav = () => document.querySelector('.settings-nav-button[data-page="recording"]');
    if (!(await until(() => enabled(nav())))) throw new Error("no Recording page in the settings: " + text().slice(0, 800));
    await click(nav());
    const page = () => document.querySelector('.settings-page[data-page="recording"]:not([hidden])');
    const add = () => page() && button("Add app", page());
    if (!(await until(() => enabled(add())))) throw new Error("no Add app button: " + (page() ? page().innerText : text()).slice(0, 1500));
    await click(add());

    const dialog = () => Array.from(document.querySelectorAll('[role="dialog"]')).find((d) => d.innerText.includes("Select an app to record"));
    const options = () => Array.from(dialog() ? dialog().querySelectorAll('.application-list [role="option"]') : []);
    const named = (name) => options().find((o) => o.textContent.trim() === name);
    out.listed = await until(() => named("Example Chat") !== undefined && named("Example Meet") !== undefined, 600);
    out.dialogText = dialog() ? dialog().innerText.slice(0, 3000) : text().slice(0, 1500);
    // Each with its name and, on hovering, its name and id.
    out.offered = options().map((o) => (o.querySelector(".source-label") || {}).title || o.textContent.trim());
    // Both in sight in the list, as someone looking for them would scroll it.
    if (out.listed) {
      const list = dialog().querySelector(".application-list");
      list.scrollTop = named("Example Chat").offsetTop - list.clientTop;
      await settle();
      const inside = (o) => { const a = o.getBoundingClientRect(), l = list.getBoundingClientRect(); return a.top >= l.top && a.bottom <= l.bottom + 0.5 && a.height > 0; };
      out.bothInSight = inside(named("Example Chat")) && inside(named("Example Meet"));
    }
    out.pickerShot = await settle().then(() => bridge.invoke("plugin:test|screenshot", { name: "picker" })).then(() => true, (e) => String(e));
  } catch (e) {
    out.failure = String(e) + (e && e.stack ? "\n" + e.stack : "");
  }
  await bridge.invoke("plugin:test|done", { result: out });
})();)JS";

using ShellAddApp = vd::shell_test::WindowHome;

// Applications installed in a second data folder of the session (as Flatpak exports them, named by
// XDG_DATA_DIRS) are offered by the window's "Add app": two of them, started by one shared launcher,
// each under its own name, with a private sound server for the recording settings.
TEST_F(ShellAddApp, AddAppOffersTheApplicationsOfASecondDataFolderOfTheSession) {
  if (!fs::exists("/usr/bin/pulseaudio")) GTEST_SKIP() << "pulseaudio missing";
  auto server = vd::test::PulseServer::start();
  ASSERT_TRUE(server);
  fs::create_directories(resources());
  fs::create_symlink(VD_ENGINE_BINARY, engine());
  ASSERT_NO_FATAL_FAILURE(english_profile());
  vd::shell_test::make_runtime_dir(home());

  // The launcher in the user's own bin folder, a folder of programs many applications share.
  const fs::path exports = home() / "flatpak" / "exports" / "share";
  fs::create_directories(exports / "applications");
  fs::create_directories(home() / "bin");
  std::ofstream(home() / "bin" / "flatpak") << "#!/bin/sh\nexit 0\n";
  fs::permissions(home() / "bin" / "flatpak", fs::perms::owner_all);
  for (const auto& [id, name] : {std::pair{"org.example.Chat", "Example Chat"}, std::pair{"org.example.Meet", "Example Meet"}}) {
    std::ofstream(exports / "applications" / (std::string(id) + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << (home() / "bin" / "flatpak").string()
        << " run --branch=stable --arch=x86_64 --command=" << id << " " << id << " @@u %U @@\n";
  }

  const fs::path artefacts = vd::shell_test::artefacts_dir();
  const fs::path screenshot = artefacts / "desktop-shell-add-app.png";
  fs::remove(screenshot);
  fs::remove(artefacts / "desktop-shell-add-app-picker.png");
  auto env = environment();
  env.push_back("PULSE_SERVER=" + server->server());
  env.push_back("XDG_DATA_DIRS=" + exports.string() + ":/usr/share");
  const auto result = vd::shell_test::run_window({.program = VD_SELFTEST_BINARY,
                                                  .env = std::move(env),
                                                  .home = home(),
                                                  .page = kAddAppScript,
                                                  .screenshot = screenshot,
                                                  .limit = std::chrono::minutes(5)});
  ASSERT_TRUE(result);
  const vd::json::Value& r = *result;
  SCOPED_TRACE(r.to_pretty());

  // Both offered, each once, under its own id and name, and both in sight together.
  EXPECT_EQ(*r.find("listed"), vd::json::Value(true));
  std::vector<std::string> offered;
  for (const auto& option : *r.find("offered")->as_array()) {
    if (option.as_string()->find("example") != std::string::npos) offered.push_back(*option.as_string());
  }
  EXPECT_EQ(offered, (std::vector<std::string>{"Example Chat (org.example.Chat)", "Example Meet (org.example.Meet)"}));
  EXPECT_EQ(*r.find("bothInSight"), vd::json::Value(true));
  EXPECT_EQ(r.find("dialogText")->as_string()->find("No applications found"), std::string::npos);

  EXPECT_EQ(r.find("errors")->to_compact(), "[]");
  EXPECT_EQ(*r.find("pickerShot"), vd::json::Value(true));
  EXPECT_GT(read(artefacts / "desktop-shell-add-app-picker.png").size(), 24u);
}

}  // namespace
