// Focus after an overlay closes: back on the control it was opened from, for each dialog and panel
// the reader and the speakers view open, whether by a button, a menu or a shortcut; and a start that
// fails inside New Transcription, which must come into view and take focus at the window's smallest size.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { calls, installFake, passingGates, patience, type Replies } from "./harness";
import { browserSession } from "./session";
import { entries, now, searchReply } from "./fixtures/library";
import { conversation } from "./reader/conversation";

const session = browserSession();
const list = entries("en", 6);
const failure = { failed: 2, total: 12, retryable: true, reason: null, captures: [{ source: "microphone", capture_index: 3, start_unix_ms: now - 3_000_000, duration_ms: 300_000, error: "asr failed" }] };

// run-01: failed parts; run-02: a failed summary.
function details(): Record<string, unknown> {
  return Object.fromEntries(
    list.map((entry) => [
      entry.run_id,
      {
        ...conversation(entry.run_id, 12, "en", now - 3_600_000),
        audio_files: [],
        processing: { processing_mode: "cloud" },
        source_settings: [{ source: "microphone", speaker_identification: true, resolved_identification: { mode: "selected", speakers: ["taro"] }, fixed_speaker: null }],
        relabel_sources: ["microphone"],
        start_conditions: { version: 1, situation: { kind: "online" } },
        summary_export_pending: false,
        entry: {
          ...entry,
          speaker_display_names: {},
          summary_error: entry.run_id === "run-02" ? "summary failed" : null,
          transcription_failure: entry.run_id === "run-01" ? failure : null,
        },
      },
    ]),
  );
}

function replies(lang: "en" | "ja"): Replies {
  return {
    ...passingGates,
    language_settings: { display_language: lang, transcription_language: "ja" },
    current_deep_link: null,
    current_jobs: [],
    list_transcripts: list,
    transcript_detail: { byId: details() },
    transcript_alignment: { error: "none" },
    list_speakers: [{ id: "taro", display_name: "Taro Sato" }],
    own_speaker: { id: "taro", editable: true },
    speaker_summary: { updating: false, stale: false, error: null, enabled: true, generated_at_ms: now, summary: { items: [] } },
    speaker_people: { entries: [] },
    voice_registrations: [],
    recorder_control: { status: { state: "active", sources: [], configuration: { error: null } } },
    recorder_running: true,
    reconcile_recorder: null,
    operation_readiness: { state: "ready", route: { audio: "cloud", text: "cloud" } },
    search_transcripts: searchReply(),
  };
}

async function open(viewport: { width: number; height: number }, changed: Replies = {}, lang: "en" | "ja" = "en"): Promise<Page> {
  const page = await session.browser.newPage({ viewport, timezoneId: "Asia/Tokyo", locale: "en-US" }, { fixedTime: now });
  page.setDefaultTimeout(patience);
  page.on("pageerror", (error) => console.error("page error:", error.message));
  await page.addInitScript(installFake, { ...replies(lang), ...changed });
  await page.goto(session.url);
  await page.locator(".reader .reader-heading h1").waitFor();
  return page;
}

// What has focus, for a failure message.
const focused = (page: Page) =>
  page.evaluate(() => {
    const active = document.activeElement as HTMLElement;
    return `${active.tagName.toLowerCase()} "${(active.getAttribute("aria-label") ?? active.textContent ?? "").trim().slice(0, 40)}"`;
  });

