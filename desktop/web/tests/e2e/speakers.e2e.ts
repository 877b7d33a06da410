// The speakers page, voice registration and the inline voice panel in Chromium against the fake facade.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import * as harness from "./harness";
import type { Replies } from "./harness";
import type { PersonSummary } from "../../src/native/wire/speakers";
import { browserSession } from "./session";

const tone = harness.wav(1, 8000, (i) => Math.sin(i / 6) * 9000 * Math.abs(Math.sin(i / 700)));
const hanako = { id: "hanako_yamada", display_name: "Hanako Yamada" };
const taro = { id: "taro_sato", display_name: "Taro Sato" };
const taro2 = { id: "taro_suzuki", display_name: "Taro Sato" };
const summary: PersonSummary = {
  updating: false,
  stale: false,
  error: null,
  enabled: true,
  generated_at_ms: Date.UTC(2026, 11, 1, 3, 0),
  summary: { items: [{ section: "recent", text: "Moved to the design team." }, { section: "about", text: "Likes trains." }] },
};
const candidate = {
  source: "microphone",
  unknown_speaker: "UNKNOWN_1",
  sample_start_in_run_ms: 0,
  sample_duration_ms: 6000,
  adjustable_start_in_run_ms: 0,
  adjustable_end_in_run_ms: 20000,
  preview_path: "/runs/run-1/candidates/mic-1.wav",
  text: "Let us start with the roadmap.",
  capture_index: 3,
};
const proposal = {
  suggested_id: "yamada_hanako",
  display_name_ja: "山田 花子",
  display_name_en: "Hanako Yamada",
  components: { status: "suggested", japanese_name: true, warnings: ["reading_unconfirmed"] },
};

const replies: Replies = {
  list_speakers: [taro, hanako, taro2],
  own_speaker: { id: "hanako_yamada", editable: true },
  speaker_audio: tone,
  speaker_summary: summary,
  preview_speaker_audio: tone,
  save_speaker: null,
  rename_speaker: null,
  remove_speaker: null,
  save_own_speaker: null,
  "plugin:dialog|open": "/home/user/voices/hanako.wav",
  list_transcripts: [
    { run_id: "run-1", title: "Weekly sync", calendar_event: null, speaker_display_names: [], started_at_unix_ms: Date.UTC(2026, 11, 10, 1, 0), duration_ms: 60000, status: "complete", transcription_failure: null, summary_error: null },
  ],
  speaker_candidates: { entries: [candidate] },
  audio_file_action: null,
  desktop_settings: { processing_mode: "cloud" },
  operation_readiness: { state: "ready" },
  speaker_name_proposal: proposal,
  speaker_people: {
    entries: [
      { key: '["email","hanako@example.com"]', name: "Hanako Yamada", email: "hanako@example.com", run_ids: ["run-1"], decision: { speaker_id: null, deferred_runs: ["run-0"] } },
      { key: "p2", name: "Other", email: null, run_ids: ["run-9"] },
    ],
  },
  update_speaker_person: { sequence: [{ error: "The link has changed. Refresh before saving." }, null] },
  voice_registrations: [],
  register_voice_candidate: { speaker_id: "hanako_yamada" },
  preview_voice_candidate: tone,
  voice_candidate_waveform: { start_in_run_ms: 0, end_in_run_ms: 20000, peaks: Array.from({ length: 200 }, (_, i) => Math.abs(Math.sin(i / 9))) },
  local_model_status: { identification: { state: "ready" } },
  update_media_controls: null,
};

const session = browserSession(async () => harness.serveDist(await harness.buildPages("speakers-fixture", ["tests/e2e/speakers/index.html"])));

async function open(overrides: Replies = {}, fixture: Record<string, unknown> = { view: "page" }, clock = false): Promise<Page> {
  const page = await session.browser.newPage({ viewport: { width: 1100, height: 900 }, timezoneId: "Asia/Tokyo", locale: "en-US" });
  if (clock) await page.clock.install();
  await page.addInitScript(harness.installFake, { ...replies, ...overrides });
  await page.addInitScript((f) => Object.assign(window, { __fixture: { language: "en", ...f } }), fixture);
  await page.goto(`${session.url}tests/e2e/speakers/index.html`);
  return page;
}
const inline = (candidates: unknown[] = [candidate], hasCalendarEvent = true) => ({ view: "inline", inline: { runId: "run-1", hasCalendarEvent, candidates } });
const lastArgs = async (page: Page, command: string) => (await harness.calls(page, command)).at(-1)?.args;
const pick = async (page: Page, label: string, option: string | RegExp) => {
  await page.getByRole("combobox", { name: label }).click();
  await page.getByRole("option", { name: option }).click();
};

