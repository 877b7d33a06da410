// A voice registered in the real window is recognised in the next conversation: two espeak-ng
// recordings of the same voice are imported on the device, the unknown speaker of the first is
// registered from the reader's register-voice dialog and its inline panel, and the second
// conversation's transcript names the registered speaker.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/json.hpp"
#include "local_engine_home.hpp"
#include "shell_window.hpp"
#include "support/run_tool.hpp"
#include "support/test_runtime.hpp"

namespace {

namespace fs = std::filesystem;
using vd::shell_test::read;
using vd::shell_test::replace_all;

// Imports FIRST, registers its unknown voice as "Narrator" through the window, imports SECOND and
// reads its transcript in the reader.
constexpr const char* kPageScript = R"JS((async () => {
  const out = { errors: [], steps: [] };
  const bridge = window.__zozovezor;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test, tries = 1200) => { for (let i = 0; i < tries && !test(); i++) await sleep(100); return !!test(); };
  const settle = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
  const shot = async (name) => { await settle(); return bridge.invoke("plugin:test|screenshot", { name }).then(() => true, (e) => String(e)); };
  const text = () => document.body.innerText;
  const enabled = (b) => b && !b.disabled && b.getAttribute("aria-disabled") !== "true" && !b.hasAttribute("data-disabled");
  const button = (label, within = document) => Array.from(within.querySelectorAll("button")).find((b) => b.textContent.trim() === label);
  const rows = () => Array.from(document.querySelectorAll("[data-run]"));
  const fill = (input, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const request = (path) => ({
    request: {
      settings: { processing_location: "local", pipeline: "default", keywords: [], applications: [],
                  microphone: { mode: "diarize", identification: { mode: "all" }, max_speakers: null, output_filter: { mode: "all" } } },
      input: { kind: "file", path, recorded_at: "2026-03-01T10:00:00+09:00" },
      language_overrides: { transcription_language: "en" },
    },
    candidate: null,
  });
  // Starts an import and waits until its conversation is listed and shown with its text.
  const readerText = () => (document.querySelector(".reader-text") || {}).textContent || "";
  const transcribe = async (path, known) => {
    const before = readerText();
    await bridge.invoke("start_transcription", request(path));
    const fresh = () => rows().find((r) => !known.includes(r.dataset.run));
    if (!(await until(() => fresh() !== undefined, 3000))) throw new Error("no new conversation: " + text().slice(0, 800));
    const run = fresh().dataset.run;
    const row = () => document.querySelector(`[data-run="${run}"]`);
    // Shown once selected, settled (the reader keeps the previous conversation while it switches) and
    // showing text other than the conversation shown before.
    const region = () => document.querySelector('section[aria-label="Transcript"]');
    const selected = () => row() !== null && row().getAttribute("aria-selected") === "true";
    const shown = () => document.querySelector(".reader-utterance") !== null && selected() &&
      document.querySelector(".reader-in-progress") === null && region() && region().getAttribute("aria-busy") !== "true" &&
      readerText() !== "" && readerText() !== before;
    // The list redraws while it refreshes: the row is looked up afresh each time.
    if (!(await until(() => { if (row() !== null && !selected()) row().click(); return shown(); }, 3000)))
      throw new Error("the conversation shows no text: " + text().slice(0, 800));
    return run;
  };
  const plainError = console.error.bind(console);
  console.error = (...args) => { out.errors.push(args.map((a) => String(a && a.stack ? a.stack : a)).join(" ").slice(0, 1500)); plainError(...args); };
  try {
    out.steps.push("workspace");
    // The workspace is up once it offers a new transcription: the reader's button, listed rows, or
    // the start screen an empty library of the window's own profile shows once it has loaded.
    const started = () => enabled(button("New Transcription")) || rows().length > 0 ||
      document.querySelector("main.workspace section.start-screen") !== null;
    if (!(await until(started))) throw new Error("no workspace: " + text().slice(0, 800));

    out.steps.push("first");
    out.first = await transcribe(FIRST, []);

    out.steps.push("dialog");
    const header = () => document.querySelector(".reader-header");
    if (!(await until(() => enabled(button("Register voice", header()))))) throw new Error("no Register voice: " + text().slice(0, 800));
    button("Register voice", header()).click();
    const select = () => document.querySelector('[role="dialog"] button[aria-label^="Select the voice at"]');
    if (!(await until(() => select() !== null, 1200))) throw new Error("no voice offered: " + text().slice(0, 1500));
    out.offered = document.querySelectorAll('[role="dialog"] button[aria-label^="Select the voice at"]').length;
    out.dialogShot = await shot("dialog");
    select().click();

    out.steps.push("panel");
    const panel = () => document.querySelector('section[aria-label="Register voices for next time"]');
    const nameField = () => panel() && Array.from(panel().querySelectorAll("label")).find((l) => l.textContent.startsWith("Display name"))?.querySelector("input");
    if (!(await until(() => nameField() != null, 1200))) throw new Error("no registration form: " + (panel() ? panel().innerText : text().slice(0, 1500)));
    fill(nameField(), "Narrator");
    await settle();
    out.panelShot = await shot("panel");
    const submit = () => button("Register voice", panel());
    if (!(await until(() => enabled(submit()), 600))) throw new Error("cannot register: " + panel().innerText);
    submit().click();

    out.steps.push("registered");
    if (!(await until(() => text().includes("Registered the voice of Narrator."), 1800)))
      throw new Error("not registered: " + (panel() ? panel().innerText : text().slice(0, 1500)));
    out.registeredShot = await shot("registered");
    out.speakers = await bridge.invoke("list_speakers", {});
    button("Close Register voice") ? button("Close Register voice").click() : document.querySelector('[role="dialog"] button[aria-label="Close Register voice"]').click();
    await until(() => document.querySelector('[role="dialog"]') === null, 100);

    out.steps.push("second");
    out.second = await transcribe(SECOND, [out.first]);
    out.transcript = readerText();
    out.secondShot = await shot("second");
  } catch (e) {
    out.failure = String(e) + (e && e.stack ? "\n" + e.stack : "");
  }
  await bridge.invoke("plugin:test|done", { result: out });
})();)JS";

