import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { calls, emit, installFake, passingGates, release, screenshot, setReply, waitForCalls, patience, type Replies } from "./harness";
import { browserSession } from "./session";
import { entries, now, runningJob, searchReply } from "./fixtures/library";
import { conversation, T0 } from "./reader/conversation";

const session = browserSession();

// Commands named in `manual` stay pending until `settle(page, command, n, reply)` answers their n-th call,
// so replies can arrive in any order.
function installManual(commands: string[]): void {
  const w = window as unknown as {
    __zozovezor: { invoke(command: string, args: Record<string, unknown>): Promise<unknown> };
    __manual: Record<string, Array<{ resolve(v: unknown): void; reject(e: unknown): void }>>;
    __calls: Array<{ command: string; args: unknown }>;
  };
  const inner = w.__zozovezor.invoke;
  w.__manual = {};
  w.__zozovezor.invoke = (command, args) => {
    if (!commands.includes(command)) return inner(command, args);
    w.__calls.push({ command, args });
    return new Promise((resolve, reject) => {
      (w.__manual[command] ??= []).push({ resolve, reject });
    });
  };
}

async function settle(page: Page, command: string, n: number, reply: unknown): Promise<void> {
  await page.evaluate(
    ([name, index, value]) => {
      const pending = (window as unknown as { __manual: Record<string, Array<{ resolve(v: unknown): void; reject(e: unknown): void }>> }).__manual[name as string][index as number];
      const r = value as { error?: string };
      if (r && typeof r === "object" && "error" in r) pending.reject(r.error);
      else pending.resolve(value);
    },
    [command, n, reply] as const,
  );
}

interface Options {
  lang?: "ja" | "en";
  clock?: "fake" | "fixed";
  manual?: string[];
  width?: number;
  height?: number;
}

// A detail without text for each listed entry, so the reader shows the entry it was given.
function detailsOf(list: unknown): Record<string, unknown> {
  const details: Record<string, unknown> = {};
  if (!Array.isArray(list)) return details;
  for (const entry of list as Array<{ run_id: string }>) {
    details[entry.run_id] = {
      entry,
      has_final_transcript: false,
      segments: [],
      outline: [],
      summary: "",
      audio_files: [],
      processing: null,
      source_settings: [],
      relabel_sources: [],
      summary_export_pending: false,
    };
  }
  return details;
}

async function open(replies: Replies, options: Options = {}): Promise<Page> {
  const viewport = { width: options.width ?? 1280, height: options.height ?? 800 };
  const page = await session.browser.newPage({ viewport }, options.clock === "fake" ? undefined : { fixedTime: now });
  // Fake timers stand still until the test moves them.
  if (options.clock === "fake") {
    await page.clock.install({ time: now });
    await page.clock.pauseAt(now + 1000);
  }
  const table: Replies = {
    ...passingGates,
    language_settings: { display_language: options.lang ?? "en", transcription_language: "ja" },
    current_deep_link: null,
    current_jobs: [],
    list_speakers: [{ id: "dana" }, { id: "marcus" }],
    transcript_detail: { byId: detailsOf(replies.list_transcripts) },
    ...replies,
  };
  await page.addInitScript(installFake, table);
  if (options.manual) await page.addInitScript(installManual, options.manual);
  await page.goto(session.url);
  return page;
}

const row = (page: Page, runId: string) => page.locator(`[data-run="${runId}"]`);
const rowTitles = (page: Page) => page.locator(".transcript-row .row-title").allTextContents();
const banner = (page: Page) => page.locator(".error-banner");
// The reader has drawn the selected conversation (the selection is no longer switching).
const readerShows = (page: Page, title: string) =>
  page.waitForFunction((text) => document.querySelector(".reader-focus-target")?.textContent === text, title);

