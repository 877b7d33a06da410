// The conversation candidates dialog in Chromium against the fake facade, on the timeline fixture page;
// the clock is fixed at 12:00 in Tokyo.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import * as harness from "./harness";
import type { Replies } from "./harness";
import { browserSession } from "./session";

const NOW = Date.UTC(2026, 11, 14, 3, 0, 0); // 12:00 in Tokyo
const MIN = 60000;
const at = (h: number, m: number, sec = 0) => NOW - (12 - h) * 60 * MIN + m * MIN + sec * 1000;

const meeting = { id: "cal-1", title: "Design review", start_ms: at(11, 0), end_ms: at(12, 30), basis: "calendar", provisional: false, sources: [{ source: "microphone" }, { source: "application", bundle_id: "us.zoom.xos" }] };
const audio = { id: "aud-1", title: null, start_ms: at(10, 5), end_ms: at(10, 40), basis: "audio_activity", provisional: true, sources: [] };
const used = { id: "used-1", title: "Standup", start_ms: at(9, 0), end_ms: at(9, 15), basis: "calendar_activity", provisional: false, sources: [] };
const list = { candidates: [meeting, audio, used], usage: { "used-1": { completed: [{ start_unix_ms: at(9, 0), end_unix_ms: at(9, 15) }], running: [] } } };

const drafts = {
  items: [{ id: 1, source: "microphone", status: "ready", audio_available: true, segments: [{ start_ms: at(10, 4, 30), end_ms: at(10, 4, 34), text: "それでは始めます。" }] }],
  truncated: false,
};

const replies: Replies = {
  conversation_candidates: list,
  dismiss_conversation_candidate: null,
  local_drafts: drafts,
  recording_waveforms: [{ source: "microphone", start_unix_ms: at(10, 0), end_unix_ms: at(10, 50), peaks: [0.3, 0.5, 0.4, 0.6] }],
  recording_preview: { error: "not in this test" },
  application_presentation: { display_name: "Zoom", icon_data_url: null },
  language_settings: { display_language: "en", transcription_language: "ja" },
};

const session = browserSession(async () => harness.serveDist(await harness.buildPages("candidates-fixture", ["tests/e2e/timeline/index.html"])));

async function open(overrides: Replies = {}, candidates: Record<string, unknown> = {}): Promise<Page> {
  const page = await session.browser.newPage({ viewport: { width: 1100, height: 860 }, timezoneId: "Asia/Tokyo", locale: "en-US" }, { fixedTime: NOW });
  await page.addInitScript(harness.installFake, { ...replies, ...overrides });
  await page.addInitScript((c) => Object.assign(window, { __fixture: { language: "en", view: "candidates", candidates: c } }), candidates);
  await page.goto(`${session.url}tests/e2e/timeline/index.html`);
  return page;
}
const chosen = (page: Page) => page.evaluate(() => window.__chosen);
const settled = (page: Page) => page.waitForFunction(() => document.querySelector('[aria-busy="true"]') === null, null, { timeout: 20_000 });
const row = (page: Page, name: RegExp | string) => page.getByRole("option", { name });

