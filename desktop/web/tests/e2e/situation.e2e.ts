// The conversation situation, calendar suggestions and terms of the new-transcription dialog in
// Chromium against the fake facade, on the dialog fixture page of tests/e2e/timeline. The clock is fixed
// at 12:00 in Tokyo.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import * as harness from "./harness";
import type { Replies } from "./harness";
import type { CoverageReport, Settings } from "../../src/native/wire/transcription";
import { browserSession } from "./session";

const NOW = Date.UTC(2026, 11, 14, 3, 0, 0);
const MIN = 60000;
const speakers = [
  { id: "spk-me", display_name: "Aiko Sato" },
  { id: "spk-ben", display_name: "Ben Ito" },
  { id: "spk-chie", display_name: "Chie Mori" },
];
const covered = (source: CoverageReport["sources"][number]["source"]): CoverageReport["sources"][number] => ({
  source,
  intervals: [{ start_unix_ms: NOW - 120 * MIN, end_unix_ms: NOW, state: { kind: "covered" } }],
});
const replies: Replies = {
  bootstrap: { default_pipeline: "default", initial_processing_location: "local", presets: [], speakers, start_preferences: { last_kind: null, situations: {} } },
  own_speaker: { id: "spk-me", editable: true },
  save_start_preferences: null,
  transcription_readiness: { state: "ready" },
  recorded_sources: [
    { source: { source: "microphone" }, display_name: "Microphone" },
    { source: { source: "application", bundle_id: "us.zoom.xos" }, display_name: "Zoom" },
  ],
  recording_sources: { sources: [] },
  coverage: {
    requested_range: { start_unix_ms: NOW - 30 * MIN, end_unix_ms: NOW },
    sources: [covered({ source: "microphone" }), covered({ source: "application", bundle_id: "us.zoom.xos" })],
    default_output_listening: "unknown",
  },
  recording_waveforms: [],
  recorder_control: { status: { state: "active", sources: [] } },
  operation_readiness: { state: "ready" },
  billing_reference_rates: { enabled: true, currency: "usd", rates: [{ operation: "asr", nanos_per_minute: 5000000 }] },
  transcription_estimate: { asr_ms: 90000, diarization_ms: 0, basis: "speech", assumptions: [] },
  list_glossaries: [
    { id: "g-design", name: "Design team", terms: ["Figma", "Zozovezor", "Storybook", "tokens"] },
    { id: "g-empty", name: "Empty list", terms: [] },
  ],
  start_transcription: { id: "job-1", state: "running", input: { kind: "recording", start_ms: NOW - 30 * 60_000, end_ms: NOW } },
};

const session = browserSession(async () => harness.serveDist(await harness.buildPages("situation-fixture", ["tests/e2e/timeline/index.html"])));

async function open(dialog: Record<string, unknown>, overrides: Replies = {}, language: "en" | "ja" = "en"): Promise<Page> {
  const page = await session.browser.newPage({ viewport: { width: 1000, height: 1300 }, timezoneId: "Asia/Tokyo", locale: "en-US" }, { fixedTime: NOW });
  await page.addInitScript(harness.installFake, { ...replies, ...overrides });
  await page.addInitScript((f) => Object.assign(window, { __fixture: f }), { language, view: "dialog", dialog });
  await page.goto(`${session.url}tests/e2e/timeline/index.html`);
  return page;
}

const primary = (page: Page) => page.locator(".nt-footer-buttons button").last();
const kind = (page: Page, name: string) => page.getByRole("radio", { name, exact: true });
const slow = { timeout: harness.patience };
const targets = (page: Page) => page.getByRole("group", { name: "Target applications" });
type Sent = { request: { settings: Record<string, unknown> } };

async function start(page: Page): Promise<Sent> {
  await expect.poll(() => primary(page).isEnabled(), slow).toBe(true);
  await primary(page).click();
  await harness.waitForCalls(page, "start_transcription");
  return (await harness.calls(page, "start_transcription"))[0].args as unknown as Sent;
}

