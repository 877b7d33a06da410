// The recording timeline, the start screen and the new-transcription dialog in Chromium against the
// fake facade. The page is a small fixture built here from tests/e2e/timeline; the clock is fixed at
// 12:00 in Tokyo so local times read the same on every machine.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import * as harness from "./harness";
import { wav, type Replies } from "./harness";
import type { SuggestionsReply } from "../../src/native/wire/timeline";
import { browserSession } from "./session";

const NOW = Date.UTC(2026, 11, 14, 3, 0, 0); // 12:00 in Tokyo
const MIN = 60000;

const peaks = (n: number, seed: number) => Array.from({ length: n }, (_, i) => (i % 50 < 8 ? 0 : 0.15 + 0.7 * Math.abs(Math.sin((i + seed) / 7))));
// The last conversation kind, in person, comes back on opening; its settings match the default ones.
const inPerson = { version: 2, kind: "in_person", listening: "headphones", local_presence: "alone", applications: [], local_speakers: [], remote_speakers: [], customized_sources: [] };
const startPreferences = { last_kind: "in_person", situations: { in_person: { listening: "headphones", local_presence: "alone", applications: [], own_speaker_id: null } } };
// Activity from 10:00 to 10:30 and, on both sources, from 11:02 to 11:20 (Tokyo).
const suggestions: SuggestionsReply = {
  analyzed_range: { start_unix_ms: NOW - 24 * 60 * MIN, end_unix_ms: NOW },
  candidates: [
    { kind: "microphone_voice_activity", source: { source: "microphone" }, start_unix_ms: NOW - 120 * MIN, end_unix_ms: NOW - 90 * MIN },
    { kind: "application_audio_activity", source: { source: "application", bundle_id: "us.zoom.xos" }, start_unix_ms: NOW - 58 * MIN, end_unix_ms: NOW - 40 * MIN },
    { kind: "microphone_voice_activity", source: { source: "microphone" }, start_unix_ms: NOW - 58 * MIN, end_unix_ms: NOW - 40 * MIN, activity_range: { start_unix_ms: NOW - 57 * MIN, end_unix_ms: NOW - 41 * MIN } },
  ],
};
const replies: Replies = {
  bootstrap: { default_pipeline: "default", initial_processing_location: "local", transcription_max_duration_seconds: 14400, presets: [], start_preferences: startPreferences },
  own_speaker: { id: null, editable: true },
  transcription_readiness: { state: "ready" },
  recorded_sources: [
    { source: { source: "microphone" }, display_name: "Microphone" },
    { source: { source: "application", bundle_id: "us.zoom.xos" }, display_name: "Zoom" },
  ],
  recording_sources: { sources: [{ source: { source: "microphone" }, display_name: "Microphone", enabled: true }] },
  application_presentation: { display_name: "Zoom", icon_data_url: null },
  coverage: {
    requested_range: { start_unix_ms: NOW - 60 * MIN, end_unix_ms: NOW },
    sources: [
      { source: { source: "microphone" }, intervals: [{ start_unix_ms: NOW - 120 * MIN, end_unix_ms: NOW, state: { kind: "covered" } }] },
      {
        source: { source: "application", bundle_id: "us.zoom.xos" },
        intervals: [
          { start_unix_ms: NOW - 120 * MIN, end_unix_ms: NOW - 25 * MIN, state: { kind: "gap", detail: "not running" } },
          { start_unix_ms: NOW - 25 * MIN, end_unix_ms: NOW - 2 * MIN, state: { kind: "covered" } },
        ],
      },
    ],
    default_output_listening: "unknown",
  },
  recording_waveforms: [
    { source: "microphone", start_unix_ms: NOW - 45 * MIN, end_unix_ms: NOW, peaks: peaks(900, 0) },
    { source: "application:us.zoom.xos", start_unix_ms: NOW - 25 * MIN, end_unix_ms: NOW - 2 * MIN, peaks: peaks(460, 3) },
  ],
  recorder_control: {
    status: { state: "active", sources: [{ source: { source: "microphone" }, state: { kind: "active" }, latest_finalized_unix_ms: NOW - 10000 }] },
  },
  start_transcription: { id: "job-1", state: "running", input: { kind: "recording", start_ms: NOW - 30 * 60_000, end_ms: NOW } },
  recording_suggestions: suggestions,
  language_settings: { display_language: "ja", transcription_language: "ja" },
};

const session = browserSession(async () => harness.serveDist(await harness.buildPages("timeline-fixture", ["tests/e2e/timeline/index.html"])));

interface Fixture {
  language?: "ja" | "en";
  view?: "start" | "dialog";
  recording?: unknown;
  dialog?: Record<string, unknown>;
}

async function open(fixture: Fixture, overrides: Replies = {}): Promise<Page> {
  const page = await session.browser.newPage({ viewport: { width: 1000, height: 900 }, timezoneId: "Asia/Tokyo", locale: "en-US" }, { fixedTime: NOW });
  await page.addInitScript(harness.installFake, { ...replies, ...overrides });
  await page.addInitScript((f) => Object.assign(window, { __fixture: f }), { language: "en", view: "dialog", ...fixture });
  await page.goto(`${session.url}tests/e2e/timeline/index.html`);
  return page;
}

