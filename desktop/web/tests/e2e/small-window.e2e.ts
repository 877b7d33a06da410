// Every main view and dialog at the window's minimum inner size (960 x 720), in both languages: nothing
// spills out of its box sideways, no text is squeezed into a column a few letters wide, buttons keep
// their label on one line, the transcript keeps its room with the player open, and the toolbar's search
// box shows its whole placeholder. The views: the workspace, the player, the speakers view, the search
// of all transcripts, every settings page, the candidates list and the new-transcription form, and the
// dialogs reached from the keyboard and the transcript actions.
// VD_SHOTS=<folder> also saves a screenshot of each view there.
import { describe, expect, test } from "vitest";
import { join } from "node:path";
import { mkdirSync } from "node:fs";
import type { Page } from "playwright-core";
import { axeViolations, installFake, passingGates, patience, wav, type Replies } from "./harness";
import { browserSession } from "./session";
import { entries, now, searchReply } from "./fixtures/library";
import { conversation } from "./reader/conversation";

const session = browserSession();
const WIDTH = 960;
const HEIGHT = 720;
const tone = wav(1, 8000, (i) => Math.sin(i / 6) * 9000);

// `longTitle`: the first conversation's title takes two or three lines of the reader's header, leaving the player
// the least room.
function replies(lang: "ja" | "en", longTitle = false): Replies {
  const list = entries(lang, 6);
  if (longTitle) {
    list[0] = {
      ...list[0],
      title: lang === "ja" ? "週次定例：リリース計画の確認、録音の保存期間の延長、古い音声の圧縮、話者の分離について" : "Weekly sync: release planning, longer retention of recordings, compressing old audio and speaker separation",
    };
  }
  const detail = { ...conversation(list[0].run_id, 120, lang), entry: { ...list[0], status: "completed" } };
  return {
    ...passingGates,
    language_settings: { display_language: lang, transcription_language: lang },
    current_deep_link: null,
    current_jobs: [],
    list_transcripts: list,
    transcript_detail: { byId: { [list[0].run_id]: detail } },
    transcript_alignment: { error: "none" },
    update_media_controls: null,
    list_speakers: [
      { id: "hanako_yamada", display_name: lang === "ja" ? "山田 花子" : "Hanako Yamada" },
      { id: "taro_sato", display_name: lang === "ja" ? "佐藤 太郎" : "Taro Sato" },
    ],
    own_speaker: { id: "hanako_yamada", editable: true },
    speaker_audio: tone,
    speaker_summary: { updating: false, stale: false, error: null, enabled: true, generated_at_ms: now, summary: { items: [{ section: "about", text: lang === "ja" ? "電車が好き。" : "Likes trains." }] } },
    speaker_people: { entries: [] },
    voice_registrations: [],
    local_model_status: { identification: { state: "ready" } },
    operation_readiness: { state: "ready" },
    desktop_settings: { processing_mode: "cloud" },
    conversation_candidates: {
      candidates: [{ id: "aud-1", title: null, start_ms: now - 3_000_000, end_ms: now - 900_000, basis: "audio_activity", provisional: true, sources: [] }],
      usage: {},
    },
    local_drafts: { items: [], truncated: false },
    recording_waveforms: [],
    application_presentation: { display_name: "Zoom", icon_data_url: null },
    search_transcripts: searchReply(true),
    // The settings pages.
    diagnostic_settings: true,
    person_summary_settings: false,
    // The new-transcription form.
    bootstrap: { default_pipeline: "default", initial_processing_location: "local", transcription_max_duration_seconds: 14400, presets: [], start_preferences: null },
    transcription_readiness: { state: "ready" },
    recorded_sources: [{ source: { source: "microphone" }, display_name: lang === "ja" ? "マイク" : "Microphone" }],
    recording_sources: { sources: [] },
    coverage: {
      requested_range: { start_unix_ms: now - 3_600_000, end_unix_ms: now },
      sources: [{ source: { source: "microphone" }, intervals: [{ start_unix_ms: now - 7_200_000, end_unix_ms: now, state: { kind: "covered" } }] }],
      default_output_listening: "unknown",
    },
    billing_reference_rates: { enabled: true, currency: "usd", rates: [{ operation: "asr", nanos_per_minute: 5000000 }], cloud_asr_modes: ["quality", "lite_ja"] },
    transcription_estimate: { asr_ms: 60000, diarization_ms: 0, basis: "duration", assumptions: [] },
  };
}

