// The real workspace with its status popover, the job notices under a conversation's header, and the
// rename and delete dialogs opened from the library and from the reader.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { axeViolations, calls, installFake, labelMismatches, passingGates, recordSnackbars, release, screenshot, setReply, snackbarShown, patience, type Replies } from "./harness";
import { browserSession } from "./session";
import { entries, now, searchReply } from "./fixtures/library";
import { account, calendar } from "./fixtures/status";
import type { Job, JobProgress } from "../../src/native/wire/jobs";
import { conversation } from "./reader/conversation";

const session = browserSession();

const mic = (kind: string) => ({ source: { source: "microphone" }, state: { kind, detail: null } });

// Details for the listed runs: the first has text, the others none.
function details(list: ReturnType<typeof entries>, patch: Record<string, Record<string, unknown>> = {}): Record<string, unknown> {
  const byId: Record<string, unknown> = {};
  list.forEach((entry, i) => {
    const detail = i === 0 ? conversation(entry.run_id, 12, "en", now - 3_600_000) : { has_final_transcript: false, segments: [], outline: [], summary: "" };
    byId[entry.run_id] = {
      audio_files: [],
      processing: null,
      source_settings: [],
      relabel_sources: [],
      summary_export_pending: false,
      ...detail,
      entry: { ...entry, speaker_display_names: {} },
      ...patch[entry.run_id],
    };
  });
  return byId;
}

async function open(replies: Replies, size = { width: 1280, height: 820 }, fakeTimers = false, path = ""): Promise<Page> {
  const page = await session.browser.newPage({ viewport: size }, fakeTimers ? undefined : { fixedTime: now });
  page.setDefaultTimeout(patience);
  page.on("pageerror", (error) => console.error("page error:", error.message));
  if (fakeTimers) await page.clock.install({ time: now });
  const list = (replies.list_transcripts as ReturnType<typeof entries>) ?? entries("en", 3);
  const table: Replies = {
    ...passingGates,
    language_settings: { display_language: "en", transcription_language: "ja" },
    current_deep_link: null,
    current_jobs: [],
    list_transcripts: list,
    transcript_detail: { byId: details(list) },
    recorder_control: { status: { state: "active", sources: [mic("active")], configuration: { error: null } } },
    recorder_running: true,
    reconcile_recorder: null,
    recording_storage: { duration_ms: 5 * 3600_000, bytes: 420_000_000, oldest_unix_ms: now - 86_400_000, newest_unix_ms: now, unavailable_chunks: 0 },
    account_status: account("signed_in"),
    calendar_status: calendar(),
    operation_readiness: { state: "ready" },
    ...replies,
  };
  await page.addInitScript(installFake, table);
  await page.goto(session.url + path);
  return page;
}

const row = (page: Page, runId: string) => page.locator(`[data-run="${runId}"]`);
const banner = (page: Page) => page.locator(".error-banner");
const heading = (page: Page, title: string) => page.getByRole("heading", { level: 1, name: title });

const recordingJob = (patch: Partial<Job> = {}, progress: JobProgress = {}): Job => ({
  id: "job-7",
  state: "running",
  outcome: null,
  exit_code: null,
  cancellation_requested: false,
  started_at: now - 600_000,
  input: { kind: "recording", start_ms: now - 3_600_000, end_ms: now - 60_000 },
  calendar_event: null,
  request: { settings: { cloud_asr_mode: "standard" } },
  progress: { run_id: "run-01", queued: 12, succeeded: 4, failed: 0, all_queued: true, ...progress },
  ...patch,
});

describe("application status from the workspace", () => {
  test("the brand line opens the popover with problems and recording status; the agent update runs once", async () => {
    const page = await open({
      calendar_status: calendar({ connected: false, recovery: "reconnect" }),
      reconcile_recorder: { error: "Recording is still saving audio. Retry the update after it finishes." },
    });
    await row(page, "run-01").waitFor();
    const trigger = page.getByRole("button", { name: "Zozovezor · 2 items need attention · Application status" });
    await trigger.click();
    const popover = page.getByRole("dialog", { name: "Application status" });
    await popover.getByText("Reconnect required").waitFor();
    for (const text of ["Candidates from calendar events are unavailable.", "Recording status", "The last recording agent update failed", "Retained recording"]) {
      expect(await popover.getByText(text, { exact: false }).count(), text).toBeGreaterThan(0);
    }
    expect(await popover.getByRole("button", { name: "Retry update" }).count()).toBe(1);
    await screenshot(page, "workspace-status-popover-en");
    await page.keyboard.press("Escape");
    await popover.waitFor({ state: "detached" });
    expect(await calls(page, "reconcile_recorder")).toHaveLength(1);

    // Hiding the sidebar moves the brand line, still the popover's trigger, into the toolbar.
    await page.keyboard.press("Control+b");
    await page.locator(".workspace-toolbar").getByRole("button", { name: /^Zozovezor · .*Application status$/ }).click();
    await popover.getByText("Reconnect required").waitFor();
    await page.close();
  });
});