describe("conversation situation", () => {
  test("online with loudspeakers reduces echo against the checked app, and the choice is remembered", async () => {
    const page = await open({});
    await page.getByText("Choose a conversation type before starting.").waitFor(slow);
    await page.getByText("Not selected").waitFor();
    await kind(page, "Online conversation").click();
    // The only recorded application is taken as the target; the user is alone with their own name.
    await expect.poll(() => page.getByRole("checkbox", { name: "Zoom" }).isChecked(), slow).toBe(true);
    await page.getByText("Headphones · Just me · Aiko Sato").waitFor();
    await page.getByRole("button", { name: "Change", exact: true }).click();
    await page.getByRole("radiogroup", { name: "How did you hear the other side?" }).getByRole("radio", { name: "Loudspeakers" }).click();
    await page.getByText("Loudspeakers · Just me · Aiko Sato").waitFor();
    await harness.screenshot(page, "situation-online-details");

    const sent = await start(page);
    expect(sent.request.settings).toMatchObject({
      microphone: { mode: "fixed", speaker_id: "spk-me" },
      applications: [{ bundle_id: "us.zoom.xos", speaker: { mode: "diarize", identification: { mode: "all" } } }],
      microphone_echo_cancellation: { reference_applications: ["us.zoom.xos"] },
      situation: { version: 2, kind: "online", listening: "speakers", local_presence: "alone", applications: ["us.zoom.xos"], local_speakers: ["spk-me"] },
    });
    const saves = await harness.calls(page, "save_start_preferences");
    expect(saves.at(-1)!.args.preferences).toEqual({
      last_kind: "online",
      situations: { online: { listening: "speakers", local_presence: "alone", applications: ["us.zoom.xos"], own_speaker_id: "spk-me" } },
    });
    await page.close();
  });

  test("unchecking the only target app blocks the start; media drops the microphone", async () => {
    const page = await open({});
    await kind(page, "Online conversation").click();
    await page.getByRole("button", { name: "Change", exact: true }).click();
    await page.getByRole("radio", { name: "Loudspeakers" }).click();
    await targets(page).getByText("Zoom").click();
    await page.getByText("Echo reduction needs a reference application.").waitFor(slow);
    await page.getByText("Choose a target application.").waitFor();
    await kind(page, "App audio").click();
    await targets(page).getByText("Zoom").click();
    const sent = await start(page);
    expect(sent.request.settings.microphone).toBeNull();
    expect(sent.request.settings).not.toHaveProperty("microphone_echo_cancellation");
    await page.close();
  });

  test("the last kind comes back on opening with its remembered name", async () => {
    const page = await open({}, {
      bootstrap: { ...(replies.bootstrap as object), start_preferences: { last_kind: "memo", situations: { memo: { listening: "headphones", local_presence: "alone", applications: [], own_speaker_id: "spk-ben" } } } },
    });
    await expect.poll(() => kind(page, "Voice memo").getAttribute("aria-checked"), slow).toBe("true");
    await page.getByText("Ben Ito", { exact: true }).waitFor();
    const sent = await start(page);
    expect(sent.request.settings.microphone).toEqual({ mode: "fixed", speaker_id: "spk-ben" });
    await page.close();
  });
});

