// The status surfaces and conversation actions in Chromium against the fake facade, on a small
// workspace page built from tests/e2e/status.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import * as harness from "./harness";
import type { FakeReply, Replies } from "./harness";
import { account, calendar } from "./fixtures/status";
import type { RecorderReply, RecorderSource } from "../../src/native/wire/status";
import type { TranscriptEntry } from "../../src/native/wire/library";
import type { Job, JobProgress } from "../../src/native/wire/jobs";
import { browserSession } from "./session";

const session = browserSession(async () => harness.serveDist(await harness.buildPages("status-fixture", ["tests/e2e/status/index.html"])));

const T0 = Date.UTC(2026, 11, 14, 9, 0, 0);
const titles = [
  "週次プロダクト定例",
  "Design review: onboarding flow",
  "採用面接（バックエンド）",
  "1:1 with Anna",
  "顧客ヒアリング — 株式会社ミドリ",
  "Quarterly planning",
  "営業戦略ミーティング",
  "Incident retro: storage latency",
  "朝会",
  "Partner sync — Acme Corp",
  "予算レビュー",
  "Research interview #7",
  "新機能ブレスト",
  "Board prep",
  "開発チーム振り返り",
  "Customer call: Globex",
  "マーケティング施策の相談",
  "Hiring committee",
  "データ基盤の移行計画",
  "",
];
const entries: TranscriptEntry[] = titles.map((title, index) => ({
  run_id: `run-${String(index + 1).padStart(2, "0")}`,
  title,
  generated_title: null,
  speaker_display_names: [],
  status: "completed",
  started_at_unix_ms: T0 - index * 86_400_000,
  duration_ms: index === 0 ? 3 * 3600_000 : 45 * 60_000,
  calendar_event: index === 0 ? { key: "cal-1", title: "週次プロダクト定例" } : null,
  summary_error: null,
  transcription_failure: null,
}));

const mic = (kind: string, detail: string | null = null) => ({ source: { source: "microphone" }, state: { kind, detail } });
const zoom = (kind: string, detail: string | null = null) => ({ source: { source: "application", bundle_id: "us.zoom.xos" }, state: { kind, detail } });
const status = (sources: RecorderSource[], extra: Record<string, unknown> = {}): RecorderReply => ({ status: { state: "active", sources, configuration: { error: null }, ...extra } });

const job = (patch: Partial<Job>, progress: JobProgress = {}): Job => ({
  id: "job-1",
  state: "running",
  outcome: null,
  exit_code: null,
  cancellation_requested: false,
  started_at: T0,
  input: { kind: "file", path: "/Users/me/Desktop/interview.m4a" },
  request: { settings: { cloud_asr_mode: "high_quality" } },
  progress: { run_id: "run-01", queued: 0, succeeded: 0, failed: 0, all_queued: false, ...progress },
  ...patch,
});

const replies = (extra: Replies = {}): Replies => ({
  recorder_control: status([mic("active"), zoom("unavailable", "target application is not running; waiting for launch")]),
  recorder_running: true,
  reconcile_recorder: null,
  recording_storage: { duration_ms: 47 * 3600_000 + 12 * 60_000, bytes: 3_412_000_000, oldest_unix_ms: T0 - 2 * 86_400_000, newest_unix_ms: T0, unavailable_chunks: 0 },
  account_status: account("signed_in"),
  calendar_status: calendar(),
  application_presentation: { display_name: "Zoom", icon_data_url: null },
  list_transcripts: entries,
  current_jobs: [],
  "plugin:clipboard-manager|write_text": null,
  transcript_link: "zozovezor://transcript/run-01",
  transcript_text: "text",
  operation_readiness: { state: "ready" },
  ...extra,
});

async function open(extra: Replies = {}, lang = "en", size = { width: 1180, height: 760 }): Promise<Page> {
  const page = await session.browser.newPage({ viewport: size });
  page.setDefaultTimeout(harness.patience);
  await page.addInitScript(harness.installFake, replies(extra));
  await page.goto(`${session.url}tests/e2e/status/index.html?lang=${lang}`);
  page.on("pageerror", (error) => console.error("page error:", error.message));
  await page.getByRole("list", { name: "conversations" }).getByRole("listitem").first().waitFor();
  return page;
}