describe("placeholder titles", () => {
  // The engine titles a run it has nothing to name by "無題" (or "Untitled"); the English window shows its
  // own "Untitled transcript" for it: on the running job's card, in the list and the reader, and search
  // its own "Conversation".
  test("show in the display language wherever the title shows", async () => {
    const titles = ["無題", "Untitled", "無題"];
    const list = entries("en", 3).map((entry, i) => ({ ...entry, title: titles[i], calendar_event: null }));
    const segment = { index: 0, text: "hello there", start_ms: 0, end_ms: 1000, source: "microphone", speaker_id: "s1", speaker_display_name: "Alice Smith" };
    const page = await open({
      list_transcripts: list,
      current_jobs: [recordingJob({}, { run_id: "run-03" })],
      search_transcripts: { conversations: [{ run_id: "run-01", title: "無題", started_at_unix_ms: now - 3_600_000, segments: [segment], matched_indices: [0] }], speakers: [], has_more: false },
    });
    await heading(page, "Untitled transcript").waitFor();
    expect(await page.locator(".active-transcriptions .active-title").allTextContents()).toEqual(["Untitled transcript"]);
    expect(await row(page, "run-02").textContent()).toContain("Untitled transcript");
    await page.getByRole("searchbox", { name: "Search all transcripts" }).fill("hello");
    // A search result without a title is headed "Conversation".
    await page.locator(".search-conversation").getByRole("heading", { name: "Conversation", exact: true }).waitFor();
    expect(await page.evaluate(() => /無題|Untitled(?! transcript)/.test(document.body.innerText))).toBe(false);
    await screenshot(page, "workspace-placeholder-titles-en");
    await page.close();
  });
});

describe("keys in the reader", () => {
  // The reader keeps focus: Ctrl+2 from the transcript shows the second conversation with focus in the reader.
  test("Ctrl+2 with the transcript focused switches conversation and the reader keeps focus", async () => {
    const page = await open({});
    await heading(page, "Weekly sync: release planning").waitFor();
    await page.locator(".reader .reader-text").focus();
    await page.keyboard.press("Control+2");
    await page.waitForFunction(() => document.querySelector('[data-run="run-02"]')?.getAttribute("aria-selected") === "true");
    await page.waitForFunction(() => document.activeElement !== document.body && Boolean(document.querySelector(".reader")?.contains(document.activeElement)));
    await page.close();
  });
});

// The way into a new transcription: the candidates list, then the form. Whatever had focus when it opened
// gets it back when the form closes, whichever way led there.
describe("new transcription from the workspace", () => {
  const candidate = { id: "c-1", title: "Design review", start_ms: now - 7_200_000, end_ms: now - 5_400_000, basis: "calendar", provisional: false, sources: [{ source: "microphone" }] };
  const form: Replies = {
    conversation_candidates: { candidates: [candidate], usage: {} },
    dismiss_conversation_candidate: null,
    local_drafts: { items: [], truncated: false },
    recording_waveforms: [],
    recording_preview: { error: "not in this test" },
    bootstrap: { default_pipeline: "default", initial_processing_location: "local", transcription_max_duration_seconds: 14400, presets: [], start_preferences: null },
    transcription_readiness: { state: "ready" },
    recorded_sources: [{ source: { source: "microphone" }, display_name: "Microphone" }],
    recording_sources: { sources: [] },
    recording_suggestions: { analyzed_range: { start_unix_ms: now - 86_400_000, end_unix_ms: now }, candidates: [] },
    coverage: { requested_range: { start_unix_ms: now - 7_200_000, end_unix_ms: now }, sources: [], default_output_listening: "unknown" },
    desktop_settings: { processing_mode: "cloud" },
    own_speaker: { id: null, editable: true },
    update_media_controls: null,
    transcript_alignment: { error: "none" },
  };
  const words = {
    en: { transcribe: "Transcribe from recordings", candidates: "Conversation candidates", manual: /^Choose a time manually/, form: "New Transcription", speaker: /^Speaker actions: / },
    ja: { transcribe: "録音から文字起こし", candidates: "会話の候補", manual: /^時間を指定して作成/, form: "新しい文字起こし", speaker: /^話者の操作：/ },
  };
  // What has focus: its accessible name (or text) and whether it is the element the test started from.
  const focusName = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent?.trim() ?? "");

  test.each([
    ["en", "the toolbar's button (Enter)", "a candidate (Enter)"],
    ["en", "a reader speaker button (Ctrl+N)", "Choose a time manually…"],
    ["ja", "the toolbar's button (Enter)", "Choose a time manually…"],
    ["ja", "a reader speaker button (Ctrl+N)", "a candidate (Enter)"],
  ] as const)("in %s, opened from %s through %s, Escape in the form returns focus there", async (lang, from, through) => {
    const w = words[lang];
    const list = entries(lang, 3);
    const page = await open({ ...form, language_settings: { display_language: lang, transcription_language: "ja" }, list_transcripts: list, transcript_detail: { byId: details(list) } });
    await heading(page, list[0].title).waitFor();
    // The opener is read before its key: on a busy machine the dialog may open and take focus
    // before a read after the key press.
    let opener: string;
    if (from.startsWith("the toolbar")) {
      await page.getByRole("button", { name: w.transcribe, exact: true }).focus();
      opener = await focusName(page);
      await page.keyboard.press("Enter");
    } else {
      await page.getByRole("button", { name: w.speaker }).first().focus();
      // A focused speaker button becomes its menu button (a react-aria one) at once.
      await page.waitForFunction(() => document.activeElement?.matches(".speaker-name-button[data-rac]"));
      opener = await focusName(page);
      await page.keyboard.press("Control+n");
    }
    const candidates = page.getByRole("dialog", { name: w.candidates });
    await candidates.getByRole("option", { name: /Design review/ }).waitFor();
    if (through === "a candidate (Enter)") {
      await page.waitForFunction(() => document.activeElement?.getAttribute("data-candidate") === "c-1");
      await page.keyboard.press("Enter");
    } else {
      await candidates.getByRole("option", { name: w.manual }).focus();
      await page.keyboard.press("Enter");
    }
    const dialog = page.getByRole("dialog", { name: w.form });
    await dialog.waitFor();
    await page.waitForFunction(() => document.querySelector('[role="dialog"]')?.contains(document.activeElement));
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await expect.poll(() => focusName(page)).toBe(opener);
    expect(opener === w.transcribe || w.speaker.test(opener)).toBe(true);
    await page.close();
  });
});

