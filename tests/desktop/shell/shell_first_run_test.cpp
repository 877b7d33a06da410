// A new user's first start in the real window: from a new home holding an installed bundle, the
// service terms are accepted, the setup wizard is completed step by step, the recorder is started
// through the bundled agent on a private sound server, and the library is shown. The whole road
// from the build tree's own bundle: the same first start, then English speech recorded from the
// microphone, a range of it picked on the timeline, transcribed on this computer and read.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent_bundle.hpp"
#include "common/json.hpp"
#include "shell_window.hpp"
#include "support/clock.hpp"
#include "support/eventually.hpp"

namespace {

namespace fs = std::filesystem;
using vd::json::Value;

// Ticks the agreement (diagnostics off), then answers every setup step with its primary button
// (the calendar step of this build, which has no calendar client, goes on without one), noting each
// step's title, and starts recording from the completion page.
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
      // This build has no calendar client: the step says so and that Next goes on without one, with
      // no choice to make and nothing to connect.
      if (current === "Calendar") {
        const radios = () => document.querySelectorAll('.setup-main input[type="radio"], .setup-main [role="radio"]').length;
        if (!(await until(() => /Google Calendar is not available in this build/.test(text()) && /Select Next to go on without a calendar/.test(text()), 600))) throw new Error("calendar step: " + text().slice(0, 1500));
        out.calendarChoices = radios() > 0;
        out.calendarConnect = button(["Connect Google Calendar"]) !== undefined;
        out.calendarText = text().slice(0, 2000);
        await shot("calendar");
      }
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
  // The window's first run, its environment completed by `extra`; screenshots named after `name`.
  void first_run(const std::vector<std::string>& extra, const std::string& name);
};

TEST_F(ShellFirstRun, TermsSetupAndTheRecorderFromANewHome) { first_run({}, "desktop-shell-first-run"); }

// A session whose sound server is named only by PULSE_SERVER (a remote or nested session, WSLg):
// no client configuration, nothing in the runtime folder. The window's recording reaches it
// through the agent and its recorder all the same.
TEST_F(ShellFirstRun, RecordsThroughASoundServerNamedOnlyByPulseServer) {
  fs::remove(home() / ".config" / "pulse" / "client.conf");
  first_run({"PULSE_SERVER=" + server_->server()}, "desktop-shell-pulse-server");
}

void ShellFirstRun::first_run(const std::vector<std::string>& extra, const std::string& name) {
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
  environment.insert(environment.end(), extra.begin(), extra.end());
  const auto result = vd::shell_test::run_window({.program = shell_program(),
                                                  .env = std::move(environment),
                                                  .home = home(),
                                                  .page = kPageScript,
                                                  .screenshot = artefacts / (name + ".png"),
                                                  .limit = std::chrono::minutes(10)});
  ASSERT_TRUE(result);
  const Value& r = *result;
  SCOPED_TRACE(r.to_pretty());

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
  // Without a calendar client the step offered no connect and no choice, and was saved as Later.
  EXPECT_EQ(*setup.find("calendar"), Value(false));
  EXPECT_EQ(*r.find("calendarConnect"), Value(false));
  EXPECT_EQ(*r.find("calendarChoices"), Value(false));
  // The window showed English (the session's language), chosen by nobody: the setup kept "Use system
  // language", so the profile names no display language and the recording agent speaks the session's too,
  // and it named the microphone in English.
  const Value languages = ok("language_settings");
  EXPECT_EQ(*languages.find("display_language"), Value("en")) << languages.to_compact();
  EXPECT_EQ(*languages.find("display_automatic"), Value(true)) << languages.to_compact();
  auto profile_settings = vd::json::parse(read(settings()));
  ASSERT_TRUE(profile_settings.ok());
  EXPECT_EQ(profile_settings->find("display_language"), nullptr) << profile_settings->to_compact();
  const Value sources = ok("recording_sources");
  ASSERT_NE(sources.find("sources"), nullptr) << sources.to_compact();
  EXPECT_NE(sources.to_compact().find(R"("display_name":"Microphone")"), std::string::npos) << sources.to_compact();
  EXPECT_EQ(sources.to_compact().find("マイク"), std::string::npos) << sources.to_compact();
  EXPECT_TRUE(fs::exists(state() / "agent-config.json"));
  EXPECT_EQ(*r.find("brandState"), Value("recording"));
  EXPECT_TRUE(vd::test::eventually([&] { return ok("recorder_running") == Value(true); }));
  // The agent speaks the window's language: its tray status reads English, the session's.
  const auto agent_title = [&] {
    auto parsed = vd::json::parse(read(state() / "agent-status.json"));
    const Value* title = parsed.ok() ? parsed->find("title") : nullptr;
    return title != nullptr && title->as_string() ? *title->as_string() : std::string();
  };
  EXPECT_TRUE(vd::test::eventually([&] { return agent_title() == "Recording"; })) << agent_title();
  const Value status = recorder_status();
  EXPECT_TRUE(status.is_object()) << "no recorder answers";
  (void)ok("stop_agent");

  EXPECT_EQ(r.find("errors")->to_compact(), "[]");
  for (const auto& shot : *r.find("shots")->as_array()) {
    EXPECT_GT(read(artefacts / (name + "-" + *shot.as_string() + ".png")).size(), 24u) << shot.to_compact();
  }
}