const local = (ms: number) => new Date(ms + 9 * 3600000).toISOString().slice(0, 19); // Tokyo local text
const draft = (start: number, end: number, extra: Record<string, unknown> = {}) => ({
  inputMode: "recording",
  start: local(start),
  end: local(end),
  file: "",
  recordedAt: "",
  settings: {
    pipeline: "default",
    keywords: [],
    microphone: { mode: "diarize", identification: { mode: "all" }, max_speakers: null, output_filter: { mode: "all" } },
    applications: [],
    situation: inPerson,
    processing_location: "local",
  },
  candidate: null,
  ...extra,
});
const primary = (page: Page) => page.locator(".nt-footer-buttons button").last();
// The 24-hour time field's value ("HH:MM:SS") as its form input carries it, and its hour segment.
const timeField = (page: Page, which: "Start" | "End") => page.locator(`input[name="${which.toLowerCase()}-time"]`);
const hourSegment = (page: Page, label: string) => page.getByRole("group", { name: `${label} date and time` }).locator('[data-type="hour"]');

// The view has settled: no region or button reports itself busy.
async function settled(page: Page): Promise<void> {
  await page.waitForFunction(() => document.querySelector('[aria-busy="true"]') === null, null, { timeout: 20_000 });
}
const slow = { timeout: harness.patience };

async function windowCoverages(page: Page): Promise<Array<{ start: number; end: number }>> {
  return (await harness.calls(page, "coverage"))
    .map((c) => (c.args.request as { input: { start_ms: number; end_ms: number } }).input)
    .map((input) => ({ start: input.start_ms, end: input.end_ms }));
}

describe("range timeline", () => {
  test("the window reaches ten minutes around the selection; keys move a handle by whole minutes", async () => {
    const page = await open({});
    const start = page.getByRole("slider", { name: "Selection start" });
    await start.waitFor();
    await page.waitForFunction(() => document.querySelectorAll(".timeline-wave path").length > 0);
    expect(await windowCoverages(page)).toContainEqual({ start: NOW - 40 * MIN, end: NOW + 10 * MIN });
    expect(await start.getAttribute("aria-valuenow")).toBe(String(NOW - 30 * MIN));
    // Times read in 24-hour form even in a 12-hour locale (en-US).
    expect(await page.locator('[data-type="dayPeriod"]').count()).toBe(0);
    expect(await timeField(page, "Start").inputValue()).toBe("11:30:00");
    await harness.screenshot(page, "timeline-dialog-recorded");

    await start.focus();
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => timeField(page, "Start").inputValue()).toBe("11:31:00");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => timeField(page, "Start").inputValue()).toBe("11:29:00");
    await page.close();
  });

  test("a key that moves a handle past the window's end centres the window on the new range", async () => {
    const page = await open({});
    const start = page.getByRole("slider", { name: "Selection start" });
    await start.waitFor();
    await start.focus();
    // The window reaches 10 minutes before the start: ten steps stay inside it, the eleventh leaves it.
    for (let i = 0; i < 10; i++) await page.keyboard.press("ArrowLeft");
    await expect.poll(() => timeField(page, "Start").inputValue()).toBe("11:20:00");
    expect(await windowCoverages(page)).not.toContainEqual(expect.objectContaining({ start: NOW - 50 * MIN }));
    await page.keyboard.press("ArrowLeft");
    await expect.poll(() => timeField(page, "Start").inputValue()).toBe("11:19:00");
    await expect.poll(() => windowCoverages(page), slow).toContainEqual({ start: NOW - 51 * MIN, end: NOW + 10 * MIN });
    // The handle stays in the window and keeps focus.
    expect(await start.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await start.getAttribute("aria-valuenow")).toBe(String(NOW - 41 * MIN));
    await page.close();
  });

  test("dragging snaps to whole minutes, blocks the start while held and ignores a 2 px jiggle", async () => {
    const page = await open({ dialog: { draft: draft(NOW - 30 * MIN - 25000, NOW - 5 * MIN) } });
    const end = page.getByRole("slider", { name: "Selection end" });
    await end.waitFor();
    await page.waitForFunction(() => document.querySelectorAll(".timeline-wave path").length > 0);
    const box = (await end.boundingBox())!;
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 2, y);
    expect(await page.getByText("Release the handle to confirm the time range.").count()).toBe(0);
    await page.mouse.move(x - 120, y, { steps: 6 });
    await page.getByText("Release the handle to confirm the time range.").waitFor();
    await page.getByRole("tooltip").waitFor();
    expect(await page.getByRole("tooltip").textContent()).toMatch(/ · \d+(\.\d)? min selected$/);
    await harness.screenshot(page, "timeline-dragging");
    const coveragesWhileDragging = (await windowCoverages(page)).length;
    await page.mouse.up();
    const value = await timeField(page, "End").inputValue();
    expect(value).toMatch(/^11:\d\d:00$/);
    expect(value < "11:55:00").toBe(true);
    // The start edge was not touched: it keeps its seconds.
    expect(await timeField(page, "Start").inputValue()).toBe("11:29:35");
    // Released, the range's availability is checked again.
    await expect.poll(async () => (await windowCoverages(page)).length).toBeGreaterThan(coveragesWhileDragging);
    await expect.poll(async () => await primary(page).isEnabled(), { timeout: harness.patience }).toBe(true);
    await page.close();
  });

  test("holding a handle at the track's end scrolls the window outward and the edge follows", async () => {
    const page = await open({});
    const start = page.getByRole("slider", { name: "Selection start" });
    await start.waitFor();
    const overlay = (await page.locator(".timeline-overlay").boundingBox())!;
    const box = (await start.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(overlay.x + 4, box.y + box.height / 2, { steps: 5 });
    // Ten ticks of 1.2 % of a 50-minute window move the edge well past the first window start (11:20).
    await expect.poll(() => timeField(page, "Start").inputValue(), { timeout: harness.patience }).toMatch(/^11:(0\d|1[0-4]):00$/);
    await page.mouse.up();
    await expect.poll(async () => Math.min(...(await windowCoverages(page)).map((w) => w.start))).toBeLessThan(NOW - 40 * MIN);
    await page.close();
  });
});