describe("calendar suggestions", () => {
  const candidate = { id: "evt-1", title: "Design review", start_ms: NOW - 40 * MIN, end_ms: NOW - 10 * MIN, basis: "calendar", provisional: false, sources: [] };
  const suggested: Settings = {
    pipeline: "default",
    keywords: [],
    microphone: { mode: "plain" },
    applications: [{ bundle_id: "us.zoom.xos", speaker: { mode: "diarize", identification: { mode: "selected", additional_speakers: ["spk-ben", "spk-chie"] }, max_speakers: null, output_filter: { mode: "all" } } }],
    situation: { version: 2, kind: "online", listening: "headphones", local_presence: "alone", applications: ["us.zoom.xos"], local_speakers: [], remote_speakers: ["spk-ben", "spk-chie"], customized_sources: [] },
  };
  const glossaries = [{ id: "g-design", name: "Design team", terms: ["Figma", "Zozovezor", "Storybook", "tokens", "Vite"] }];

  test("an untouched form takes the suggestion, marks what changed and loads the meeting's terms", async () => {
    const page = await open({ candidate }, { candidate_settings: { settings: suggested, matched_speakers: ["spk-ben", "spk-chie"] }, event_glossaries: glossaries });
    await page.getByText("Audio sources: Suggestions from your calendar applied. You can change them.").waitFor(slow);
    expect(await kind(page, "Online conversation").getAttribute("aria-checked")).toBe("true");
    expect(await page.locator(".nt-kinds").getAttribute("data-suggestion-updated")).toBe("");
    const [call] = await harness.calls(page, "candidate_settings");
    expect(call.args).toMatchObject({ candidate: { id: "evt-1", basis: "calendar" }, ownSpeakerId: "spk-me" });
    expect(call.args).not.toHaveProperty("range");
    expect((await harness.calls(page, "operation_readiness"))[0].args).toEqual({ operation: "candidate", id: null });

    await page.getByText("Cloud processing", { exact: true }).click();
    await page.getByText("Loaded from Design team").waitFor(slow);
    // Loaded terms show three, the rest behind the count.
    await page.getByRole("button", { name: "Edit term Storybook" }).waitFor();
    expect(await page.getByRole("button", { name: "Edit term tokens" }).count()).toBe(0);
    await page.getByRole("button", { name: "2 more terms" }).waitFor();
    await harness.screenshot(page, "situation-calendar-terms");
    const sent = await start(page);
    expect(sent.request.settings).toMatchObject({
      keywords: ["Figma", "Zozovezor", "Storybook", "tokens", "Vite"],
      applications: [{ bundle_id: "us.zoom.xos", speaker: { identification: { mode: "selected", additional_speakers: ["spk-ben", "spk-chie"] } } }],
    });
    await page.close();
  });

  test("an in-person choice made first stays, and the attendees join its people", async () => {
    const page = await open({ candidate }, { candidate_settings: { hold: true }, event_glossaries: [] });
    await harness.waitForCalls(page, "candidate_settings");
    await kind(page, "In-person conversation").click();
    await harness.release(page, "candidate_settings", { settings: suggested, matched_speakers: ["spk-ben", "spk-chie"] });
    await page.getByText(/Audio sources: .*Your manual edits were kept\./).waitFor(slow);
    expect(await kind(page, "In-person conversation").getAttribute("aria-checked")).toBe("true");
    const sent = await start(page);
    expect(sent.request.settings.situation).toMatchObject({ kind: "in_person", local_speakers: ["spk-ben", "spk-chie", "spk-me"] });
    await page.close();
  });

  test.each([
    ["login_required", "Automatic suggestions: Automatic suggestions require sign-in. You can choose speakers and audio sources manually.", false],
    ["calendar backend exploded", "Could not fill in settings from your calendar. You can configure them manually.", true],
  ])("a failure naming %s", async (error, text, retry) => {
    const page = await open({ candidate }, { candidate_settings: { sequence: [{ error }, { settings: suggested, matched_speakers: [] }] }, event_glossaries: [] });
    await page.getByText(text).waitFor(slow);
    if (!retry) {
      // The sign-in link hands over to the settings dialog's account page.
      await page.getByRole("button", { name: "Sign in for automatic suggestions" }).click();
      await expect.poll(() => page.evaluate(() => window.__actions), slow).toEqual(["settings:account"]);
    }
    if (retry) {
      await page.getByRole("button", { name: "Retry suggestions" }).click();
      await page.getByText("Audio sources: Suggestions from your calendar applied. You can change them.").waitFor(slow);
    }
    await page.close();
  });
});

describe("terms editor", () => {
  test("paste, edit, remove and add from a glossary; the start carries the terms", async () => {
    const page = await open({}, { bootstrap: { ...(replies.bootstrap as object), start_preferences: { last_kind: "memo", situations: { memo: { listening: "headphones", local_presence: "alone", applications: [], own_speaker_id: null } } } } });
    await page.getByText("Cloud processing", { exact: true }).click();
    const input = page.getByRole("textbox", { name: "Keywords" });
    await input.fill("gamma");
    await input.evaluate((el) => {
      const data = new DataTransfer();
      data.setData("text/plain", "alpha\n\nbeta\nalpha");
      el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await page.getByRole("button", { name: "Edit term beta" }).waitFor();
    expect(await input.inputValue()).toBe("");
    await page.getByRole("button", { name: "Remove term alpha" }).click();
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("placeholder"))).toBe("Enter a term…");

    await page.getByRole("button", { name: "Add from glossary…" }).click();
    const picker = page.getByRole("dialog", { name: "Add from glossary…" });
    await picker.getByText("Figma · Zozovezor · Storybook").waitFor(slow);
    expect(await picker.getByRole("checkbox", { name: /Empty list/ }).isDisabled()).toBe(true);
    await picker.getByText("Design team").click();
    await harness.screenshot(page, "situation-glossary-picker");
    await picker.getByRole("button", { name: "Add terms" }).click();
    await page.getByText("Loaded from Design team").waitFor();
    // Adding shows every term.
    await page.getByRole("button", { name: "Edit term tokens" }).waitFor();
    expect(await page.getByText(/more terms/).count()).toBe(0);
    await harness.screenshot(page, "situation-terms");
    const sent = await start(page);
    expect(sent.request.settings.keywords).toEqual(["gamma", "beta", "Figma", "Zozovezor", "Storybook", "tokens"]);
    expect(await harness.calls(page, "event_glossaries")).toEqual([]);
    await page.close();
  });

  test("Japanese: the situation section and the terms editor", async () => {
    const page = await open({}, {}, "ja");
    await kind(page, "オンライン").click();
    await page.getByText("クラウド処理", { exact: true }).click();
    await page.getByText("今回使う用語").waitFor(slow);
    await page.getByText("会議に使ったアプリ").first().waitFor(slow);
    await harness.screenshot(page, "situation-ja");
    await page.close();
  });
});
