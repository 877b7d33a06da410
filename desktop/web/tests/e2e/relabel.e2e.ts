// The rerun dialog (choices, summary and retry), the registered relabel plan and start, the retry of
// failed parts run by the workspace, and the assign dialog, in the real workspace with a fake facade.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { axeViolations, calls, installFake, passingGates, release, screenshot, setReply, waitForCalls, patience, type FakeReply, type Replies } from "./harness";
import { browserSession } from "./session";
import { entries, now } from "./fixtures/library";
import { account, calendar } from "./fixtures/status";
import type { Job } from "../../src/native/wire/jobs";
import type { Candidates, RelabelPlan, RelabelPlanReply } from "../../src/native/wire/relabel";
import { conversation } from "./reader/conversation";

const session = browserSession();
const list = entries("en", 14);

const speakers = [
  { id: "sp-sato", display_name: "Misaki Sato" },
  { id: "sp-tanaka", display_name: "Ken Tanaka" },
  { id: "sp-lee", display_name: "Hua Lee" },
];

// run-01: final transcript with saved microphone audio; run-11: failed parts; run-13: summary failed.
function details(patch: Record<string, Record<string, unknown>> = {}): Record<string, unknown> {
  const byId: Record<string, unknown> = {};
  list.forEach((entry) => {
    const withText = ["run-01", "run-13"].includes(entry.run_id);
    byId[entry.run_id] = {
      ...(withText ? conversation(entry.run_id, 12, "en", now - 3_600_000) : { has_final_transcript: false, segments: [], outline: [], summary: "" }),
      audio_files: [],
      processing: { processing_mode: "cloud" },
      source_settings: [
        { source: "microphone", speaker_identification: true, resolved_identification: { mode: "selected", speakers: ["sp-sato"] }, fixed_speaker: null },
      ],
      relabel_sources: ["microphone"],
      start_conditions: { version: 1, situation: { kind: "online" } },
      summary_export_pending: false,
      entry: {
        ...entry,
        speaker_display_names: {},
        transcription_failure:
          entry.run_id === "run-11"
            ? { failed: 2, total: 12, retryable: true, reason: null, captures: [{ source: "microphone", capture_index: 3, start_unix_ms: now - 3_000_000, duration_ms: 300_000, error: "asr failed" }] }
            : null,
      },
      ...patch[entry.run_id],
    };
  });
  return byId;
}

async function open(replies: Replies = {}): Promise<Page> {
  const page = await session.browser.newPage({ viewport: { width: 1280, height: 820 } }, { fixedTime: now });
  page.setDefaultTimeout(patience);
  page.on("pageerror", (error) => console.error("page error:", error.message));
  const table: Replies = {
    ...passingGates,
    language_settings: { display_language: "en", transcription_language: "ja" },
    current_deep_link: null,
    current_jobs: [],
    list_transcripts: list,
    transcript_detail: { byId: details() },
    list_speakers: speakers,
    recorder_control: { status: { state: "active", sources: [], configuration: { error: null } } },
    recorder_running: true,
    reconcile_recorder: null,
    account_status: account("signed_in"),
    calendar_status: calendar(),
    operation_readiness: { state: "ready", route: { audio: "cloud", text: "cloud" } },
    ...replies,
  };
  await page.addInitScript(installFake, table);
  await page.goto(session.url);
  return page;
}

const row = (page: Page, runId: string) => page.locator(`[data-run="${runId}"]`);
const dialog = (page: Page, name: string) => page.getByRole("dialog", { name });
const plan: RelabelPlan = {
  target: { candidates: { mode: "selected", speakers: ["sp-sato", "sp-tanaka"] }, speaker_name: null, audio_duration_ms: 3_540_000 },
  method: "saved_features",
  processing: "local",
};
const relabelJob: Job = { id: "job-r", state: "running", outcome: null, exit_code: null, cancellation_requested: false, started_at: now, input: { kind: "relabel", run_id: "run-01" } };