describe("suggested times", () => {
  test("the recording's suggested ranges are offered newest first and fill the range; a failure can be retried", async () => {
    const page = await open({}, { recording_suggestions: { error: "Missing recording_retention_hours in CLI config." } });
    const retry = page.getByRole("button", { name: "Retry suggested times" });
    await retry.waitFor();
    await page.getByText("Suggested times could not be loaded.").waitFor();
    await harness.setReply(page, "recording_suggestions", suggestions);
    await retry.click();
    const group = page.getByRole("group", { name: "Suggested times" });
    const offered = group.getByRole("button");
    await offered.first().waitFor();
    // Application names arrive with their presentation.
    const texts = async () => (await offered.allInnerTexts()).map((text) => text.replace(/\s+/g, " ").trim());
    await expect.poll(texts, slow).toEqual(["12/14 11:02 – 11:20 Zoom Microphone", "12/14 10:00 – 10:30 Microphone"]);
    await settled(page);
    await harness.screenshot(page, "timeline-suggested-times");

    await offered.first().click();
    await expect.poll(() => timeField(page, "Start").inputValue(), slow).toBe("11:02:00");
    expect(await timeField(page, "End").inputValue()).toBe("11:20:00");
    await page.getByText("18 min", { exact: true }).waitFor();
    await expect.poll(async () => (await windowCoverages(page)).some((range) => range.start <= NOW - 58 * MIN && range.end >= NOW - 40 * MIN), slow).toBe(true);
    await page.close();
  });

  test("a range chosen from a conversation candidate offers no other times", async () => {
    const candidate = { id: "c1", title: "Design review", start_ms: NOW - 30 * MIN, end_ms: NOW - 5 * MIN, basis: "calendar", provisional: false, sources: [] };
    const page = await open({ dialog: { candidate } });
    await page.getByRole("slider", { name: "Selection start" }).waitFor();
    await settled(page);
    expect(await harness.calls(page, "recording_suggestions")).toEqual([]);
    expect(await page.getByRole("group", { name: "Suggested times" }).count()).toBe(0);
    await page.close();
  });
});

describe("start blockers", () => {
  const future = draft(NOW - 10 * MIN, NOW + 20 * MIN);
  const calendar = { id: "c1", title: "Design review", start_ms: NOW - 30 * MIN, end_ms: NOW + 15 * MIN, basis: "calendar", provisional: false, sources: [] };
  test.each<[string, Fixture, Record<string, unknown>, string]>([
    ["bootstrap failed", {}, { bootstrap: { error: "engine down" } }, "Settings could not be loaded. Retry without closing this dialog."],
    ["sign-in needed", {}, { transcription_readiness: { state: "login_required" } }, "Cloud processing requires sign-in."],
    ["preparation needed", {}, { transcription_readiness: { state: "local_preparation_required" } }, "The selected processing needs preparation. Open Prepare this computer to continue."],
    ["readiness failed", {}, { transcription_readiness: { error: "offline" } }, "Could not confirm processing access. Check your connection and try again."],
    ["no file", { dialog: { draft: { ...draft(0, 0), inputMode: "file" } } }, {}, "Choose an audio file to start transcription."],
    ["no recorded-at time", { dialog: { initialFile: "/Users/me/talk.m4a" } }, {}, "Enter the recording date and time."],
    ["end before start", { dialog: { draft: draft(NOW - 10 * MIN, NOW - 20 * MIN) } }, {}, "Enter a start time and an end time after it."],
    ["range too long", { dialog: { draft: draft(NOW - 11 * MIN, NOW) } }, { bootstrap: { transcription_max_duration_seconds: 600 } }, "Select a range of 10 minutes or less."],
    ["sources failed", {}, { recorded_sources: { error: "no root" } }, "Recording availability could not be checked. Retry beside the recording range."],
    ["coverage pending", {}, { coverage: { hold: true } }, "Wait for the recording availability check to finish."],
    ["future range, recorder failed", { dialog: { draft: future } }, { recorder_control: { error: "socket" } }, "Could not check recording. Check Recording settings and try again."],
    ["future range, recorder unknown", { dialog: { draft: future } }, { recorder_control: { hold: true } }, "Checking recorder…"],
    ["future range, recorder stopped", { dialog: { draft: future } }, { recorder_control: { status: { state: "stopped", sources: [] } } }, "Enable the selected sources in Recording settings and start recording."],
    ["future range, reference root", { dialog: { draft: future } }, { bootstrap: { recording_reference_root: "/srv/rec" } }, "Select a time range containing only saved audio."],
    ["meeting end not yet saved", { dialog: { candidate: calendar } }, {}, "Waiting for the end of the recording to be saved. The selected time range will stay unchanged."],
  ])("%s", async (name, fixture, overrides, text) => {
    const page = await open(fixture, overrides);
    await page.locator(".nt-status").getByText(text, { exact: true }).waitFor({ timeout: harness.patience });
    // The verification build names the read-only production recordings and their folder.
    if (name.endsWith("reference root")) {
      const note = page.locator(".nt-reference-note");
      expect(await note.textContent()).toBe(
        "Production recordings (read-only). Select a saved time range. Audio is copied to the verification environment before processing. /srv/rec",
      );
    } else expect(await page.locator(".nt-reference-note").count()).toBe(0);
    // A needed sign-in turns the primary button into the way to sign in; every other blocker disables it.
    if (name === "sign-in needed") expect(await primary(page).textContent()).toBe("Sign in");
    else expect(await primary(page).isDisabled()).toBe(true);
    await page.close();
  });
});

