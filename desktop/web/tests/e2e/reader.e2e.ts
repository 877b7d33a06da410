// The transcript reader in Chromium against the fake facade: a three-hour conversation, find,
// topics, speaker lanes, follow-playback and the empty and failed states. The page is a small host
// built here from tests/e2e/reader.
import { describe, expect, test } from "vitest";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { buildPages, installFake, serveDist, wav, patience, type Replies } from "./harness";
import { browserSession } from "./session";
import { conversation, T0 } from "./reader/conversation";
import { findMatches } from "../../src/reader/model";

const web = resolve(__dirname, "../..");
const shots = join(web, "test-results");

const session = browserSession(async () => serveDist(await buildPages("reader-fixture", ["tests/e2e/reader/index.html"], { production: true })));

// Twenty conversations in Japanese and English for the library column.
const library = Array.from({ length: 20 }, (_, i) => ({
  id: `run-${i}`,
  title: i % 2 === 0 ? `週次定例 ${20 - i}` : `Customer interview ${20 - i}`,
}));

interface Fixture {
  language: "ja" | "en";
  runs: Array<{ id: string; title: string }>;
  selected: string | null;
  generate?: Record<string, { count: number; language: "ja" | "en" }>;
}

async function open(fixture: Fixture, replies: Replies = {}, viewport = { width: 1280, height: 900 }): Promise<Page> {
  const page = await session.browser.newPage({ viewport });
  await page.addInitScript(installFake, { update_media_controls: null, transcript_alignment: { error: "no alignment" }, ...replies });
  await page.addInitScript((value) => Object.assign(window, { __fixture: value }), fixture);
  await page.goto(`${session.url}tests/e2e/reader/index.html`);
  return page;
}

const bigRun = (language: "ja" | "en"): Fixture => ({
  language,
  runs: library,
  selected: "run-0",
  generate: Object.fromEntries(library.map((run, i) => [run.id, { count: i === 0 ? 3000 : 40, language: i % 2 === 0 ? "ja" : "en" }])),
});

// A 16-bit mono WAV of quiet tone bursts.
function tone(seconds: number, rate = 8000): number[] {
  return wav(seconds, rate, (i) => 3000 * Math.sin((2 * Math.PI * 440 * i) / rate));
}

const status = (page: Page) => page.getByTestId("find-status").textContent();