// `shown` is what the page shows once it is ready (the first utterance unless replies are changed).
async function open(lang: "ja" | "en", changed: Replies = {}, shown = ".reader-fragment", longTitle = false): Promise<Page> {
  const page = await session.browser.newPage({ viewport: { width: WIDTH, height: HEIGHT }, timezoneId: "Asia/Tokyo", locale: "en-US" }, { fixedTime: now });
  await page.addInitScript(installFake, { ...replies(lang, longTitle), ...changed });
  await page.goto(session.url);
  await page.locator(shown).first().waitFor({ timeout: patience });
  return page;
}

// What is wrong with the layout of the elements under `scope` (the whole page when it is absent).
function layoutFaults(scope: string | null): string[] {
  const root = scope === null ? document.body : document.querySelector(scope);
  if (!root) return [`${scope} is missing`];
  const faults: string[] = [];
  const name = (el: Element) => `${el.tagName.toLowerCase()}${el.className && typeof el.className === "string" ? "." + el.className.trim().split(/\s+/).join(".") : ""} "${(el.textContent ?? "").trim().slice(0, 30)}"`;
  const visible = (el: Element) => {
    const r = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    return r.width > 0 && r.height > 0 && style.visibility !== "hidden" && !el.closest("[hidden], [aria-hidden='true']");
  };
  // The lines a text node's words take, by their distinct tops.
  const lines = (node: Text) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
  };
  for (const el of root.querySelectorAll<HTMLElement>("*")) {
    if (!visible(el)) continue;
    const style = getComputedStyle(el);
    const rect = el.getBoundingClientRect();
    // Boxes kept for screen readers only.
    if (rect.width <= 2 || rect.height <= 2) continue;
    // Sideways spill out of the window.
    if (rect.right > innerWidth + 1 || rect.left < -1) {
      // Only the outermost element that spills counts.
      const parent = el.parentElement?.getBoundingClientRect();
      if (!parent || (parent.right <= innerWidth + 1 && parent.left >= -1)) faults.push(`outside the window: ${name(el)} ${Math.round(rect.left)}..${Math.round(rect.right)}`);
    }
    // A box whose content is wider than itself and that neither scrolls nor ends with an ellipsis cuts it off.
    const clips = style.overflowX === "hidden" || style.overflowX === "clip";
    if (clips && el.scrollWidth > el.clientWidth + 2 && style.textOverflow !== "ellipsis" && el.children.length > 0) {
      faults.push(`cut off sideways: ${name(el)} ${el.scrollWidth} > ${el.clientWidth}`);
    }
    const text = [...el.childNodes].filter((n): n is Text => n.nodeType === Node.TEXT_NODE && (n.textContent ?? "").trim().length > 0);
    if (text.length === 0) continue;
    const letters = text.map((n) => n.textContent!.trim()).join("").length;
    const fontSize = parseFloat(style.fontSize);
    const n = Math.max(...text.map(lines));
    // Text squeezed into a column a few letters wide.
    if (letters >= 6 && n >= 3 && rect.width < fontSize * 4) faults.push(`squeezed to ${Math.round(rect.width)} px: ${name(el)}`);
    // A button's label on more than one line.
    if (el.closest("button, [role='button'], [role='tab']") && n > 1) faults.push(`label wraps: ${name(el)}`);
  }
  return faults;
}