describe("range that is not valid", () => {
  const rangeError = (page: Page) => page.getByTestId("range-error");
  const rangeText = "Enter a start time and an end time after it.";

  // Whatever blocks the start first, a reversed, empty or partly entered range says so beside its fields,
  // and nothing starts until it is put right.
  test("a reversed range says so beside its fields, even while no conversation type is chosen", async () => {
    const noType = draft(NOW - 10 * MIN, NOW - 20 * MIN);
    delete (noType.settings as { situation?: unknown }).situation;
    for (const [fixture, footer] of [
      [{ dialog: { draft: draft(NOW - 10 * MIN, NOW - 20 * MIN) } }, rangeText],
      [{ dialog: { draft: noType } }, "Choose a conversation type before starting."],
    ] as const) {
      const page = await open(fixture);
      await rangeError(page).waitFor(slow);
      expect(await rangeError(page).textContent()).toBe(rangeText);
      await page.locator(".nt-status").getByText(footer, { exact: true }).waitFor(slow);
      expect(await page.getByRole("group", { name: "End date and time" }).getAttribute("aria-describedby")).toBe("nt-range-error");
      expect(await primary(page).isDisabled()).toBe(true);
      await page.keyboard.press("Control+Enter");
      if (footer === rangeText) await harness.screenshot(page, "new-transcription-range-reversed");
      expect(await harness.calls(page, "start_transcription")).toEqual([]);
      await page.close();
    }
  });

  test("an emptied time segment says so too; a range put right can start", async () => {
    const page = await open({ dialog: { draft: draft(NOW - 20 * MIN, NOW - 10 * MIN) } });
    await expect.poll(() => primary(page).isEnabled(), slow).toBe(true);
    expect(await rangeError(page).count()).toBe(0);
    await hourSegment(page, "End").click();
    await page.keyboard.press("Backspace");
    await page.keyboard.press("Backspace");
    await rangeError(page).waitFor(slow);
    expect(await primary(page).isDisabled()).toBe(true);
    await page.keyboard.type("11");
    await expect.poll(() => timeField(page, "End").inputValue(), slow).toBe("11:50:00");
    await rangeError(page).waitFor({ state: "detached", ...slow });
    await expect.poll(() => primary(page).isEnabled(), slow).toBe(true);
    await page.close();
  });
});

describe("processing readiness", () => {
  test("is asked 150 ms after the settings settle, kept per settings for 60 s, and asked again on focus after that", async () => {
    const page = await session.browser.newPage({ viewport: { width: 1000, height: 900 }, timezoneId: "Asia/Tokyo", locale: "en-US" });
    await page.clock.install({ time: NOW });
    await page.addInitScript(harness.installFake, replies);
    await page.addInitScript((f) => Object.assign(window, { __fixture: f }), { language: "en", view: "dialog" });
    await page.goto(`${session.url}tests/e2e/timeline/index.html`);
    const asked = async () => (await harness.calls(page, "transcription_readiness")).map((c) => (c.args.settings as { processing_location: string }).processing_location);
    const location = page.getByRole("radiogroup", { name: "Processing location" });
    await location.waitFor();
    await expect.poll(asked, slow).toEqual(["local"]);
    // From here the page's clock only moves when the test moves it.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);

    // Switching to the cloud asks only once the 150 ms have passed.
    await location.getByText("Cloud processing").click();
    await page.clock.runFor(120);
    expect(await asked()).toEqual(["local"]);
    await page.clock.runFor(60);
    await expect.poll(asked, slow).toEqual(["local", "cloud"]);

    // Back on this Mac within 60 s, and a return to the window, take the kept answer.
    await location.getByText("This computer").click();
    await page.clock.runFor(1000);
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.clock.runFor(1000);
    expect(await asked()).toEqual(["local", "cloud"]);

    // More than 60 s after that answer, returning to the window asks again.
    await page.clock.runFor(60_000);
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.clock.runFor(200);
    await expect.poll(asked, slow).toEqual(["local", "cloud", "local"]);
    await page.close();
  });
});