const statusLine = (page: Page) => page.getByTestId("brand-status-line");

describe("recording status label", () => {
  const notRunning = zoom("unavailable", "target application is not running; waiting for launch");
  const waitingAudio = zoom("unavailable", "application audio process has not appeared");
  // [case, recorder_control reply, recorder_running, label, state, brand status line]
  const cases: Array<[string, FakeReply<RecorderReply>, FakeReply<boolean>, string, string, string]> = [
    ["stopped", { error: "agent not reachable" }, false, "Stopped", "paused", "Stopped"],
    ["status unavailable", { error: "socket closed" }, true, "Recording status unavailable", "alert", "Recording status unavailable"],
    ["settings not applied", status([mic("active")], { configuration: { error: "bad device" } }), true, "Recording settings could not be applied", "alert", "Recording"],
    ["paused", status([mic("paused")], { state: "paused" }), true, "Paused", "paused", "Paused"],
    ["shutting down", status([mic("active")], { state: "shutting_down" }), true, "Saving and stopping recording", "paused", "Saving and stopping recording"],
    ["no sources", status([]), true, "No recording sources configured", "paused", "No recording sources configured"],
    ["problem beside active", status([mic("active"), zoom("permission_required")]), true, "Some sources cannot be recorded", "alert", "Recording"],
    ["problems only", status([mic("error")]), true, "Check recording status", "alert", "Check recording status"],
    ["preparing beside active", status([mic("active"), zoom("starting")]), true, "Recording (some sources preparing)", "recording", "Recording"],
    ["preparing", status([mic("starting")]), true, "Preparing recording", "paused", "Preparing recording"],
    ["all active", status([mic("active"), zoom("active")]), true, "Recording", "recording", "Recording"],
    ["active and waiting for launch", status([mic("active"), notRunning]), true, "Recording (some sources waiting)", "recording", "Recording"],
    ["waiting for audio", status([waitingAudio]), true, "Waiting for application audio", "paused", "Waiting for sources"],
    ["waiting for launch", status([notRunning]), true, "Waiting for application launch", "paused", "Waiting for sources"],
  ];

  test("every rule, on one page", async () => {
    const page = await open();
    const failures: string[] = [];
    for (const [name, reply, running, label, state, line] of cases) {
      await harness.setReply(page, "recorder_control", reply);
      await harness.setReply(page, "recorder_running", running);
      await page.evaluate(() => (window as unknown as { __refreshRecorder(): Promise<void> }).__refreshRecorder());
      const probe = page.getByTestId("label");
      await page.waitForFunction((text) => document.querySelector("[data-testid=label]")?.textContent === text, label, { timeout: 5000 }).catch(() => undefined);
      const seen = [await probe.textContent(), await probe.getAttribute("data-state"), await statusLine(page).textContent()];
      if (JSON.stringify(seen) !== JSON.stringify([label, state, line])) failures.push(`${name}: ${JSON.stringify(seen)}`);
    }
    expect(failures).toEqual([]);
    await page.close();
  });

  test("an error shows as the status line's tooltip, but a stopped recorder has none", async () => {
    const page = await open({ recorder_control: { error: "control socket refused" } });
    await statusLine(page).getByText("Recording status unavailable").waitFor();
    expect(await statusLine(page).getAttribute("title")).toBe("control socket refused");
    await harness.setReply(page, "recorder_running", false);
    await statusLine(page).getByText("Stopped").waitFor({ timeout: harness.patience });
    expect(await statusLine(page).getAttribute("title")).toBeNull();
    await page.close();
  });

  test("the warning button opens recording settings at the first source that cannot record", async () => {
    const page = await open({ recorder_control: status([mic("active"), zoom("permission_required")]) });
    await page.getByRole("button", { name: "Some sources cannot be recorded · Open recording and storage settings" }).click();
    await page.getByTestId("settings").getByText("recording:application:us.zoom.xos").waitFor();
    expect(await page.getByRole("img", { name: "Zoom · Not recording" }).count()).toBe(1);
    expect(await page.getByRole("img", { name: "Microphone · Recording" }).count()).toBe(1);
    await page.close();
  });
});