describe("transcript reader", () => {
  test("a three-hour conversation: header, summary as text, topics, speaker lanes and the player", async () => {
    const page = await open(bigRun("ja"), { transcript_waveform: { peaks: Array.from({ length: 400 }, (_, i) => 0.3 + 0.5 * Math.abs(Math.sin(i / 7))) } });
    await page.getByRole("heading", { name: "週次定例：リリースと保存期間" }).waitFor();
    // Only the text near the view is drawn; End in the text brings the last utterance into view.
    await page.locator(".reader-fragment").first().waitFor({ timeout: patience });
    expect(await page.locator(".reader-fragment").count()).toBeLessThan(300);
    await page.locator(".reader-text").focus();
    await page.keyboard.press("Tab");
    await page.keyboard.press("End");
    await page.waitForFunction(() => {
      const focused = document.activeElement?.closest(".reader-fragment");
      const box = focused?.getBoundingClientRect();
      const view = document.querySelector(".reader-scroll")!.getBoundingClientRect();
      return !!box && Number(focused!.getAttribute("data-fragment")!.split(":")[0]) >= 2990 && box.top >= view.top - 1 && box.top < view.bottom;
    }, null, { timeout: patience });
    expect(await page.locator(".reader-fragment").count()).toBeLessThan(300);
    await page.keyboard.press("Home");
    await expect(page.locator(".reader-meta").textContent()).resolves.toMatch(/対象：\d+分/);

    // Raw HTML in the summary is shown as text, never interpreted.
    const summary = page.locator(".reader-summary");
    await expect(summary.textContent()).resolves.toContain("<script>alert(1)</script>");
    await expect(summary.textContent()).resolves.toContain("<b>太字ではない</b>");
    expect(await summary.locator("script, b").count()).toBe(0);
    expect(await summary.locator("strong").count()).toBe(1);

    // Five of eight topics until "Show all".
    const topics = page.locator(".reader-topic");
    expect(await topics.count()).toBe(5);
    await page.getByRole("button", { name: "すべて表示（8件）" }).click();
    expect(await topics.count()).toBe(8);
    await page.getByRole("button", { name: "少なく表示" }).first().click();

    // Going to a topic highlights and centres the fragment at its position.
    await topics.nth(3).click();
    const highlighted = page.locator(".reader-fragment[data-highlighted]");
    await highlighted.waitFor();
    const box = (await highlighted.boundingBox())!;
    expect(box.y).toBeGreaterThan(100);
    expect(box.y).toBeLessThan(900);

    // The player with topic markers and speaker lanes: three lanes, the rest behind the toggle.
    await page.keyboard.press("Control+j");
    const lanes = page.locator(".reader-lane");
    await lanes.first().waitFor();
    expect(await lanes.count()).toBe(3);
    const toggle = page.locator(".reader-lanes-toggle");
    await expect(toggle.textContent()).resolves.toBe("▸ ほか2人・不明");
    await toggle.click();
    expect(await lanes.count()).toBe(6);
    await expect(page.locator(".reader-lane").last().textContent()).resolves.toContain("話者不明");
    expect(await page.getByRole("group", { name: "話題へ移動" }).getByRole("button").count()).toBe(8);
    await page.getByRole("button", { name: /^話題3「保存期間の要望」へ移動/ }).waitFor();
    await page.screenshot({ path: join(shots, "reader-ja-three-hours.png") });

    // Keyboard on a lane's track opens the chooser with all of its turns.
    await page.locator(".reader-lane-track").first().focus();
    await page.keyboard.press("Enter");
    const chooser = page.getByRole("dialog", { name: "発言を選ぶ" });
    await chooser.waitFor();
    expect(await chooser.locator("li").count()).toBeGreaterThan(100);
    await page.keyboard.press("Escape");
    await chooser.waitFor({ state: "detached" });
  }, 180_000);

  test("the utterances are one tab stop: arrows and Home/End move inside, Tab and Shift+Tab leave", async () => {
    const page = await open({ language: "en", runs: library.slice(0, 3), selected: "run-1", generate: { "run-1": { count: 40, language: "en" } } });
    await page.locator(".reader-fragment").first().waitFor();
    const where = () =>
      page.evaluate(() => {
        const active = document.activeElement as HTMLElement;
        return { inText: active.closest(".reader-text") !== null, fragment: active.closest(".reader-fragment")?.getAttribute("data-fragment") ?? null };
      });
    const ids = await page.locator(".reader-fragment").evaluateAll((all) => all.map((f) => f.getAttribute("data-fragment")));
    await page.locator(".reader-text").focus();
    await page.keyboard.press("Tab");
    await expect(where()).resolves.toEqual({ inText: true, fragment: ids[0] });
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await expect(where()).resolves.toEqual({ inText: true, fragment: ids[2] });
    await page.keyboard.press("ArrowUp");
    await expect(where()).resolves.toEqual({ inText: true, fragment: ids[1] });
    // End goes to the conversation's last utterance, drawn for it.
    await page.keyboard.press("End");
    await expect(where()).resolves.toEqual({ inText: true, fragment: "39:0" });
    await page.keyboard.press("Home");
    await page.keyboard.press("ArrowDown");
    // One Tab leaves the text; one Shift+Tab comes back to the utterance last used, another leaves it.
    await page.keyboard.press("Tab");
    await expect(where()).resolves.toMatchObject({ inText: false });
    await page.keyboard.press("Shift+Tab");
    await expect(where()).resolves.toEqual({ inText: true, fragment: ids[1] });
    await page.keyboard.press("Shift+Tab");
    await expect(where()).resolves.toMatchObject({ inText: false });
    await page.close();
  });

  test("a conversation opened at its top draws a window's worth of its first chunk, then the whole chunk", async () => {
    const page = await session.browser.newPage({ viewport: { width: 1280, height: 900 } });
    // How many blocks the first chunk held when it first appeared.
    await page.addInitScript(() => {
      const seen = new MutationObserver(() => {
        const chunk = document.querySelector('.reader-chunk[data-chunk="0"]');
        if (!chunk) return;
        Object.assign(window, { __firstBlocks: chunk.children.length, __firstPartial: chunk.hasAttribute("data-partial") });
        seen.disconnect();
      });
      seen.observe(document, { childList: true, subtree: true });
    });
    await page.addInitScript(installFake, { update_media_controls: null, transcript_alignment: { error: "no alignment" } });
    await page.addInitScript((value) => Object.assign(window, { __fixture: value }), { language: "en", runs: library.slice(0, 3), selected: "run-1", generate: { "run-1": { count: 40, language: "en" } } });
    await page.goto(`${session.url}tests/e2e/reader/index.html`);
    const first = page.locator('.reader-chunk[data-chunk="0"]');
    await first.waitFor();
    await expect(page.evaluate(() => [(window as unknown as { __firstBlocks: number }).__firstBlocks, (window as unknown as { __firstPartial: boolean }).__firstPartial])).resolves.toEqual([10, true]);
    // The rest follows by itself, and the whole chunk is what is measured.
    await page.waitForFunction(() => document.querySelector('.reader-chunk[data-chunk="0"]:not([data-partial])')?.children.length === 20, null, { timeout: patience });
    expect(await first.evaluate((chunk) => (chunk as HTMLElement).style.minHeight)).toBe("");
    await page.close();
  });

  test("find: words, wrap-around, blank queries, speaker filter and the rail markers", async () => {
    const page = await open({ language: "en", runs: library.slice(0, 3), selected: "run-1", generate: { "run-1": { count: 40, language: "en" } } });
    await page.locator(".reader-fragment").first().waitFor();
    await page.keyboard.press("Control+f");
    const input = page.getByRole("searchbox", { name: "Find in transcript" });
    // The box takes focus with the next frame, which a busy page may draw late.
    await expect.poll(() => input.evaluate((el) => el === document.activeElement), { timeout: patience }).toBe(true);

    // Both words must occur in the utterance; "release week" only in the first line's set. The count
    // follows the typed query a moment later.
    await input.fill("release last");
    await expect.poll(() => status(page), { timeout: patience }).toBe("1 / 8");
    // Matches in the drawn text are marked; the rail places every one (below).
    const marked = await page.locator("mark").count();
    expect(marked).toBeGreaterThan(0);
    expect(marked).toBeLessThanOrEqual(8);
    await input.press("Enter");
    await expect.poll(() => status(page), { timeout: patience }).toBe("2 / 8");
    await input.press("Shift+Enter");
    await input.press("Shift+Enter");
    await expect.poll(() => status(page), { timeout: patience }).toBe("8 / 8");
    expect(await page.locator("mark[data-current-match]").count()).toBe(1);
    // Four utterances hold the eight matches; the two of one utterance sit on one spot of the rail.
    expect(await page.locator(".reader-rail-marker:not([data-current])").count()).toBe(4);
    expect(await page.locator(".reader-rail-marker[data-current]").count()).toBe(1);
    await expect(page.evaluate(() => window.__matches.at(-1))).resolves.toBe(true);

    for (const [query, expected] of [
      ["   ", "0 / 0"],
      ["RELEASE zebra", "No matches"],
      ["okay", "1 / 4"],
    ] as const) {
      await input.fill(query);
      await expect.poll(() => status(page), { timeout: patience }).toBe(expected);
    }

    // A speaker filter with an empty query: every utterance of that speaker is one match.
    await input.fill("");
    const picker = page.getByRole("combobox", { name: "Find by speaker" });
    await picker.click();
    await page.getByRole("option", { name: /Hua Lee/ }).click();
    // The filter marks that speaker's utterances and hides none of the others.
    await expect.poll(() => status(page), { timeout: patience }).toMatch(/^1 \/ \d+$/);
    const count = Number((await status(page))!.split(" / ")[1]);
    expect(await page.locator(".reader-fragment[data-match]").count()).toBe(count);
    expect(await page.locator(".reader-fragment:not([data-match])").count()).toBeGreaterThan(0);

    await input.press("Escape");
    await page.getByRole("searchbox").waitFor({ state: "detached" });
    await expect(page.evaluate(() => window.__matches.at(-1))).resolves.toBe(false);
    await page.screenshot({ path: join(shots, "reader-en-find.png") });
  });

  test("find's count, moves and close stay on one line at any width, in either language", async () => {
    for (const [language, width] of [["en", 1280], ["en", 1024], ["ja", 1280], ["ja", 1024], ["en", 800]] as const) {
      const page = await open({ language, runs: library.slice(0, 3), selected: "run-1", generate: { "run-1": { count: 40, language } } }, {}, { width, height: 800 });
      await page.locator(".reader-fragment").first().waitFor();
      await page.keyboard.press("Control+f");
      const input = page.getByRole("searchbox");
      await input.waitFor();
      await input.fill("zzzzq");
      await expect.poll(() => status(page), { timeout: patience }).toBe(language === "en" ? "No matches" : "一致なし");
      const rows = await page.evaluate(() => {
        const bar = document.querySelector(".reader-find")!;
        const parts = [bar.querySelector("[data-testid=find-status]")!, ...bar.querySelectorAll("button")].filter((el) => !el.closest(".reader-find-speaker") && !el.closest("input"));
        return parts.map((el) => {
          const box = el.getBoundingClientRect();
          return Math.round(box.top + box.height / 2);
        });
      });
      expect(rows.length, `${language} ${width}`).toBe(4);
      expect(new Set(rows).size, `${language} ${width}: ${rows.join(", ")}`).toBe(1);
      await page.close();
    }
  });

  test("find in a three-hour conversation: every match counted, marked where drawn, placed on the rail", async () => {
    const page = await open({ ...bigRun("en"), generate: { "run-0": { count: 3000, language: "en" } } });
    await page.locator(".reader-fragment").first().waitFor({ timeout: patience });
    await page.keyboard.press("Control+f");
    const input = page.getByRole("searchbox", { name: "Find in transcript" });
    await expect.poll(() => input.evaluate((el) => el === document.activeElement), { timeout: patience }).toBe(true);
    // Typed key by key, as a user would: the box keeps every key while the matches follow.
    await input.pressSequentially("the week");
    await expect(input.inputValue()).resolves.toBe("the week");
    const all = findMatches(conversation("run-0", 3000, "en").segments, "the week", null).length;
    expect(all).toBeGreaterThan(1000);
    await expect.poll(() => status(page), { timeout: patience }).toBe(`1 / ${all}`);
    expect(await page.getByTestId("find-status").getAttribute("aria-busy")).toBeNull();
    // Only the drawn text carries marks; the rail places the others too, down to the end of the text.
    const marks = await page.locator("mark").count();
    expect(marks).toBeGreaterThan(0);
    expect(marks).toBeLessThan(all / 4);
    const lowest = await page.locator(".reader-rail").evaluate((rail) => {
      const box = rail.getBoundingClientRect();
      return Math.max(...[...rail.querySelectorAll(".reader-rail-marker")].map((m) => (m.getBoundingClientRect().bottom - box.top) / box.height));
    });
    expect(lowest).toBeGreaterThan(0.9);
    // Going back from the first match wraps to the last, whose text is drawn and marked as current.
    await input.press("Shift+Enter");
    await expect.poll(() => status(page), { timeout: patience }).toBe(`${all} / ${all}`);
    await page.locator("mark[data-current-match]").waitFor({ timeout: patience });
    expect(await page.locator("mark[data-current-match]").getAttribute("data-match")).toBe(String(all - 1));
    await page.close();
  });

  test("follow-playback keeps the playing utterance in view until the reader scrolls away", async () => {
    const page = await open(
      { language: "en", runs: library.slice(0, 2), selected: "run-1", generate: { "run-1": { count: 30, language: "en" } } },
      { transcript_audio: tone(150), transcript_waveform: { error: "none" } },
      { width: 1100, height: 520 },
    );
    await page.locator(".reader-fragment").first().waitFor();
    const first = page.getByRole("button", { name: /^Play from / }).first();
    await page.waitForFunction(() => !document.querySelector(".reader-time")?.hasAttribute("disabled"));
    await first.click();
    await page.waitForFunction(() => window.__statuses.includes("playing"), null, { timeout: patience });
    await page.locator(".reader-fragment[data-playing]").waitFor();
    await expect(page.locator(".reader-fragment[data-playing]").getAttribute("data-fragment")).resolves.toBe("0:0");

    // Jump the player far ahead: the playing fragment moves and is scrolled into view.
    await page.getByRole("slider", { name: "Playback position" }).fill(String(T0 + 70_000));
    await page.waitForFunction(() => {
      const playing = document.querySelector(".reader-fragment[data-playing]");
      const scroller = document.querySelector(".reader-scroll")!;
      if (!playing || playing.getAttribute("data-fragment") === "0:0") return false;
      const a = playing.getBoundingClientRect();
      const b = scroller.getBoundingClientRect();
      return a.top >= b.top - 1 && a.bottom <= b.bottom + 1 && scroller.scrollTop > 0;
    }, null, { timeout: patience });
    await page.screenshot({ path: join(shots, "reader-en-following.png") });

    // Reading elsewhere (the wheel) turns following off: the view stays where the reader put it.
    await page.locator(".reader-scroll").hover();
    await page.mouse.wheel(0, -5000);
    await page.waitForFunction(() => document.querySelector(".reader-scroll")!.scrollTop === 0);
    await page.getByRole("slider", { name: "Playback position" }).fill(String(T0 + 100_000));
    await page.waitForTimeout(500);
    expect(await page.evaluate(() => document.querySelector(".reader-scroll")!.scrollTop)).toBe(0);

    // "Return to playback position" turns it back on and centres the playing utterance.
    await page.getByRole("button", { name: "Return to playback position" }).click();
    await page.waitForFunction(() => document.querySelector(".reader-scroll")!.scrollTop > 0);
  });

  test("empty, loading-error, refresh-error and not-final states", async () => {
    const empty = await open({ language: "en", runs: library.slice(0, 2), selected: null });
    await empty.getByRole("heading", { name: "Your conversations, in words." }).waitFor();
    await empty.screenshot({ path: join(shots, "reader-en-empty.png") });

    const detail = conversation("run-1", 6, "en");
    const page = await open(
      { language: "en", runs: library.slice(0, 2), selected: "run-1" },
      { transcript_detail: { sequence: [{ error: "engine unreachable" }, detail, { error: "timed out" }] } },
    );
    await page.getByText("Could not load the conversation.").waitFor();
    await page.getByText("engine unreachable").waitFor();
    await page.screenshot({ path: join(shots, "reader-en-load-error.png") });
    await page.getByRole("button", { name: "Reload conversation" }).click();
    await page.getByRole("heading", { name: detail.entry.title }).waitFor();
    expect(await page.getByText("Could not load the conversation.").count()).toBe(0);

    // A failed refresh keeps the text on screen under a notice.
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.getByText("Could not refresh the conversation. Showing the previously loaded transcript.").waitFor();
    expect(await page.locator(".reader-fragment").count()).toBe(6);

    const cases: Array<[Partial<typeof detail.entry>, string, string | null]> = [
      [{ status: "failed", transcription_failure: null }, "文字起こしに失敗しました", null],
      [
        { status: "failed", transcription_failure: { failed: 1, total: 1, retryable: true, reason: null, captures: [] } },
        "文字起こし本文がありません。",
        null,
      ],
      [{ status: "incomplete" }, "文字起こしが未確定です", "確定結果はまだありません。実行状態を確認して更新してください。"],
    ];
    for (const [entry, heading, text] of cases) {
      const unfinished = { ...detail, has_final_transcript: false, segments: [], entry: { ...detail.entry, ...entry } };
      const view = await open({ language: "ja", runs: library.slice(0, 2), selected: "run-1" }, { transcript_detail: unfinished });
      await view.getByRole("heading", { name: heading }).waitFor();
      if (text) await view.getByText(text).waitFor();
      if (entry.status === "failed" && !entry.transcription_failure) await view.screenshot({ path: join(shots, "reader-ja-failed.png") });
      await view.close();
    }
  });

  test("failed captures show as gaps, one without a start time after everything", async () => {
    const detail = conversation("run-1", 8, "en");
    detail.entry.transcription_failure = {
      failed: 2,
      total: 4,
      retryable: true,
      reason: null,
      captures: [
        { source: "microphone", capture_index: 1, start_unix_ms: detail.segments[4].start_ms - 1, duration_ms: 60_000, error: "timeout" },
        { source: "microphone", capture_index: 2, start_unix_ms: null, duration_ms: null, error: "timeout" },
      ],
    };
    const page = await open({ language: "en", runs: library.slice(0, 2), selected: "run-1" }, { transcript_detail: detail });
    await page.locator(".reader-gap").first().waitFor();
    const order = await page.evaluate(() =>
      [...document.querySelectorAll(".reader-text .reader-block")].map((block) =>
        block.classList.contains("reader-gap") ? "gap" : (block.querySelector(".reader-fragment")?.getAttribute("data-fragment") ?? "?").split(":")[0],
      ),
    );
    expect(order[order.indexOf("gap") + 1]).toBe("4");
    expect(order.at(-1)).toBe("gap");
    await expect(page.locator(".reader-gap").first().textContent()).resolves.toContain("Transcription failed in this interval.");
  });
});
