// The new-transcription form's cloud mode menu, presets, sign-in hand-over, failed start and kept draft, and the
// candidates dialog's calendar notice and shared preview cache, in Chromium against the fake facade on
// the timeline fixture page. The clock is fixed at 12:00 in Tokyo.
import { describe, expect, test } from "vitest";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import * as harness from "./harness";
import type { Replies } from "./harness";
import { calendar } from "./fixtures/status";
import type { Settings } from "../../src/native/wire/transcription";
import { browserSession } from "./session";

const NOW = Date.UTC(2026, 11, 14, 3, 0, 0); // 12:00 in Tokyo
const MIN = 60000;
const local = (ms: number) => new Date(ms + 9 * 3600000).toISOString().slice(0, 19);

const memo = { version: 2, kind: "memo", listening: "headphones", local_presence: "alone", applications: [], local_speakers: [], remote_speakers: [], customized_sources: [] };
const settings = (extra: Partial<Settings> = {}): Settings => ({
  pipeline: "default",
  keywords: [],
  microphone: { mode: "plain" },
  applications: [],
  situation: memo,
  processing_location: "local",
  ...extra,
});
const weekly = { id: "p1", name: "Weekly", settings: settings({ processing_location: "cloud", keywords: ["roadmap"] }) };
const replies: Replies = {
  bootstrap: { default_pipeline: "default", initial_processing_location: "local", transcription_max_duration_seconds: 14400, presets: [weekly], start_preferences: null },
  own_speaker: { id: null, editable: true },
  transcription_readiness: { state: "ready" },
  recorded_sources: [{ source: { source: "microphone" }, display_name: "Microphone" }],
  recording_sources: { sources: [] },
  coverage: {
    requested_range: { start_unix_ms: NOW - 60 * MIN, end_unix_ms: NOW },
    sources: [{ source: { source: "microphone" }, intervals: [{ start_unix_ms: NOW - 120 * MIN, end_unix_ms: NOW, state: { kind: "covered" } }] }],
    default_output_listening: "unknown",
  },
  recording_waveforms: [],
  start_transcription: { id: "job-1", state: "running", input: { kind: "recording", start_ms: NOW - 30 * 60_000, end_ms: NOW } },
  desktop_settings: { processing_mode: "cloud", managed: false },
  billing_reference_rates: { enabled: true, currency: "usd", rates: [{ operation: "asr", nanos_per_minute: 5000000 }], cloud_asr_modes: ["quality", "lite_ja"] },
  transcription_estimate: { asr_ms: 60000, diarization_ms: 0, basis: "duration", assumptions: [] },
  language_settings: { display_language: "en", transcription_language: "ja" },
  connection: { managed: false },
  save_preset: { id: "p2", name: "Mine", settings: settings() },
};
const draft = (extra: Record<string, unknown> = {}) => ({
  inputMode: "recording",
  start: local(NOW - 30 * MIN),
  end: local(NOW - 5 * MIN),
  file: "",
  recordedAt: "",
  settings: settings(),
  candidate: null,
  ...extra,
});

const session = browserSession(async () => harness.serveDist(await harness.buildPages("processing-fixture", ["tests/e2e/timeline/index.html"])));

async function open(fixture: Record<string, unknown>, overrides: Replies = {}, viewport = { width: 1000, height: 1000 }): Promise<Page> {
  const page = await session.browser.newPage({ viewport, timezoneId: "Asia/Tokyo", locale: "en-US" }, { fixedTime: NOW });
  await page.addInitScript(harness.installFake, { ...replies, ...overrides });
  await page.addInitScript((f) => Object.assign(window, { __fixture: f }), { language: "en", view: "dialog", ...fixture });
  await page.goto(`${session.url}tests/e2e/timeline/index.html`);
  return page;
}
const primary = (page: Page) => page.locator(".nt-footer-buttons button").last();
const slow = { timeout: harness.patience };
const actions = (page: Page) => page.evaluate(() => window.__actions);