// A start the engine refuses at once (nothing was recorded in the range) made no conversation: the window
// says so in its error banner, worded as the form words a refused start, in either language.
describe("a start that fails at once", () => {
  const start = now - 7_200_000;
  const end = now - 5_400_000;
  // As the backend lists it once the engine refused: exited, failed, with no progress and so no run.
  const refused: Job = {
    id: "job-9",
    state: "exited",
    outcome: "failed",
    exit_code: 1,
    cancellation_requested: false,
    started_at: now,
    input: { kind: "recording", start_ms: start, end_ms: end },
    calendar_event: null,
    request: null,
    progress: null,
  };
  const words = {
    en: { transcribe: "Transcribe from recordings", manual: /^Choose a time manually/, form: "New Transcription", inPerson: "In-person conversation", nothing: "No recordings in the selected sources and time range. You can still start transcription.", shown: "No audio is available in this range. Select another range.", starting: "Starting transcription…" },
    ja: { transcribe: "録音から文字起こし", manual: /^時間を指定して作成/, form: "新しい文字起こし", inPerson: "対面", nothing: "選択した音源・期間に録音がありません。文字起こしは開始できます。", shown: "この範囲に利用できる音声がありません。別の範囲を選んでください。", starting: "文字起こしを開始中…" },
  };
  test.each(["en", "ja"] as const)("is shown in the window (%s)", async (lang) => {
    const w = words[lang];
    const list = entries(lang, 3);
    const page = await open(
      {
        language_settings: { display_language: lang, transcription_language: "ja" },
        list_transcripts: list,
        transcript_detail: { byId: details(list) },
        conversation_candidates: { candidates: [], usage: {} },
        local_drafts: { items: [], truncated: false },
        recording_waveforms: [],
        bootstrap: {
          default_pipeline: "default",
          initial_processing_location: "local",
          transcription_max_duration_seconds: 14400,
          presets: [],
          start_preferences: null,
        },
        transcription_readiness: { state: "ready" },
        recorded_sources: [],
        recording_sources: { sources: [] },
        recording_suggestions: { analyzed_range: { start_unix_ms: now - 86_400_000, end_unix_ms: now }, candidates: [] },
        coverage: { requested_range: { start_unix_ms: start, end_unix_ms: end }, sources: [{ source: { source: "microphone" }, intervals: [{ start_unix_ms: start, end_unix_ms: end, state: { kind: "gap" } }] }], default_output_listening: "unknown" },
        desktop_settings: { processing_mode: "cloud" },
        own_speaker: { id: null, editable: true },
        start_transcription: { ...refused, state: "running", outcome: null, exit_code: null },
        job_log: `No recorded audio is available for the range: start_unix_ms=${start} end_unix_ms=${end}. Nothing of the selected sources was recorded then; \`zozovezor recorder status\` shows what the recorder is doing.`,
        update_media_controls: null,
        transcript_alignment: { error: "none" },
      },
      { width: 960, height: 720 },
    );
    await recordSnackbars(page);
    await heading(page, list[0].title).waitFor();
    await page.getByRole("button", { name: w.transcribe, exact: true }).focus();
    await page.keyboard.press("Enter");
    await page.getByRole("option", { name: w.manual }).focus();
    await page.keyboard.press("Enter");
    const form = page.getByRole("dialog", { name: w.form });
    await form.getByRole("radio", { name: w.inPerson, exact: true }).click();
    await form.getByText(w.nothing).waitFor();
    // The engine ends the job as soon as it starts.
    await setReply(page, "current_jobs", [refused]);
    await page.waitForFunction(() => !document.querySelector(".nt-footer-buttons button:last-child")?.hasAttribute("disabled"));
    await page.keyboard.press("Control+Enter");
    await form.waitFor({ state: "detached" });
    await snackbarShown(page, w.starting);
    await banner(page).getByText(w.shown, { exact: true }).waitFor();
    expect((await calls(page, "job_log")).map((call) => call.args)).toEqual([{ id: "job-9" }]);
    // Focus is back where the way in was opened.
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe(w.transcribe);
    expect(await axeViolations(page)).toEqual([]);
    await screenshot(page, `start-failed-at-once-960-${lang}`);
    await page.close();
  });
});

describe("search results", () => {
  // A run without speaker separation names no speaker: its lines carry no badge (never a lone "?"), while a
  // separated run's lines keep theirs.
  test("show a speaker badge only where the run names a speaker", async () => {
    const line = (index: number, text: string, speaker: string, name: string) => ({ index, text, start_ms: now - 3_600_000 + index * 9000, end_ms: now - 3_600_000 + index * 9000 + 8000, source: "microphone", speaker_id: speaker, speaker_display_name: name });
    const page = await open({
      search_transcripts: {
        conversations: [
          { run_id: "run-01", title: "Weekly sync: release planning", started_at_unix_ms: now - 3_600_000, segments: [line(0, "the budget is open", "", "")], matched_indices: [0] },
          { run_id: "run-02", title: "Interview – backend engineer", started_at_unix_ms: now - 7_200_000, segments: [line(1, "budget questions", "dana", "Dana Whitfield")], matched_indices: [1] },
        ],
        speakers: [],
        has_more: false,
      },
    });
    await page.getByRole("searchbox", { name: "Search all transcripts" }).fill("budget");
    const results = page.locator(".search-conversation");
    await results.nth(1).getByText("Dana Whitfield").waitFor();
    expect(await results.nth(0).locator(".speaker-badge").count()).toBe(0);
    expect(await results.nth(0).locator(".search-line-meta").innerText()).not.toContain("?");
    expect(await results.nth(1).locator(".speaker-badge").count()).toBe(1);
    await screenshot(page, "search-without-speakers-en");
    await page.close();
  });
});