describe("price estimate", () => {
  test("asks 600 ms after the cloud is chosen, rates and quantities together, then refines a finished range", async () => {
    const page = await session.browser.newPage({ viewport: { width: 1000, height: 900 }, timezoneId: "Asia/Tokyo", locale: "en-US" });
    await page.clock.install({ time: NOW });
    await page.addInitScript(harness.installFake, {
      ...replies,
      billing_reference_rates: { enabled: true, currency: "usd", rates: [{ operation: "asr", nanos_per_minute: 5_000_000 }] },
      transcription_estimate: {
        sequence: [
          { asr_ms: 90000, diarization_ms: 0, basis: "speech", assumptions: [] },
          { error: "analysis crashed" },
        ],
      },
    });
    await page.addInitScript((f) => Object.assign(window, { __fixture: f }), { language: "en", view: "dialog" });
    await page.goto(`${session.url}tests/e2e/timeline/index.html`);
    const location = page.getByRole("radiogroup", { name: "Processing location" });
    await location.waitFor();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await location.getByText("Cloud processing").click();
    await page.clock.runFor(200); // readiness answers "ready"
    // Shown from the readiness answer on, asked 600 ms later (the page's clock stands still meanwhile).
    await page.getByText("Checking price estimate…").waitFor();
    await page.clock.runFor(550);
    expect(await harness.calls(page, "transcription_estimate")).toEqual([]);
    await page.clock.runFor(100);
    await page.getByText("Estimated usage: about US$0.0075").waitFor({ timeout: harness.patience });
    expect((await harness.calls(page, "billing_reference_rates")).length).toBe(1);
    // The refinement failed: the first quantities stay, with the analysis note.
    await expect.poll(async () => (await harness.calls(page, "transcription_estimate")).map((c) => c.args.refine), slow).toEqual([false, true]);
    expect((await harness.calls(page, "transcription_estimate"))[0].args.request).toMatchObject({ input: { kind: "recording", start_ms: NOW - 30 * MIN, end_ms: NOW } });
    await page.getByText("Estimated usage: about US$0.0075").click();
    const popover = page.getByRole("dialog", { name: "Price estimate" });
    await popover.getByText("Transcription: 1.5 min · US$0.0075").waitFor();
    await popover.getByText("Audio analysis is unavailable. The duration-based reference is shown.").waitFor();
    expect(await popover.getByText(/Speaker separation/).count()).toBe(0);
    await harness.screenshot(page, "dialog-cloud-estimate");
    await page.close();
  });
});