describe("where the engine processes", () => {
  // The form says where the engine would process the chosen settings, asked with the readiness; a
  // change of location asks again and the line follows the answer.
  test("the form shows the engine's processing place for the chosen location", async () => {
    const page = await open(
      { dialog: { draft: draft() } },
      { transcription_processing: { sequence: [{ location: "mixed", default_location: "mixed" }, { location: "cloud", default_location: "mixed" }] } },
    );
    await page.getByText("Processing runs partly on this computer, partly in the cloud.").waitFor(slow);
    expect((await harness.calls(page, "transcription_processing"))[0].args.settings).toMatchObject({ processing_location: "local" });
    await harness.screenshot(page, "processing-place");
    await page.getByRole("radio", { name: /^Cloud/ }).click({ force: true });
    await page.getByText("Processing runs in the cloud.").waitFor(slow);
    expect((await harness.calls(page, "transcription_processing")).at(-1)!.args.settings).toMatchObject({ processing_location: "cloud" });
    await page.close();
  });
});

describe("cloud transcription mode", () => {
  test("Lite is chosen from the mode menu and starts with Japanese and no terms", async () => {
    const page = await open({ dialog: { draft: draft({ settings: settings({ processing_location: "cloud", keywords: ["roadmap"] }) }) } });
    await page.getByRole("radio", { name: "Cloud · High quality" }).waitFor(slow);
    await page.getByText("Audio and text are sent to Zozovezor cloud.").waitFor();
    expect(await primary(page).textContent()).toContain("Start with High quality");

    await page.getByRole("button", { name: "Cloud transcription mode" }).click();
    const menu = page.getByRole("menu", { name: "Cloud transcription mode" });
    expect(await menu.getByRole("menuitem").allTextContents()).toEqual(["High quality ✓", "Lite (Japanese)"]);
    await harness.screenshot(page, "processing-mode-menu");
    await menu.getByRole("menuitem", { name: "Lite (Japanese)" }).click();
    await page.getByRole("radio", { name: "Cloud · Lite (Japanese)" }).waitFor();
    await page.getByText("Your terms are kept. Lite does not use them.").waitFor();
    await expect.poll(() => primary(page).textContent(), slow).toContain("Start with Lite");
    await expect.poll(() => primary(page).isEnabled(), slow).toBe(true);
    await primary(page).click();
    await expect.poll(async () => (await harness.calls(page, "start_transcription")).length, slow).toBe(1);
    const [call] = await harness.calls(page, "start_transcription");
    const request = call.args.request as { settings: { keywords: string[]; cloud_asr_mode: string }; language_overrides: unknown };
    expect(request.settings.cloud_asr_mode).toBe("lite_ja");
    expect(request.settings.keywords).toEqual([]);
    expect(request.language_overrides).toEqual({ transcription_language: "ja" });
    await page.close();
  });

  test("with English recognition Lite cannot be chosen, and a Lite draft is blocked", async () => {
    const page = await open(
      { dialog: { draft: draft({ settings: settings({ processing_location: "cloud", cloud_asr_mode: "lite_ja" }) }) } },
      { language_settings: { display_language: "en", transcription_language: "en" } },
    );
    await page.getByText("Lite needs hosted cloud access and Japanese or automatic recognition. Choose High quality to continue.").waitFor(slow);
    await page.getByRole("button", { name: "Cloud transcription mode" }).click();
    const lite = page.getByRole("menuitem", { name: /Lite \(Japanese\)/ });
    expect(await lite.getAttribute("aria-disabled")).toBe("true");
    await page.getByRole("menuitem", { name: "High quality" }).click();
    await page.getByRole("radio", { name: "Cloud · High quality" }).waitFor();
    await expect.poll(() => primary(page).textContent(), slow).toContain("Start with High quality");
    await page.close();
  });

  test("a sign-in readiness turns the primary button into Sign in, which opens the account page", async () => {
    const page = await open({ dialog: { draft: draft({ settings: settings({ processing_location: "cloud" }) }) } }, { transcription_readiness: { state: "login_required" } });
    await page.getByText("Your selected range and conditions are kept while you sign in.").waitFor(slow);
    await expect.poll(() => primary(page).textContent(), slow).toBe("Sign in");
    await harness.screenshot(page, "processing-sign-in");
    await primary(page).click();
    await expect.poll(() => actions(page), slow).toEqual(["settings:account"]);
    expect((await harness.calls(page, "connection")).length).toBe(1);
    await page.close();
  });
});

