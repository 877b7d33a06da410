import { beforeAll, describe, expect, test } from "vitest";
import { setLanguage } from "../../src/i18n";
import { compactJobText, jobView, type Job } from "../../src/actions/jobs";
import { engineErrorText, failureExplanation } from "../../src/actions/failures";
import { ConversationActions, type ActionsHost } from "../../src/actions/conversationActions";
import { actionItems } from "../../src/actions/TranscriptActionsMenu";
import type { Facade } from "../../src/native/facade";
import { fakeFacade } from "./fakeFacade";

beforeAll(() => {
  setLanguage("en");
  // Window events are dispatched after a failed regeneration.
  (globalThis as { window?: EventTarget }).window ??= new EventTarget();
});

const NOW = Date.UTC(2026, 11, 14, 10, 0, 0);
const file = { kind: "file", path: "/a.m4a" } as const;
const job = (patch: Partial<Job>, progress: Job["progress"] = {}): Job => ({ id: "j", state: "running", input: file, ...patch, progress });

describe("job status", () => {
  const counting = { queued: 10, succeeded: 3, failed: 1, all_queued: true };
  test.each([
    ["canceled", job({ state: "exited", outcome: "canceled", exit_code: 1 }), "Canceled"],
    ["unknown", job({ state: "exited", outcome: "unknown" }), "Result unavailable"],
    ["partial failure", job({ state: "exited", outcome: "partial_failure", exit_code: 0 }), "Completed with failures"],
    ["authentication", job({}, { ...counting, authentication_waiting: 1 }), "Checking authentication…"],
    ["retry summary phase", job({ input: { kind: "retry", run_id: "r" } }, { summary_started: true }), "Generating summary…"],
    ["cloud wait, lite", job({ request: { settings: { cloud_asr_mode: "lite_ja" } } }, { cloud_waiting: 2 }), "Waiting for cloud capacity. Transcription will continue automatically."],
    ["cloud wait", job({}, { cloud_waiting: 2 }), "Waiting for cloud capacity…"],
    ["future start", job({ input: { kind: "recording", start_ms: NOW + 1000, end_ms: NOW + 9000 } }), "Waiting for start time"],
    ["until end", job({ input: { kind: "recording", start_ms: NOW - 1000, end_ms: NOW + 9000 } }), "Transcribing until end time…"],
    ["retry all processed", job({ input: { kind: "retry", run_id: "r" } }, { queued: 2, succeeded: 2, all_queued: true }), "Finalizing retry…"],
    ["all processed", job({}, { queued: 2, succeeded: 1, failed: 1, all_queued: true }), "Finalizing…"],
    ["relabel counting", job({ input: { kind: "relabel", run_id: "r" } }, counting), "Relabeling…"],
    ["retry counting", job({ input: { kind: "retry", run_id: "r" } }, counting), "Retrying failed parts…"],
    ["counting", job({}, counting), "Transcribing…"],
    ["retry preparing", job({ input: { kind: "retry", run_id: "r" } }, { queued: 3 }), "Preparing retry…"],
    ["preparing", job({}, { queued: 3 }), "Preparing…"],
    ["relabel failed", job({ state: "exited", outcome: "failed", exit_code: 2, input: { kind: "relabel", run_id: "r" } }), "Relabel failed"],
    ["failed", job({ state: "exited", outcome: "failed", exit_code: 2 }), "Transcription failed"],
    ["relabel done", job({ state: "exited", outcome: "succeeded", exit_code: 0, input: { kind: "relabel", run_id: "r" } }), "Relabel completed"],
    ["succeeded", job({ state: "exited", outcome: "succeeded", exit_code: 0 }), "Process exited"],
  ])("%s", (_name, subject, status) => {
    expect(jobView(subject, NOW).status).toBe(status);
  });

  test("a pending stop replaces everything with its own status", () => {
    expect(jobView(job({ cancellation_requested: true }, counting), NOW).stopping).toBe("Waiting for transcription to stop…");
    expect(jobView(job({ cancellation_requested: true, input: { kind: "relabel", run_id: "r" } }), NOW).stopping).toBe("Waiting for speaker identification to stop…");
    expect(jobView(job({}, counting), NOW, true).stopping).toBe("Requesting a stop…");
    expect(jobView(job({ state: "exited", outcome: "canceled", cancellation_requested: true }), NOW).stopping).toBeNull();
  });

  test("percentage, lines and bar while counting", () => {
    const view = jobView(job({}, { queued: 3, succeeded: 2, failed: 0, all_queued: true, processing: { cloud_asr_mode: "lite_ja" } }), NOW);
    expect(view.percent).toBe(66);
    expect(view.lines).toEqual(["Cloud · Lite (Japanese)"]);
    expect(view.bar).toMatchObject({ label: "Transcription progress", value: 66, indeterminate: false, valueText: "Transcribing… 2 of 3 parts processed; 0 failed" });
    const first = jobView(job({}, { queued: 12, succeeded: 0, all_queued: true }), NOW);
    expect(first.percent).toBeNull();
    expect(first.bar).toMatchObject({ value: 32, indeterminate: true });
    expect(first.lines).toEqual(["Processing 12 parts. Text will appear as parts finish. Please wait."]);
    const retry = jobView(job({ input: { kind: "retry", run_id: "r" } }, { queued: 4, succeeded: 1, failed: 1, all_queued: true }), NOW);
    expect(retry.lines).toEqual(["2 of 4 retry parts processed", "Failed in this retry: 1"]);
    expect(retry.bar.valueText).toBe("Retrying failed parts…; 2 of 4 retry parts processed; Failed in this retry: 1");
    const exited = jobView(job({ state: "exited", outcome: "failed", exit_code: 1 }, { queued: 4, succeeded: 1, failed: 3, all_queued: true }), NOW);
    expect(exited.bar).toMatchObject({ value: 0, indeterminate: false });
    expect(exited.lines).toEqual(["3 failed"]);
  });

  test("authentication guidance while waiting and after an access failure, but not for a canceled job", () => {
    expect(jobView(job({}, { authentication_waiting: 1 }), NOW).guidance?.tone).toBe("status");
    expect(jobView(job({ state: "exited", outcome: "failed", exit_code: 1 }, { authentication_access_failed: true }), NOW).guidance?.tone).toBe("alert");
    expect(jobView(job({ state: "exited", outcome: "canceled" }, { authentication_access_failed: true }), NOW).guidance).toBeNull();
  });

  test.each([
    ["clean success shows nothing", job({ state: "exited", outcome: "succeeded", exit_code: 0 }), null],
    ["failed parts", job({ state: "exited", outcome: "succeeded", exit_code: 0 }, { failed: 2 }), "2 failed"],
    ["non-zero exit", job({ state: "exited", outcome: "failed", exit_code: 1 }), "Run failed"],
    ["canceled uses the full line", job({ state: "exited", outcome: "canceled" }), undefined],
    ["failed relabel uses the full line", job({ state: "exited", exit_code: 1, input: { kind: "relabel", run_id: "r" } }), undefined],
  ])("compact: %s", (_name, subject, text) => expect(compactJobText(subject)).toBe(text));
});