describe("application status popover", () => {
  test("lists problems with their actions, the recording state and retained recording", async () => {
    const page = await open({
      account_status: account("expired"),
      calendar_status: calendar({ connected: false, recovery: "reconnect" }),
      calendar_connect: { hold: true },
      recorder_control: status([mic("active"), zoom("permission_required")]),
      reconcile_recorder: { error: "Another recorder owns this profile; pid 4242" },
      open_setup_audio_settings: null,
    }, "en", { width: 1180, height: 1100 });
    const trigger = page.getByRole("button", { name: /^Zozovezor · .* · Application status$/ });
    await page.getByRole("button", { name: "Zozovezor · 3 items need attention · Application status" }).waitFor();
    await trigger.click();
    const popover = page.getByRole("dialog", { name: "Application status" });
    await popover.getByText("Reconnect required").waitFor();
    await popover.getByText("47 h 12 min · 3.41 GB").waitFor();
    for (const text of [
      "Sign in again",
      "Features requiring your Zozovezor account are unavailable.",
      "Candidates from calendar events are unavailable.",
      "Some sources cannot be recorded",
      "Not authorized",
      "The last recording agent update failed",
      "The recording owner does not match this app, so the update was stopped.",
    ]) {
      expect(await popover.getByText(text, { exact: false }).count(), text).toBeGreaterThan(0);
    }
    await harness.screenshot(page, "status-popover-en");
    await popover.getByRole("button", { name: "Open system audio settings" }).click();
    await harness.waitForCalls(page, "open_setup_audio_settings");
    expect((await harness.calls(page, "open_setup_audio_settings"))[0].args).toEqual({ microphone: false });

    await popover.getByRole("button", { name: "Reconnect Google Calendar" }).click();
    await popover.getByText("Complete authorization or wait for the connection check to finish.").waitFor();
    expect(await popover.getByRole("button", { name: "Sign in" }).isDisabled()).toBe(true);
    await harness.release(page, "calendar_connect", { error: "browser closed" });
    await popover.getByRole("alert").getByText("The operation could not be completed. Try again.").waitFor();

    await popover.getByRole("button", { name: "Sign in" }).click();
    await page.getByTestId("settings").getByText("account").waitFor();
    expect(await popover.count()).toBe(0);
    await page.close();
  });

  test("a recorder that does not answer: the reason the recording agent gives is shown", async () => {
    const reason =
      "Recording start failed: recording store failed: recording index query failed: file is not a database. If the " +
      "recording index is damaged, recover without losing recordings: move index.sqlite3 out of /p/recording";
    const page = await open({ recorder_control: { error: reason } });
    await page.getByRole("button", { name: /^Zozovezor · (.* · )?Application status$/ }).click();
    const popover = page.getByRole("dialog", { name: "Application status" });
    await popover.getByText("Recording status unavailable").waitFor();
    expect(await popover.getByText(reason, { exact: true }).count()).toBe(1);
    await popover.getByRole("button", { name: "Recheck recording status" }).waitFor();
    await page.close();
  });

  test("Japanese, while the connections are being checked", async () => {
    const page = await open({ account_status: { hold: true }, calendar_status: { hold: true } }, "ja", { width: 1180, height: 900 });
    await page.getByRole("button", { name: "Zozovezor · 接続を確認中… · アプリの状態" }).waitFor();
    // Account checks start from the workspace's account cache; here the popover's button runs one.
    await page.getByRole("button", { name: /^Zozovezor · .*アプリの状態$/ }).click();
    const popover = page.getByRole("dialog", { name: "アプリの状態" });
    await popover.getByText("接続を確認中…").waitFor();
    await popover.getByText("録音中（待機中の音源あり）").waitFor();
    await harness.screenshot(page, "status-popover-ja");
    await page.close();
  });

  test("a single failed calendar check raises nothing; a second one does", async () => {
    const page = await open();
    await page.getByRole("button", { name: "Zozovezor · Application status", exact: true }).waitFor();
    await harness.setReply(page, "calendar_status", { error: "timeout" });
    // Window focus runs a calendar check.
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.getByRole("button", { name: "Zozovezor · Waiting to verify connections… · Application status" }).waitFor();
    await page.getByRole("button", { name: /^Zozovezor · .*Application status$/ }).click();
    const popover = page.getByRole("dialog", { name: "Application status" });
    expect(await popover.getByText("Connection could not be verified").count()).toBe(0);
    await popover.getByRole("button", { name: "Check again" }).click();
    await popover.getByText("Connection could not be verified").waitFor();
    await popover.getByText("The connection could not be checked. Check again to confirm availability.").waitFor();
    await page.close();
  });
});