describe("presets", () => {
  test("choosing, modifying, updating and saving a new preset", async () => {
    const page = await open({ dialog: { draft: draft() } });
    const picker = page.getByRole("combobox", { name: "Preset" });
    await picker.waitFor(slow);
    expect(await picker.inputValue()).toBe("Saved presets");
    await picker.click();
    await page.getByRole("option", { name: "Weekly" }).click();
    // The preset's own location and terms come in.
    await expect.poll(() => page.getByRole("radio", { name: /Cloud/ }).isChecked(), slow).toBe(true);
    await page.getByRole("button", { name: "Edit term roadmap" }).waitFor();
    expect(await page.getByText("Modified · not saved").count()).toBe(0);

    await page.getByText("This computer", { exact: true }).click();
    await page.getByText("Modified · not saved").waitFor();
    await harness.screenshot(page, "presets-modified");
    await page.getByRole("button", { name: "Update selected preset" }).click();
    await expect.poll(async () => (await harness.calls(page, "save_preset")).length, slow).toBe(1);
    const [update] = await harness.calls(page, "save_preset");
    expect(update.args).toMatchObject({ id: "p1", name: "Weekly", settings: { processing_location: "local" } });

    await page.getByRole("button", { name: "Save as new preset" }).click();
    const save = page.getByRole("button", { name: "Save", exact: true });
    expect(await save.isDisabled()).toBe(true);
    await page.getByRole("textbox", { name: "Preset name" }).fill("Mine");
    await save.click();
    await expect.poll(() => picker.inputValue(), slow).toBe("Mine");
    const saves = await harness.calls(page, "save_preset");
    expect(saves[1].args).toMatchObject({ id: null, name: "Mine" });
    expect(await page.getByRole("textbox", { name: "Preset name" }).count()).toBe(0);
    await page.close();
  });

  test("a failed save shows its text and keeps the form", async () => {
    const page = await open({ dialog: { draft: draft() } }, { save_preset: { error: "Preset name already used" } });
    await page.getByRole("button", { name: "Save as new preset" }).click();
    await page.getByRole("textbox", { name: "Preset name" }).fill("Weekly");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await page.getByText("Preset name already used").waitFor(slow);
    expect(await page.getByRole("textbox", { name: "Preset name" }).inputValue()).toBe("Weekly");
    await page.close();
  });
});

describe("kept draft", () => {
  test("closing and reopening keeps the chosen preset and the term not yet added", async () => {
    const page = await open({ view: "host" }, { conversation_candidates: { candidates: [] } });
    await page.getByRole("button", { name: "New transcription" }).click();
    await page.getByRole("option", { name: /Choose a time manually/ }).click();
    const picker = page.getByRole("combobox", { name: "Preset" });
    await picker.waitFor(slow);
    await picker.click();
    await page.getByRole("option", { name: "Weekly" }).click();
    const input = page.getByRole("textbox", { name: "Keywords" });
    await input.fill("gamma");
    await page.getByRole("button", { name: /^Cancel/ }).click();
    await picker.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "New transcription" }).click();
    await page.getByRole("option", { name: /Choose a time manually/ }).click();
    await picker.waitFor(slow);
    expect(await picker.inputValue()).toBe("Weekly");
    expect(await page.getByRole("textbox", { name: "Keywords" }).inputValue()).toBe("gamma");
    expect(await page.getByRole("button", { name: "Edit term roadmap" }).count()).toBe(1);
    await page.close();
  });
});