describe("start request", () => {
  async function startAndRead(page: Page) {
    await expect.poll(() => primary(page).isEnabled(), { timeout: harness.patience }).toBe(true);
    await page.keyboard.press("Control+Enter");
    await harness.waitForCalls(page, "start_transcription");
    await page.waitForFunction(() => window.__started.length === 1);
    return (await harness.calls(page, "start_transcription"))[0].args;
  }

  test("a recorded range on this computer", async () => {
    const page = await open({});
    await timeField(page, "Start").waitFor({ state: "attached" });
    await page.getByRole("slider", { name: "Selection start" }).focus();
    expect(await primary(page).textContent()).toContain("Start Transcription on this computer");
    const args = await startAndRead(page);
    expect(args).toEqual({
      request: {
        input: { kind: "recording", start_ms: NOW - 30 * MIN, end_ms: NOW },
        settings: {
          pipeline: "default",
          keywords: [],
          microphone: { mode: "diarize", identification: { mode: "all" }, max_speakers: null, output_filter: { mode: "all" } },
          applications: [],
          situation: inPerson,
          processing_location: "local",
        },
      },
    });
    await page.close();
  });

  test("a file recorded at 10:00 in Tokyo is sent as 01:00 UTC", async () => {
    const page = await open({ dialog: { initialFile: "/Users/me/interview.m4a" } });
    const group = page.getByRole("group", { name: "Recorded at date and time" });
    await group.getByRole("group", { name: "Recorded at date", exact: true }).locator('[data-type="month"]').click();
    await page.keyboard.type("12102026");
    await hourSegment(page, "Recorded at").click();
    await page.keyboard.type("100000");
    expect(await page.locator('input[name="recorded-at-time"]').inputValue()).toBe("10:00:00");
    const args = (await startAndRead(page)) as { request: { input: unknown } };
    expect(args.request.input).toEqual({ kind: "file", path: "/Users/me/interview.m4a", recorded_at: "2026-12-10T01:00:00.000Z" });
    expect("candidate" in args).toBe(false);
    await page.close();
  });

  // The browser's locale is en-US: the fields still read as the interface's language.
  test.each([
    ["ja", ["year", "month", "day"], "2026/12/14"],
    ["en", ["month", "day", "year"], "12/14/2026"],
  ] as const)("date fields follow the interface's language (%s)", async (language, order, text) => {
    const page = await open({ language, dialog: { draft: draft(NOW - 30 * MIN, NOW) } });
    const date = page.locator(".nt-date").first();
    await date.waitFor();
    const segments = await date.locator("[data-type]").evaluateAll((all) => all.map((el) => [el.getAttribute("data-type"), el.textContent]));
    expect(segments.filter(([type]) => type !== "literal").map(([type]) => type)).toEqual(order);
    expect(segments.map(([, value]) => value).join("").replace(/[\u2066-\u2069]/g, "")).toBe(text);
    await page.close();
  });

  test("a recording candidate goes with its range and reuse flag; a start failure is mapped and kept", async () => {
    const candidate = { id: "c9", title: null, start_ms: NOW - 20 * MIN + 400, end_ms: NOW - 5 * MIN + 200, basis: "audio_activity", provisional: false, sources: [], reuse: true };
    const page = await open({ dialog: { candidate } }, { start_transcription: { sequence: [{ error: "Only 3 jobs can run at once." }, { id: "job-2", state: "running", input: { kind: "recording", start_ms: NOW - 30 * 60_000, end_ms: NOW } }] } });
    await expect.poll(() => primary(page).isEnabled(), { timeout: harness.patience }).toBe(true);
    const readinessBefore = (await harness.calls(page, "transcription_readiness")).length;
    await page.keyboard.press("Control+Enter");
    await page.getByText("Another operation is in progress. Wait for it to finish and try again.").waitFor();
    expect(await page.getByLabel("Start failure details").inputValue()).toBe("Only 3 jobs can run at once.");
    // The failure asks for readiness again; start once that answer is in and the form holds focus.
    await expect.poll(async () => (await harness.calls(page, "transcription_readiness")).length, { timeout: harness.patience }).toBeGreaterThan(readinessBefore);
    await settled(page);
    await hourSegment(page, "Start").focus();
    await expect.poll(() => primary(page).isEnabled(), { timeout: harness.patience }).toBe(true);
    await page.keyboard.press("Control+Enter");
    await page.waitForFunction(() => window.__started.length === 1, null, { timeout: harness.patience });
    const args = (await harness.calls(page, "start_transcription"))[1].args;
    const { reuse: _reuse, ...choice } = candidate;
    expect(args).toMatchObject({
      request: { input: { kind: "recording", start_ms: NOW - 20 * MIN, end_ms: NOW - 5 * MIN + 1000 } },
      candidate: choice,
      reuseCandidate: true,
    });
    await page.close();
  });
});

// A 16-bit mono WAV of a quiet tone.
function tone(seconds: number, rate = 8000): number[] {
  return wav(seconds, rate, (i) => 3000 * Math.sin((2 * Math.PI * 440 * i) / rate));
}