describe("job progress and notices", () => {
  test("a transcription runs, counts and succeeds", async () => {
    const page = await open({ current_jobs: [job({}, { queued: 0 })] });
    await page.getByText("Quarterly planning").click();
    await page.getByText("週次プロダクト定例").first().click();
    const row = page.locator('[data-job="job-1"]').first();
    await row.getByText("Preparing…").waitFor();
    await harness.setReply(page, "current_jobs", [job({}, { queued: 120, succeeded: 0, all_queued: true })]);
    await row.getByText("Processing 120 parts. Text will appear as parts finish. Please wait.").waitFor();
    await harness.setReply(page, "current_jobs", [job({}, { queued: 120, succeeded: 45, failed: 2, all_queued: true })]);
    await row.getByText("39%").waitFor();
    expect(await row.getByText("2 failed").count()).toBe(1);
    const bar = row.getByRole("progressbar", { name: "Transcription progress" });
    expect(await bar.getAttribute("aria-valuetext")).toBe("Transcribing… 47 of 120 parts processed; 2 failed");
    await harness.screenshot(page, "job-in-progress-en");
    await harness.setReply(page, "current_jobs", [job({ state: "exited", outcome: "succeeded", exit_code: 0 }, { queued: 120, succeeded: 120, all_queued: true })]);
    await page.waitForFunction(() => document.querySelector('[data-job="job-1"]') === null);
    await page.close();
  });

  test("a failed transcription reads as failed, in full and in the compact row", async () => {
    const failed = job({ state: "exited", outcome: "failed", exit_code: 1 }, { queued: 10, succeeded: 4, failed: 6, all_queued: true, authentication_access_failed: true });
    const page = await open({ current_jobs: [failed] });
    const row = page.locator('[data-job="job-1"]').first();
    await row.getByText("Transcription failed").waitFor();
    expect(await row.getByRole("alert").textContent()).toContain("Could not read authentication from the keyring.");
    await harness.setReply(page, "current_jobs", [{ ...failed, progress: { ...failed.progress, authentication_access_failed: false } }]);
    await page.locator(".job-compact").getByText("Run failed").waitFor();
    await page.close();
  });

  test("stopping: one request, its pending status, the stopped notice and the outcome message", async () => {
    const running = job({}, { queued: 40, succeeded: 10, all_queued: true });
    // A run whose transcription was stopped is not complete.
    const list = entries.map((entry, index) => (index === 0 ? { ...entry, status: "incomplete" } : entry));
    const page = await open({ list_transcripts: list, current_jobs: [running], cancel_job: { hold: true } });
    await page.getByText("週次プロダクト定例").first().click();
    const stop = page.getByRole("button", { name: "Stop transcription" });
    await stop.click();
    await page.locator("main").getByText("Requesting a stop…").waitFor();
    expect(await stop.isDisabled()).toBe(true);
    await harness.screenshot(page, "job-stopping-en");
    const canceled = job({ state: "exited", outcome: "canceled", exit_code: 130, cancellation_requested: true }, running.progress ?? {});
    await harness.setReply(page, "current_jobs", [canceled]);
    await harness.release(page, "cancel_job", canceled);
    await page.getByText("Stopped transcribing “週次プロダクト定例”. To start again, open Run History.").waitFor();
    await page.getByText("Transcription stopped", { exact: true }).waitFor();
    await page.locator('[data-job="job-1"]').getByText("Canceled").waitFor();
    await page.getByRole("button", { name: "Run History" }).click();
    await page.getByTestId("settings").getByText("history").waitFor();
    expect(await harness.calls(page, "cancel_job")).toEqual([{ command: "cancel_job", args: { id: "job-1" } }]);
    await page.close();
  });

  test("a stop that fails cannot be confirmed until it is tried again", async () => {
    const running = job({}, { queued: 40, succeeded: 10, all_queued: true });
    const page = await open({ current_jobs: [running], cancel_job: { error: "engine did not answer" } });
    await page.getByText("週次プロダクト定例").first().click();
    await page.getByRole("button", { name: "Stop transcription" }).click();
    await page.getByText("Could not confirm that transcription stopped. You can try stopping this transcription again.").waitFor();
    await harness.setReply(page, "cancel_job", { hold: true });
    await page.getByRole("button", { name: "Stop transcription" }).click();
    await page.getByText("Requesting a stop…").first().waitFor();
    expect(await page.getByText("Could not confirm that transcription stopped.", { exact: false }).count()).toBe(0);
    await page.close();
  });
});