// The words the accessibility checks find the views by, in each display language.
const axeWords = {
  en: {
    speakers: "Speakers", candidates: "Conversation candidates", newTranscription: "New Transcription", diagnostics: "Diagnostics",
    appStatus: "Application status", addSpeaker: "Add Speaker", usage: "Usage",
    candidateOptions: "Candidate options: ", quickOpen: "Quick open conversation", welcome: "Welcome to Zozovezor", next: "Next", save: "Save settings", saved: "Setup saved",
    running: "The recording service is running.", search: "Search all transcripts", found: "2 conversations",
    steps: ["Processing location", "Conversation language", "Processing setup", "Recording sources", "Recording at login", "Drafts", "Retention period", "Calendar", "Review settings"],
  },
  ja: {
    speakers: "話者", candidates: "会話の候補", newTranscription: "新しい文字起こし", diagnostics: "診断",
    appStatus: "アプリの状態", addSpeaker: "話者を追加", usage: "使い方",
    candidateOptions: "候補のオプション：", quickOpen: "会話をすばやく開く", welcome: "Zozovezorへようこそ", next: "次へ", save: "設定を保存", saved: "初期設定を保存しました",
    running: "録音サービスが起動しています。", search: "すべての文字起こしを検索", found: "2件の会話",
    steps: ["処理する場所", "会話の言語", "処理の準備", "録音する音源", "ログイン時の録音", "下書き", "保存期間", "カレンダー", "設定の確認"],
  },
} as const;