describe("list polling", () => {
  test("refreshes 3 s after each refresh ends, never overlaps, and drops a superseded reply", async () => {
    const page = await open({}, { clock: "fake", manual: ["list_transcripts"] });
    await waitForCalls(page, "list_transcripts", 1);
    await settle(page, "list_transcripts", 0, entries("en", 3));
    await row(page, "run-01").waitFor();

    await page.clock.runFor(2900);
    expect(await calls(page, "list_transcripts")).toHaveLength(1);
    await page.clock.runFor(200);
    await waitForCalls(page, "list_transcripts", 2);
    // The background refresh is still out: no further one starts, however long it takes.
    await page.clock.runFor(10_000);
    expect(await calls(page, "list_transcripts")).toHaveLength(2);

    // A user refresh supersedes it; the older reply arriving last changes nothing.
    await page.keyboard.press("Control+r");
    await waitForCalls(page, "list_transcripts", 3);
    await settle(page, "list_transcripts", 2, entries("en", 2));
    await page.waitForFunction(() => document.querySelectorAll(".transcript-row").length === 2);
    await settle(page, "list_transcripts", 1, entries("en", 5));
    await page.clock.runFor(100);
    expect(await rowTitles(page)).toEqual(["Weekly sync: release planning", "Interview – backend engineer"]);

    // Polling resumes 3 s after the user refresh finished.
    await page.clock.runFor(3100);
    await waitForCalls(page, "list_transcripts", 4);
    await page.close();
  });

  test("a failed refresh keeps the loaded list and offers Retry; job failures show their own notice", async () => {
    const list = entries("en", 3);
    const page = await open(
      { list_transcripts: { sequence: [list, { error: "engine stopped" }, entries("en", 4)] }, current_jobs: { sequence: [[], { error: "jobs unavailable" }, []] } },
      { clock: "fake" },
    );
    await row(page, "run-03").waitFor();
    await page.clock.runFor(3100);
    await page.getByText("Could not load transcripts.").waitFor();
    await page.getByText("Previously loaded transcripts are preserved.").waitFor();
    await page.getByText("Could not load transcription progress.").waitFor();
    expect(await rowTitles(page)).toHaveLength(3);
    await page.getByRole("button", { name: "Details" }).click();
    await page.getByText("engine stopped").waitFor();

    await page.locator(".list-error").getByRole("button", { name: "Retry" }).click();
    await row(page, "run-04").waitFor();
    expect(await page.getByText("Could not load transcripts.").count()).toBe(0);
    await page.close();
  });

  test("a null connection leaves the workspace not ready with its error", async () => {
    const page = await open({ connection: null, list_transcripts: entries("en", 2) }, { clock: "fake" });
    await banner(page).getByText("Could not load settings. Please restart the app.", { exact: false }).waitFor();
    await page.clock.runFor(10_000);
    expect(await calls(page, "list_transcripts")).toEqual([]);
    expect(await page.getByRole("button", { name: "Transcribe from recordings" }).isDisabled()).toBe(true);
    await page.close();
  });
});