async function check(page: Page, lang: string, view: string, scope: string | null = null): Promise<string[]> {
  // Let layout, fonts and lazy views settle.
  await page.evaluate(() => document.fonts.ready.then(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))));
  const shots = process.env.VD_SHOTS;
  if (shots) {
    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: join(shots, `${lang}-${view}.png`) });
  }
  return (await page.evaluate(layoutFaults, scope)).map((fault) => `${view}: ${fault}`);
}

const labels = {
  en: { speakers: "Speakers", settings: "Settings", library: "Library", manual: /Choose a time manually/ },
  ja: { speakers: "話者", settings: "設定", library: "ライブラリ", manual: /時間を指定して作成/ },
};

// Whether an input shows its whole placeholder.
async function placeholderFits(page: Page, selector: string): Promise<string[]> {
  return page.locator(selector).evaluate((input: HTMLInputElement) => {
    const style = getComputedStyle(input);
    const canvas = document.createElement("canvas").getContext("2d")!;
    canvas.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const needed = canvas.measureText(input.placeholder).width;
    return needed <= room ? [] : [`placeholder "${input.placeholder}" needs ${Math.ceil(needed)} px, has ${Math.floor(room)}`];
  });
}

describe.each(["en", "ja"] as const)("at 960 x 720 in %s", (lang) => {
  test("the workspace, the reader with its player and the speakers view fit", async () => {
    const page = await open(lang, {}, ".reader-fragment", true);
    const faults: string[] = [];
    faults.push(...(await check(page, lang, "workspace")));
    faults.push(...(await placeholderFits(page, ".toolbar-search")).map((fault) => `toolbar search: ${fault}`));

    // The player open: the transcript keeps at least a third of the window, and the player shows its
    // controls (scrolling inside for the rest).
    const closed = await page.locator(".reader-player").evaluate((el) => el.clientHeight);
    await page.keyboard.press("Control+j");
    await page.waitForFunction((before) => document.querySelector(".reader-player")!.clientHeight > before + 40, closed, { timeout: patience });
    faults.push(...(await check(page, lang, "player-open")));
    const transcript = await page.locator(".reader-scroll").evaluate((el) => el.clientHeight);
    expect(transcript).toBeGreaterThanOrEqual(HEIGHT / 3);
    expect(await page.locator(".reader-player").evaluate((el) => el.clientHeight)).toBeGreaterThanOrEqual(150);
    // Opening every speaker lane scrolls the lanes only: Close, Play and the position slider stay in view.
    await page.locator(".reader-lanes-toggle").click();
    await page.locator(".reader-lane").nth(3).waitFor();
    faults.push(...(await check(page, lang, "player-lanes-open")));
    faults.push(...(await axeViolations(page)).map((v) => `player-lanes-open: axe: ${v}`));
    const outOfView = await page.evaluate(() => {
      const box = document.querySelector(".reader-player")!.getBoundingClientRect();
      const controls = { close: ".player-header > .player-close", play: ".player-controls [data-primary]", slider: ".player-controls input[type='range']" };
      return Object.entries(controls)
        .filter(([, selector]) => {
          const r = document.querySelector(selector)!.getBoundingClientRect();
          return r.top < box.top - 1 || r.bottom > box.bottom + 1;
        })
        .map(([name]) => name);
    });
    expect(outOfView).toEqual([]);
    const lanes = await page.locator(".player-lanes-scroll").evaluate((el) => ({ scrolls: el.scrollHeight > el.clientHeight, player: document.querySelector(".reader-player")!.scrollTop }));
    expect(lanes).toEqual({ scrolls: true, player: 0 });
    // At least two lanes show whole, inside the lanes box and the player.
    const whole = await page.locator(".player-lanes-scroll").evaluate((box) => {
      const lanes = box.getBoundingClientRect();
      const player = document.querySelector(".reader-player")!.getBoundingClientRect();
      const top = Math.max(lanes.top, player.top);
      const bottom = Math.min(lanes.bottom, player.bottom, innerHeight);
      return [...box.querySelectorAll(".reader-lane")].filter((lane) => {
        const r = lane.getBoundingClientRect();
        return r.top >= top - 0.5 && r.bottom <= bottom + 0.5;
      }).length;
    });
    expect(whole).toBeGreaterThanOrEqual(2);
    // The wheel over the lanes scrolls the lanes, not the player: its header stays where it was.
    const headerTop = () => page.locator(".conversation-player .player-header").first().evaluate((el) => Math.round(el.getBoundingClientRect().top));
    const before = await headerTop();
    const box = (await page.locator(".player-lanes-scroll").boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 120);
    await page.waitForFunction(() => document.querySelector(".player-lanes-scroll")!.scrollTop > 0, null, { timeout: patience });
    expect(await page.locator(".reader-player").evaluate((el) => el.scrollTop)).toBe(0);
    expect(await headerTop()).toBe(before);
    await page.keyboard.press("Control+j");

    // The speakers view beside the open sidebar leaves it the least room.
    await page.keyboard.press("Control+b");
    await page.getByRole("button", { name: labels[lang].speakers, exact: true }).first().click();
    await page.getByRole("option").first().waitFor({ timeout: patience });
    await page.getByRole("option").first().click();
    faults.push(...(await check(page, lang, "speakers")));
    expect(faults).toEqual([]);
    await page.close();
  });

  // A conversation whose topics lie on the player's timeline, with the sidebar closed and open: every topic
  // marker, both times beside the bar and each lane shown before the toggle are whole, inside the player,
  // which needs no scrolling of its own.
  test("the player shows every marker, time and lane", async () => {
    const list = entries(lang, 6);
    const detail = conversation(list[0].run_id, 120, lang);
    detail.entry = { ...detail.entry, run_id: list[0].run_id };
    list[0] = { ...list[0], started_at_unix_ms: detail.entry.started_at_unix_ms ?? now, duration_ms: detail.entry.duration_ms ?? 0 };
    const page = await open(lang, { list_transcripts: list, transcript_detail: { byId: { [list[0].run_id]: detail } }, transcript_waveform: { peaks: [0.2, 0.5, 0.3] } });
    const faults: string[] = [];
    await page.keyboard.press("Control+j");
    await page.locator(".reader-marker").first().waitFor({ timeout: patience });
    for (const sidebar of ["closed", "open"]) {
      if (sidebar === "open") await page.keyboard.press("Control+b");
      await page.locator(".sidebar-footer").waitFor({ state: sidebar === "open" ? "visible" : "hidden" });
      faults.push(...(await check(page, lang, `player-topics-sidebar-${sidebar}`)));
      faults.push(...(await axeViolations(page)).map((v) => `axe: ${v}`));
      const hidden = await page.evaluate(() => {
        const out: string[] = [];
        const player = document.querySelector(".reader-player")!;
        const box = player.getBoundingClientRect();
        if (player.scrollHeight > player.clientHeight + 1) out.push(`the player scrolls: ${player.scrollHeight} > ${player.clientHeight}`);
        const inside = (el: Element, area: DOMRect) => {
          const r = el.getBoundingClientRect();
          return r.top >= area.top - 0.5 && r.bottom <= area.bottom + 0.5;
        };
        const markers = document.querySelector(".reader-markers")!.getBoundingClientRect();
        for (const marker of document.querySelectorAll(".reader-marker")) if (!inside(marker, markers) || !inside(marker, box)) out.push(`marker ${marker.textContent} is cut`);
        const lanes = document.querySelector(".player-lanes-scroll")!.getBoundingClientRect();
        for (const lane of document.querySelectorAll(".reader-lane, .reader-lanes-toggle")) if (!inside(lane, lanes) || !inside(lane, box)) out.push(`lane "${lane.textContent?.slice(0, 20)}" is cut`);
        const bar = document.querySelector(".player-controls input[type='range']")!.getBoundingClientRect();
        for (const time of document.querySelectorAll(".player-controls .player-time")) {
          const r = time.getBoundingClientRect();
          if (Math.abs(r.top + r.height / 2 - (bar.top + bar.height / 2)) > 4) out.push(`time ${time.textContent} is not beside the bar`);
        }
        return out;
      });
      faults.push(...hidden.map((fault) => `sidebar ${sidebar}: ${fault}`));
    }
    expect(faults).toEqual([]);
    await page.close();
  });

  // With the sidebar closed, its brand line shares the toolbar in two lines at most; open, the sidebar
  // keeps Settings in view however long the list.
  test("the toolbar's brand line and the sidebar's Settings", async () => {
    const page = await open(lang, { list_transcripts: entries(lang, 20) });
    const sizes = await page.evaluate(() => ({
      brand: document.querySelector(".workspace-toolbar .brand-line")!.getBoundingClientRect().height,
      search: document.querySelector(".toolbar-search")!.getBoundingClientRect().height,
    }));
    expect(sizes.brand).toBeLessThanOrEqual(2 * sizes.search);
    expect(await check(page, lang, "toolbar-brand")).toEqual([]);
    expect(await axeViolations(page)).toEqual([]);
    await page.keyboard.press("Control+b");
    const settings = page.locator(".sidebar-footer").getByRole("button", { name: labels[lang].settings, exact: true });
    await settings.waitFor();
    const seen = await settings.evaluate((button) => {
      const r = button.getBoundingClientRect();
      return r.bottom <= innerHeight && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === button;
    });
    expect(seen).toBe(true);
    expect(await check(page, lang, "sidebar-long-list")).toEqual([]);
    expect(await axeViolations(page)).toEqual([]);
    await page.close();
  });

  // Where the sidebar is closed, a list that failed to load says so above the reader; a conversation whose
  // details failed names the failure as the page's heading. Both pass axe.
  test("a failed list and a failed conversation show in the main area", async () => {
    const texts = { en: { list: "Could not load transcripts.", detail: "Could not load the conversation." }, ja: { list: "文字起こし一覧を取得できませんでした。", detail: "会話を読み込めませんでした。" } }[lang];
    let page = await open(lang, { list_transcripts: { error: "database is locked" } }, ".reader-list-error");
    await page.locator(".reader-column").getByText(texts.list, { exact: true }).waitFor();
    expect(await check(page, lang, "list-failed")).toEqual([]);
    expect(await axeViolations(page)).toEqual([]);
    await page.close();

    page = await open(lang, { transcript_detail: { error: "detail.json is damaged" } }, ".reader .notice");
    await page.getByRole("heading", { level: 1, name: texts.detail }).waitFor();
    expect(await check(page, lang, "detail-failed")).toEqual([]);
    expect(await axeViolations(page)).toEqual([]);
    await page.close();
  });

  // An engine that cannot be started: the main area says what happened and what to do in the display
  // language, with the engine's own text under its details; the brand line says the engine is unavailable.
  test("an engine that cannot be reached", async () => {
    const raw = "Could not start viduza-dazo: No such file or directory";
    const texts = {
      en: { title: "Could not connect to the transcription engine.", brand: "Engine offline", details: "Error details" },
      ja: { title: "文字起こしエンジンに接続できませんでした。", brand: "エンジン未接続", details: "エラーの詳細" },
    }[lang];
    const page = await open(lang, { connection: { error: raw } }, ".connection-failure");
    const notice = page.locator(".connection-failure [role='alert']");
    await notice.getByText(texts.title, { exact: true }).waitFor();
    expect(await page.locator(".brand-summary").first().textContent()).toBe(texts.brand);
    // The raw text is only under the details, and nowhere else on the page.
    expect(await page.getByText(raw).isVisible()).toBe(false);
    expect(await check(page, lang, "engine-unreachable")).toEqual([]);
    expect(await axeViolations(page)).toEqual([]);
    await notice.getByRole("button", { name: texts.details }).click();
    await notice.getByText(raw, { exact: true }).waitFor();
    expect(await page.getByText(raw).count()).toBe(1);
    expect(await check(page, lang, "engine-unreachable-details")).toEqual([]);
    expect(await axeViolations(page)).toEqual([]);
    await page.close();
  });

  test("the dialogs fit", async () => {
    const page = await open(lang);
    const faults: string[] = [];
    const dialog = async (view: string, keys: string) => {
      await page.keyboard.press(keys);
      await page.getByRole("dialog").first().waitFor({ timeout: patience });
      faults.push(...(await check(page, lang, view, "[role='dialog']")));
      await page.keyboard.press("Escape");
      await page.getByRole("dialog").first().waitFor({ state: "detached", timeout: patience });
    };
    await dialog("candidates", "Control+n");
    await dialog("shortcuts", "Control+/");
    await dialog("palette", "Control+Shift+p");
    await dialog("settings", "Control+,");
    await dialog("topics", "Control+Shift+o");
    await dialog("quick-open", "Control+p");
    await dialog("register-voice", "Control+Shift+i");

    // The transcript actions and the dialogs they open (an item is found by a label of either language,
    // which the menu's search matches in both).
    const fromActions = async (view: string, item: string | null) => {
      await page.keyboard.press("Control+k");
      await page.getByRole("dialog").first().waitFor({ timeout: patience });
      if (item !== null) {
        await page.keyboard.type(item);
        await page.keyboard.press("Enter");
        await page.getByRole("dialog").first().waitFor({ timeout: patience });
        await page.waitForTimeout(300);
      }
      faults.push(...(await check(page, lang, view, "[role='dialog']")));
      await page.keyboard.press("Escape");
      await page.getByRole("dialog").first().waitFor({ state: "detached", timeout: patience });
    };
    await fromActions("transcript-actions", null);
    await fromActions("rename", "Rename Title");
    await fromActions("rerun", "Rerun with different settings");
    await fromActions("register-term", "Register term");
    // "Run settings" alone would also match "Rerun with different settings".
    await fromActions("run-settings", "実行時の条件");
    await fromActions("delete", "Delete transcript");
    expect(faults).toEqual([]);
    await page.close();
  });

  test("every settings page fits", async () => {
    const page = await open(lang);
    const faults: string[] = [];
    await page.keyboard.press("Control+,");
    const settings = page.getByRole("dialog").first();
    await settings.waitFor({ timeout: patience });
    const ids = ["general", "account", "calendar", "recording", "transcription", "cli", "history", "diagnostics"];
    for (const [index, id] of ids.entries()) {
      await page.keyboard.press(`Control+${index + 1}`);
      await page.waitForFunction((page) => document.querySelector(`.settings-page[data-page="${page}"]:not([hidden])`) !== null, id, { timeout: patience });
      // Pages that load show their content or their failure; either is laid out for this size.
      await page.waitForTimeout(300);
      faults.push(...(await check(page, lang, `settings-${id}`, "[role='dialog']")));
    }
    expect(faults).toEqual([]);
    await page.close();
  });

  test("the search of all transcripts and the new-transcription form fit", async () => {
    const page = await open(lang);
    const faults: string[] = [];
    await page.keyboard.press("Control+Shift+f");
    await page.keyboard.type("budget");
    await page.locator(".search-results mark").first().waitFor({ timeout: patience });
    faults.push(...(await check(page, lang, "search")));
    await page.keyboard.press("Escape");

    await page.keyboard.press("Control+n");
    await page.getByRole("option", { name: labels[lang].manual }).click();
    await page.getByRole("combobox").first().waitFor({ timeout: patience });
    faults.push(...(await check(page, lang, "new-transcription", "[role='dialog']")));
    // What holds the start back reads as a line of the footer, not a narrow column beside the buttons.
    const status = await page.locator(".nt-status .notice").first().evaluate((notice) => Math.round(notice.getBoundingClientRect().width));
    if (status < 360) faults.push(`new-transcription: the footer's status is ${status} px wide`);
    expect(faults).toEqual([]);
    await page.close();
  });
});