// The whole road in one window: terms, setup answered for this computer in English, recording
// started from the completion page, then (once a whole minute has been recorded after the
// recorder started) that minute picked on the timeline of the new-transcription form, started on
// this computer, followed to the reader and its utterances read. Marks "recording" once the
// recorder runs and "picked" once the range is chosen, for the test's speaker and recorder.
constexpr const char* kRoadScript = R"JS((async () => {
  const out = { errors: [], steps: [] };
  const bridge = window.__zozovezor;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test, tries = 1200) => { for (let i = 0; i < tries && !test(); i++) await sleep(100); return !!test(); };
  const settle = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
  const shots = [];
  const shot = async (name) => { await settle(); shots.push(name); return bridge.invoke("plugin:test|screenshot", { name }).then(() => true, (e) => String(e)); };
  const mark = (name) => bridge.invoke("plugin:test|mark", { name });
  const text = () => document.body.innerText;
  const enabled = (b) => b && !b.disabled && b.getAttribute("aria-disabled") !== "true" && !b.hasAttribute("data-disabled") && b.getAttribute("aria-busy") !== "true";
  const button = (labels) => Array.from(document.querySelectorAll("button")).find((b) => labels.includes(b.textContent.trim()));
  const choose = (label) => { const c = Array.from(document.querySelectorAll('[role="radio"], label')).find((e) => e.textContent.trim() === label); if (c) c.click(); return !!c; };
  const plainError = console.error.bind(console);
  console.error = (...args) => { out.errors.push(args.map((a) => String(a && a.stack ? a.stack : a)).join(" ").slice(0, 1500)); plainError(...args); };
  /*TRANSCRIBE_RANGE*/
  try {
    out.steps.push("terms");
    const agree = () => button(["Agree and continue"]);
    if (!(await until(() => agree() !== undefined))) throw new Error("no terms page: " + text().slice(0, 800));
    const boxes = () => Array.from(document.querySelectorAll('input[type="checkbox"]'));
    const agreement = boxes().find((b) => /I agree/.test(b.closest("label") ? b.closest("label").textContent : ""));
    if (!agreement) throw new Error("no agreement box: " + text().slice(0, 800));
    agreement.click();
    for (const box of boxes()) if (box !== agreement && box.checked) box.click();
    await shot("terms");
    if (!(await until(() => enabled(agree())))) throw new Error("agreement not taken: " + text().slice(0, 800));
    agree().click();

    out.steps.push("setup");
    const title = () => { const h = document.querySelector(".setup-title"); return h ? h.textContent.trim() : null; };
    const finish = () => button(["Start recording and open Zozovezor"]);
    if (!(await until(() => title() !== null || finish() !== undefined))) throw new Error("no setup wizard: " + text().slice(0, 800));
    out.titles = [];
    out.stepTexts = {};
    for (let i = 0; i < 20 && finish() === undefined; i++) {
      const current = title();
      if (current === null) { await sleep(100); continue; }
      if (current === "Processing location") choose("This Mac");
      if (current === "Conversation language") choose("English");
      if (current === "Calendar") choose("Later");
      // The test's processes belong to no login session, so this session cannot be told from the
      // next one: recording at login is left for a real login.
      if (current === "Recording at login") choose("Off");
      await settle();
      if (out.titles[out.titles.length - 1] !== current) {
        out.titles.push(current);
        out.stepTexts[current] = (document.querySelector(".setup-body, main, body") || document.body).innerText.slice(0, 1200);
        await shot("setup" + String.fromCharCode(96 + out.titles.length));
      }
      const primary = () => document.querySelector('.setup-footer button[data-variant="primary"]');
      if (!(await until(() => enabled(primary()), 600))) throw new Error("step cannot go on: " + current + ": " + text().slice(0, 1500));
      primary().click();
      await until(() => finish() !== undefined || title() !== current || (document.querySelector(".setup-failure") || {}).textContent, 600);
      const failure = (document.querySelector(".setup-failure") || {}).textContent;
      if (failure && title() === current) throw new Error("step " + current + " failed: " + failure);
    }
    if (!(await until(() => finish() !== undefined, 600))) throw new Error("no completion page: " + text().slice(0, 1500));
    out.doneText = document.body.innerText.slice(0, 2000);
    await shot("done");
    finish().click();

    out.steps.push("recording");
    if (!(await until(() => document.querySelector("main.workspace") !== null, 1200))) throw new Error("no workspace: " + text().slice(0, 1500));
    const brand = () => document.querySelector(".brand-line");
    if (!(await until(() => brand() !== null && brand().dataset.state === "recording", 1200))) throw new Error("not recording: " + text().slice(0, 1500));
    const recordingSince = Date.now();
    await mark("recording");
    out.libraryText = document.body.innerText.slice(0, 2000);
    out.banner = (document.querySelector('[role="alert"], .banner, .app-banner') || {}).textContent || null;
    await shot("recording");

    // The first whole minute after the recorder started, once it is over and finalised.
    const minute = 60000;
    const startMs = Math.ceil((recordingSince + 1000) / minute) * minute;
    const endMs = startMs + minute;
    out.range = [startMs, endMs];
    await until(() => Date.now() > endMs + 15000, 3000);

    await transcribeRange(out, startMs, endMs, shot, { picked: () => mark("picked"), finishedShot: "reader" });
  } catch (e) {
    out.failure = String(e) + (e && e.stack ? "\n" + e.stack : "");
  }
  out.shots = shots;
  await bridge.invoke("plugin:test|done", { result: out });
})();)JS";