describe("keys", () => {
  test("Ctrl+1..9 and Ctrl+0 select the first ten; a running transcription takes the first number", async () => {
    const page = await open({ list_transcripts: entries("en", 11) });
    await row(page, "run-11").waitFor();
    expect(await row(page, "run-01").getAttribute("aria-keyshortcuts")).toBe("Control+1");
    expect(await row(page, "run-10").getAttribute("aria-keyshortcuts")).toBe("Control+0");
    expect(await row(page, "run-11").getAttribute("aria-keyshortcuts")).toBeNull();
    await page.keyboard.press("Control+0");
    await page.waitForFunction(() => document.querySelector('[data-run="run-10"]')?.getAttribute("aria-selected") === "true");
    await page.keyboard.press("Control+3");
    await page.waitForFunction(() => document.querySelector('[data-run="run-03"]')?.getAttribute("aria-selected") === "true");

    await setReply(page, "current_jobs", [runningJob("run-05", "en")]);
    await page.keyboard.press("Control+r");
    const active = page.locator(".active-row").getByRole("button", { name: "1:1 with Dana", exact: true });
    await active.waitFor();
    expect(await active.getAttribute("aria-keyshortcuts")).toBe("Control+1");
    expect(await row(page, "run-05").count()).toBe(0);
    expect(await row(page, "run-01").getAttribute("aria-keyshortcuts")).toBe("Control+2");
    await page.keyboard.press("Control+1");
    // The running transcription opens in the reader.
    await page.locator(".reader").getByRole("region", { name: "Transcription is in progress" }).waitFor();
    await page.close();
  });

  // Where a list's Emacs key and an application shortcut are both Ctrl, the shortcut wins; the list
  // keeps its plain keys.
  test.each([
    ["Control+n", "opens New Transcription", async (page: Page): Promise<void> => page.getByRole("dialog", { name: "Conversation candidates" }).waitFor()],
    ["Control+p", "opens Quick open", async (page: Page): Promise<void> => page.getByRole("dialog", { name: "Quick open conversation" }).waitFor()],
    ["End", "selects the last row", async (page: Page): Promise<void> => void (await page.waitForFunction(() => document.activeElement?.getAttribute("data-run") === "run-12" && document.activeElement.getAttribute("aria-selected") === "true"))],
    ["Home", "selects the first row", async (page: Page): Promise<void> => void (await page.waitForFunction(() => document.activeElement?.getAttribute("data-run") === "run-01"))],
  ] as const)("on a focused transcript row, %s %s", async (key, _what, expected) => {
    const page = await open({ list_transcripts: entries("en", 12), conversation_candidates: { candidates: [], usage: {} } });
    await row(page, "run-03").click();
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-run") === "run-03");
    await page.keyboard.press(key);
    await expected(page);
    if (key.startsWith("Control")) expect(await row(page, "run-03").getAttribute("aria-selected")).toBe("true");
    await page.close();
  });

  test("Ctrl+digit with the sidebar closed selects the conversation and opens the sidebar", async () => {
    const page = await open({ list_transcripts: entries("en", 5) }, { width: 900 });
    await page.getByRole("button", { name: "Show sidebar" }).waitFor();
    await readerShows(page, "Weekly sync: release planning");
    await page.keyboard.press("Control+3");
    await page.waitForFunction(() => document.querySelector('[data-run="run-03"]')?.getAttribute("aria-selected") === "true");
    await page.close();
  });

  test("Ctrl+J opens the audio panel once per press; at 800×600 the open player leaves the text room", async () => {
    const list = entries("en", 2);
    const detail = { ...conversation("run-01", 300, "en"), entry: { ...list[0], started_at_unix_ms: T0 } };
    const page = await open(
      { list_transcripts: list, transcript_detail: { byId: { ...detailsOf(list), "run-01": detail } }, update_media_controls: null, transcript_alignment: { error: "none" } },
      { width: 800, height: 600 },
    );
    await page.locator(".reader-fragment").first().waitFor();
    const player = page.locator(".conversation-player");
    expect(await player.isVisible()).toBe(false);
    await page.keyboard.press("Control+j");
    await player.waitFor({ state: "visible" });
    const geometry = await page.evaluate(() => ({
      text: document.querySelector(".reader-scroll")!.getBoundingClientRect().height,
      bottom: document.querySelector(".reader-player")!.getBoundingClientRect().bottom,
    }));
    expect(geometry.text).toBeGreaterThanOrEqual(96);
    expect(geometry.bottom).toBeLessThanOrEqual(600);
    await screenshot(page, "player-open-800x600");
    await page.keyboard.press("Control+j");
    await player.waitFor({ state: "hidden" });
    await page.close();
  });

  test("a long list shows its first rows at once and the rest after a frame; selection and arrows reach past them", async () => {
    // Timers and frames stand still until the clock moves.
    const page = await open({ list_transcripts: entries("en", 150) }, { clock: "fake" });
    await row(page, "run-01").waitFor();
    expect(await page.locator(".transcript-row").count()).toBe(40);
    await row(page, "run-40").click();
    await row(page, "run-41").waitFor();
    await row(page, "run-40").press("ArrowDown");
    await page.waitForFunction(() => document.querySelector('[data-run="run-41"]')?.getAttribute("aria-selected") === "true");
    // Each later slice is drawn one frame after the one before.
    for (let frame = 0; frame < 20 && (await page.locator(".transcript-row").count()) < 150; frame++) await page.clock.runFor(50);
    expect(await page.locator(".transcript-row").count()).toBe(150);
    await page.close();
  });

  test("the command palette filters by all words, skips disabled commands and runs one", async () => {
    const page = await open({ list_transcripts: entries("en", 3) });
    await row(page, "run-01").waitFor();
    await page.keyboard.press("Control+Shift+P");
    const dialog = page.getByRole("dialog", { name: "Command palette" });
    const field = dialog.getByRole("combobox");
    await field.waitFor();
    expect(await page.evaluate(() => document.activeElement?.getAttribute("role"))).toBe("combobox");
    await screenshot(page, "workspace-command-palette-en");

    await field.fill("zzz nothing");
    await dialog.getByText("No matching results").waitFor();
    await field.fill("sidebar toggle");
    expect(await dialog.getByRole("option").allTextContents()).toEqual([expect.stringContaining("Toggle sidebar")]);

    // A disabled command shows its reason and Enter does nothing.
    await field.fill("find in");
    await dialog.getByText("Final output is not ready yet").waitFor();
    await field.press("Enter");
    expect(await dialog.isVisible()).toBe(true);

    await field.fill("toggle sidebar");
    await field.press("Enter");
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Show sidebar" }).waitFor();
    expect(await page.locator(".transcript-list").count()).toBe(0);
    await page.close();
  });

  test("quick open finds a conversation by speaker or date and opens it in the reader", async () => {
    const page = await open({ list_transcripts: entries("en", 20) });
    await row(page, "run-01").waitFor();
    await page.keyboard.press("Control+p");
    const dialog = page.getByRole("dialog", { name: "Quick open conversation" });
    const field = dialog.getByRole("combobox");
    await field.fill("priya 2026-12-0");
    const iso = (ms: number) => {
      const d = new Date(ms);
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
    };
    const expected = entries("en", 20)
      .filter((entry) => entry.speaker_display_names.includes("Priya Raman") && entry.started_at_unix_ms !== null && iso(entry.started_at_unix_ms).startsWith("2026-12-0"))
      .map((entry) => entry.title);
    expect(expected.length).toBeGreaterThan(0);
    const options = await dialog.locator(".list-dialog-label").allTextContents();
    expect(options).toEqual(expected);
    await field.fill("Customer call");
    await field.press("Enter");
    await dialog.waitFor({ state: "detached" });
    await page.waitForFunction(() => document.querySelector('[data-run="run-04"]')?.getAttribute("aria-selected") === "true");
    await page.waitForFunction(() => document.activeElement?.classList.contains("reader-focus-target"));

    // Escape closes it and focus goes back where it was.
    await page.getByRole("button", { name: "Find a conversation" }).focus();
    await page.keyboard.press("Control+p");
    await dialog.getByRole("combobox").waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.waitForFunction(() => document.activeElement?.textContent?.includes("Find a conversation"));
    await page.close();
  });
});