async function openRerunFromMenu(page: Page): Promise<void> {
  await row(page, "run-01").waitFor();
  await page.locator(".reader .reader-heading").getByRole("heading", { level: 1 }).waitFor();
  await page.keyboard.press("Control+k");
  await page.getByRole("option", { name: /Rerun with different settings/ }).click();
}

describe("rerun and relabel", () => {
  test("choices lead to the candidate relabel; its plan is checked, a changed plan is reported, then it starts with the plan as received", async () => {
    const page = await open({ registered_relabel_plan: plan, start_registered_relabel: { sequence: [{ error: "invalid argument: relabel_conditions_changed" }, relabelJob] } });
    await openRerunFromMenu(page);
    const rerun = dialog(page, "Rerun with different settings");
    await rerun.getByText("Original conversation type: Online conversation").waitFor();
    // Without a failure record there is no retry choice.
    expect(await rerun.getByRole("button", { name: "Retry failed sections", exact: true }).count()).toBe(0);
    await screenshot(page, "relabel-rerun-choices-en");
    expect(await axeViolations(page)).toEqual([]);

    await rerun.getByRole("button", { name: "Change speaker matching candidates", exact: true }).click();
    const speakersPage = dialog(page, "Change speaker matching candidates");
    await speakersPage.getByText("Saved candidates: Misaki Sato").waitFor();
    await speakersPage.getByRole("radio", { name: "Choose speakers" }).check();
    // The saved choice starts selected; add one more speaker.
    await speakersPage.getByRole("combobox").fill("Ken");
    await page.getByRole("option", { name: /Ken Tanaka/ }).click();
    await screenshot(page, "relabel-rerun-speakers-en");
    await speakersPage.getByRole("button", { name: "Review speaker identification", exact: true }).click();

    const relabel = dialog(page, "Redo speaker identification for this conversation");
    await relabel.getByText("Match these speakers: Misaki Sato, Ken Tanaka").waitFor();
    await relabel.getByText("Matches saved voice features on this computer.").waitFor();
    expect((await calls(page, "registered_relabel_plan")).map((call) => call.args)).toEqual([
      { runId: "run-01", target: { source: "microphone", candidates: { mode: "selected", speakers: ["sp-sato", "sp-tanaka"] } } },
    ]);
    await screenshot(page, "relabel-plan-en");

    await relabel.getByRole("button", { name: "Redo speaker identification", exact: true }).click();
    await relabel.getByText("The saved conditions changed. Check them before starting again.").waitFor();
    expect(await relabel.getByRole("button", { name: "Redo speaker identification", exact: true }).count()).toBe(0);
    await screenshot(page, "relabel-conditions-changed-en");
    await relabel.getByRole("button", { name: "Check again", exact: true }).click();
    await relabel.getByRole("button", { name: "Redo speaker identification", exact: true }).click();
    await relabel.waitFor({ state: "detached" });
    await page.getByText("Relabel started…").waitFor();
    const starts = await calls(page, "start_registered_relabel");
    expect(starts).toHaveLength(2);
    expect(starts[1].args).toEqual({ runId: "run-01", target: { source: "microphone", candidates: { mode: "selected", speakers: ["sp-sato", "sp-tanaka"] } }, plan });
    await page.close();
  });

  // As the engine answers for a run started in the window with "all registered speakers": the saved
  // identification is its record {mode: "all"}, and no resolved identification is given for everyone.
  test.each([
    ["all registered speakers", { speaker_identification: { mode: "all" }, resolved_identification: null }, "Saved candidates: All registered speakers", { mode: "all" }],
    ["a selection", { speaker_identification: { mode: "selected", additional_speakers: ["sp-lee"] }, resolved_identification: { mode: "selected", speakers: ["sp-lee"] } }, "Saved candidates: Hua Lee", { mode: "selected", speakers: ["sp-lee"] }],
  ] as Array<[string, Record<string, unknown>, string, Candidates]>)("a source identified with %s as the engine records it offers its candidates", async (name, saved, shown, candidates) => {
    const engineShaped = details({ "run-01": { source_settings: [{ source: "microphone", fixed_speaker: null, ...saved }] } });
    const page = await open({ transcript_detail: { byId: engineShaped }, registered_relabel_plan: { ...plan, target: { ...plan.target, candidates } } });
    await openRerunFromMenu(page);
    await dialog(page, "Rerun with different settings").getByRole("button", { name: "Change speaker matching candidates", exact: true }).click();
    const speakersPage = dialog(page, "Change speaker matching candidates");
    await speakersPage.getByText(shown).waitFor();
    expect(await speakersPage.getByText("The original speaker settings for this audio could not be restored.").count()).toBe(0);
    await speakersPage.getByRole("heading", { name: "Identification scope" }).waitFor();
    if (name === "all registered speakers") await screenshot(page, "relabel-rerun-speakers-engine-all-en");
    await speakersPage.getByRole("button", { name: "Review speaker identification", exact: true }).click();
    await dialog(page, "Redo speaker identification for this conversation").getByRole("button", { name: "Redo speaker identification", exact: true }).waitFor();
    expect((await calls(page, "registered_relabel_plan")).map((call) => call.args)).toEqual([{ runId: "run-01", target: { source: "microphone", candidates } }]);
    if (name === "all registered speakers") await screenshot(page, "relabel-plan-engine-all-en");
    await page.close();
  });

  test("every blocked plan and start failure shows its text", async () => {
    const page = await open({ registered_relabel_plan: { blocked: "busy" }, start_registered_relabel: { error: "login_required" } });
    await openRerunFromMenu(page);
    await dialog(page, "Rerun with different settings").getByRole("button", { name: "Change speaker matching candidates", exact: true }).click();
    await page.getByRole("button", { name: "Review speaker identification", exact: true }).click();
    const relabel = dialog(page, "Redo speaker identification for this conversation");
    const cases: Array<[FakeReply<RelabelPlanReply>, string]> = [
      [{ blocked: "busy" }, "This conversation is being processed. Check again when it finishes."],
      [{ blocked: "incomplete" }, "Finish transcribing this conversation before identifying speakers again."],
      [{ blocked: "settings_unknown" }, "The original speaker settings for this audio could not be restored."],
      [{ blocked: "fixed_speaker" }, "This audio was saved with a fixed speaker or without speaker separation."],
      [{ blocked: "audio_unavailable" }, "Some of the original audio for this source is missing or unavailable."],
      [{ blocked: "registration_unavailable" }, "The voice registered from this audio source is no longer available."],
      [{ blocked: "candidate_unavailable" }, "A speaker in the saved candidate list is no longer available."],
      [{ error: "engine failed" }, "Could not check the saved audio and speaker settings."],
    ];
    for (const [reply, text] of cases) {
      await setReply(page, "registered_relabel_plan", reply);
      await relabel.getByRole("button", { name: "Check again", exact: true }).click();
      await relabel.getByText(text).waitFor();
      expect(await relabel.getByRole("button", { name: "Redo speaker identification", exact: true }).count(), text).toBe(0);
    }
    await screenshot(page, "relabel-blocked-en");

    await setReply(page, "registered_relabel_plan", { ...plan, method: "cloud_separation", processing: "byok" });
    await relabel.getByRole("button", { name: "Check again", exact: true }).click();
    await relabel.getByText("Sends this audio to the configured provider. Time depends on audio length and service availability.").waitFor();
    const start = relabel.getByRole("button", { name: "Redo speaker identification", exact: true });
    await start.click();
    await relabel.getByText("Cloud processing requires sign-in.").waitFor();
    await setReply(page, "start_registered_relabel", { error: "spawn failed" });
    await start.click();
    await relabel.getByText("Could not start speaker identification. Try again.").waitFor();
    await page.close();
  });
});

