// Replies the views cannot read: a coverage reply that lacks a field fails the availability check of the
// new-transcription form with its own error and retry, and the rest of the interface goes on; it never
// brings down the whole window.
import { expect, test } from "vitest";
import { installFake, passingGates, patience, type Replies } from "./harness";
import { browserSession } from "./session";
import { entries, now } from "./fixtures/library";

const session = browserSession();

test("a coverage reply without sources shows the form's availability error, not the crash page", async () => {
  const page = await session.browser.newPage({ viewport: { width: 960, height: 720 }, timezoneId: "Asia/Tokyo", locale: "en-US" }, { fixedTime: now });
  page.setDefaultTimeout(patience);
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  const replies: Replies = {
    ...passingGates,
    language_settings: { display_language: "en", transcription_language: "en" },
    current_deep_link: null,
    current_jobs: [],
    list_transcripts: entries("en", 3),
    transcript_detail: { error: "not needed" },
    conversation_candidates: { candidates: [], usage: {} },
    bootstrap: { default_pipeline: "default", initial_processing_location: "local", transcription_max_duration_seconds: 14400, presets: [], start_preferences: null },
    transcription_readiness: { state: "ready" },
    recorded_sources: [{ source: { source: "microphone" }, display_name: "Microphone" }],
    recording_sources: { sources: [] },
    recording_waveforms: [],
    // The reply as an engine that leaves a field out sends it.
    coverage: { requested_range: { start_unix_ms: now - 1_800_000, end_unix_ms: now }, default_output_listening: "unknown" } as unknown as Replies["coverage"],
    desktop_settings: { processing_mode: "cloud" },
  };
  await page.addInitScript(installFake, replies);
  await page.goto(session.url);
  await page.getByRole("button", { name: "Transcribe from recordings", exact: true }).waitFor();
  await page.keyboard.press("Control+n");
  await page.getByRole("option", { name: /Choose a time manually/ }).click();
  const form = page.getByRole("dialog", { name: "New Transcription" });
  await form.getByText("The coverage reply is incomplete: sources is missing or not valid.").first().waitFor();
  await form.getByRole("button", { name: "Retry recording availability" }).waitFor();
  await form.getByText("The overview could not be loaded. You can still edit times manually.").waitFor();
  expect(await page.getByText("The app encountered an error").count()).toBe(0);
  expect(errors).toEqual([]);
  await page.close();
});