describe("sidebar and shortcuts dialog", () => {
  test("a narrow window closes the sidebar; Ctrl+B reopens it; its width stays within limits", async () => {
    const page = await open({ list_transcripts: entries("en", 3) }, { width: 900 });
    await page.getByRole("button", { name: "Show sidebar" }).waitFor();
    expect(await page.locator(".transcript-list").count()).toBe(0);
    await readerShows(page, "Weekly sync: release planning");
    await page.keyboard.press("Control+b");
    const resizer = page.getByRole("separator", { name: "Resize sidebar" });
    await resizer.waitFor();
    expect(await resizer.getAttribute("aria-valuemax")).toBe("500");
    await resizer.focus();
    await page.keyboard.press("Home");
    await page.keyboard.press("ArrowLeft");
    expect(await resizer.getAttribute("aria-valuenow")).toBe("280");
    await page.keyboard.press("End");
    expect(await resizer.getAttribute("aria-valuenow")).toBe("500");
    await page.setViewportSize({ width: 1400, height: 800 });
    await page.setViewportSize({ width: 1000, height: 800 });
    await page.getByRole("button", { name: "Show sidebar" }).waitFor();
    await page.close();
  });

  test("the speakers view's sidebar has the settings button and the update notice beside it", async () => {
    const page = await open({
      list_transcripts: entries("en", 3),
      list_speakers: [{ id: "dana", display_name: "Dana" }],
      own_speaker: { id: null, editable: true },
      app_update_status: { state: "available" },
      show_update_window: null,
    });
    await row(page, "run-01").waitFor();
    await page.locator(".sidebar").getByRole("button", { name: "Speakers" }).click();
    const footer = page.locator(".sidebar .sidebar-footer");
    await footer.getByRole("button", { name: "Update available" }).waitFor();
    await screenshot(page, "speakers-sidebar-footer");
    await footer.getByRole("button", { name: "Update available" }).click();
    await waitForCalls(page, "show_update_window");
    expect(await footer.getByRole("button", { name: "Settings" }).count()).toBe(1);
    await page.close();
  });

  test("the shortcuts dialog groups every shortcut and filters over both languages", async () => {
    const page = await open({ list_transcripts: entries("ja", 3) }, { lang: "ja" });
    await row(page, "run-01").waitFor();
    await page.keyboard.press("Control+/");
    const dialog = page.getByRole("dialog", { name: "キーボードショートカット" });
    await dialog.waitFor();
    expect(await dialog.locator("h3").allTextContents()).toEqual(["移動", "検索", "再生", "文字起こし", "候補・ダイアログ"]);
    expect(await dialog.getByText("Ctrl+K / Ctrl+Shift+C").count()).toBe(1);
    // English words find Japanese rows.
    await dialog.getByRole("searchbox").fill("sidebar");
    expect(await dialog.locator("dt").count()).toBe(2);
    await dialog.getByRole("searchbox").fill("no such shortcut");
    await dialog.getByText("一致するショートカットはありません").waitFor();
    await page.close();
  });
});