describe("relabel with a new speaker mode", () => {
  test("the run's kinds of audio start from their saved mode; the request covers each, asks the matching access and starts the job", async () => {
    const byId = details({
      "run-01": {
        relabel_sources: ["microphone", "application:com.example.meet"],
        source_settings: [
          { source: "microphone", speaker_identification: false, resolved_identification: null, fixed_speaker: "sp-sato" },
          { source: "application:com.example.meet", speaker_identification: true, resolved_identification: { mode: "all" }, fixed_speaker: null },
        ],
      },
    });
    const page = await open({
      transcript_detail: { byId },
      application_presentation: { display_name: "Example Meet", icon_data_url: null },
      start_relabel: { sequence: [{ error: "invalid argument: Saved audio sources changed. Reopen Relabel and try again." }, relabelJob] },
    });
    await openRerunFromMenu(page);
    await dialog(page, "Rerun with different settings").getByRole("button", { name: "Change speaker mode", exact: true }).click();
    const mode = dialog(page, "Change speaker mode");
    const microphone = mode.locator('fieldset[data-kind="microphone"]');
    const application = mode.locator('fieldset[data-kind="application"]');
    await microphone.getByRole("combobox", { name: "Speakers" }).waitFor();
    expect(await microphone.getByRole("radio", { name: "Fixed speaker" }).isChecked()).toBe(true);
    expect(await microphone.getByRole("combobox", { name: "Speakers" }).inputValue()).toBe("Misaki Sato");
    expect(await application.getByRole("radio", { name: "Identify speakers" }).isChecked()).toBe(true);
    await application.getByText("Example Meet").waitFor();
    const start = mode.getByRole("button", { name: "Relabel speakers", exact: true });
    await expect.poll(() => start.isEnabled(), { timeout: patience }).toBe(true);
    await screenshot(page, "relabel-speaker-mode-en");

    // Only the application is separated into speakers: the check is for a relabel with diarization.
    const asked = async () => (await calls(page, "operation_readiness")).map((call) => call.args.operation);
    expect(await asked()).toContain("relabel");
    await application.getByRole("radio", { name: "No speaker separation" }).check();
    await expect.poll(asked, { timeout: patience }).toContain("relabel_fixed");
    expect((await calls(page, "operation_readiness")).filter((call) => String(call.args.operation).startsWith("relabel")).every((call) => call.args.id === null)).toBe(true);

    await start.click();
    await mode.getByText("invalid argument: Saved audio sources changed. Reopen Relabel and try again.").waitFor();
    await start.click();
    await mode.waitFor({ state: "detached" });
    await page.getByText("Relabel started…").waitFor();
    const starts = await calls(page, "start_relabel");
    expect(starts).toHaveLength(2);
    expect(starts[1].args).toEqual({ request: { run_id: "run-01", microphone: { mode: "fixed", speaker_id: "sp-sato" }, application: { mode: "plain" } } });
    await page.close();
  });

  test("a fixed mode without a speaker or a refused access starts nothing", async () => {
    const page = await open({ start_relabel: { error: "processing_login_required" } });
    await openRerunFromMenu(page);
    await dialog(page, "Rerun with different settings").getByRole("button", { name: "Change speaker mode", exact: true }).click();
    const mode = dialog(page, "Change speaker mode");
    const start = mode.getByRole("button", { name: "Relabel speakers", exact: true });
    await expect.poll(() => start.isEnabled(), { timeout: patience }).toBe(true);
    await mode.getByRole("radio", { name: "Fixed speaker" }).check();
    expect(await start.isEnabled()).toBe(false);
    await mode.getByRole("combobox", { name: "Speakers" }).fill("Ken");
    await page.getByRole("option", { name: /Ken Tanaka/ }).click();
    await expect.poll(() => start.isEnabled(), { timeout: patience }).toBe(true);
    await start.click();
    await mode.getByText("Cloud processing requires sign-in.").first().waitFor();
    expect((await calls(page, "start_relabel")).map((call) => call.args)).toEqual([{ request: { run_id: "run-01", microphone: { mode: "fixed", speaker_id: "sp-tanaka" }, application: null } }]);

    await setReply(page, "operation_readiness", { state: "login_required" });
    await mode.getByRole("radio", { name: "Identify speakers" }).check();
    await mode.getByText("Speakers cannot be reassigned until access is restored. Existing speaker labels and your edits are kept.").waitFor();
    expect(await start.count()).toBe(0);
    await screenshot(page, "relabel-speaker-mode-sign-in-en");
    await page.close();
  });
});