describe("candidates dialog", () => {
  const meeting = { id: "cal-1", title: "Design review", start_ms: NOW - 60 * MIN, end_ms: NOW - 30 * MIN, basis: "calendar", provisional: false, sources: [] };
  const other = { id: "aud-1", title: null, start_ms: NOW - 120 * MIN, end_ms: NOW - 100 * MIN, basis: "audio_activity", provisional: false, sources: [] };
  const candidates = { conversation_candidates: { candidates: [meeting, other] }, local_drafts: { items: [], truncated: false }, recording_preview: { error: "none" } };

  test("a calendar needing reconnection shows the notice; reconnecting reloads the candidates", async () => {
    const page = await open(
      { view: "candidates", statusStore: true },
      {
        ...candidates,
        calendar_status: calendar({ selected: ["work"], recovery: "reconnect" }),
        calendar_connect: { hold: true },
      },
    );
    await page.getByText("Google Calendar needs to be reconnected").waitFor(slow);
    await page.getByText("You can still use recording candidates or choose a time manually.").waitFor();
    await harness.screenshot(page, "candidates-calendar-notice");
    await page.getByRole("button", { name: "Reconnect Google Calendar for candidates" }).click();
    await page.getByText("Complete authorization or wait for the connection check to finish.").waitFor(slow);
    const loads = (await harness.calls(page, "conversation_candidates")).length;
    await page.evaluate(() => (window as unknown as { __release(c: string, r: unknown): void }).__release("calendar_connect", { connected: true, selected: ["work"], recovery: null, error: null }));
    await page.getByText("Google Calendar needs to be reconnected").waitFor({ state: "detached", ...slow });
    await expect.poll(async () => (await harness.calls(page, "conversation_candidates")).length, slow).toBe(loads + 1);
    await page.close();
  });

  test("returning to a candidate reuses its loaded drafts", async () => {
    const page = await open({ view: "candidates" }, candidates);
    const settled = () => page.waitForFunction(() => document.querySelector('[aria-busy="true"]') === null, null, { timeout: 20_000 });
    await page.getByRole("option", { name: /Design review/ }).waitFor(slow);
    await settled();
    const first = (await harness.calls(page, "local_drafts")).length;
    await page.getByRole("option", { name: /Recorded conversation candidate/ }).click();
    await settled();
    const second = (await harness.calls(page, "local_drafts")).length;
    expect(second).toBeGreaterThan(first);
    await page.getByRole("option", { name: /Design review/ }).click();
    await settled();
    expect((await harness.calls(page, "local_drafts")).length).toBe(second);
    await page.close();
  });
});

// A start the engine refuses: the message comes into view inside the form's scrolled body and takes
// focus (announced as an alert), in the window's smallest size and a common one, in both languages; a
// failure of no known kind says the general sentence with the engine's own text under its details.
// VD_SHOTS=<folder> saves each 960 x 720 view there.
describe("a start that fails", () => {
  const texts = {
    en: { noAudio: "No audio is available in this range. Select another range.", other: "Could not start transcription. Review the conditions and try again." },
    ja: { noAudio: "この範囲に利用できる音声がありません。別の範囲を選んでください。", other: "文字起こしを開始できませんでした。条件を確認して、もう一度お試しください。" },
  };
  test.each([
    ["en", 960, 720],
    ["ja", 960, 720],
    ["en", 1280, 800],
    ["ja", 1280, 800],
  ] as const)("in %s at %i x %i shows where it happens and takes focus", async (lang, width, height) => {
    const raw = "Could not start viduza-dazo: No such file or directory";
    const page = await open(
      { language: lang, dialog: { draft: draft() } },
      {
        language_settings: { display_language: lang, transcription_language: "ja" },
        start_transcription: { sequence: [{ error: `No recorded audio is available for the range ${local(NOW - 30 * MIN)} - ${local(NOW - 5 * MIN)}` }, { error: raw }] },
      },
      { width, height },
    );
    const failures: string[] = [];
    for (const [message, details] of [[texts[lang].noAudio, null], [texts[lang].other, raw]] as const) {
      await expect.poll(() => primary(page).isEnabled(), slow).toBe(true);
      await primary(page).focus();
      await page.keyboard.press("Enter");
      const alert = page.locator(".nt-start-failure [role='alert']");
      await alert.getByText(message, { exact: true }).waitFor(slow);
      // Focus is on the message (or still on Start), and the message lies inside the body's visible part.
      await expect.poll(() => page.evaluate(() => Boolean(document.activeElement?.closest(".nt-start-failure, .nt-footer-buttons"))), slow).toBe(true);
      const seen = await alert.evaluate((box) => {
        const body = box.closest(".dialog-body")!.getBoundingClientRect();
        const r = box.getBoundingClientRect();
        return r.top >= body.top - 1 && r.bottom <= body.bottom + 1 && r.bottom <= innerHeight;
      });
      if (!seen) failures.push(`${message}: not in view`);
      if (details !== null) expect(await page.locator(".nt-start-failure textarea").inputValue()).toBe(details);
      const shots = process.env.VD_SHOTS;
      if (shots && width === 960) {
        mkdirSync(shots, { recursive: true });
        await page.screenshot({ path: join(shots, `${lang}-start-failed-${details === null ? "no-audio" : "other"}.png`) });
      }
      expect(await harness.axeViolations(page)).toEqual([]);
    }
    expect(failures).toEqual([]);
    await page.close();
  });
});