// After its web process ends the shell loads the page again, in the same tab: the page comes back on the
// view it showed. A new window starts on the library.
describe("the page loaded again", () => {
  test("comes back on the conversation, the speakers view or the settings page it showed", async () => {
    const page = await open({ list_transcripts: entries("en", 4), list_speakers: [{ id: "dana", display_name: "Dana" }], own_speaker: { id: null, editable: true } });
    const selected = (runId: string) => row(page, runId).and(page.locator('[aria-selected="true"]'));
    await selected("run-01").waitFor();
    await row(page, "run-03").click();
    await page.reload();
    await selected("run-03").waitFor();
    await readerShows(page, entries("en", 4)[2].title!);

    await page.locator(".sidebar").getByRole("button", { name: "Speakers" }).click();
    await page.locator("section.speakers-view").waitFor();
    await page.reload();
    await page.locator("section.speakers-view").waitFor();
    await page.locator(".sidebar").getByRole("button", { name: "Library" }).click();
    await selected("run-03").waitFor();

    await page.keyboard.press("Control+,");
    const settings = page.getByRole("dialog");
    await settings.locator('.settings-nav-button[data-page="cli"]').click();
    await settings.locator('section.settings-page[data-page="cli"]').waitFor();
    await page.reload();
    await page.getByRole("dialog").locator('section.settings-page[data-page="cli"]').waitFor();
    await screenshot(page, "reloaded-on-settings-en");
    // Closed settings stay closed; the conversation behind them is still the one shown.
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await page.reload();
    await selected("run-03").waitFor();
    await readerShows(page, entries("en", 4)[2].title!);
    expect(await page.getByRole("dialog").count()).toBe(0);
    await page.close();

    const fresh = await open({ list_transcripts: entries("en", 4) });
    await row(fresh, "run-01").and(fresh.locator('[aria-selected="true"]')).waitFor();
    await fresh.close();
  });
});