// The build tree's own bundle (build/Zozovezor.app) with the test build of the window beside the
// desktop program, in a new home whose sound server plays English speech into the microphone.
class ShellRoad : public vd::desktop_test::AgentBundle {
 protected:
  fs::path built() const { return fs::path(VD_BUNDLE_DIR); }
  fs::path engine() const { return built() / "Contents/Resources/viduza-dazo"; }
  std::vector<std::string> window_env() const {
    auto environment = env();
    environment.push_back("XDG_RUNTIME_DIR=" + (home() / "runtime").string());
    environment.push_back("LANG=C.UTF-8");
    // Containers run the tests as root, where WebKit's sandbox cannot start.
    environment.push_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
    return environment;
  }
  // The agent started from the build's bundle outlives the window.
  void stop_agent() {
    vd::Subprocess p{.argv = {(built() / "Contents/MacOS/zozovezor-desktop-probe").string(), "stop_agent", "{}"},
                     .env = env(), .working_dir = home(), .time_limit = std::chrono::seconds(120)};
    (void)p.run();
  }
  // Finalises the recorder's current chunk, so that the minute just over can be read.
  void rotate() {
    vd::Subprocess p{.argv = {engine().string(), "--config", settings().string(), "recorder", "rotate"},
                     .env = window_env(), .working_dir = home(), .time_limit = std::chrono::seconds(60)};
    (void)p.run();
  }
};