class ShellVoice : public vd::shell_test::WindowHome {
 protected:
  // espeak-ng's American English voice reading `text`, as an M4A file.
  fs::path speech(const std::string& name, const std::string& text) {
    const fs::path wav = home() / (name + ".wav");
    const fs::path m4a = home() / (name + ".m4a");
    vd::test::run_tool({"/usr/bin/espeak-ng", "-v", "en-us", "-s", "150", "-w", wav.string(), text});
    vd::test::run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav.string(), "-c:a", "aac", "-b:a", "96k",
                        m4a.string()});
    return m4a;
  }
};

TEST_F(ShellVoice, AVoiceRegisteredFromOneConversationNamesTheSpeakerOfTheNext) {
  if (!fs::exists("/usr/bin/espeak-ng") || !fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "tools missing";

  // The bundle: the engine beside an on-device helper whose models count as prepared, and the
  // speaker runtime that embeds voices on this computer.
  vd::desktop_test::prepare_local_engine_home(home());
  // No voice is registered before the window registers one.
  fs::remove(home() / "a" / "speakers" / "Me.wav");
  fs::remove(home() / "s" / "speakers" / "Me.embedding.json");
  fs::create_directories(resources());
  vd::test::build_runtime_release(resources());
  fs::create_symlink(vd::desktop_test::local_engine(home()), engine());
  fs::create_symlink(home() / "engine" / "viduza-dazo-apple-models", resources() / "viduza-dazo-apple-models");
  vd::shell_test::make_runtime_dir(home());

  ASSERT_NO_FATAL_FAILURE(english_profile());

  const fs::path first = speech("first",
                                "Good morning everyone. Today we will review the quarterly budget and the hiring plan. The "
                                "marketing team asked for more time on the product launch, and we need to decide about the "
                                "new office. Please share your thoughts on the timeline before Friday.");
  const fs::path second = speech("second",
                                 "Thank you for joining the call. I would like to talk about the customer feedback we "
                                 "received last week. Several people asked for a simpler setup process and better "
                                 "documentation. We should plan the next release around these requests.");

  const std::string script = replace_all(replace_all(kPageScript, "FIRST", vd::json::Value(first.string()).to_compact()),
                                         "SECOND", vd::json::Value(second.string()).to_compact());
  const auto result = vd::shell_test::run_window({.program = VD_SELFTEST_BINARY,
                                                  .env = environment(),
                                                  .home = home(),
                                                  .page = script,
                                                  .screenshot = vd::shell_test::artefacts_dir() / "desktop-shell-voice.png",
                                                  .limit = std::chrono::minutes(16)});
  ASSERT_TRUE(result);
  const vd::json::Value& r = *result;
  SCOPED_TRACE(r.to_pretty());

  // The first conversation offered its unknown voice, and the window registered it.
  EXPECT_NE(r.find("offered")->to_compact(), "0");
  std::string narrator;
  for (const vd::json::Value& speaker : *r.find("speakers")->as_array()) {
    const vd::json::Value* name = speaker.find("display_name");
    if (name && name->is_string() && *name->as_string() == "Narrator") narrator = *speaker.find("id")->as_string();
  }
  ASSERT_FALSE(narrator.empty());

  // The second conversation names the registered speaker, in the window and in its saved transcript.
  const std::string transcript = *r.find("transcript")->as_string();
  EXPECT_NE(transcript.find("Narrator"), std::string::npos) << transcript;
  const std::string saved = read(profile() / "data" / "runs" / *r.find("second")->as_string() / "transcript.jsonl");
  EXPECT_NE(saved.find(R"("speaker_id":")" + narrator + "\""), std::string::npos) << saved;
  EXPECT_EQ(saved.find("UNKNOWN"), std::string::npos) << saved;

  EXPECT_EQ(r.find("errors")->to_compact(), "[]");
  for (const char* name : {"dialog", "panel", "registered", "second"}) {
    EXPECT_EQ(*r.find(std::string(name) + "Shot"), vd::json::Value(true)) << name;
  }
}

}  // namespace