describe("search of all transcripts", () => {
  const field = (page: Page) => page.getByRole("searchbox", { name: "Search all transcripts" });

  test("waits 250 ms after the last keystroke, shows hits in context and the 100-utterance notice", async () => {
    const page = await open({ list_transcripts: entries("en", 20), search_transcripts: searchReply(true) }, { clock: "fake" });
    await row(page, "run-01").waitFor();
    await field(page).click();
    await field(page).pressSequentially("release budget");
    await page.clock.runFor(200);
    expect(await calls(page, "search_transcripts")).toEqual([]);
    await page.clock.runFor(100);
    await waitForCalls(page, "search_transcripts");
    expect((await calls(page, "search_transcripts")).map((call) => call.args)).toEqual([{ query: "release budget" }]);

    await page.getByText("Showing the first 100 matching utterances. Refine your search for more.").waitFor();
    await page.getByText("2 conversations").waitFor();
    await page.getByText("8 matches").waitFor();
    expect(await page.locator(".reader-region").isHidden()).toBe(true);
    // The matched utterance and its neighbours, with the occurrences as links.
    const first = page.locator(".search-conversation").first();
    // (An occurrence that a line break cuts is marked on both lines.)
    expect((await first.locator("mark").allTextContents()).join("")).toBe(["release", "budget", "budget", "release", "release", "budget"].join(""));
    expect(await first.textContent()).toContain("Who is following up with them?");
    // Each utterance's badge shows the initial and the speaker's name, both on screen.
    const badges = first.locator(".search-line-meta .speaker-badge");
    expect(await badges.allInnerTexts()).toEqual(expect.arrayContaining([expect.stringContaining("Dana Whitfield"), expect.stringContaining("Marcus Lee")]));
    for (const badge of await badges.all()) {
      const name = badge.locator("span").last();
      expect(await name.isVisible()).toBe(true);
      expect((await name.boundingBox())!.width).toBeGreaterThan(30);
    }
    await page.clock.runFor(500);
    await screenshot(page, "workspace-search-en");

    // Enter steps through the hits; the counter follows.
    await field(page).press("Enter");
    await page.getByText("1 / 8 matches").waitFor();
    await field(page).press("Shift+Enter");
    await field(page).press("Shift+Enter");
    await page.getByText("7 / 8 matches").waitFor();
    await page.close();
  });

  test("a single hit and a single conversation read in the singular", async () => {
    const segment = { index: 0, text: "The budget is open.", start_ms: now - 3_600_000, end_ms: now - 3_590_000, source: "microphone", speaker_id: "", speaker_display_name: "" };
    const one = { conversations: [{ run_id: "run-02", title: "Budget review", started_at_unix_ms: now - 3_600_000, segments: [segment], matched_indices: [0] }], speakers: [], has_more: false };
    const page = await open({ list_transcripts: entries("en", 5), search_transcripts: one }, { clock: "fake" });
    await row(page, "run-01").waitFor();
    await field(page).fill("budget");
    await page.clock.runFor(300);
    await page.getByText("1 conversation", { exact: true }).waitFor();
    expect(await page.getByText("1 match", { exact: true }).count()).toBe(2);
    await field(page).press("Enter");
    await page.getByText("1 / 1 match", { exact: true }).waitFor();
    await page.close();
  });

  test("a newer search supersedes an older one whose reply arrives late", async () => {
    const page = await open({ list_transcripts: entries("en", 5) }, { clock: "fake", manual: ["search_transcripts"] });
    await row(page, "run-01").waitFor();
    await field(page).fill("budget");
    await page.clock.runFor(300);
    await waitForCalls(page, "search_transcripts", 1);
    await field(page).fill("release budget");
    await page.clock.runFor(300);
    await waitForCalls(page, "search_transcripts", 2);
    await settle(page, "search_transcripts", 1, searchReply());
    await page.getByText("2 conversations").waitFor();
    await settle(page, "search_transcripts", 0, { conversations: [], speakers: [], has_more: false });
    await page.clock.runFor(100);
    expect(await page.getByText("2 conversations").count()).toBe(1);
    expect(await page.getByText("No matching transcript text").count()).toBe(0);
    await page.close();
  });

  test("a failed search says so and Retry searches again; Escape closes the panel", async () => {
    const page = await open({ list_transcripts: entries("en", 5), search_transcripts: { error: "engine stopped" } }, { clock: "fake" });
    await row(page, "run-01").waitFor();
    await field(page).fill("budget");
    await page.clock.runFor(300);
    await page.getByText("Could not search transcripts").waitFor();
    await setReply(page, "search_transcripts", { conversations: [], speakers: [], has_more: false });
    await page.getByRole("button", { name: "Retry" }).click();
    await page.getByText("No matching transcript text").waitFor();
    expect(await calls(page, "search_transcripts")).toHaveLength(2);
    await field(page).press("Escape");
    await page.locator(".search-panel").waitFor({ state: "hidden" });
    expect(await page.locator(".reader-region").isVisible()).toBe(true);
    await page.close();
  });

  test("opening a hit selects its run; a hit whose utterance is gone searches again", async () => {
    const reply = searchReply();
    const hit = reply.conversations[1].segments[0];
    const details = detailsOf(entries("en", 8)) as Record<string, Record<string, unknown>>;
    const page = await open(
      {
        list_transcripts: entries("en", 8),
        search_transcripts: reply,
        transcript_detail: {
          byId: {
            ...details,
            "run-06": {
              sequence: [
                { ...details["run-06"], segments: [{ ...hit, text: "edited since" }] },
                { ...details["run-06"], segments: [{ ...hit, text: "x", start_ms: hit.start_ms - 2000, end_ms: hit.start_ms - 1000 }, hit] },
              ],
            },
          },
        },
      },
      { clock: "fake" },
    );
    await row(page, "run-01").waitFor();
    await field(page).fill("release budget");
    await page.clock.runFor(300);
    const link = page.locator(".search-conversation").nth(1).locator(".search-hit").first();
    await link.click();
    await waitForCalls(page, "search_transcripts", 2);
    expect(await page.locator(".search-panel").isVisible()).toBe(true);
    await page.clock.runFor(300);
    await link.click();
    await page.locator(".search-panel").waitFor({ state: "hidden" });
    await page.waitForFunction(() => document.querySelector('[data-run="run-06"]')?.getAttribute("aria-selected") === "true");
    // Both clicks looked the hit's run up (the reader loads the runs it shows besides).
    const looked = (await calls(page, "transcript_detail")).map((call) => (call.args as { id: string }).id);
    expect(looked.filter((id) => id === "run-06").length).toBeGreaterThanOrEqual(2);
    await page.close();
  });
});