describe("conversation candidates", () => {
  test("lists unused candidates, reviews the chosen one and hands over its adjusted range", async () => {
    const page = await open();
    await row(page, /Design review/).waitFor();
    expect(await page.getByRole("option").allTextContents()).toEqual([
      expect.stringMatching(/^Design review.*Scheduled end time has not passed.*12\/14 11:00 – 12:30 · 90 min/),
      expect.stringMatching(/^Recorded conversation candidate.*Provisional · end time may change.*12\/14 10:05 – 10:40 · 35 min/),
      expect.stringContaining("Choose a time manually…"),
    ]);
    // A calendar candidate still running is reviewed only up to now.
    await settled(page);
    expect(await page.locator(".candidates-review").textContent()).toContain("12/14 11:00 – 12:00");
    await harness.screenshot(page, "candidates-dialog");

    await page.getByText("Show used candidates").click();
    await row(page, /Standup/).waitFor();
    expect(await row(page, /Standup/).textContent()).toContain("Transcribed 12/14 09:00 – 09:15");

    // The recorded-activity candidate snaps its start to the draft 30 s earlier; Enter takes that range.
    await row(page, /Recorded conversation candidate/).focus();
    await page.locator(".candidates-review").getByText("それでは始めます。").first().waitFor({ timeout: harness.patience });
    await settled(page);
    await row(page, /Recorded conversation candidate/).focus();
    await page.keyboard.press("Enter");
    expect(await chosen(page)).toEqual([{ ...audio, start_ms: at(10, 4, 30), end_ms: at(10, 40) }]);

    // The used candidate goes with its reuse flag; Ctrl+N outside the rows is the manual choice.
    await row(page, /Standup/).focus();
    await page.keyboard.press("Control+Enter");
    await page.locator(".candidates-review").focus();
    await page.keyboard.press("Control+n");
    expect((await chosen(page)).slice(1)).toEqual([{ ...used, reuse: true }, null]);
    await page.close();
  });

  // The dialog's shortcuts work wherever focus is in it, its own box and its rows included: Ctrl+N, which the
  // manual row shows, chooses manual from a candidate row too.
  test.each([
    ["the dialog opened (focus on the first row)", "Control+Enter", null, "meeting"],
    ["the dialog's box", "Control+Enter", '[role="dialog"]', "meeting"],
    ["the review pane", "Control+Enter", ".candidates-review", "meeting"],
    ["the manual row", "Control+n", "[data-manual]", null],
    ["the dialog's box", "Control+n", '[role="dialog"]', null],
    ["the dialog opened (focus on the first row)", "Control+n", null, null],
  ] as const)("from %s, %s chooses", async (_where, key, selector, expected) => {
    const page = await open();
    await row(page, /Design review/).waitFor();
    await settled(page);
    if (selector === null) await page.waitForFunction(() => document.activeElement?.getAttribute("data-candidate") === "cal-1");
    else await page.locator(selector).first().focus();
    await page.keyboard.press(key);
    await page.waitForFunction(() => (window.__chosen ?? []).length > 0);
    expect(await chosen(page)).toEqual([expected === null ? null : expect.objectContaining({ id: "cal-1" })]);
    await page.close();
  });

  // The footer's keys, pressed for real: ↑↓ go through the candidates and, in the review, between the start
  // and end rows; ←→ go into the review, along a row's buttons and back to the list. Ctrl+P, Ctrl+F and Ctrl+B
  // are the same moves (Ctrl+N is the manual choice everywhere in the dialog, above).
  test("the arrow keys and their Ctrl letters move through the candidates and the review rows", async () => {
    const page = await open();
    await row(page, /Design review/).waitFor();
    await settled(page);
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-candidate") === "cal-1");
    const walk: Array<[string, string]> = [
      ["ArrowDown", "aud-1"],
      ["Control+p", "cal-1"],
      ["ArrowDown", "aud-1"],
    ];
    await harness.walkFocus(page, walk);
    // The recorded candidate's review has audio and text at both edges.
    await settled(page);
    await page.locator('.review-row[data-edge="end"] button[data-play]:not([disabled])').waitFor();
    const review: Array<[string, string]> = [
      ["ArrowRight", "start:play"],
      ["ArrowDown", "end:play"],
      ["ArrowRight", "end:Previous"],
      ["Control+f", "end:Next"],
      ["ArrowRight", "end:Next"],
      ["Control+b", "end:Previous"],
      ["ArrowUp", "start:play"],
      ["ArrowDown", "end:play"],
      ["Control+p", "start:play"],
      ["ArrowRight", "start:Previous"],
      ["ArrowLeft", "start:play"],
      // Nothing before the play button in its row: ArrowLeft goes back to the candidate.
      ["ArrowLeft", "aud-1"],
    ];
    await harness.walkFocus(page, review);
    expect(await chosen(page)).toEqual([]);
    expect(await harness.axeViolations(page)).toEqual([]);
    await page.close();
  });

  // Ctrl+R, shown in the footer, refreshes the drafts around the selected candidate's edges (both
  // windows read again) from anywhere in the dialog.
  test.each([
    ["a candidate row", '[data-candidate="cal-1"]'],
    ["the review pane", ".candidates-review"],
    ["an edge button", '.review-row[data-edge="end"] button'],
    ["the dialog's box", '[role="dialog"]'],
  ] as const)("from %s, Ctrl+R refreshes the drafts", async (_where, selector) => {
    const page = await open();
    await row(page, /Design review/).waitFor();
    await settled(page);
    const before = (await harness.calls(page, "local_drafts")).length;
    await page.locator(selector).first().focus();
    await page.keyboard.press("Control+r");
    await harness.waitForCalls(page, "local_drafts", before + 2);
    await settled(page);
    expect(page.url()).toContain("timeline/index.html");
    expect(await chosen(page)).toEqual([]);
    await page.close();
  });

  // "Refresh drafts" pressed from the keyboard goes busy under the focus and keeps it, so the dialog's
  // shortcuts still reach the dialog.
  test.each(["Enter", "Control+r"])("%s on Refresh drafts keeps the focus there; Ctrl+Enter then chooses", async (key) => {
    const page = await open();
    await row(page, /Design review/).waitFor();
    await settled(page);
    const refresh = page.getByRole("button", { name: "Refresh drafts" });
    await harness.setReply(page, "local_drafts", { hold: true });
    await refresh.focus();
    await page.keyboard.press(key);
    const busy = page.locator(".review-actions button[data-busy]");
    await busy.waitFor();
    expect(await busy.evaluate((button) => button === document.activeElement)).toBe(true);
    await harness.release(page, "local_drafts", drafts);
    await settled(page);
    expect(await refresh.evaluate((button) => button === document.activeElement)).toBe(true);
    await page.keyboard.press("Control+Enter");
    await page.waitForFunction(() => (window.__chosen ?? []).length > 0);
    expect(await chosen(page)).toEqual([expect.objectContaining({ id: "cal-1" })]);
    await page.close();
  });

  test("dismissing hides the candidate at once; undo sends the reverse and reloads; a failed undo offers a retry", async () => {
    const page = await open({ dismiss_conversation_candidate: { sequence: [null, { error: "disk full" }, null] } });
    await row(page, /Design review/).waitFor();
    await page.getByRole("button", { name: "Candidate options: Design review" }).click();
    await page.getByRole("menuitem", { name: "Dismiss candidate" }).click();
    await page.getByText("Candidate dismissed").waitFor();
    expect(await row(page, /Design review/).count()).toBe(0);
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("data-candidate"))).toBe("aud-1");
    expect((await harness.calls(page, "dismiss_conversation_candidate")).map((c) => c.args)).toEqual([{ id: "cal-1", dismissed: true }]);

    await page.getByRole("button", { name: "Undo", exact: true }).click();
    await page.getByText("Could not save the candidate decision. Try again.").waitFor();
    const loads = (await harness.calls(page, "conversation_candidates")).length;
    await page.getByRole("button", { name: "Retry undo" }).click();
    await expect.poll(async () => (await harness.calls(page, "conversation_candidates")).length, { timeout: harness.patience }).toBe(loads + 1);
    await row(page, /Design review/).waitFor();
    expect((await harness.calls(page, "dismiss_conversation_candidate")).map((c) => c.args)).toEqual([
      { id: "cal-1", dismissed: true },
      { id: "cal-1", dismissed: false },
      { id: "cal-1", dismissed: false },
    ]);
    expect(await page.getByText("Candidate dismissed").count()).toBe(0);
    await page.close();
  });

  test.each<[string, Replies, Record<string, unknown>, string]>([
    ["a failed load", { conversation_candidates: { error: "db locked" } }, {}, "Could not load conversation candidates. You can still choose a time manually."],
    ["a calendar warning", { conversation_candidates: { ...list, warning: "calendar" } }, {}, "Calendar could not be refreshed. Showing recording candidates only."],
    ["an activity warning", { conversation_candidates: { ...list, warning: "activity" } }, {}, "Recording activity could not be loaded. Showing calendar times only."],
    [
      "an empty list while the first recording is not yet saved",
      { conversation_candidates: { candidates: [], usage: {} } },
      { facts: { savedDurationMs: 0, unavailableChunks: 0, recorderState: "recording" } },
      "Recording is in progress. The first recording has not been saved yet.",
    ],
    ["an empty list with recordings", { conversation_candidates: { candidates: [], usage: {} } }, { facts: { savedDurationMs: 5000, unavailableChunks: 0, recorderState: "recording" } }, "No conversation candidates. You can choose a time manually."],
    // Without facts from its owner, the dialog reads the recorder status and the retained recordings itself.
    [
      "an empty list while the recorder records and nothing is saved yet",
      {
        conversation_candidates: { candidates: [], usage: {} },
        recorder_control: { status: { state: "active", sources: [{ source: { source: "microphone" }, state: { kind: "active" } }], configuration: { error: null } } },
        recording_storage: { duration_ms: 0, bytes: 0, oldest_unix_ms: null, newest_unix_ms: null, unavailable_chunks: 0 },
      },
      {},
      "Recording is in progress. The first recording has not been saved yet.",
    ],
    [
      "an empty list with the recorder stopped and nothing saved",
      {
        conversation_candidates: { candidates: [], usage: {} },
        recorder_control: { error: "not running" },
        recorder_running: false,
        recording_storage: { duration_ms: 0, bytes: 0, oldest_unix_ms: null, newest_unix_ms: null, unavailable_chunks: 0 },
      },
      {},
      "No recordings are available yet. Start recording when you want to keep your next conversation.",
    ],
  ])("%s", async (_name, overrides, props, text) => {
    const page = await open(overrides, props);
    await page.getByText(text, { exact: true }).waitFor({ timeout: harness.patience });
    if (text.startsWith("Could not load") || text.includes("Showing")) await page.getByRole("button", { name: "Reload candidates" }).waitFor();
    await page.close();
  });
});