describe("boundary adjuster", () => {
  const at = (h: number, m: number, sec = 0) => NOW - (12 - h) * 60 * MIN + m * MIN + sec * 1000;
  const drafts = {
    items: [
      {
        id: 1,
        source: "microphone",
        status: "ready",
        audio_available: true,
        segments: [
          { start_ms: at(11, 28, 30), end_ms: at(11, 28, 33), text: "はい 始めましょう。" },
          { start_ms: at(11, 49, 0), end_ms: at(11, 49, 5), text: "今日はここまでです。" },
          { start_ms: at(11, 53, 30), end_ms: at(11, 53, 34), text: "Far away." },
        ],
      },
      { id: 2, source: "microphone", status: "pending", audio_available: false, segments: [] },
    ],
    truncated: false,
  };
  const clips = [{ source: "microphone", start_unix_ms: at(11, 29), end_unix_ms: at(11, 52), peaks: [0.4, 0.6, 0.5] }];

  test("snaps to text within 120 s before nearer audio, steps by points, undoes and previews at most 10 s", async () => {
    const page = await open(
      { dialog: { draft: draft(at(11, 30), at(11, 50)) } },
      {
        local_drafts: drafts,
        recording_waveforms: clips,
        recording_preview: { start_ms: at(11, 29, 40), end_ms: at(11, 30, 10), bytes: tone(30) },
      },
    );
    await page.getByRole("button", { name: "Review nearby" }).click();
    const dialog = page.getByRole("dialog", { name: "Review range boundaries" });
    await dialog.waitFor();
    // The text 90 s before the start wins over the audio at the start itself; the end takes the text
    // 50 s earlier, not the one 3.5 minutes later.
    await expect.poll(() => timeField(page, "Start").inputValue(), slow).toBe("11:28:30");
    await expect.poll(() => timeField(page, "End").inputValue(), slow).toBe("11:49:10");
    await settled(page);
    const windows = (await harness.calls(page, "local_drafts")).map((c) => [c.args.startMs, c.args.endMs]);
    expect(windows).toContainEqual([at(11, 30) - 2 * MIN, at(11, 30) + 2 * MIN]);
    expect(windows).toContainEqual([at(11, 50) - 2 * MIN, at(11, 50) + 2 * MIN]);
    await dialog.getByText("Draft pending").waitFor();
    await dialog.getByText("はい始めましょう。").waitFor();
    await harness.screenshot(page, "boundary-adjuster");

    await dialog.getByRole("button", { name: "Move End later" }).click();
    await expect.poll(() => timeField(page, "End").inputValue(), slow).toBe("11:49:20");
    await settled(page);
    // The start has nothing earlier within reach.
    expect(await dialog.getByRole("button", { name: "Move Start earlier" }).isDisabled()).toBe(true);
    await dialog.getByRole("button", { name: "Undo range changes" }).click();
    await expect.poll(() => timeField(page, "End").inputValue(), slow).toBe("11:50:00");
    expect(await timeField(page, "Start").inputValue()).toBe("11:30:00");
    await settled(page);

    // One step earlier is the nearest audio block; its row plays ten seconds of it.
    await dialog.getByRole("button", { name: "Move Start earlier" }).click();
    await expect.poll(() => timeField(page, "Start").inputValue(), slow).toBe("11:29:50");
    await settled(page);
    await dialog.getByRole("button", { name: "Listen here" }).first().click();
    await dialog.getByText(/^Playing · .* · \d+ \/ 10 s$/).waitFor({ timeout: harness.patience });
    expect((await harness.calls(page, "recording_preview")).at(-1)?.args).toEqual({ source: "microphone", atMs: at(11, 29, 50) });
    await dialog.getByRole("button", { name: "Stop preview" }).waitFor();
    // It stops by itself once its ten seconds have played.
    await dialog.getByText(/^Playing/).waitFor({ state: "detached", timeout: 40_000 });
    await page.close();
  });

  // The dialog's footer keys, pressed for real: it opens with focus on the first play button; ↑↓ go to the
  // start and end rows (Ctrl+P and Ctrl+N alike), ←→ along a row (Ctrl+B and Ctrl+F), and ↑↓ outside the
  // rows through every enabled button.
  test("Review nearby opens on the first play button and its arrow keys move as its footer says", async () => {
    const page = await open({ dialog: { draft: draft(at(11, 30), at(11, 50)) } }, { local_drafts: drafts, recording_waveforms: clips });
    await page.getByRole("button", { name: "Review nearby" }).focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: "Review range boundaries" });
    await dialog.waitFor();
    await settled(page);
    await expect.poll(() => harness.reviewFocus(page), slow).toBe("start:play");
    expect(await harness.axeViolations(page)).toEqual([]);
    // The start has nothing earlier within reach (its Previous is off).
    const steps: Array<[string, string]> = [
      ["ArrowDown", "end:play"],
      ["ArrowRight", "end:Previous"],
      ["ArrowRight", "end:Next"],
      ["ArrowLeft", "end:Previous"],
      ["ArrowUp", "start:play"],
      ["ArrowLeft", "start:play"],
      ["Control+f", "start:Next"],
      ["Control+b", "start:play"],
      ["Control+n", "end:play"],
      ["Control+p", "start:play"],
    ];
    await harness.walkFocus(page, steps);
    // Outside the rows: through every enabled button of the review.
    await dialog.getByRole("button", { name: "Refresh drafts" }).focus();
    await harness.walkFocus(page, [
      ["ArrowDown", "Undo range changes"],
      ["ArrowUp", "Refresh drafts"],
      ["ArrowUp", "end:Next"],
    ]);
    // Ctrl+N moved focus only: the dialog and the form are still open, the range unchanged.
    await dialog.waitFor();
    expect(await timeField(page, "Start").inputValue()).toBe("11:28:30");
    await page.close();
  });

  // Ctrl+R, shown in the footer, does what "Refresh drafts" does from anywhere in the dialog.
  test("Ctrl+R refreshes the drafts wherever focus is in the review", async () => {
    const page = await open({ dialog: { draft: draft(at(11, 30), at(11, 50)) } }, { local_drafts: drafts, recording_waveforms: clips });
    await page.getByRole("button", { name: "Review nearby" }).click();
    const dialog = page.getByRole("dialog", { name: "Review range boundaries" });
    await dialog.waitFor();
    await settled(page);
    for (const target of [dialog.getByRole("button", { name: "Move End later" }), dialog.getByRole("button", { name: "Refresh drafts" }), dialog]) {
      const before = (await harness.calls(page, "local_drafts")).length;
      await target.focus();
      await page.keyboard.press("Control+r");
      await harness.waitForCalls(page, "local_drafts", before + 2);
      await settled(page);
    }
    await dialog.waitFor();
    await page.close();
  });
});