describe("delete and rename dialogs", () => {
  const openMenu = async (page: Page, runId: string) => {
    await row(page, runId).click({ button: "right" });
    await page.getByRole("combobox", { name: "Search actions…" }).waitFor();
  };

  test("a failed delete becomes the global error and keeps the entry; a run that left the list cannot be deleted", async () => {
    const page = await open({ list_transcripts: entries("en", 4), delete_transcript: { error: "The engine is busy." } });
    await row(page, "run-02").waitFor();
    await openMenu(page, "run-02");
    await page.getByRole("option", { name: /^Delete transcript…/ }).click();
    const dialog = page.getByRole("dialog", { name: "Delete Transcript?" });
    await dialog.getByText("Interview – backend engineer").waitFor();
    await dialog.getByRole("button", { name: "Delete transcript", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    await banner(page).getByText("The engine is busy.").waitFor();
    expect(await row(page, "run-02").count()).toBe(1);
    await banner(page).getByRole("button", { name: "Dismiss error" }).click();
    expect(await banner(page).count()).toBe(0);

    // The run disappears while the dialog is open.
    await openMenu(page, "run-03");
    await page.getByRole("option", { name: /^Delete transcript…/ }).click();
    await setReply(page, "list_transcripts", entries("en", 2));
    await page.keyboard.press("Control+r").catch(() => undefined);
    await dialog.getByText("Transcript not found.").waitFor({ timeout: patience });
    expect(await dialog.getByRole("button", { name: "Delete transcript", exact: true }).isDisabled()).toBe(true);
    await page.close();
  });

  test("a delete removes the run and clears the selection", async () => {
    // The library polls its list every few seconds: the list loses run-01 only while the delete is under
    // way, so a poll before the click still finds it however slow the machine is.
    const page = await open({ list_transcripts: entries("en", 3), delete_transcript: { hold: true } });
    await row(page, "run-01").waitFor();
    await openMenu(page, "run-01");
    await page.getByRole("option", { name: /^Delete transcript…/ }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Delete transcript", exact: true }).click();
    await waitForCalls(page, "delete_transcript", 1);
    await setReply(page, "list_transcripts", entries("en", 3).slice(1));
    await release(page, "delete_transcript", null);
    await row(page, "run-01").waitFor({ state: "detached" });
    expect((await calls(page, "delete_transcript")).map((call) => call.args)).toEqual([{ id: "run-01" }]);
    await page.waitForFunction(() => document.querySelector('[data-run="run-02"]')?.getAttribute("aria-selected") === "true");
    await page.close();
  });

  test("rename shows the failure inside the dialog and a success in the snackbar", async () => {
    const page = await open({
      list_transcripts: entries("en", 3),
      rename_transcript: { sequence: [{ error: "Title must not be empty." }, null] },
    });
    await readerShows(page, "Weekly sync: release planning");
    await page.keyboard.press("Control+Alt+r");
    const dialog = page.getByRole("dialog", { name: "Rename Transcript" });
    const title = dialog.getByRole("textbox", { name: "Transcript title" });
    await title.waitFor();
    expect(await title.inputValue()).toBe("Weekly sync: release planning");
    await title.fill("   ");
    expect(await dialog.getByRole("button", { name: "Save title" }).isDisabled()).toBe(true);
    await title.fill("  Release planning, week 51 ");
    await title.press("Enter");
    await dialog.getByRole("alert").getByText("Title must not be empty.").waitFor();
    await dialog.getByRole("button", { name: "Save title" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByText("Transcript title renamed").waitFor();
    expect((await calls(page, "rename_transcript")).map((call) => call.args)).toEqual([
      { id: "run-01", title: "Release planning, week 51" },
      { id: "run-01", title: "Release planning, week 51" },
    ]);
    await page.close();
  });
});

describe("deep links", () => {
  test("invalid and unknown links explain themselves; a valid one selects its run", async () => {
    const page = await open({ list_transcripts: entries("en", 6), current_deep_link: "zozovezor://transcripts/run-05" });
    await page.waitForFunction(() => document.querySelector('[data-run="run-05"]')?.getAttribute("aria-selected") === "true");
    await emit(page, "transcript-deep-link", "zozovezor://transcripts/run-05?x=1");
    await banner(page).getByText("Invalid transcript link.").waitFor();
    await emit(page, "transcript-deep-link", "zozovezor-dev-3fa9://transcripts/run-99");
    await banner(page).getByText("Transcript not found.").waitFor();
    expect(await row(page, "run-05").getAttribute("aria-selected")).toBe("true");
    await page.close();
  });

  test("a link that arrives while the rename dialog is open waits for it to close", async () => {
    const page = await open({ list_transcripts: entries("en", 6) });
    await readerShows(page, "Weekly sync: release planning");
    await page.keyboard.press("Control+Alt+r");
    const dialog = page.getByRole("dialog", { name: "Rename Transcript" });
    await dialog.waitFor();
    await emit(page, "transcript-deep-link", "zozovezor://transcripts/run-%30%34");
    await page.waitForTimeout(300);
    expect(await row(page, "run-01").getAttribute("aria-selected")).toBe("true");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await page.waitForFunction(() => document.querySelector('[data-run="run-04"]')?.getAttribute("aria-selected") === "true");
    await page.close();
  });
});

describe("summary links", () => {
  test("never move the page: web and mail addresses go to the opener, a transcript link opens it, the rest nothing", async () => {
    const list = entries("en", 6);
    const details = detailsOf(list);
    Object.assign(details["run-01"] as object, {
      summary: [
        "[about](zozovezor-app://localhost/index.html?about=1) [settings](/settings) [other](ftp://example.com/x) [script](javascript:alert(1))",
        "[web](https://example.com/a?b=1) [plain](http://example.org/) [mail](mailto:someone@example.com)",
        "[next](zozovezor-prd://transcripts/run-04)",
      ].join("\n\n"),
    });
    const page = await open({ list_transcripts: list, transcript_detail: { byId: details }, open_service_link: null });
    await readerShows(page, "Weekly sync: release planning");
    const start = page.url();
    const link = (name: string) => page.locator(".reader-summary a").getByText(name, { exact: true });
    for (const name of ["about", "settings", "other"]) await link(name).click();
    // A script address is not even a link.
    expect(await page.locator(".reader-summary a").allTextContents()).toEqual(["about", "settings", "other", "web", "plain", "mail", "next"]);
    for (const name of ["web", "plain", "mail"]) await link(name).click();
    await waitForCalls(page, "open_service_link", 3);
    expect((await calls(page, "open_service_link")).map((c) => c.args.url)).toEqual([
      "https://example.com/a?b=1",
      "http://example.org/",
      "mailto:someone@example.com",
    ]);
    expect(page.url()).toBe(start);
    expect(await page.locator(".reader-focus-target").textContent()).toBe("Weekly sync: release planning");

    await link("next").click();
    await page.waitForFunction(() => document.querySelector('[data-run="run-04"]')?.getAttribute("aria-selected") === "true");
    expect(page.url()).toBe(start);
    expect(await calls(page, "open_service_link")).toHaveLength(3);
    await page.close();
  });
});

describe("screenshots", () => {
  test.each(["ja", "en"] as const)("the library with twenty conversations (%s)", async (lang) => {
    const page = await open({ list_transcripts: entries(lang, 20), current_jobs: [runningJob("run-03", lang)] }, { lang, height: 1640 });
    await row(page, "run-20").waitFor();
    await page.locator(".active-row").waitFor();
    await screenshot(page, `workspace-library-${lang}`);
    await page.close();
  });
});