describe("conversation actions", () => {
  async function menu(page: Page, title: string) {
    await page.getByText(title).first().click();
    await page.getByRole("button", { name: "Transcript actions" }).click();
    const search = page.getByRole("combobox", { name: "Search actions…" });
    await search.waitFor();
    return search;
  }

  test("the menu filters, runs by keyboard and reports a copy", async () => {
    const page = await open();
    const search = await menu(page, "週次プロダクト定例");
    expect(await page.getByRole("option").allTextContents()).toHaveLength(11);
    await search.fill("jsonl");
    expect(await page.getByRole("option").allTextContents()).toEqual(["Copy transcript file pathJSONL"]);
    await search.fill("nothing like this");
    await page.getByText("No matching actions").waitFor();
    await search.fill("");
    await page.keyboard.press("Control+Alt+KeyC");
    await page.getByText("Deep link copied").waitFor();
    const writes = await harness.calls(page, "plugin:clipboard-manager|write_text");
    expect(writes.at(-1)?.args.text).toBe("zozovezor://transcript/run-01");
    await page.close();
  });

  test("rename: a blank title cannot be saved, a failure stays in the dialog, success closes it", async () => {
    const page = await open({ rename_transcript: { error: "Title is too long" } });
    await menu(page, "Design review: onboarding flow");
    await page.getByRole("option", { name: /Rename Title/ }).click();
    const dialog = page.getByRole("dialog", { name: "Rename Transcript" });
    const field = dialog.getByRole("textbox", { name: "Transcript title" });
    expect(await field.inputValue()).toBe("Design review: onboarding flow");
    await field.fill("   ");
    expect(await dialog.getByRole("button", { name: "Save title" }).isDisabled()).toBe(true);
    await field.fill("  Onboarding review v2  ");
    await field.press("Enter");
    await dialog.getByRole("alert").getByText("Title is too long").waitFor();
    await harness.setReply(page, "rename_transcript", null);
    await dialog.getByRole("button", { name: "Save title" }).click();
    await page.getByText("Transcript title renamed").waitFor();
    expect(await dialog.count()).toBe(0);
    expect((await harness.calls(page, "rename_transcript")).map((call) => call.args)).toEqual([
      { id: "run-02", title: "Onboarding review v2" },
      { id: "run-02", title: "Onboarding review v2" },
    ]);
    await page.close();
  });

  test("delete: a failure becomes the global error; a run that left the list reads Transcript not found.", async () => {
    const page = await open({ delete_transcript: { error: "Permission denied: runs/run-04" } });
    await menu(page, "1:1 with Anna");
    await page.getByRole("option", { name: /Delete transcript/ }).click();
    const dialog = page.getByRole("dialog", { name: "Delete Transcript?" });
    await dialog.getByRole("button", { name: "Delete transcript", exact: true }).click();
    await page.getByTestId("global-error").getByText("Permission denied: runs/run-04").waitFor();
    expect(await dialog.count()).toBe(0);
    await page.getByRole("button", { name: "Transcript actions" }).click();
    await page.getByRole("option", { name: /Delete transcript/ }).click();
    await dialog.waitFor();
    await harness.setReply(page, "list_transcripts", entries.filter((entry) => entry.run_id !== "run-04"));
    await dialog.getByRole("alert").getByText("Transcript not found.").waitFor();
    expect(await dialog.getByRole("button", { name: "Delete transcript", exact: true }).isDisabled()).toBe(true);
    await harness.screenshot(page, "delete-not-found-en");
    await page.close();
  });
});