// Every view in both display languages, colour contrast included.
describe.each(["en", "ja"] as const)("accessibility in %s", (lang) => {
  const w = axeWords[lang];
  const list = entries(lang, 3);
  const inLanguage = { language_settings: { display_language: lang, transcription_language: "ja" }, list_transcripts: list };
  test("the library, the actions menu and the speakers view pass axe", async () => {
    const page = await open({
      ...inLanguage,
      current_jobs: [recordingJob()],
      list_speakers: [{ id: "hanako_yamada", display_name: "Hanako Yamada" }],
      own_speaker: { id: null, editable: true },
      speaker_summary: { updating: false, stale: false, error: null, enabled: true, generated_at_ms: now, summary: { items: [{ section: "recent", text: "Moved to the design team." }] } },
      speaker_audio: { error: "no sample here" },
      voice_registrations: [],
      // A calendar to reconnect gives the brand button its attention summary.
      calendar_status: calendar({ connected: false, recovery: "reconnect" }),
    });
    const found: string[] = [];
    const check = async (name: string) => {
      found.push(...(await axeViolations(page)).map((v) => `${name}: ${v}`));
      found.push(...(await sharedLandmarkNames(page)).map((v) => `${name}: landmarks named alike: ${v}`));
      found.push(...(await labelMismatches(page)).map((v) => `${name}: name without its visible text: ${v}`));
    };
    await heading(page, list[0].title).waitFor();
    await check("library");
    await page.keyboard.press("Control+k");
    const menu = page.locator(".actions-menu");
    await menu.getByRole("listbox").waitFor();
    await check("actions menu");
    // Nothing matches: the list is gone, and the search field points at nothing.
    await menu.getByRole("combobox").fill("zzzz");
    await menu.getByRole("status").waitFor();
    await check("actions menu without a match");
    await screenshot(page, `axe-actions-menu-empty-${lang}`);
    await page.keyboard.press("Escape");
    // The application status popover, opened from the brand line.
    await page.getByRole("button", { name: new RegExp(`^Zozovezor · .*${w.appStatus}$`) }).first().click();
    await page.getByRole("dialog", { name: w.appStatus }).waitFor();
    await check("application status");
    await screenshot(page, `axe-application-status-${lang}`);
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await page.getByRole("button", { name: w.speakers }).first().click();
    await page.getByRole("heading", { level: 1 }).first().waitFor();
    await check("speakers");
    await screenshot(page, `workspace-speakers-heading-${lang}`);
    await page.getByRole("button", { name: w.addSpeaker }).click();
    await page.getByRole("dialog", { name: w.addSpeaker }).getByRole("heading", { level: 3 }).waitFor();
    await check("add speaker");
    await screenshot(page, `axe-add-speaker-${lang}`);
    expect(found).toEqual([]);
    await page.close();
  });

  // Each view also names its landmarks apart: axe only compares landmarks of one role.
  test("the reader with its player, the candidates, new-transcription, settings and quick open dialogs pass axe", async () => {
    const candidate = (id: string, title: string | null, hours: number) => ({
      id,
      title,
      start_ms: now - hours * 3_600_000,
      end_ms: now - hours * 3_600_000 + 1_800_000,
      basis: title ? "calendar" : "audio_activity",
      provisional: !title,
      sources: [{ source: "microphone" }],
    });
    const page = await open({
      ...inLanguage,
      conversation_candidates: { candidates: [candidate("c-1", "Design review", 2), candidate("c-2", null, 4)], usage: {} },
      dismiss_conversation_candidate: null,
      local_drafts: { items: [], truncated: false },
      recording_waveforms: [],
      recording_preview: { error: "not in this test" },
      update_media_controls: null,
      transcript_alignment: { error: "none" },
      // A registered command and installed skills: the page shows each skill's "Usage".
      cli_integration: {
        available: true,
        isolated: false,
        launcher: "/opt/zozovezor/resources/zozovezor-launcher",
        system: { state: "missing", path: "/usr/local/bin/zozovezor", target: null, can_remove: false },
        user: { state: "registered", path: "/home/me/.local/bin/zozovezor", target: "/opt/zozovezor/resources/zozovezor-launcher", can_remove: true },
      },
    });
    await heading(page, list[0].title).waitFor();
    const candidates = page.getByRole("dialog", { name: w.candidates });
    const views: Array<[string, () => Promise<void>]> = [
      ["reader", async () => {
        await page.keyboard.press("Control+j");
        await page.locator(".conversation-player").waitFor();
      }],
      ["candidates", async () => {
        await page.keyboard.press("Control+n");
        await candidates.getByRole("option", { name: /Design review/ }).waitFor();
        await page.waitForFunction(() => document.querySelector('[aria-busy="true"]') === null);
      }],
      ["new transcription", async () => {
        // Ctrl+N outside the candidate rows is the manual choice (on a row it is the next row).
        await candidates.focus();
        await page.keyboard.press("Control+n");
        await page.getByRole("dialog", { name: w.newTranscription }).waitFor();
      }],
      ["settings", async () => {
        await page.keyboard.press("Escape");
        await page.getByRole("dialog").waitFor({ state: "detached" });
        await page.keyboard.press("Control+,");
        await page.getByRole("dialog").getByRole("heading", { level: 2 }).first().waitFor();
      }],
      // Every settings page, General (with its service-document links) first.
      ...["general", "account", "calendar", "recording", "transcription", "cli", "history", "diagnostics"].map((id): [string, () => Promise<void>] => [
        `settings: ${id}`,
        async () => {
          await page.getByRole("dialog").locator(`.settings-nav-button[data-page="${id}"]`).click();
          await page.getByRole("dialog").locator(`section.settings-page[data-page="${id}"]`).waitFor();
          await page.waitForFunction(() => document.querySelector('[aria-busy="true"]') === null);
          if (id === "cli") {
            const usage = page.getByRole("dialog").getByRole("button", { name: w.usage, exact: true });
            await usage.nth(1).waitFor();
            await usage.first().click();
          }
          await screenshot(page, `axe-settings-${id}-${lang}`);
        },
      ]),
      ["quick open", async () => {
        await page.keyboard.press("Escape");
        await page.getByRole("dialog").waitFor({ state: "detached" });
        await page.keyboard.press("Control+p");
        await page.getByRole("dialog", { name: w.quickOpen }).getByRole("option").first().waitFor();
      }],
    ];
    const found: string[] = [];
    for (const [name, show] of views) {
      await show();
      found.push(...(await axeViolations(page)).map((v) => `${name}: ${v}`));
      found.push(...(await sharedLandmarkNames(page)).map((v) => `${name}: landmarks named alike: ${v}`));
      found.push(...(await labelMismatches(page)).map((v) => `${name}: name without its visible text: ${v}`));
      if (name === "candidates") {
        // The list box holds its options only; each options button is outside it.
        expect(await candidates.getByRole("listbox").locator("button").count()).toBe(0);
        expect(await candidates.getByRole("button", { name: new RegExp(`^${w.candidateOptions}`) }).count()).toBe(2);
        await screenshot(page, `candidates-listbox-${lang}`);
      }
    }
    expect(found).toEqual([]);
    await page.close();
  });

  // The windows and gates before the workspace, and the search panel over it.
  test("the About window, the terms page, every setup step and the search panel pass axe", async () => {
    const found: string[] = [];
    const check = async (page: Page, name: string) => {
      found.push(...(await axeViolations(page)).map((v) => `${name}: ${v}`));
      found.push(...(await sharedLandmarkNames(page)).map((v) => `${name}: landmarks named alike: ${v}`));
    };

    const info = { version: "2.4.0", product_version: "2.4.0", build: "2404", revision: "a1b2c3d", verification: null, built_at: "2026-11-30T08:00:00Z", environment: "prd", display_language: lang };
    let page: Page;
    for (const [name, appInfo] of [["about", info], ["about of a verification build", { ...info, verification: { issue: "812", build: "3" } }]] as const) {
      page = await open({ ...inLanguage, app_info: appInfo, app_update_status: { state: "current" }, close_about: null }, { width: 460, height: 660 }, false, "index.html?about=1");
      await page.getByText(lang === "en" ? "Nov 30, 2026" : "2026/11/30").waitFor();
      await check(page, name);
      await screenshot(page, `axe-${name.replaceAll(" ", "-")}-${lang}`);
      await page.close();
    }

    page = await open({ ...inLanguage, service_terms_acceptance: null, initial_diagnostic_choice: true });
    await page.getByRole("heading", { name: w.welcome }).waitFor();
    await check(page, "terms");
    await page.getByRole("button", { name: /^表示言語 \/ Language/ }).click();
    await page.getByRole("option", { name: "English" }).waitFor();
    await check(page, "terms language list");
    await page.keyboard.press("Escape");
    await page.close();

    const ready = { running: false, speech: { state: "ready" }, diarization: { state: "ready" }, identification: { state: "ready" } };
    page = await open({
      ...inLanguage,
      initial_setup_state: { complete: false },
      save_initial_setup_state: null,
      setup_sources_access: { microphone: true, applications: true, browser: "com.google.Chrome" },
      application_presentation: { display_name: "Google Chrome", icon_data_url: null },
      local_model_status: ready,
      prepare_local_models: null,
      recording_sources: { revision: "r1", sources: [] },
      save_recording_sources: null,
      local_drafts: null,
      save_login_start: "enabled",
    });
    const steps = w.steps;
    for (const [i, step] of steps.entries()) {
      await page.locator(".setup-title", { hasText: step }).waitFor();
      if (i === 2) await page.locator(".setup-preparation-rows").waitFor();
      await check(page, `setup ${step}`);
      if (i < steps.length - 1) await page.getByRole("button", { name: w.next, exact: true }).click();
    }
    await screenshot(page, `axe-setup-review-${lang}`);
    await page.getByRole("button", { name: w.save, exact: true }).click();
    await page.getByRole("heading", { name: w.saved }).waitFor();
    await page.getByRole("status").filter({ hasText: w.running }).waitFor();
    await check(page, "setup saved");
    await screenshot(page, `axe-setup-saved-${lang}`);
    await page.close();

    page = await open({ ...inLanguage, list_transcripts: entries(lang, 5), search_transcripts: searchReply(true) });
    await row(page, "run-01").waitFor();
    await page.getByRole("searchbox", { name: w.search }).fill("release budget");
    await page.getByText(w.found).waitFor();
    await check(page, "search");
    await screenshot(page, `axe-search-${lang}`);
    await page.close();

    expect(found).toEqual([]);
  });
});

