// A new user's first start in the real window: from a new home holding an installed bundle, the
// service terms are accepted, the setup wizard is completed step by step, the recorder is started
// through the bundled agent on a private sound server, and the library is shown.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "agent_bundle.hpp"
#include "common/json.hpp"
#include "shell_window.hpp"
#include "support/eventually.hpp"

namespace {

namespace fs = std::filesystem;
using vd::json::Value;

// Ticks the agreement (diagnostics off), then answers every setup step with its primary button,
// noting each step's title, and starts recording from the completion page.
constexpr const char* kPageScript = R"JS((async () => {
  const out = { errors: [], steps: [] };
  const bridge = window.__zozovezor;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test, tries = 1200) => { for (let i = 0; i < tries && !test(); i++) await sleep(100); return !!test(); };
  const settle = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
  const shots = [];
  const shot = async (name) => { await settle(); shots.push(name); return bridge.invoke("plugin:test|screenshot", { name }).then(() => true, (e) => String(e)); };
  const text = () => document.body.innerText;
  const enabled = (b) => b && !b.disabled && b.getAttribute("aria-disabled") !== "true" && !b.hasAttribute("data-disabled") && b.getAttribute("aria-busy") !== "true";
  const button = (labels) => Array.from(document.querySelectorAll("button")).find((b) => labels.includes(b.textContent.trim()));
  const plainError = console.error.bind(console);
  console.error = (...args) => { out.errors.push(args.map((a) => String(a && a.stack ? a.stack : a)).join(" ").slice(0, 1500)); plainError(...args); };
  try {
    out.steps.push("terms");
    const agree = () => button(["Agree and continue", "同意して続ける"]);
    if (!(await until(() => agree() !== undefined))) throw new Error("no terms page: " + text().slice(0, 800));
    const boxes = () => Array.from(document.querySelectorAll('input[type="checkbox"]'));
    const agreement = boxes().find((b) => /I agree|に同意/.test(b.closest("label") ? b.closest("label").textContent : ""));
    if (!agreement) throw new Error("no agreement box: " + text().slice(0, 800));
    agreement.click();
    for (const box of boxes()) if (box !== agreement && box.checked) box.click();
    out.termsShot = await shot("terms");
    if (!(await until(() => enabled(agree())))) throw new Error("agreement not taken: " + text().slice(0, 800));
    agree().click();

    out.steps.push("setup");
    const title = () => { const h = document.querySelector(".setup-title"); return h ? h.textContent.trim() : null; };
    const finish = () => button(["Start recording and open Zozovezor", "録音を始めて利用する"]);
    if (!(await until(() => title() !== null || finish() !== undefined))) throw new Error("no setup wizard: " + text().slice(0, 800));
    out.titles = [];
    for (let i = 0; i < 20 && finish() === undefined; i++) {
      const current = title();
      if (current === null) { await sleep(100); continue; }
      if (out.titles[out.titles.length - 1] !== current) {
        out.titles.push(current);
        await shot("step" + String.fromCharCode(96 + out.titles.length));
      }
      // On this machine the device recognises English: the wizard is answered for it.
      const choose = (label) => { const c = Array.from(document.querySelectorAll('[role="radio"], label')).find((e) => e.textContent.trim() === label); if (c) c.click(); };
      if (current === "Processing location") choose("This Mac");
      if (current === "Conversation language") choose("English");
      if (current === "Calendar") choose("Later");
      await settle();
      const primary = () => document.querySelector('.setup-footer button[data-variant="primary"]');
      if (!(await until(() => enabled(primary()), 600))) throw new Error("step cannot go on: " + current + ": " + text().slice(0, 1500));
      primary().click();
      await until(() => finish() !== undefined || title() !== current || (document.querySelector(".setup-failure") || {}).textContent, 600);
      const failure = (document.querySelector(".setup-failure") || {}).textContent;
      if (failure && title() === current) throw new Error("step " + current + " failed: " + failure);
    }
    if (!(await until(() => finish() !== undefined, 600))) throw new Error("no completion page: " + text().slice(0, 1500));
    out.doneText = document.body.innerText.slice(0, 2000);
    out.doneShot = await shot("done");
    finish().click();

    out.steps.push("workspace");
    out.workspace = await until(() => document.querySelector("main.workspace") !== null, 1200);
    // The recorder reports the microphone once the agent has started it.
    // The start feedback names the microphone once the recorder reports it; a recorder still
    // starting its source is reported by the status line alone.
    out.recording = await until(() => /Microphone is recording|マイクを録音中/.test(text()), 100);
    // The brand line follows the recorder's status.
    const brand = () => document.querySelector(".brand-line");
    out.brandState = (await until(() => brand() !== null && brand().dataset.state === "recording", 1200)) ? "recording" : (brand() ? brand().dataset.state : null);
    out.libraryText = document.body.innerText.slice(0, 2000);
    out.libraryShot = await shot("library");
  } catch (e) {
    out.failure = String(e) + (e && e.stack ? "\n" + e.stack : "");
  }
  out.shots = shots;
  await bridge.invoke("plugin:test|done", { result: out });
})();)JS";