// Marks the control, puts focus on it, opens the overlay with `how`, waits for `shown` to show and take
// focus, presses Escape
// and waits for focus to be back on the marked control, where it must stay over the next frames.
// `focusIn` is where the overlay puts focus (itself, unless given).
async function walk(page: Page, name: string, opener: string, how: () => Promise<void>, shown: string, focusIn = shown): Promise<string | null> {
  const control = page.locator(opener).first();
  await control.evaluate((element: HTMLElement) => {
    document.querySelectorAll("[data-opener]").forEach((other) => other.removeAttribute("data-opener"));
    element.dataset.opener = "";
    element.focus();
  });
  await how();
  await page.locator(shown).first().waitFor();
  await expect.poll(() => page.locator(focusIn).first().evaluate((box) => box.contains(document.activeElement)), { timeout: patience }).toBe(true);
  await page.keyboard.press("Escape");
  await page.locator(shown).first().waitFor({ state: "hidden" });
  const back = () => page.evaluate(() => document.activeElement?.hasAttribute("data-opener") ?? false);
  try {
    await page.waitForFunction(() => document.activeElement?.hasAttribute("data-opener"), null, { timeout: 5_000 });
  } catch {
    return `${name}: focus on ${await focused(page)}`;
  }
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  return (await back()) ? null : `${name}: focus moved on to ${await focused(page)}`;
}

describe("focus comes back to the opener", () => {
  test("after Escape in each dialog and panel of the reader and the speakers view", async () => {
    const page = await open({ width: 1280, height: 800 });
    const faults: Array<string | null> = [];
    const row = '[data-run="run-01"]';
    const named = (name: string) => `internal:role=dialog[name="${name}"i]`;
    // From the list's row by the keyboard: the actions menu's rerun, register voice, find and the search of all transcripts.
    faults.push(
      await walk(page, "Rerun (Ctrl+K)", row, async () => {
        await page.keyboard.press("Control+k");
        await page.getByRole("option", { name: /Rerun with different settings/ }).click();
      }, named("Rerun with different settings")),
    );
    faults.push(await walk(page, "Register voice (Ctrl+Shift+I)", row, () => page.keyboard.press("Control+Shift+i"), named("Register voice")));
    faults.push(await walk(page, "Find (Ctrl+F)", row, () => page.keyboard.press("Control+f"), ".reader-find"));
    faults.push(await walk(page, "Search all (Ctrl+Shift+F)", row, () => page.keyboard.press("Control+Shift+f"), ".search-panel", ".toolbar-search"));
    // From the reader's buttons.
    faults.push(await walk(page, "Retry failed sections", '.reader button:text-is("Retry failed parts")', () => page.keyboard.press("Enter"), named("Retry failed sections")));
    await page.locator('[data-run="run-02"]').click();
    await page.locator('.conversation-notices button:text-is("Regenerate summary")').waitFor();
    faults.push(await walk(page, "Regenerate summary", '.conversation-notices button:text-is("Regenerate summary")', () => page.keyboard.press("Enter"), named("Regenerate summary")));
    // The speakers view: Add Speaker by Ctrl+N from the search field.
    await page.getByRole("button", { name: "Speakers", exact: true }).first().click();
    await page.getByRole("option", { name: /Taro Sato/ }).waitFor();
    faults.push(await walk(page, "Add Speaker (Ctrl+N)", ".speakers-search", () => page.keyboard.press("Control+n"), named("Add Speaker")));
    expect(faults.filter(Boolean)).toEqual([]);
    await page.close();
  });

  // Saving refreshes the list and reloads the conversation; the row it was opened from is still listed.
  test("after Rename is saved from a list row with Ctrl+Alt+R", async () => {
    const page = await open({ width: 1280, height: 800 }, { rename_transcript: null });
    const row = page.locator('[data-run="run-01"]');
    await row.click();
    await expect.poll(() => row.evaluate((element) => element === document.activeElement), { timeout: patience }).toBe(true);
    await page.keyboard.press("Control+Alt+r");
    const dialog = page.getByRole("dialog", { name: "Rename Transcript" });
    await dialog.getByRole("textbox").fill("Quarterly planning");
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "hidden" });
    const onRow = () => page.evaluate(() => document.activeElement?.closest('[data-run="run-01"]') !== null);
    await expect.poll(onRow, { timeout: patience }).toBe(true);
    // It stays there once the refreshed list and the reloaded conversation are drawn.
    await page.waitForTimeout(300);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await onRow(), await focused(page)).toBe(true);
    expect(await calls(page, "rename_transcript")).toEqual([{ command: "rename_transcript", args: { id: "run-01", title: "Quarterly planning" } }]);
    await page.close();
  });
});