describe("summary and retry through the rerun dialog", () => {
  test("regenerate summary rechecks the saved conditions before it runs", async () => {
    const changed = details({ "run-13": { processing: { processing_mode: "local" } } });
    const page = await open({ regenerate_summary: null });
    await row(page, "run-13").click();
    await page.locator(".conversation-notices").getByRole("button", { name: "Regenerate summary", exact: true }).click();
    const rerun = dialog(page, "Regenerate summary");
    await rerun.getByText("The transcript is sent to Zozovezor cloud processing for the summary (usage charges apply).").waitFor();
    // Only purposeful openings: no way back to the choices.
    expect(await rerun.getByRole("button", { name: "Back", exact: true }).count()).toBe(0);
    await screenshot(page, "relabel-rerun-summary-en");

    await setReply(page, "transcript_detail", { byId: changed });
    await rerun.getByRole("button", { name: "Regenerate summary", exact: true }).click();
    await rerun.getByText("The saved conditions changed. Check them before starting again.").waitFor();
    expect(await calls(page, "regenerate_summary")).toHaveLength(0);
    await rerun.getByRole("button", { name: "Regenerate summary", exact: true }).click();
    await rerun.waitFor({ state: "detached" });
    await waitForCalls(page, "regenerate_summary");
    expect((await calls(page, "regenerate_summary")).map((call) => call.args)).toEqual([{ id: "run-13" }]);
    await page.close();
  });

  test("an on-device summary this computer cannot make is a note beside the saved transcript, not a failure", async () => {
    const notHere = "local_summary_unavailable: On-device summaries are not available on this computer";
    const summaryless = (entry: (typeof list)[number]) => (entry.run_id === "run-13" ? { ...entry, summary_error: notHere } : entry);
    const page = await open({
      list_transcripts: list.map(summaryless),
      transcript_detail: { byId: details({ "run-13": { processing: { processing_mode: "local" }, entry: { ...summaryless(list[12]), speaker_display_names: {}, transcription_failure: null } } }) },
      operation_readiness: { state: "local_unavailable", location: "local" },
    });
    await row(page, "run-13").getByText("Summary not generated").waitFor();
    await row(page, "run-13").click();
    const notices = page.locator(".conversation-notices");
    await notices.getByText("On-device summaries are not available on this computer. Your transcript is saved; use your own API key or Zozovezor cloud processing for summaries.").waitFor();
    await notices.getByText("Summary not generated").waitFor();
    expect(await notices.getByText("Summary generation failed").count()).toBe(0);
    expect(await notices.getByRole("button", { name: "Error details" }).count()).toBe(0);
    // Its saved processing keeps the summary on the device, which cannot make one here.
    expect(await notices.getByRole("button", { name: "Regenerate summary" }).count()).toBe(0);
    await screenshot(page, "reader-summary-not-here-en");
    await page.close();
  });

  test("a run made on this computer: its list row reads alike whoever made it, and its failed parts promise no summary", async () => {
    const notHere = "local_summary_unavailable: On-device summaries are not available on this computer";
    const onDevice = { processing_mode: "byok", transcription_provider: "apple", summary_provider: "apple", diarization_provider: "community" };
    // run-12 was transcribed in this window (its finished job is still listed), run-13 by the command line (no job).
    const finished: Job = { id: "job-12", state: "exited", outcome: "succeeded", exit_code: 0, cancellation_requested: false, started_at: now - 3_600_000, input: { kind: "file", path: "/home/me/call.m4a" }, progress: { run_id: "run-12" } };
    const failure = { failed: 2, total: 12, retryable: true, reason: null, captures: [] };
    // run-10 failed in part on the cloud, run-11 on this computer.
    const withFailure = (id: string) => ({ ...list.find((entry) => entry.run_id === id)!, status: "partial_failure", transcription_failure: failure });
    const shown = list.map((entry) =>
      ["run-12", "run-13"].includes(entry.run_id) ? { ...entry, summary_error: notHere } : ["run-10", "run-11"].includes(entry.run_id) ? withFailure(entry.run_id) : entry,
    );
    const page = await open({
      list_transcripts: shown,
      current_jobs: [finished],
      transcript_detail: {
        byId: details({
          "run-10": { entry: { ...withFailure("run-10"), speaker_display_names: {} }, processing: { processing_mode: "cloud", transcription_provider: "cloud", summary_provider: "cloud" } },
          "run-11": { entry: { ...withFailure("run-11"), speaker_display_names: {} }, processing: onDevice },
        }),
      },
    });
    for (const id of ["run-12", "run-13"]) await row(page, id).getByText("Summary not generated").waitFor();
    for (const id of ["run-10", "run-11"]) await row(page, id).getByText("2 of 12 parts failed").waitFor();
    const promise = "After all parts recover, the title, summary and outline are generated automatically.";
    const panel = page.locator(".job-notice", { hasText: "2 of 12 parts failed" });
    await row(page, "run-10").click();
    await panel.getByText(promise).waitFor();
    await row(page, "run-11").click();
    await page.locator(".reader").getByRole("heading", { level: 1, name: list[10].title! }).waitFor();
    await panel.getByRole("button", { name: "Retry failed parts" }).waitFor();
    await screenshot(page, "failed-parts-on-device-en");
    expect(await panel.getByText(promise).count()).toBe(0);
    await page.close();
  });

  test("a retry reports the overlapping run, sign-in and other failures as the run's error, then starts", async () => {
    const retryJob: Job = { id: "job-retry", state: "running", outcome: null, exit_code: null, cancellation_requested: false, started_at: now, input: { kind: "retry", run_id: "run-11" } };
    const page = await open({
      retry_transcription: {
        sequence: [
          { error: "This candidate already has a transcription running for an overlapping time range." },
          { error: "login_required: sign in" },
          { error: "Saved audio for failed parts is missing." },
        ],
      },
    });
    await row(page, "run-11").click();
    const retryOnce = async () => {
      await page.locator(".reader").getByRole("button", { name: "Retry failed parts", exact: true }).click();
      const rerun = dialog(page, "Retry failed sections");
      await rerun.getByText("Missing audio sections are sent to Zozovezor cloud processing (usage charges apply).").waitFor();
      await rerun.getByRole("button", { name: "Retry failed sections", exact: true }).click();
      await rerun.waitFor({ state: "detached" });
    };
    await retryOnce();
    await page.locator(".error-banner").getByText("An overlapping transcription is running. Wait for it to finish before retrying.").waitFor();
    await retryOnce();
    await page.locator(".error-banner").getByText("Cloud processing requires sign-in.").waitFor();
    await retryOnce();
    await page.locator(".error-banner").getByText("Saved audio for failed parts is missing.").waitFor();
    // The job is listed once the retry has started it: listed any earlier, it would block the retry it stands for.
    await setReply(page, "retry_transcription", { hold: true });
    await retryOnce();
    await waitForCalls(page, "retry_transcription", 4);
    await setReply(page, "current_jobs", [retryJob]);
    await release(page, "retry_transcription", retryJob);
    await page.locator(".error-banner").waitFor({ state: "detached" });
    await page.locator('.reader [data-job="job-retry"]').waitFor();
    expect((await calls(page, "retry_transcription")).map((call) => call.args)).toEqual(Array(4).fill({ id: "run-11" }));
    await page.close();
  });

  // On this computer's own processing no summary is made (there is no on-device summary model): the dialog says so,
  // and promises no title, summary or outline above it.
  test("the retry dialog lists the failed captures and, processed here, says no summary is generated", async () => {
    const page = await open({ operation_readiness: { state: "ready", route: { audio: "local", text: "local" } } });
    await row(page, "run-11").click();
    await page.locator(".reader").getByRole("button", { name: "Retry failed parts", exact: true }).click();
    const rerun = dialog(page, "Retry failed sections");
    await rerun.getByText("No summary is generated: this computer has no on-device summary model.").waitFor();
    await rerun.getByText("Retry only the missing sections. Recovered text is saved.", { exact: true }).waitFor();
    expect(await rerun.getByText("before generating the title, summary and outline", { exact: false }).count()).toBe(0);
    expect(await rerun.getByText("The summary is generated on this computer.").count()).toBe(0);
    await rerun.locator(".rerun-captures li").first().waitFor();
    expect(await rerun.locator(".rerun-captures li").first().textContent()).toContain("· 5 min");
    expect(await axeViolations(page)).toEqual([]);
    await screenshot(page, "relabel-rerun-retry-en");
    await page.close();
  });
});