TEST_F(ShellRoad, FromANewHomeRecordedSpeechIsTranscribedOnThisComputerAndRead) {
  for (const char* tool : {"/usr/bin/espeak-ng", "/usr/bin/xvfb-run", "/usr/bin/dbus-run-session"}) {
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " missing";
  }
  ASSERT_TRUE(fs::exists(built() / "Contents/MacOS/zozovezor-desktop-selftest"));
  vd::shell_test::make_runtime_dir(home());
  const fs::path speech = home() / "speech.wav";
  ASSERT_TRUE(vd::test::PulseServer::speech_wav(vd::shell_test::kSpokenEnglish, speech, 24000, {"-v", "en-us", "-s", "130"}));

  const fs::path artefacts = vd::shell_test::artefacts_dir();
  const fs::path screenshot = artefacts / "desktop-shell-road.png";
  for (const auto& entry : fs::directory_iterator(artefacts)) {
    if (entry.path().filename().string().starts_with("desktop-shell-road-")) fs::remove(entry.path());
  }
  vd::shell_test::Window window({.program = built() / "Contents/MacOS/zozovezor-desktop-selftest",
                                 .env = window_env(),
                                 .home = home(),
                                 .page = vd::shell_test::with_transcribe_range(kRoadScript),
                                 .screenshot = screenshot,
                                 .limit = std::chrono::minutes(20)});
  ASSERT_TRUE(window.started());

  // Once the recorder runs, the speech plays into the microphone again and again, and each whole
  // minute is finalised shortly after it ends, until the page has picked its range.
  const auto marked = [&](const char* name) { return window.marked(name); };
  ASSERT_TRUE(vd::test::eventually([&] { return marked("recording") || window.done(); }, std::chrono::minutes(10),
                                   std::chrono::milliseconds(250)));
  std::uint64_t finalised = vd::test::wall_clock_ms() / 60'000;
  while (marked("recording") && !marked("picked") && !window.done()) {
    ASSERT_TRUE(server_->play(speech, server_->default_sink()));
    const std::uint64_t now = vd::test::wall_clock_ms();
    if (now / 60'000 > finalised && now % 60'000 > 3000) {
      rotate();
      finalised = now / 60'000;
    }
  }
  const auto result = window.finish();
  stop_agent();
  ASSERT_TRUE(result);
  const Value& r = *result;
  SCOPED_TRACE(r.to_pretty());

  // Setup went through every step, answered for this computer in English.
  const std::vector<std::string> expected{"Processing location", "Conversation language", "Processing setup",
                                          "Recording sources", "Recording at login", "Drafts", "Retention period",
                                          "Calendar", "Review settings"};
  std::vector<std::string> titles;
  for (const auto& v : *r.find("titles")->as_array()) titles.push_back(*v.as_string());
  EXPECT_EQ(titles, expected);
  const Value setup = ok("initial_setup_state");
  ASSERT_NE(setup.find("complete"), nullptr) << setup.to_compact();
  EXPECT_EQ(*setup.find("complete"), Value(true));
  // Recording started from the completion page with nothing to put right.
  EXPECT_EQ(r.find("doneText")->as_string()->find("Check your"), std::string::npos);
  EXPECT_EQ(r.find("libraryText")->as_string()->find("Check the"), std::string::npos);

  // The recorded minute was picked over its waveform and transcribed on this computer.
  EXPECT_EQ(r.find("selection")->to_compact(), r.find("range")->to_compact());
  EXPECT_EQ(*r.find("waveform"), Value(true));
  EXPECT_EQ(*r.find("location"), Value("local"));
  EXPECT_EQ(*r.find("finished"), Value(true));
  ASSERT_TRUE(r.find("run")->is_string());
  const std::string metadata = read(profile() / "data" / "runs" / *r.find("run")->as_string() / "metadata.json");
  EXPECT_NE(metadata.find(R"("transcription_provider": "apple")"), std::string::npos) << metadata;
  // Answered in English, the conversation's title and summary are English too: no "無題".
  auto run_metadata = vd::json::parse(metadata);
  ASSERT_TRUE(run_metadata.ok()) << metadata;
  const Value* generation = run_metadata->find("title_generation");
  ASSERT_NE(generation, nullptr) << metadata;
  EXPECT_EQ(generation->find("language") ? generation->find("language")->to_compact() : "", R"("en")") << metadata;
  // This computer makes no summaries, so the conversation keeps the English fallback title.
  EXPECT_NE(r.find("readerText")->as_string()->find("Untitled"), std::string::npos);
  EXPECT_EQ(r.find("readerText")->as_string()->find("無題"), std::string::npos);

  // The reader shows the spoken words.
  vd::shell_test::expect_heard_speech(*r.find("transcript")->as_string());

  EXPECT_EQ(r.find("errors")->to_compact(), "[]");
  for (const auto& name : *r.find("shots")->as_array()) {
    EXPECT_GT(read(artefacts / ("desktop-shell-road-" + *name.as_string() + ".png")).size(), 24u) << name.to_compact();
  }
}

}  // namespace