class ShellFirstRun : public vd::desktop_test::AgentBundle {
 protected:
  fs::path shell_program() const { return bundle() / "Contents/MacOS/zozovezor-desktop-selftest"; }
};

TEST_F(ShellFirstRun, TermsSetupAndTheRecorderFromANewHome) {
  fs::copy_file(VD_SELFTEST_BINARY, shell_program());
  // The on-device helper beside the engine, as the bundle ships it.
  fs::create_symlink(VD_APPLE_MODELS_HELPER, bundle() / "Contents" / "Resources" / "viduza-dazo-apple-models");
  vd::shell_test::make_runtime_dir(home());

  const fs::path artefacts = vd::shell_test::artefacts_dir();
  auto environment = env();
  environment.push_back("XDG_RUNTIME_DIR=" + (home() / "runtime").string());
  environment.push_back("LANG=C.UTF-8");
  // Containers run the tests as root, where WebKit's sandbox cannot start.
  environment.push_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
  auto ran = vd::shell_test::run_window(shell_program(), std::move(environment), home(), kPageScript,
                                        artefacts / "desktop-shell-first-run.png", std::chrono::minutes(10));
  ASSERT_TRUE(ran.ok()) << ran.error().text;
  ASSERT_EQ(ran->exit_code, 0) << ran->stderr_data;

  auto parsed = vd::json::parse(read(home() / "result.json"));
  ASSERT_TRUE(parsed.ok()) << ran->stderr_data;
  const Value& r = *parsed;
  SCOPED_TRACE(r.to_pretty());
  ASSERT_EQ(r.find("failure"), nullptr);

  // Every step of the wizard was shown once, in order, and setup ended on the completion page.
  const std::vector<std::string> expected{"Processing location", "Conversation language", "Processing setup",
                                          "Recording sources", "Recording at login", "Drafts", "Retention period",
                                          "Calendar", "Review settings"};
  std::vector<std::string> titles;
  for (const auto& v : *r.find("titles")->as_array()) titles.push_back(*v.as_string());
  EXPECT_EQ(titles, expected);
  EXPECT_EQ(*r.find("workspace"), Value(true));

  // What the window did is kept: terms accepted with diagnostics off, setup complete, and the
  // recorder running under the bundled agent, which outlives the window.
  EXPECT_TRUE(ok("service_terms_acceptance").is_object());
  EXPECT_EQ(ok("diagnostic_settings"), Value(false));
  const Value setup = ok("initial_setup_state");
  ASSERT_NE(setup.find("complete"), nullptr) << setup.to_compact();
  EXPECT_EQ(*setup.find("complete"), Value(true));
  EXPECT_TRUE(fs::exists(state() / "agent-config.json"));
  EXPECT_EQ(*r.find("brandState"), Value("recording"));
  EXPECT_TRUE(vd::test::eventually([&] { return ok("recorder_running") == Value(true); }));
  const Value status = recorder_status();
  EXPECT_TRUE(status.is_object()) << "no recorder answers";
  (void)ok("stop_agent");

  EXPECT_EQ(r.find("errors")->to_compact(), "[]");
  for (const auto& name : *r.find("shots")->as_array()) {
    EXPECT_GT(read(artefacts / ("desktop-shell-first-run-" + *name.as_string() + ".png")).size(), 24u) << name.to_compact();
  }
}

}  // namespace