// Accessible names that more than one landmark of the page carries.
async function sharedLandmarkNames(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const landmarks = [
      ...document.querySelectorAll(
        'main, nav, aside, section[aria-label], section[aria-labelledby], form[aria-label], form[aria-labelledby], [role="main"], [role="navigation"], [role="complementary"], [role="region"], [role="search"], [role="banner"], [role="contentinfo"], [role="form"]',
      ),
    ]
      // Shown, and not hidden from assistive technology (a modal dialog hides the page behind it).
      .filter((el) => (el as HTMLElement).offsetParent !== null || getComputedStyle(el).position === "fixed")
      .filter((el) => el.closest('[aria-hidden="true"], [inert]') === null);
    const nameOf = (el: Element) => {
      const ids = el.getAttribute("aria-labelledby");
      if (ids) return ids.split(/\s+/).map((id) => document.getElementById(id)?.textContent?.trim() ?? "").join(" ");
      return el.getAttribute("aria-label")?.trim() ?? "";
    };
    const counts = new Map<string, number>();
    for (const el of landmarks) {
      const name = nameOf(el);
      if (name) counts.set(name, (counts.get(name) ?? 0) + 1);
    }
    return [...counts].filter(([, n]) => n > 1).map(([name]) => name);
  });
}

describe("empty library", () => {
  test.each<[string, Replies, string, string]>([
    ["saved recordings", {}, "Revisit a conversation", "Transcribe from recordings"],
    [
      "nothing saved and the recorder paused",
      { recording_storage: { duration_ms: 0, bytes: 0, oldest_unix_ms: null, newest_unix_ms: null, unavailable_chunks: 0 }, recorder_control: { status: { state: "paused", sources: [mic("paused")], configuration: { error: null } } } },
      "Paused",
      "Resume",
    ],
    ["storage that cannot be read", { recording_storage: { error: "disk gone" } }, "Recording availability could not be confirmed", "Check again"],
  ])("a managed profile without conversations shows the start screen: %s", async (_name, replies, title, action) => {
    const page = await open({ list_transcripts: [], ...replies });
    const start = page.locator(".reader").getByRole("region", { name: title });
    await start.getByRole("heading", { level: 1, name: title }).waitFor();
    expect(await start.getByRole("button", { name: action }).count()).toBe(1);
    expect(await start.getByRole("button", { name: "Open audio file…" }).count()).toBe(1);
    expect(await page.getByText("Your conversations, in words.").count()).toBe(0);
    await screenshot(page, `workspace-start-screen-${action.toLowerCase().replaceAll(" ", "-")}`);
    if (action === "Resume") {
      await start.getByRole("button", { name: "Resume" }).click();
      await expect.poll(async () => (await calls(page, "recorder_control")).some((call) => call.args.action === "resume")).toBe(true);
    }
    await page.close();
  });

  test("without a connection the reader says settings could not load and New Transcription is disabled", async () => {
    const page = await open({ connection: { error: "engine missing" } });
    const empty = page.locator(".reader-empty");
    await empty.getByText("Could not load settings. Please restart the app.").waitFor();
    expect(await empty.getByRole("button", { name: "New Transcription" }).isDisabled()).toBe(true);
    await screenshot(page, "workspace-no-connection");
    await page.close();
  });
});