namespace {

// The installed window, started after the build tree's: it waits for its update check, notes what the
// window shows, opens the application status, takes the recording over and notes what it shows then.
constexpr const char* kInstalledScript = R"JS((async () => {
  const out = { errors: [], steps: [] };
  const bridge = window.__zozovezor;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test, tries = 1200) => { for (let i = 0; i < tries && !test(); i++) await sleep(100); return !!test(); };
  const settle = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
  const shots = [];
  const shot = async (name) => { await settle(); shots.push(name); return bridge.invoke("plugin:test|screenshot", { name }).then(() => true, (e) => String(e)); };
  const text = () => document.body.innerText;
  const button = (labels) => Array.from(document.querySelectorAll("button")).find((b) => labels.includes(b.textContent.trim()));
  const brand = () => document.querySelector(".brand-line");
  const seen = () => ({
    state: brand() ? brand().dataset.state : null,
    line: (document.querySelector('[data-testid="brand-status-line"]') || {}).textContent || null,
    chips: Array.from(document.querySelectorAll(".brand-source"), (e) => (e.dataset.active ? "active " : "inactive ") + e.textContent.trim()),
    summary: (document.querySelector(".brand-summary") || {}).textContent || null,
  });
  const plainError = console.error.bind(console);
  console.error = (...args) => { out.errors.push(args.map((a) => String(a && a.stack ? a.stack : a)).join(" ").slice(0, 1500)); plainError(...args); };
  try {
    out.steps.push("workspace");
    if (!(await until(() => document.querySelector("main.workspace") !== null))) throw new Error("no workspace: " + text().slice(0, 800));
    out.steps.push("update check");
    if (!(await until(() => /Recording update needs attention/.test(text())))) throw new Error("no update notice: " + text().slice(0, 1500));
    await until(() => seen().line !== null && seen().line !== "Checking recording status", 100);
    out.before = seen();
    out.beforeShot = await shot("before");
    document.querySelector(".brand-trigger").click();
    if (!(await until(() => button(["Take over recording"]) !== undefined, 300))) throw new Error("no take-over button: " + text().slice(0, 2000));
    out.popover = document.querySelector(".app-status").innerText.slice(0, 3000);
    out.popoverShot = await shot("popover");
    out.steps.push("take over");
    button(["Take over recording"]).click();
    out.tookOver = await until(() => !/The last recording agent update failed/.test(text()) && seen().state === "recording" && !seen().summary, 1200);
    out.after = seen();
    out.afterPopover = document.querySelector(".app-status") ? document.querySelector(".app-status").innerText.slice(0, 2000) : null;
    out.afterShot = await shot("after");
  } catch (e) {
    out.failure = String(e) + (e && e.stack ? "\n" + e.stack : "");
  }
  out.shots = shots;
  await bridge.invoke("plugin:test|done", { result: out });
})();)JS";