describe("speaker correction", () => {
  test("assigns one utterance once, and keeps the dialog open when the summary failed", async () => {
    const page = await open({ correct_speaker: { hold: true } });
    await page.locator(".reader .reader-heading").getByRole("heading", { level: 1 }).waitFor();
    const first = page.locator(".reader .speaker-name-button").first();
    await first.click();
    await page.getByRole("menuitem", { name: "Assign this utterance" }).click();
    const assign = dialog(page, "Assign this utterance");
    const submit = assign.getByRole("button", { name: "Assign this utterance", exact: true });
    await assign.getByRole("combobox", { name: "Speakers" }).waitFor();
    expect(await axeViolations(page)).toEqual([]);
    await assign.getByRole("combobox", { name: "Speakers" }).click();
    // The utterance's own speaker cannot be chosen as its new speaker.
    const current = await page.evaluate(() => document.querySelector(".reader .speaker-name-button")?.textContent ?? "");
    const other = speakers.find((speaker) => speaker.display_name !== current)!;
    const same = speakers.find((speaker) => speaker.display_name === current);
    if (same) {
      await page.getByRole("option", { name: new RegExp(same.display_name) }).click();
      expect(await submit.isDisabled()).toBe(true);
      await assign.getByRole("combobox", { name: "Speakers" }).click();
    }
    await page.getByRole("option", { name: new RegExp(other.display_name) }).click();
    await screenshot(page, "relabel-assign-en");
    await submit.click();
    await submit.click({ force: true, timeout: 2000 }).catch(() => undefined);
    await release(page, "correct_speaker", { summary_error: "summary_generation_failed" });
    await assign.getByText("Summary generation failed · summary_generation_failed").waitFor();
    expect(await assign.getByRole("button", { name: "Reload conversation", exact: true }).isDisabled()).toBe(true);
    const sent = await calls(page, "correct_speaker");
    expect(sent).toHaveLength(1);
    expect(sent[0].args).toMatchObject({ id: "run-01", singleUtterance: true, correction: { source: expect.any(String), speaker_id: other.id } });
    const correction = sent[0].args.correction as Record<string, unknown>;
    expect(correction.previous_speaker_id).not.toBe(other.id);
    expect(Object.keys(correction).sort()).toEqual(["end_ms", "previous_speaker_id", "source", "speaker_id", "start_ms"]);
    await screenshot(page, "relabel-assign-summary-failed-en");
    await page.close();
  });

  test("the utterance's voice matches come first: the saved ones, else a fresh match of its audio", async () => {
    const page = await open({ speaker_matches: { sequence: [{ entries: [] }, { entries: [{ speaker_id: "sp-lee", score: 0.82 }, { speaker_id: "sp-gone", score: 0.9 }] }] } });
    await page.locator(".reader .speaker-name-button").first().click();
    await page.getByRole("menuitem", { name: "Assign this utterance" }).click();
    const assign = dialog(page, "Assign this utterance");
    await waitForCalls(page, "speaker_matches", 2);
    await assign.getByRole("combobox", { name: "Speakers" }).click();
    const options = assign.getByRole("listbox", { name: "Speakers" }).getByRole("option");
    await options.first().getByText("sp-lee · Voice match 82%").waitFor();
    expect((await options.allTextContents()).map((text) => text.split("sp-")[0].trim())).toEqual(["Hua Lee", "Misaki Sato", "Ken Tanaka"]);
    const sent = (await calls(page, "speaker_matches")).map((call) => call.args);
    const target = sent[0].target as Record<string, unknown>;
    expect(Object.keys(target).sort()).toEqual(["end_ms", "previous_speaker_id", "source", "start_ms"]);
    expect(sent).toEqual([{ id: "run-01", target, savedOnly: true }, { id: "run-01", target }]);
    await screenshot(page, "relabel-assign-matches-en");
    await page.close();
  });

  // The list opens over the dialog, not inside its scrolling body: every option can be seen and
  // pressed where it stands, also in a small window where the list opens upwards.
  test("the open speakers list lies over the dialog with every option in view", async () => {
    const page = await open({});
    for (const [width, height] of [[1280, 820], [800, 600], [800, 420]] as const) {
      await page.setViewportSize({ width, height });
      await page.locator(".reader .speaker-name-button").first().click();
      await page.getByRole("menuitem", { name: "Assign this utterance" }).click();
      const assign = dialog(page, "Assign this utterance");
      await assign.getByRole("combobox", { name: "Speakers" }).click();
      const options = assign.getByRole("listbox", { name: "Speakers" }).getByRole("option");
      await options.nth(speakers.length - 1).waitFor();
      const unseen = await page.evaluate(() =>
        Array.from(document.querySelectorAll('[role="dialog"] [role="listbox"] [role="option"]')).flatMap((option) => {
          const box = option.getBoundingClientRect();
          const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          return hit !== null && option.contains(hit) ? [] : [`${option.textContent} at ${Math.round(box.top)}`];
        }),
      );
      expect(unseen, `${width}×${height}`).toEqual([]);
      await screenshot(page, `relabel-assign-list-${width}x${height}-en`);
      // Pressed where it shows, without scrolling anything first.
      const last = await options.nth(speakers.length - 1).boundingBox();
      const name = (await options.nth(speakers.length - 1).textContent())!.split("sp-")[0].trim();
      await page.mouse.click(last!.x + last!.width / 2, last!.y + last!.height / 2);
      expect(await assign.getByRole("combobox", { name: "Speakers" }).inputValue()).toBe(name);
      await assign.getByRole("button", { name: "Cancel", exact: true }).click();
      await assign.waitFor({ state: "detached" });
    }
    await page.close();
  });

  test("a failed speaker list shows its text with Retry; a failed correction keeps the choice", async () => {
    const page = await open({ list_speakers: { sequence: [{ error: "speakers.json is unreadable" }, speakers] }, correct_speaker: { error: "transcript changed" } });
    await page.locator(".reader .speaker-name-button").first().click();
    await page.getByRole("menuitem", { name: "Assign this utterance" }).click();
    const assign = dialog(page, "Assign this utterance");
    await assign.getByText("speakers.json is unreadable").waitFor();
    await assign.getByRole("button", { name: "Retry", exact: true }).click();
    await assign.getByRole("combobox", { name: "Speakers" }).click();
    await page.getByRole("option", { name: /Hua Lee/ }).click();
    await assign.getByRole("button", { name: "Assign this utterance", exact: true }).click();
    await assign.getByText("transcript changed").waitFor();
    expect(await assign.getByRole("combobox", { name: "Speakers" }).inputValue()).toBe("Hua Lee");
    await page.close();
  });

  // The names start as plain buttons and become menu buttons when first used.
  test("a speaker name opens its menu from the keyboard and from the pointer, and takes focus back", async () => {
    const page = await open({});
    await page.locator(".reader .reader-heading").getByRole("heading", { level: 1 }).waitFor();
    const names = page.locator(".reader .speaker-name-button");
    const menu = page.getByRole("menu");
    const focusedName = () => page.evaluate(() => document.activeElement?.classList.contains("speaker-name-button") ? document.activeElement.getAttribute("aria-label") : null);
    for (const [i, how] of [[1, "Enter"], [2, "Space"], [3, "click"]] as const) {
      const label = await names.nth(i).getAttribute("aria-label");
      if (how === "click") await names.nth(i).click();
      else {
        await names.nth(i).focus();
        await expect.poll(focusedName).toBe(label);
        await page.keyboard.press(how);
      }
      await menu.getByRole("menuitem", { name: /^Follow / }).waitFor();
      await page.keyboard.press("Escape");
      await menu.waitFor({ state: "detached" });
      await expect.poll(focusedName).toBe(label);
    }
    await page.close();
  });
});