describe("failure explanations", () => {
  const failure = (reason: string | null, error: string | null = null) => ({ failed: 1, total: 2, retryable: true, reason, captures: [{ source: "microphone", capture_index: 0, start_unix_ms: null, duration_ms: null, error }] });
  test.each([
    [failure(null, "x credential_access_failed"), "Could not read credentials from the keyring."],
    [failure("asr_login_required"), "The run needed a cloud sign-in."],
    [failure(null, "echo_alignment_unstable: drift"), "Playback and microphone audio could not be aligned."],
    [failure("Saved audio for failed parts is missing."), "Saved audio for the failed parts could not be found."],
    [failure("Saved audio for failed parts is missing. (2)"), "The cause of the failure could not be determined."],
  ])("%j", (subject, start) => expect(failureExplanation(subject, null).startsWith(start)).toBe(true));

  test("saved-audio texts map, others pass unchanged", () => {
    expect(engineErrorText("Saved audio could not be read. Download it to this Mac and retry.")).toBe(
      "Saved audio could not be read. Try again. If this continues, check the audio in its saved location.",
    );
    expect(engineErrorText("disk on fire")).toBe("disk on fire");
  });
});

describe("reporting action results", () => {
  function harness(facade: Partial<Facade>, selected: string | null = "a") {
    const snacks: string[] = [];
    const runErrors = new Map<string, string | null>();
    const jobs: Job[] = [];
    const host: ActionsHost = {
      selectedRunId: () => selected,
      libraryShown: () => true,
      runTitle: (id) => ({ a: "Weekly sync", b: "週次定例" })[id] ?? null,
      showSnackbar: (text) => snacks.push(text),
      setRunError: (id, text) => runErrors.set(id, text),
      setGlobalError: () => undefined,
      refresh: async () => undefined,
      raiseRevision: () => undefined,
      jobs: () => jobs,
      replaceJob: (reply) => {
        const index = jobs.findIndex((j) => j.id === reply.id);
        if (index >= 0) jobs[index] = reply;
      },
    };
    return { actions: new ConversationActions(fakeFacade(facade), host), snacks, runErrors, jobs, select: (id: string) => (selected = id) };
  }

  test("success on the selected run, prefixed for another run, silent once the selection moved", async () => {
    let release: () => void = () => undefined;
    const h = harness({ copyLink: async () => undefined, copyTranscriptText: () => new Promise<void>((done) => (release = done)) });
    await h.actions.copy("copy-link", "a");
    await h.actions.copy("copy-link", "b");
    const moving = h.actions.copy("copy-text", "a");
    h.select("b");
    release();
    await moving;
    expect(h.snacks).toEqual(["Deep link copied", "週次定例: Deep link copied"]);
  });

  test("a failure becomes the run's error and is announced only for a run other than the selected one", async () => {
    const h = harness({ copyTranscriptText: async () => Promise.reject("transcript missing") });
    await h.actions.copy("copy-text", "a");
    await h.actions.copy("copy-text", "c");
    expect(h.runErrors.get("a")).toBe("transcript missing");
    expect(h.snacks).toEqual(["Untitled transcript: transcript missing"]);
  });

  test("a double stop sends one cancel; a failed stop is unconfirmed until the job stops running", async () => {
    let cancels = 0;
    let fail = true;
    const h = harness({
      cancelJob: async (id) => {
        cancels++;
        if (fail) throw "no answer";
        return { id, state: "exited", outcome: "canceled", input: file } as Job;
      },
    });
    const running = job({ id: "j1" });
    h.jobs.push(running);
    await Promise.all([h.actions.stopJob(running, "Weekly sync"), h.actions.stopJob(running, "Weekly sync")]);
    expect(cancels).toBe(1);
    expect(h.actions.snapshot().unconfirmed.has("j1")).toBe(true);
    h.actions.observeJobs(h.jobs);
    expect(h.actions.snapshot().unconfirmed.has("j1")).toBe(true);
    fail = false;
    await h.actions.stopJob(running, "Weekly sync");
    expect(h.jobs[0].state).toBe("exited");
    h.actions.observeJobs(h.jobs);
    expect(h.actions.snapshot().unconfirmed.size).toBe(0);
    expect(h.snacks).toEqual(["Stopped transcribing “Weekly sync”. To start again, open Run History."]);
  });

  test("a job listed with an unknown outcome takes the exited reply", async () => {
    const h = harness({ cancelJob: async (id) => ({ id, state: "exited", outcome: "canceled", input: file }) as Job });
    h.jobs.push(job({ id: "j2", state: "exited", outcome: "unknown" }));
    await h.actions.stopJob(job({ id: "j2" }), "x");
    expect(h.jobs[0].outcome).toBe("canceled");
  });

  test("relabel exits seen in the first list are not announced; later ones are, once", () => {
    const h = harness({});
    const relabel = (id: string, exit_code: number | null, registered = false): Job =>
      job({ id, state: "exited", exit_code, input: { kind: "relabel", run_id: "a", ...(registered ? { registered_voice: {} } : {}) } });
    h.actions.observeJobs([relabel("old", 0)]);
    const later = [relabel("old", 0), relabel("r1", 0), relabel("r2", null), relabel("r3", 0, true)];
    h.actions.observeJobs(later);
    h.actions.observeJobs(later);
    expect(h.snacks).toEqual(["Relabel completed. Conversation updated. Relabel process exited. Result could not be confirmed; check the run log. Relabel completed"]);
  });

  test("summary regeneration: not ready opens the access dialog; a saved-summary failure reads as saved", async () => {
    const opened: string[] = [];
    let state = "login_required";
    let regenerations = 0;
    const h = harness({
      operationReadiness: async () => ({ state }) as never,
      regenerateSummary: async () => {
        regenerations++;
        throw "Summary saved, but summary.md refresh failed: disk full";
      },
    });
    h.actions.host.openSummaryAccess = (id) => opened.push(id);
    await h.actions.regenerateSummary("a");
    expect([opened, regenerations]).toEqual([["a"], 0]);
    state = "ready";
    await h.actions.regenerateSummary("a");
    expect(h.snacks).toEqual(["The summary was saved. Refresh the Markdown export to finish."]);
    expect(h.actions.snapshot().lastFailure.size).toBe(0);
  });
});

test("menu items follow the run's state", () => {
  const ids = (items: ReturnType<typeof actionItems>) => items.filter((item) => item.enabled).map((item) => item.id);
  const run = { id: "a", title: "Weekly sync", calendarEventKey: "cal-1" };
  expect(actionItems(run, true, false, false).map((item) => item.id)).toContain("open-calendar-event");
  expect(ids(actionItems({ ...run, calendarEventKey: null }, false, true, true))).toEqual(["copy-link", "run-settings"]);
});
