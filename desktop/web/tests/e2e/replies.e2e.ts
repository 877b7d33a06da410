// Replies the views cannot read: a coverage reply that lacks a field fails the availability check of the
// new-transcription form with a message of its own (the field under its details) and a retry; a start
// reply that is not a job is a start failure. The rest of the interface goes on; it never brings down
// the whole window.
import { expect, test } from "vitest";
import type { Page } from "playwright-core";
import { calls, installFake, passingGates, patience, recordSnackbars, type Replies } from "./harness";
import { browserSession } from "./session";
import { entries, now } from "./fixtures/library";
import type { CoverageReport } from "../../src/native/wire/transcription";

const session = browserSession();

const start = now - 1_800_000;
const coverage: CoverageReport = { requested_range: { start_unix_ms: start, end_unix_ms: now }, sources: [{ source: { source: "microphone" }, intervals: [{ start_unix_ms: start, end_unix_ms: now, state: { kind: "covered" } }] }], default_output_listening: "unknown" };

function replies(lang: "en" | "ja", over: Replies): Replies {
  return {
    ...passingGates,
    language_settings: { display_language: lang, transcription_language: "en" },
    current_deep_link: null,
    current_jobs: [],
    list_transcripts: entries(lang, 3),
    transcript_detail: { error: "not needed" },
    conversation_candidates: { candidates: [], usage: {} },
    bootstrap: { default_pipeline: "default", initial_processing_location: "local", transcription_max_duration_seconds: 14400, presets: [], start_preferences: null },
    transcription_readiness: { state: "ready" },
    recorded_sources: [{ source: { source: "microphone" }, display_name: "Microphone" }],
    recording_sources: { sources: [] },
    recording_waveforms: [],
    recorder_control: { status: { state: "active", sources: [{ source: { source: "microphone" }, state: { kind: "active" }, latest_finalized_unix_ms: now }] } },
    local_drafts: { items: [], truncated: false },
    recording_suggestions: { analyzed_range: { start_unix_ms: now - 86_400_000, end_unix_ms: now }, candidates: [] },
    desktop_settings: { processing_mode: "cloud" },
    own_speaker: { id: null, editable: true },
    coverage,
    ...over,
  };
}

// The workspace with the new-transcription form open on recorded audio, chosen by hand.
async function openForm(lang: "en" | "ja", over: Replies): Promise<{ page: Page; errors: string[] }> {
  const page = await session.browser.newPage({ viewport: { width: 960, height: 720 }, timezoneId: "Asia/Tokyo", locale: "en-US" }, { fixedTime: now });
  page.setDefaultTimeout(patience);
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.addInitScript(installFake, replies(lang, over));
  await page.goto(session.url);
  // Through the workspace's own button: what is tested here is the replies, not the shortcut.
  await page.getByRole("button", { name: lang === "en" ? "Transcribe from recordings" : "録音から文字起こし", exact: true }).click();
  await page.getByRole("option", { name: lang === "en" ? /Choose a time manually/ : /時間を指定して作成/ }).click();
  return { page, errors };
}

test.each([
  ["en", "Recording availability could not be read. Try again.", "Details", "Retry recording availability"],
  ["ja", "録音の有無を読み取れませんでした。もう一度お試しください。", "詳細", "録音の有無を再確認"],
] as const)("a coverage reply without sources shows a translated availability error with the field under its details (%s)", async (lang, message, details, retry) => {
  // The reply as an engine that leaves a field out sends it.
  const { page, errors } = await openForm(lang, { coverage: { requested_range: coverage.requested_range, default_output_listening: "unknown" } as unknown as Replies["coverage"] });
  const form = page.getByRole("dialog", { name: lang === "en" ? "New Transcription" : "新しい文字起こし" });
  await form.getByText(message).first().waitFor();
  // The developer's text is not shown as the message; it waits under the details.
  expect(await form.getByText("The coverage reply is incomplete: sources is missing or not valid.").isVisible()).toBe(false);
  await form.getByRole("button", { name: details }).first().click();
  await form.getByText("The coverage reply is incomplete: sources is missing or not valid.").first().waitFor();
  await form.getByRole("button", { name: retry }).first().waitFor();
  expect(await page.getByText("The app encountered an error").count()).toBe(0);
  expect(errors).toEqual([]);
  await page.close();
});

// The reply of a start is the new job; a reply without one is a failed start, with its details.
test.each([
  ["an empty object", {}, "id"],
  ["a number id and a list state", { id: 42, state: [] }, "id"],
  ["a job without its input", { id: "job-7", state: "running" }, "input"],
])("a start reply that is not a job (%s) is a start failure, not a started transcription", async (_name, reply, field) => {
  const { page, errors } = await openForm("en", { start_transcription: reply as unknown as Replies["start_transcription"] });
  await recordSnackbars(page);
  const form = page.getByRole("dialog", { name: "New Transcription" });
  await form.getByRole("radio", { name: "In-person conversation", exact: true }).click();
  await page.waitForFunction(() => !document.querySelector(".nt-footer-buttons button:last-child")?.hasAttribute("disabled"));
  await page.keyboard.press("Control+Enter");
  await form.getByText("Could not start transcription. Review the conditions and try again.").waitFor();
  const box = form.getByRole("textbox", { name: "Start failure details" });
  await expect(box.inputValue()).resolves.toBe(`The start reply is not a job: ${field} is missing or not valid.`);
  expect(await calls(page, "start_transcription")).toHaveLength(1);
  // The dialog stays; nothing says a transcription is starting, and no job was added.
  expect(await form.isVisible()).toBe(true);
  expect(await page.evaluate(() => (window as unknown as { __snackbars: string[] }).__snackbars)).toEqual([]);
  expect(await page.locator(".active-transcriptions").count()).toBe(0);
  expect(errors).toEqual([]);
  await page.close();
});