describe("mixed preview", () => {
  const at = (h: number, m: number, sec = 0) => NOW - (12 - h) * 60 * MIN + m * MIN + sec * 1000;
  // The level of one stretch of a 16-bit interleaved WAV, all channels together.
  function rms(bytes: Buffer, channels: number, rate: number, fromS: number, toS: number): number {
    let sum = 0;
    let n = 0;
    for (let frame = Math.floor(fromS * rate); frame < Math.floor(toS * rate); frame++) {
      for (let c = 0; c < channels; c++) {
        const v = bytes.readInt16LE(44 + (frame * channels + c) * 2) / 32768;
        sum += v * v;
        n++;
      }
    }
    return Math.sqrt(sum / n);
  }

  test("two sources are mixed offline into one 10 s stereo WAV, each preview at its own offset", async () => {
    const withZoom = draft(at(11, 30), at(11, 50), {
      settings: {
        pipeline: "default",
        keywords: [],
        microphone: { mode: "diarize", identification: { mode: "all" }, max_speakers: null, output_filter: { mode: "all" } },
        applications: [{ bundle_id: "us.zoom.xos", speaker: { mode: "diarize", identification: { mode: "all" }, max_speakers: null, output_filter: { mode: "all" } } }],
        processing_location: "local",
      },
    });
    const rate = 8000;
    const page = await open(
      { dialog: { draft: withZoom } },
      {
        local_drafts: { items: [], truncated: false },
        recording_waveforms: [
          { source: "microphone", start_unix_ms: at(11, 29), end_unix_ms: at(11, 52), peaks: [0.4, 0.6, 0.5] },
          { source: "application:us.zoom.xos", start_unix_ms: at(11, 30, 4), end_unix_ms: at(11, 40), peaks: [0.5, 0.5] },
        ],
        // In call order: the microphone at the preview start, then the application at its clip start.
        recording_preview: {
          sequence: [
            { start_ms: at(11, 29, 40), end_ms: at(11, 30, 30), bytes: wav(50, rate, (i) => 3000 * Math.sin((2 * Math.PI * 440 * i) / rate)) },
            { start_ms: at(11, 30, 4), end_ms: at(11, 30, 9), bytes: wav(5, rate, (i) => 6000 * Math.sin((2 * Math.PI * 1000 * i) / rate)) },
          ],
        },
      },
    );
    await page.evaluate(() => {
      const w = window as unknown as { __blobs: Blob[] };
      w.__blobs = [];
      const create = URL.createObjectURL.bind(URL);
      URL.createObjectURL = (blob: Blob | MediaSource) => {
        if (blob instanceof Blob) w.__blobs.push(blob);
        return create(blob);
      };
    });
    await page.getByRole("button", { name: "Review nearby" }).click();
    const dialog = page.getByRole("dialog", { name: "Review range boundaries" });
    await dialog.waitFor();
    await settled(page);
    await dialog.getByRole("group", { name: "Start" }).getByRole("button", { name: "Listen here" }).click();
    await dialog.getByText(/^Playing · .* · \d+ \/ 10 s$/).waitFor({ timeout: 20_000 });
    expect((await harness.calls(page, "recording_preview")).map((c) => c.args)).toEqual([
      { source: "microphone", atMs: at(11, 30) },
      { source: "application:us.zoom.xos", atMs: at(11, 30, 4) },
    ]);
    const bytes = Buffer.from(await page.evaluate(async () => Array.from(new Uint8Array(await (window as unknown as { __blobs: Blob[] }).__blobs[0].arrayBuffer()))));
    expect(bytes.toString("ascii", 0, 4)).toBe("RIFF");
    expect(bytes.readUInt16LE(20)).toBe(1);
    expect(bytes.readUInt16LE(22)).toBe(2);
    expect(bytes.readUInt32LE(24)).toBe(48000);
    expect(bytes.readUInt16LE(34)).toBe(16);
    expect(bytes.readUInt32LE(40)).toBe(10 * 48000 * 2 * 2);
    // The microphone alone, then both while the application speaks (4 s to 9 s), then the microphone again.
    const alone = rms(bytes, 2, 48000, 0.5, 3.5);
    const both = rms(bytes, 2, 48000, 4.5, 8.5);
    const after = rms(bytes, 2, 48000, 9.2, 9.9);
    expect(alone).toBeCloseTo(3000 / 32768 / Math.SQRT2, 2);
    expect(both).toBeCloseTo(Math.hypot(3000, 6000) / 32768 / Math.SQRT2, 2);
    expect(after).toBeCloseTo(alone, 2);
    await harness.screenshot(page, "boundary-adjuster-mixed-preview");
    await page.close();
  });
});

describe("screens", () => {
  test("the start screen of an empty library, the file mode and the Japanese dialog", async () => {
    const recording = {
      label: { text: "Recording is stopped", alert: false, state: "stopped" },
      recorderState: "stopped",
      recorderFailed: false,
      controlError: null,
      controlRunning: false,
      settingsChangePending: false,
      sourcesConfigured: true,
      storage: { savedDurationMs: 0, unavailableChunks: 0 },
      storageFailed: false,
    };
    const start = await open({ view: "start", recording });
    await start.getByRole("button", { name: "Start recording" }).click();
    await start.getByRole("button", { name: "Open audio file…" }).click();
    expect(await start.evaluate(() => window.__actions)).toEqual(["start", "file"]);
    await harness.screenshot(start, "start-screen-empty");
    await start.close();

    const file = await open({ dialog: { initialFile: "/Users/me/interview.m4a" } });
    await file.getByText("interview.m4a").waitFor();
    await harness.screenshot(file, "dialog-file");
    await file.close();

    const ja = await open({ language: "ja" });
    await ja.getByRole("slider", { name: "選択の開始" }).waitFor();
    await ja.waitForFunction(() => document.querySelectorAll(".timeline-wave path").length > 0);
    await expect.poll(() => primary(ja).textContent()).toContain("このコンピュータで文字起こしを開始");
    await harness.screenshot(ja, "dialog-recorded-ja");
    await ja.close();
  });
});