describe("speakers page", () => {
  test("lists the own speaker first, shows ids for shared names and filters by every word", async () => {
    const page = await open();
    const rows = page.getByRole("listbox", { name: "Speakers" }).getByRole("option");
    await rows.first().waitFor();
    expect(await rows.allTextContents()).toEqual([
      expect.stringMatching(/Hanako Yamada.*Me/),
      expect.stringMatching(/Taro Sato.*taro_sato/),
      expect.stringMatching(/Taro Sato.*taro_suzuki/),
    ]);
    await page.getByText("Likes trains.").waitFor();
    await page.getByText("Moved to the design team.").waitFor();
    await harness.screenshot(page, "speakers-page");

    await page.getByRole("searchbox", { name: "Search speakers" }).fill("SUZUKI taro");
    expect(await rows.allTextContents()).toEqual([expect.stringMatching(/taro_suzuki/)]);
    await page.getByRole("searchbox", { name: "Search speakers" }).fill("me hanako");
    expect(await rows.count()).toBe(1);
    await page.getByRole("searchbox", { name: "Search speakers" }).fill("nobody");
    await page.getByText("No matching speakers.").waitFor();
    await page.close();
  });

  test("polls the person summary every 3 seconds while it updates, then every 30", async () => {
    const updating = { ...summary, updating: true, summary: null };
    const page = await open({ speaker_summary: { sequence: [updating, updating, summary] } }, { view: "page" }, true);
    await page.getByText("Updating person summary…").waitFor();
    await harness.waitForCalls(page, "speaker_summary", 1);
    await page.clock.runFor(3100);
    await harness.waitForCalls(page, "speaker_summary", 2);
    await page.clock.runFor(3100);
    await harness.waitForCalls(page, "speaker_summary", 3);
    await page.getByText("Likes trains.").waitFor();
    await page.clock.runFor(20_000);
    expect((await harness.calls(page, "speaker_summary")).length).toBe(3);
    await page.clock.runFor(10_500);
    await harness.waitForCalls(page, "speaker_summary", 4);
    expect(await lastArgs(page, "speaker_summary")).toEqual({ id: "hanako_yamada", action: "show" });
    await page.close();
  });

  test("the registration form's buttons stay in view while its long body scrolls", async () => {
    const page = await open();
    await page.setViewportSize({ width: 1100, height: 640 });
    await page.getByRole("option", { name: /Hanako/ }).waitFor();
    await page.keyboard.press("Control+n");
    const dialog = page.getByRole("dialog", { name: "Add Speaker" });
    await dialog.getByRole("button", { name: "Choose WAV file" }).click();
    await dialog.getByText("hanako.wav").waitFor();
    const body = dialog.locator(".dialog-body");
    expect(await body.evaluate((element) => element.scrollHeight > element.clientHeight)).toBe(true);
    await body.evaluate((element) => element.scrollTo(0, 0));
    const inView = async () => {
      const [box, button] = [await body.boundingBox(), await dialog.getByRole("button", { name: "Register speaker" }).boundingBox()];
      return !!box && !!button && button.y >= box.y && button.y + button.height <= box.y + box.height + 1;
    };
    await harness.screenshot(page, "speakers-register-footer-top");
    expect(await inView()).toBe(true);
    await body.evaluate((element) => element.scrollTo(0, element.scrollHeight));
    expect(await inView()).toBe(true);
    await harness.screenshot(page, "speakers-register-footer-bottom");
    await page.close();
  });

  test("registers from a WAV file only with a whole start second and a previewed section", async () => {
    const page = await open();
    await page.getByRole("option", { name: /Hanako/ }).waitFor();
    await page.keyboard.press("Control+n");
    const dialog = page.getByRole("dialog", { name: "Add Speaker" });
    await dialog.getByRole("textbox", { name: "Display name" }).fill("Jiro Tanaka");
    await dialog.getByRole("textbox", { name: "Speaker ID", exact: true }).fill("jiro_tanaka");
    await dialog.getByRole("button", { name: "Choose WAV file" }).click();
    await dialog.getByText("hanako.wav").waitFor();
    const previewButton = dialog.getByRole("button", { name: "Preview sample" });
    const register = dialog.getByRole("button", { name: "Register speaker" });

    // Whole seconds only; at most 60 s; 5 s is allowed with a warning.
    for (const [start, duration, valid] of [["1.5", "6", false], ["0", "60.001", false], ["2", "5", true]] as const) {
      await dialog.getByLabel("Start (seconds)").fill(start);
      await dialog.getByLabel("Duration (seconds)").fill(duration);
      expect(await previewButton.isEnabled(), `${start} / ${duration}`).toBe(valid);
    }
    await dialog.getByText("Short voice sample").waitFor();
    expect(await register.isEnabled()).toBe(false);
    await previewButton.click();
    await dialog.getByRole("button", { name: "Play voice sample" }).waitFor();
    expect(await lastArgs(page, "preview_speaker_audio")).toEqual({ path: "/home/user/voices/hanako.wav", startSecond: 2, durationMs: 5000 });
    expect(await register.isEnabled()).toBe(true);

    // A changed section needs a new preview.
    await dialog.getByLabel("Duration (seconds)").fill("6.5");
    expect(await register.isEnabled()).toBe(false);
    await previewButton.click();
    await dialog.getByRole("button", { name: "Play voice sample" }).waitFor();
    await harness.screenshot(page, "speakers-register-wav");
    await page.evaluate(() => (window as unknown as { __setReply(c: string, r: unknown): void }).__setReply("list_speakers", [
      { id: "taro_sato", display_name: "Taro Sato" },
      { id: "hanako_yamada", display_name: "Hanako Yamada" },
      { id: "jiro_tanaka", display_name: "Jiro Tanaka" },
    ]));
    await register.click();
    await dialog.waitFor({ state: "detached" });
    expect(await lastArgs(page, "save_speaker")).toEqual({
      request: { id: "jiro_tanaka", display_name: "Jiro Tanaka", path: "/home/user/voices/hanako.wav", start_second: 2, duration_ms: 6500, replace: false },
    });
    await page.getByText("Speaker saved.").waitFor();
    await page.getByRole("option", { name: /Jiro Tanaka/, selected: true }).waitFor();
    await page.close();
  });

  test("replaces a sample with a saved conversation's voice candidate", async () => {
    const page = await open();
    await page.getByRole("button", { name: "Replace sample" }).click();
    const dialog = page.getByRole("dialog", { name: "Replace voice sample" });
    await dialog.getByText("Replace the voice sample for").waitFor();
    await dialog.getByRole("radio", { name: "Saved conversation" }).check();
    await pick(page, "Conversation", /Weekly sync/);
    await harness.waitForCalls(page, "speaker_candidates");
    expect(await lastArgs(page, "speaker_candidates")).toEqual({ id: "run-1" });
    await pick(page, "Voice candidate", /Let us start/);
    await dialog.getByRole("button", { name: "Show in the file manager" }).click();
    await harness.waitForCalls(page, "audio_file_action");
    await dialog.getByText("Shown in the file manager").waitFor();
    expect(await lastArgs(page, "audio_file_action")).toEqual({ id: "run-1", target: { kind: "candidate", path: candidate.preview_path }, action: "reveal" });
    await dialog.getByRole("button", { name: "Preview sample" }).click();
    await dialog.getByRole("button", { name: "Play voice sample" }).waitFor();
    expect(await lastArgs(page, "preview_speaker_audio")).toEqual({ path: candidate.preview_path, startSecond: 0, durationMs: 6000 });
    await harness.screenshot(page, "speakers-register-conversation");
    await dialog.getByRole("button", { name: "Replace sample" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(await lastArgs(page, "save_speaker")).toEqual({
      request: { id: "hanako_yamada", display_name: "Hanako Yamada", path: candidate.preview_path, start_second: 0, duration_ms: 6000, replace: true },
    });

    // A conversation without candidates says so.
    await harness.setReply(page, "speaker_candidates", { entries: [] });
    await page.getByRole("button", { name: "Replace sample" }).click();
    await page.getByRole("radio", { name: "Saved conversation" }).check();
    await pick(page, "Conversation", /Weekly sync/);
    await page.getByText("No usable voice samples in this conversation").waitFor();
    await page.close();
  });

  test("suggests a name and ID; failures keep what was typed", async () => {
    const page = await open({ speaker_name_proposal: { sequence: [proposal, { error: "quota" }, { ...proposal, components: { status: "insufficient", japanese_name: false, warnings: [] } }] } });
    await page.getByRole("button", { name: "Add Speaker" }).click();
    const dialog = page.getByRole("dialog", { name: "Add Speaker" });
    await dialog.getByRole("textbox", { name: "Display name" }).fill("山田花子");
    const suggest = dialog.getByRole("button", { name: "Suggest name and ID" });
    await suggest.click();
    await dialog.getByText("The reading is an estimate. Confirm it with the person.").waitFor();
    expect(await lastArgs(page, "speaker_name_proposal")).toEqual({ input: { name: "山田花子", email: null } });
    await dialog.getByRole("button", { name: "Use Japanese name" }).click();
    expect(await dialog.getByRole("textbox", { name: "Display name" }).inputValue()).toBe("山田 花子");
    expect(await dialog.getByRole("textbox", { name: "Speaker ID", exact: true }).inputValue()).toBe("yamada_hanako");

    await suggest.click();
    await dialog.getByText("Your name and ID have been kept. Continue manually or try again.").waitFor();
    expect(await dialog.getByRole("textbox", { name: "Display name" }).inputValue()).toBe("山田 花子");
    await suggest.click();
    await dialog.getByText("Not enough information to split this name. Add the full name or continue manually.").waitFor();

    // A destination that changed since the form opened sends nothing.
    await harness.setReply(page, "desktop_settings", { processing_mode: "byok" });
    const sent = (await harness.calls(page, "speaker_name_proposal")).length;
    await suggest.click();
    await dialog.getByText("Name generation destination changed. Review it and try again.").waitFor();
    expect((await harness.calls(page, "speaker_name_proposal")).length).toBe(sent);
    await page.close();
  });

  test.each([
    ["list", { list_speakers: { error: "registry locked" } }, ["registry locked", "Could not load speakers."]],
    ["own voice", { own_speaker: { error: "no profile" } }, ["Could not load your voice setting", "no profile"]],
    ["sample", { speaker_audio: { error: "sample missing" } }, ["Could not load voice sample", "sample missing"]],
    ["undecodable sample", { speaker_audio: [1, 2, 3, 4] }, ["Could not play voice sample", "The audio may be damaged or in an unsupported format."]],
    ["summary request", { speaker_summary: { error: "summary offline" } }, ["summary offline"]],
    ["summary update", { speaker_summary: { ...summary, error: "spending limit", stale: true } }, ["Could not update person summary", "This summary needs updating"]],
    ["summaries off", { speaker_summary: { ...summary, enabled: false, summary: null } }, ["Enable person summaries in Settings → General to create summaries for all speakers."]],
  ])("shows the %s failure", async (_name, overrides, texts) => {
    const page = await open(overrides);
    for (const text of texts) await page.getByText(text, { exact: true }).first().waitFor();
    await page.close();
  });

  test("rename and delete report failures inside their dialogs and succeed after", async () => {
    const page = await open({ rename_speaker: { sequence: [{ error: "name taken" }, null] }, remove_speaker: { sequence: [{ error: "in use" }, null] } });
    await page.getByRole("button", { name: "Edit name" }).click();
    const rename = page.getByRole("dialog", { name: "Edit display name" });
    await rename.getByRole("textbox", { name: "Display name" }).fill("  Hana  ");
    await rename.getByRole("button", { name: "Save name" }).click();
    await rename.getByText("name taken").waitFor();
    await rename.getByRole("button", { name: "Save name" }).click();
    await page.getByText("Display name saved.").waitFor();
    expect(await lastArgs(page, "rename_speaker")).toEqual({ id: "hanako_yamada", name: "Hana" });

    await page.getByRole("button", { name: "Delete speaker", exact: true }).click();
    const remove = page.getByRole("dialog", { name: "Delete speaker?" });
    await remove.getByRole("button", { name: "Delete speaker", exact: true }).click();
    await remove.getByText("in use").waitFor();
    await remove.getByRole("button", { name: "Delete speaker", exact: true }).click();
    await page.getByText("Speaker deleted.").waitFor();
    await page.close();
  });

  test("Edit your voice offers choosing a registered speaker, which saves the own voice", async () => {
    const page = await open();
    await page.getByRole("button", { name: "Edit your voice" }).click();
    await page.getByRole("dialog", { name: "Your voice" }).getByRole("button", { name: /^Choose a registered speaker/ }).click();
    const own = page.getByRole("dialog", { name: "Set your voice" });
    await own.getByRole("button", { name: "Set your voice", exact: true }).click();
    await page.getByText("Your voice updated.").waitFor();
    expect((await harness.calls(page, "save_own_speaker")).map((call) => call.args)).toEqual([{ id: "hanako_yamada" }]);
    await page.close();
  });

  test("own voice registration that fails after saving retries only the remaining step", async () => {
    const page = await open({ own_speaker: { id: null, editable: true }, save_own_speaker: { sequence: [{ error: "profile busy" }, null] } });
    await page.getByText("Me: not set").waitFor();
    // The popover's second choice opens the registration form directly; closing it leaves the own-voice
    // dialog, from which the form opens again.
    await page.getByRole("button", { name: "Register your voice" }).click();
    const choices = page.getByRole("dialog", { name: "Your voice" });
    await choices.getByText("No need to register the audio again.").waitFor();
    await choices.getByRole("button", { name: /^Register my voice as a new speaker/ }).click();
    await page.getByRole("dialog", { name: "Register your voice" }).getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("dialog", { name: "Set your voice" }).getByRole("button", { name: "Register a new speaker" }).click();
    const dialog = page.getByRole("dialog", { name: "Register your voice" });
    await dialog.getByRole("textbox", { name: "Display name" }).fill("Me Myself");
    await dialog.getByRole("textbox", { name: "Speaker ID", exact: true }).fill("me_myself");
    await dialog.getByRole("button", { name: "Choose WAV file" }).click();
    await dialog.getByRole("button", { name: "Preview sample" }).click();
    await dialog.getByRole("button", { name: "Play voice sample" }).waitFor();
    await dialog.getByRole("button", { name: "Register and set as me" }).click();
    await dialog.getByText("Speaker registered. Could not finish your voice setup: profile busy").waitFor();
    await dialog.getByRole("button", { name: "Retry" }).click();
    await dialog.waitFor({ state: "detached" });
    expect((await harness.calls(page, "save_speaker")).length).toBe(1);
    expect((await harness.calls(page, "save_own_speaker")).map((call) => call.args)).toEqual([{ id: "me_myself" }, { id: "me_myself" }]);
    await page.close();
  });
});

describe("inline voice panel", () => {
  test("steps and fine-tunes the window, fills from a participant and registers the chosen sample", async () => {
    const page = await open({}, inline());
    await page.getByRole("heading", { name: "Register voice for next time" }).waitFor();
    await page.getByText("00:00–00:06 (6s)").waitFor();
    expect(await lastArgs(page, "preview_voice_candidate")).toEqual({
      origin: { run_id: "run-1", source: "microphone", sample_start_in_run_ms: 0, sample_duration_ms: 6000 },
      anchor: { capture_index: 3, default_start_in_run_ms: 0 },
    });
    await page.getByRole("button", { name: "Hear another 6 seconds" }).click();
    await page.getByText("00:06–00:12 (6s)").waitFor();

    await page.getByRole("button", { name: "Fine-tune range" }).click();
    const slider = page.getByRole("slider", { name: "Adjust 6-second registration window" });
    await slider.waitFor();
    expect(await lastArgs(page, "voice_candidate_waveform")).toEqual({
      origin: { run_id: "run-1", source: "microphone", sample_start_in_run_ms: 0, sample_duration_ms: 6000 },
      anchor: { capture_index: 3, default_start_in_run_ms: 0 },
    });
    await slider.focus();
    await page.keyboard.press("Shift+ArrowRight");
    await page.getByText("00:07–00:13 (6s)").waitFor();
    await page.keyboard.press("End");
    await page.getByText("00:14–00:20 (6s)").waitFor();
    await page.getByRole("button", { name: "Reset to original range" }).waitFor();

    // Only the participants of this run are offered; choosing one fills name and id.
    await page.getByRole("combobox", { name: "Event participant" }).click();
    expect(await page.getByRole("option").allTextContents()).toEqual([expect.stringContaining("Hanako Yamada")]);
    await page.getByRole("option", { name: /Hanako Yamada/ }).click();
    await page.waitForFunction(() => (document.querySelector<HTMLInputElement>('input[placeholder="hanako_yamada"]')?.value ?? "") === "yamada_hanako");
    expect(await lastArgs(page, "speaker_name_proposal")).toEqual({ input: { name: "Hanako Yamada", email: "hanako@example.com" } });
    expect(await page.getByRole("textbox", { name: "Display name" }).inputValue()).toBe("山田 花子");
    await page.getByText("00:14–00:20 (6s)").waitFor();
    await harness.screenshot(page, "speakers-inline-panel");

    // The registered speaker is linked to the chosen participant; a failed link is retried without
    // registering the voice again.
    await page.getByRole("button", { name: "Register voice" }).click();
    await page.getByText("Voice saved. Could not refresh speakers: The link has changed. Refresh before saving.").waitFor();
    await page.getByRole("button", { name: "Retry" }).click();
    await page.waitForFunction(() => window.__closed.length === 1);
    expect(await page.evaluate(() => window.__closed)).toEqual([{ displayName: "山田 花子", speakerId: "hanako_yamada" }]);
    expect(await harness.calls(page, "register_voice_candidate")).toHaveLength(1);
    const link = {
      request: { key: '["email","hanako@example.com"]', expected: { speaker_id: null, deferred_runs: ["run-0"] }, speaker_id: "hanako_yamada", defer: false },
    };
    expect((await harness.calls(page, "update_speaker_person")).map((call) => call.args)).toEqual([link, link]);
    expect(await lastArgs(page, "register_voice_candidate")).toEqual({
      request: {
        speaker_id: "yamada_hanako",
        display_name: "山田 花子",
        origin: { run_id: "run-1", source: "microphone", sample_start_in_run_ms: 14000, sample_duration_ms: 6000 },
        anchor: { capture_index: 3, default_start_in_run_ms: 0 },
      },
    });
    await page.close();
  });

  test.each([
    [
      "already registered under another id",
      { voice_registrations: [{ origin: { run_id: "run-1", source: "microphone", sample_start_in_run_ms: 0, sample_duration_ms: 6000 }, speaker_id: "someone_else", available: true }] },
      "This sample is already registered. Return to the list to check it.",
    ],
    ["local model not ready", { register_voice_candidate: { error: "model missing" }, local_model_status: { identification: { state: "missing" } } }, "Prepare the local speaker model, then retry registration."],
    ["plain failure", { register_voice_candidate: { error: "disk full" } }, "disk full"],
  ])("registration fails when %s", async (_name, overrides, text) => {
    const page = await open(overrides, inline([candidate], false));
    await page.getByRole("textbox", { name: "Display name" }).fill("Guest");
    await page.getByLabel("Speaker ID (optional)").fill("guest_1");
    await page.getByRole("button", { name: "Register voice" }).click();
    await page.getByText(text, { exact: true }).waitFor();
    expect(await page.evaluate(() => window.__closed)).toEqual([]);
    await page.close();
  });

  test("a registration whose reply was lost is found again; a candidate without room has no window controls", async () => {
    const fixed = { ...candidate, adjustable_start_in_run_ms: null, adjustable_end_in_run_ms: null, capture_index: null };
    const origin = { run_id: "run-1", source: "microphone", sample_start_in_run_ms: 0, sample_duration_ms: 6000 };
    const page = await open(
      { register_voice_candidate: { error: "connection reset" }, voice_registrations: { sequence: [[], [{ origin, speaker_id: "auto_7", available: true }]] } },
      inline([fixed], false),
    );
    await page.getByText("00:00–00:06 (6s)").waitFor();
    expect(await page.getByRole("button", { name: "Hear another 6 seconds" }).count()).toBe(0);
    expect(await page.getByRole("button", { name: "Fine-tune range" }).count()).toBe(0);
    expect(await lastArgs(page, "preview_voice_candidate")).toEqual({ origin });
    await page.getByRole("textbox", { name: "Display name" }).fill("Guest");
    await page.getByRole("button", { name: "Register voice" }).click();
    await page.waitForFunction(() => window.__closed.length === 1);
    expect(await page.evaluate(() => window.__closed)).toEqual([{ displayName: "Guest", speakerId: "auto_7" }]);
    expect(await lastArgs(page, "register_voice_candidate")).toEqual({ request: { display_name: "Guest", origin } });
    await page.close();
  });
});