// The README's order, followed as a new user: the build tree's window is set up and records; then the
// application is installed into a prefix and the installed window is started. It says that the build
// tree's copy keeps the recording, offers to take it over, and does; its status and its source chips
// agree all the way; and its login start, turned on, starts the installed copy.
TEST_F(ShellRoad, TheInstalledWindowTakesTheRecordingOverFromTheBuildTreesCopy) {
  for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/dbus-run-session"}) {
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " missing";
  }
  ASSERT_TRUE(fs::exists(built() / "Contents/MacOS/zozovezor-desktop-selftest"));
  vd::shell_test::make_runtime_dir(home());
  const fs::path artefacts = vd::shell_test::artefacts_dir();

  // The build tree's window: terms, setup (recording at login on), recording.
  auto built_run = vd::shell_test::run_window({.program = built() / "Contents/MacOS/zozovezor-desktop-selftest",
                                               .env = window_env(),
                                               .home = home(),
                                               .page = kPageScript,
                                               .screenshot = artefacts / "desktop-install-road-build.png",
                                               .limit = std::chrono::minutes(10)});
  ASSERT_TRUE(built_run);
  ASSERT_EQ(*built_run->find("brandState"), Value("recording")) << built_run->to_pretty();
  const auto config_parent = [&] {
    auto config = vd::json::parse(read(state() / "agent-config.json"));
    const Value* parent = config.ok() ? config->find("parent_app") : nullptr;
    return parent && parent->as_string() ? fs::path(*parent->as_string()) : fs::path();
  };
  EXPECT_EQ(fs::weakly_canonical(config_parent()), fs::weakly_canonical(built()));
  const fs::path autostart = home() / ".config/autostart/com.vidazir.zozovezor.prd.login.desktop";
  EXPECT_NE(read(autostart).find(built().string()), std::string::npos) << read(autostart);

  // Installed into a prefix: the same bundle, with the test build of the window beside the real one.
  const fs::path prefix = home() / "prefix";
  vd::Subprocess install{.argv = {VD_CMAKE, "--install", VD_BINARY_DIR, "--prefix", prefix.string()},
                         .env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home().string()},
                         .time_limit = std::chrono::minutes(5)};
  auto installed = install.run();
  ASSERT_TRUE(installed.ok() && installed->succeeded()) << (installed.ok() ? installed->stderr_data : installed.error().text);
  const fs::path app = prefix / "lib/zozovezor/Zozovezor.app";
  // An installed agent that is not byte for byte the build tree's (as where the install rewrites
  // library paths) reports another recording owner.
  std::ofstream(app / "Contents/Library/LoginItems/Dadoduvovo.app/Contents/MacOS/dadoduvovo",
                std::ios::binary | std::ios::app) << "installed";
  fs::copy_file(VD_SELFTEST_BINARY, app / "Contents/MacOS/zozovezor-desktop-selftest");
  fs::copy_file(VD_PROBE_BINARY, app / "Contents/MacOS/zozovezor-desktop-probe");

  auto installed_run = vd::shell_test::run_window({.program = app / "Contents/MacOS/zozovezor-desktop-selftest",
                                                   .env = window_env(),
                                                   .home = home(),
                                                   .page = kInstalledScript,
                                                   .screenshot = artefacts / "desktop-install-road-installed.png",
                                                   .limit = std::chrono::minutes(10)});
  ASSERT_TRUE(installed_run);
  const Value& r = *installed_run;
  SCOPED_TRACE(r.to_pretty());
  // Before: the notice names the action; the status line and the chips tell one story.
  EXPECT_NE(r.find("popover")->as_string()->find("Take over recording"), std::string::npos);
  const Value& before = *r.find("before");
  const bool line_records = before.find("line")->to_compact().find("Recording") != std::string::npos;
  const bool chip_records = before.find("chips")->to_compact().find("\"active ") != std::string::npos;
  EXPECT_EQ(line_records, chip_records) << before.to_compact();
  // After: this copy's agent records, and the window says so.
  EXPECT_EQ(*r.find("tookOver"), Value(true));
  EXPECT_EQ(fs::weakly_canonical(config_parent()), fs::weakly_canonical(app));
  EXPECT_NE(r.find("after")->to_compact().find("\"active "), std::string::npos);

  // Login start turned on in the installed copy: its entry starts the installed login starter.
  vd::Subprocess login{.argv = {(app / "Contents/MacOS/zozovezor-desktop-probe").string(), "save_login_start", R"({"enabled":true})"},
                       .env = window_env(), .working_dir = home(), .time_limit = std::chrono::minutes(2)};
  auto turned_on = login.run();
  ASSERT_TRUE(turned_on.ok());
  EXPECT_EQ(turned_on->exit_code, 0) << turned_on->stdout_data << turned_on->stderr_data;
  EXPECT_NE(read(autostart).find(app.string()), std::string::npos) << read(autostart);
  EXPECT_EQ(read(autostart).find(built().string()), std::string::npos) << read(autostart);

  vd::Subprocess stop{.argv = {(app / "Contents/MacOS/zozovezor-desktop-probe").string(), "stop_agent", "{}"},
                      .env = window_env(), .working_dir = home(), .time_limit = std::chrono::minutes(2)};
  (void)stop.run();
  EXPECT_EQ(r.find("errors")->to_compact(), "[]");
}

}  // namespace