describe("recorder status polling", () => {
  test("the Recording settings page shares the window's one poll of the recorder", async () => {
    const page = await open({}, undefined, true);
    await page.clock.runFor(1_000);
    await page.locator(".reader .reader-heading").getByRole("heading", { level: 1 }).waitFor();
    await page.keyboard.press("Control+,");
    await page.getByRole("dialog").getByRole("heading", { name: "Recording & storage" }).waitFor();
    const statusCalls = async () => (await calls(page, "recorder_control")).filter((call) => call.args.action === "status").length;
    // From here the page's time moves only as the test runs it: a busy machine adds no poll. The
    // page's time runs on while the test reads it, so the pause is set a second ahead, and read
    // again should the page have passed that second before the pause reached it.
    for (;;) {
      const ahead = (await page.evaluate(() => Date.now())) + 1_000;
      const paused = await page.clock.pauseAt(ahead).then(
        () => true,
        (error: unknown) => {
          if (String(error).includes("Cannot fast-forward to the past")) return false;
          throw error;
        },
      );
      if (paused) break;
    }
    const before = await statusCalls();
    // Ten poll periods of 2 s: one store asks ten times (one more at most for a refresh on opening).
    for (let i = 0; i < 10; i++) await page.clock.runFor(2_000);
    const asked = (await statusCalls()) - before;
    expect(asked).toBeGreaterThanOrEqual(9);
    expect(asked).toBeLessThanOrEqual(12);
    await page.close();
  });
});

describe("job notices in the reader", () => {
  test("a running transcription counts, is stopped from its notice once, ends as stopped until a retry completes it", async () => {
    // A stopped run is not complete: the library lists it as incomplete until a retry finishes it.
    const list = entries("en", 3);
    list[0] = { ...list[0], status: "incomplete" };
    const page = await open({ list_transcripts: list, current_jobs: [recordingJob()], cancel_job: { hold: true } });
    await heading(page, "Weekly sync: release planning").waitFor();
    const notices = page.locator(".reader .conversation-notices");
    await notices.getByText("Recording continues. Any text already saved will remain.").waitFor();
    // The sidebar row counts the same job.
    await page.locator(".active-row .job-status").getByText("Transcribing…").waitFor();
    await screenshot(page, "workspace-job-notice-en");

    const stop = notices.getByRole("button", { name: "Stop transcription" });
    await stop.click();
    await notices.getByText("Requesting a stop…").waitFor();
    expect(await stop.isDisabled()).toBe(true);
    await stop.click({ force: true }).catch(() => undefined);
    await setReply(page, "current_jobs", [recordingJob({ cancellation_requested: true })]);
    await release(page, "cancel_job", recordingJob({ cancellation_requested: true }));
    await notices.getByText("Waiting for transcription to stop…").waitFor();
    expect(await calls(page, "cancel_job")).toEqual([{ command: "cancel_job", args: { id: "job-7" } }]);

    await recordSnackbars(page);
    await setReply(page, "current_jobs", [recordingJob({ state: "exited", outcome: "canceled", exit_code: 130 })]);
    await notices.getByText("Transcription stopped").waitFor({ timeout: 20_000 });
    await snackbarShown(page, "Stopped transcribing “Weekly sync: release planning”. To start again, open Run History.");
    expect(await notices.getByRole("button", { name: "Run History" }).count()).toBe(1);

    // A retry completed the run: the stopped notice goes, the transcript stays.
    const completed = entries("en", 3);
    await setReply(page, "transcript_detail", { byId: details(completed) });
    await setReply(page, "list_transcripts", completed);
    await setReply(page, "current_jobs", [
      { ...recordingJob({ state: "exited", outcome: "succeeded", exit_code: 0 }), id: "job-retry", input: { kind: "retry", run_id: "run-01" } },
      recordingJob({ state: "exited", outcome: "canceled", exit_code: 130 }),
    ]);
    await notices.getByText("Transcription stopped").waitFor({ state: "detached", timeout: 20_000 });
    await page.locator(".reader").getByRole("heading", { level: 1, name: "Weekly sync: release planning" }).waitFor();
    await page.close();
  });

  test("a transcription without text yet shows its state in place of the transcript", async () => {
    const page = await open({ current_jobs: [recordingJob({}, { run_id: "run-02", queued: 0, succeeded: 0, all_queued: false })] });
    await page.locator(".active-row").getByRole("button", { name: "Interview – backend engineer", exact: true }).click();
    const state = page.locator(".reader").getByRole("region", { name: "Transcription is in progress" });
    await state.getByText("The transcript will appear here when it is ready.").waitFor();
    expect(await state.getByRole("button", { name: "Stop transcription" }).isEnabled()).toBe(true);
    expect(await page.getByText("Transcript not finalized").isVisible()).toBe(false);
    // The header names the recording by its start and shows the input below, never "Untitled transcript".
    const header = page.locator(".reader-header");
    const title = (await header.getByRole("heading", { level: 1 }).textContent()) ?? "";
    expect(title).toMatch(/^Recording: \S.*\d{1,2}:\d{2}$/);
    expect(await header.locator(".reader-meta").textContent()).toMatch(/ – \d{2}:\d{2}$/);
    await screenshot(page, "workspace-in-progress-header");
    await page.close();
  });

  test("a transcription of a calendar event without text yet is headed by the event", async () => {
    const job = recordingJob({ calendar_event: { title: "Board review" } }, { run_id: "run-02", queued: 0, succeeded: 0, all_queued: false });
    const page = await open({ current_jobs: [job] });
    await page.locator(".active-row").getByRole("button", { name: "Interview – backend engineer", exact: true }).click();
    await page.locator(".reader-header").getByRole("heading", { level: 1, name: "Board review" }).waitFor();
    await page.close();
  });

  test("a stop that cannot be confirmed says so until the job is stopped again", async () => {
    const page = await open({ current_jobs: [recordingJob()], cancel_job: { error: "engine did not answer" } });
    const notices = page.locator(".reader .conversation-notices");
    await notices.getByRole("button", { name: "Stop transcription" }).click();
    await notices.getByRole("alert").getByText("Could not confirm that transcription stopped.", { exact: false }).waitFor();
    expect(await notices.getByRole("button", { name: "Stop transcription" }).isDisabled()).toBe(false);
    await page.close();
  });

  test.each([
    ["succeeds", { state: "exited", outcome: "succeeded", exit_code: 0 }, null, "Some parts could not be transcribed"],
    ["fails", { state: "exited", outcome: "failed", exit_code: 1 }, "Retry failed", "Some parts could not be transcribed"],
  ] as const)("a retry of failed parts shows its progress and what is left when it %s", async (_name, end, alert, title) => {
    const list = entries("en", 3);
    list[0] = { ...list[0], status: "partial_failure", transcription_failure: { failed: 2, total: 12, retryable: true, reason: null, captures: [] } };
    const retry = (patch: Record<string, unknown>, progress: Record<string, unknown>) => ({
      ...recordingJob(patch),
      id: "job-retry",
      input: { kind: "retry", run_id: "run-01" },
      progress: { run_id: "run-01", queued: 2, succeeded: 0, failed: 0, all_queued: true, ...progress },
    });
    const page = await open({ list_transcripts: list, current_jobs: [retry({}, { succeeded: 1 })] });
    const panel = page.locator(".reader").getByRole("region", { name: "Some parts could not be transcribed" });
    await panel.getByText("Retrying failed parts…").waitFor();
    await panel.getByText("50%").waitFor();
    await panel.getByText("1 of 2 retry parts processed").waitFor();

    await setReply(page, "current_jobs", [retry(end, { succeeded: end.outcome === "succeeded" ? 2 : 1, failed: end.outcome === "failed" ? 1 : 0, error: end.outcome === "failed" ? "Saved audio was not found. If you moved it, return it to its saved location and retry." : null })]);
    await panel.getByRole("status").getByText(title).waitFor({ timeout: 20_000 });
    if (alert) {
      await panel.getByRole("alert").getByText(alert).waitFor();
      await panel.getByText("Saved audio was not found.", { exact: false }).waitFor();
    } else {
      expect(await panel.getByRole("alert").count()).toBe(0);
    }
    await page.close();
  });
});

describe("rename and delete", () => {
  test("from the reader's actions button: rename with its error text, then delete with its error text", async () => {
    const page = await open({
      rename_transcript: { sequence: [{ error: "Title must not be empty." }, null] },
      delete_transcript: { error: "The engine is busy." },
    });
    await heading(page, "Weekly sync: release planning").waitFor();
    const actionsButton = page.locator(".reader-header").getByRole("button", { name: "Transcript actions" });
    await actionsButton.click();
    await page.getByRole("option", { name: /^Rename Title…/ }).click();
    const rename = page.getByRole("dialog", { name: "Rename Transcript" });
    await rename.getByRole("textbox", { name: "Transcript title" }).fill("Release planning, week 51");
    await rename.getByRole("button", { name: "Save title" }).click();
    await rename.getByRole("alert").getByText("Title must not be empty.").waitFor();
    await screenshot(page, "workspace-rename-dialog-en");
    await setReply(page, "list_transcripts", [{ ...entries("en", 3)[0], title: "Release planning, week 51" }, ...entries("en", 3).slice(1)]);
    await rename.getByRole("button", { name: "Save title" }).click();
    await rename.waitFor({ state: "detached" });
    await page.getByText("Transcript title renamed").waitFor();
    await row(page, "run-01").getByText("Release planning, week 51").waitFor();

    await actionsButton.click();
    await page.getByRole("option", { name: /^Delete transcript…/ }).click();
    const remove = page.getByRole("dialog", { name: "Delete Transcript?" });
    await remove.getByText("Release planning, week 51").waitFor();
    await remove.getByRole("button", { name: "Delete transcript", exact: true }).click();
    await remove.waitFor({ state: "detached" });
    await banner(page).getByText("The engine is busy.").waitFor();
    expect(await row(page, "run-01").count()).toBe(1);
    await page.close();
  });

  test("from a library row of another run: rename reports with that run's title; delete waits for its job", async () => {
    const job = { ...recordingJob(), id: "job-retry", input: { kind: "retry", run_id: "run-02" }, progress: { run_id: "run-02", queued: 0, succeeded: 0, failed: 0, all_queued: false } };
    const page = await open({ current_jobs: [job], rename_transcript: { sequence: [{ error: "The run is locked." }, null] } });
    await heading(page, "Weekly sync: release planning").waitFor();
    await row(page, "run-02").click({ button: "right" });
    await page.getByRole("option", { name: /^Rename Title…/ }).click();
    const rename = page.getByRole("dialog", { name: "Rename Transcript" });
    await rename.getByRole("textbox", { name: "Transcript title" }).press("Enter");
    await rename.getByRole("alert").getByText("The run is locked.").waitFor();
    await rename.getByRole("button", { name: "Save title" }).click();
    await rename.waitFor({ state: "detached" });
    await page.getByText("Interview – backend engineer: Transcript title renamed").waitFor();
    expect((await calls(page, "rename_transcript")).map((call) => call.args)).toEqual([
      { id: "run-02", title: "Interview – backend engineer" },
      { id: "run-02", title: "Interview – backend engineer" },
    ]);

    await row(page, "run-02").click({ button: "right" });
    const remove = page.getByRole("option", { name: /^Delete transcript…/ });
    expect(await remove.getAttribute("aria-disabled")).toBe("true");
    await page.getByRole("option", { name: /Wait for the current job to finish/ }).first().waitFor();
    await page.close();
  });
});
