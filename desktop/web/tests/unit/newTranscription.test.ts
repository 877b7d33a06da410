import { describe, expect, test } from "vitest";
import {
  coverageNotice,
  defaultSettings,
  effectiveSettings,
  failureReadiness,
  parseLocal,
  primaryLabel,
  startArguments,
  startBlocker,
  startFailureMessage,
  type CoverageReport,
  type StartFacts,
} from "../../src/newTranscription/model";

const NOW = new Date(2026, 11, 14, 12, 0, 0).getTime();
const ready: StartFacts = {
  starting: false,
  settings: { ...defaultSettings(), processing_location: "local" },
  bootstrap: "loaded",
  readiness: "ready",
  liteChosen: false,
  liteUsable: true,
  inputMode: "recording",
  file: "",
  recordedAt: "",
  situationChosen: true,
  start: "2026-12-14T10:00:00",
  end: "2026-12-14T11:00:00",
  maxDurationSeconds: 3600,
  dragging: false,
  availability: "current",
  now: NOW,
  referenceRoot: false,
  candidateEndsLater: false,
  recorder: { state: "unknown" },
  includedTracks: ["microphone"],
};
const recorderOn = { state: "known" as const, recorderState: "active", sources: [{ key: "microphone", state: "active", latest_finalized_unix_ms: 0 }] };

describe("start blockers", () => {
  test.each<[string, Partial<StartFacts>, string | null, boolean?]>([
    ["no blocker", {}, null],
    ["a range of exactly the limit", { end: "2026-12-14T11:00:00" }, null],
    ["one second over the limit", { end: "2026-12-14T11:00:01" }, "Select a range of {0} minutes or less."],
    ["starting", { starting: true, bootstrap: "failed" }, "Starting…", true],
    ["echo without reference", { settings: { ...ready.settings, microphone_echo_cancellation: { reference_applications: [] } }, bootstrap: "failed" }, "Echo reduction needs a reference application."],
    ["bootstrap loading", { bootstrap: "loading", readiness: "unavailable" }, "Loading transcription settings…", true],
    ["bootstrap failed", { bootstrap: "failed" }, "Settings could not be loaded. Retry without closing this dialog."],
    ["readiness checking", { readiness: "checking" }, "Checking processing access…", true],
    ["sign-in", { readiness: "login_required" }, "Cloud processing requires sign-in."],
    ["expired session", { readiness: "login_required", sessionExpired: true }, "Your session expired. Sign in again."],
    ["preparation", { readiness: "local_preparation_required" }, "The selected processing needs preparation. Open Prepare this Mac to continue."],
    ["not on this computer", { readiness: "local_unavailable" }, "Not available on this computer: on-device speech recognition here is English only, and there are no on-device summaries. Choose English, or use your own API key or Zozovezor cloud processing."],
    ["unavailable", { readiness: "unavailable" }, "Could not confirm processing access. Check your connection and try again."],
    ["Lite not usable", { liteChosen: true, liteUsable: false, inputMode: "file" }, "Lite needs hosted cloud access and Japanese or automatic recognition. Choose High quality to continue."],
    ["no file", { inputMode: "file" }, "Choose an audio file to start transcription."],
    ["bad recorded-at", { inputMode: "file", file: "/a.m4a", recordedAt: "2026-13-01T10:00:00" }, "Enter the recording date and time."],
    ["file ready", { inputMode: "file", file: "/a.m4a", recordedAt: "2026-12-01T10:00:00", start: "" }, null],
    ["no situation", { situationChosen: false, start: "" }, "Choose a conversation type before starting."],
    ["no source", { settings: { ...ready.settings, microphone: null }, start: "" }, "Select at least one audio source."],
    ["end before start", { end: "2026-12-14T09:00:00" }, "Enter a start time and an end time after it."],
    ["incomplete time", { end: "2026-12-14T" }, "Enter a start time and an end time after it."],
    ["dragging", { dragging: true, availability: "failed" }, "Release the handle to confirm the time range.", true],
    ["availability failed", { availability: "failed" }, "Recording availability could not be checked. Retry beside the recording range."],
    ["availability pending", { availability: "pending" }, "Wait for the recording availability check to finish.", true],
    ["meeting still saving: recorder unknown", { candidateEndsLater: true }, "Checking recorder…", true],
    ["meeting still saving: recorder failed", { candidateEndsLater: true, recorder: { state: "failed" } }, "Could not check recording. Check Recording settings and try again."],
    ["meeting still saving: end not finalized", { candidateEndsLater: true, recorder: recorderOn }, "Waiting for the end of the recording to be saved. The selected time range will stay unchanged.", true],
    [
      "meeting saved past the end",
      { candidateEndsLater: true, recorder: { ...recorderOn, sources: [{ key: "microphone", state: "active", latest_finalized_unix_ms: NOW }] } },
      null,
    ],
    ["future with reference root", { end: "2026-12-14T12:30:00", start: "2026-12-14T11:50:00", referenceRoot: true }, "Select a time range containing only saved audio."],
    ["future, recorder unknown", { end: "2026-12-14T12:30:00", start: "2026-12-14T11:50:00" }, "Checking recorder…", true],
    ["future, recorder stopped", { end: "2026-12-14T12:30:00", start: "2026-12-14T11:50:00", recorder: { ...recorderOn, recorderState: "stopped" } }, "Enable the selected sources in Recording settings and start recording."],
    ["future, included app not recorded", { end: "2026-12-14T12:30:00", start: "2026-12-14T11:50:00", recorder: recorderOn, includedTracks: ["microphone", "application:us.zoom"] }, "Enable the selected sources in Recording settings and start recording."],
    ["future, recording", { end: "2026-12-14T12:30:00", start: "2026-12-14T11:50:00", recorder: recorderOn }, null],
    ["source validation", { sourceValidation: "Microphone: Choose a speaker" }, "{0}"],
  ])("%s", (_name, change, text, pending = false) => {
    const blocker = startBlocker({ ...ready, ...change });
    expect(blocker?.text ?? null).toBe(text);
    if (blocker) expect(blocker.pending).toBe(pending);
  });

  test("the duration limit is shown in whole minutes", () => {
    expect(startBlocker({ ...ready, maxDurationSeconds: 5400, end: "2026-12-14T11:30:01" })?.args).toEqual([90]);
  });
});

describe("start request", () => {
  const range = { mode: "recording" as const, start: "2026-12-14T10:00:00", end: "2026-12-14T10:30:00.500", file: "", recordedAt: "" };
  const cloud = { ...defaultSettings(), keywords: ["Zozovezor"], processing_location: "cloud", cloud_asr_mode: "quality" };

  test("cloud High quality keeps terms; Lite drops them and asks for Japanese; local drops terms and the mode", () => {
    const quality = startArguments(range, cloud, null);
    expect(quality).toEqual({
      request: {
        input: { kind: "recording", start_ms: parseLocal(range.start), end_ms: parseLocal(range.start) + 30 * 60000 + 500 },
        settings: cloud,
      },
    });
    const lite = startArguments(range, { ...cloud, cloud_asr_mode: "lite_ja" }, null).request;
    expect([lite.settings.keywords, lite.language_overrides]).toEqual([[], { transcription_language: "ja" }]);
    const local = startArguments(range, { ...cloud, processing_location: "local" }, null).request;
    expect(local.settings.keywords).toEqual([]);
    expect("cloud_asr_mode" in local.settings).toBe(false);
    expect(local.language_overrides).toBeUndefined();
  });

  test("the candidate goes with recorded input only, its reuse flag apart", () => {
    const candidate = { id: "c1", start_ms: 1, end_ms: 2, basis: "calendar", reuse: true };
    const args = startArguments(range, cloud, candidate);
    expect([args.candidate, args.reuseCandidate]).toEqual([{ id: "c1", start_ms: 1, end_ms: 2, basis: "calendar" }, true]);
    const file = startArguments({ ...range, mode: "file", file: "/a.m4a", recordedAt: "2026-12-14T10:00:00" }, cloud, candidate);
    expect(file.candidate).toBeUndefined();
  });

  test("a file's recorded-at time is sent as UTC with milliseconds", () => {
    const args = startArguments({ ...range, mode: "file", file: "/a.m4a", recordedAt: "2026-12-14T10:00:00" }, cloud, null);
    expect(args.request.input).toEqual({ kind: "file", path: "/a.m4a", recorded_at: new Date(2026, 11, 14, 10, 0, 0).toISOString() });
    expect((args.request.input as { recorded_at: string }).recorded_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  test("effective settings: file input uses the microphone alone; terms are trimmed and deduplicated", () => {
    const settings = {
      ...defaultSettings(),
      microphone: null,
      keywords: [" a ", "a", ""],
      applications: [{ bundle_id: "us.zoom", speaker: defaultSettings().microphone! }],
      microphone_echo_cancellation: { reference_applications: ["us.zoom"] },
    };
    const file = effectiveSettings(settings, "file", { last: "cloud" }, " b ");
    expect(file).toMatchObject({ keywords: ["a", "b"], applications: [], processing_location: "cloud" });
    expect(file.microphone).not.toBeNull();
    expect("microphone_echo_cancellation" in file).toBe(false);
    expect(effectiveSettings(settings, "recording", {}).processing_location).toBe("local");
  });
});

describe("start failures", () => {
  test.each([
    ["Conversation candidate is no longer available: c1", "This candidate is no longer available. Close this dialog and choose another candidate or create manually."],
    ["Calendar has not synced yet", "Calendar sync needs attention. Refresh it in Settings, then try again."],
    ["engine: echo_reference_missing", "Reference audio is missing. Choose a range with both microphone and meeting audio."],
    ["No recorded audio is available for the range", "No audio is available in this range. Select another range."],
    ["exceeds the duration limit", "The selected range is too long. Select a shorter range."],
    ["Only 3 jobs can run at once", "Another operation is in progress. Wait for it to finish and try again."],
    ["disk full", "Could not start transcription. Review the conditions and try again."],
  ])("%s", (failure, message) => expect(startFailureMessage(failure)).toBe(message));

  test.each([
    ["transcription_login_required", "login_required"],
    ["local_preparation_required", "local_preparation_required"],
    ["local_processing_unavailable", "local_unavailable"],
    ["transcription_readiness_unavailable", "unavailable"],
    ["processing_unavailable", "unavailable"],
    ["disk full", null],
  ])("%s names readiness %s", (failure, state) => expect(failureReadiness(failure)).toBe(state));
});

describe("coverage notice and primary label", () => {
  const report = (mic: Array<"covered" | "gap">, app?: Array<"covered" | "gap">): CoverageReport => ({
    requested_range: { start_unix_ms: 0, end_unix_ms: 10 },
    sources: [
      { source: { source: "microphone" }, intervals: mic.map((kind, i) => ({ start_unix_ms: i, end_unix_ms: i + 1, state: { kind } })) },
      ...(app ? [{ source: { source: "application" as const, bundle_id: "us.zoom" }, intervals: app.map((kind, i) => ({ start_unix_ms: i, end_unix_ms: i + 1, state: { kind } })) }] : []),
    ],
  });
  const echo = { ...defaultSettings(), microphone_echo_cancellation: { reference_applications: ["us.zoom"] } };
  test.each([
    ["all covered", report(["covered"]), defaultSettings(), null],
    ["a gap", report(["covered", "gap"]), defaultSettings(), "Some audio is unavailable. Gaps will be skipped."],
    ["nothing covered", report(["gap"]), defaultSettings(), "No recordings in the selected sources and time range. You can still start transcription."],
    ["reference missing", report(["covered"]), echo, "Some reference audio is missing. Microphone audio in those intervals will be transcribed without echo reduction."],
    ["reference with a gap", report(["covered"], ["covered", "gap"]), echo, "Some reference audio is missing. Microphone audio in those intervals will be transcribed without echo reduction."],
  ])("%s", (_name, r, settings, notice) => expect(coverageNotice(r, ["microphone"], settings)).toBe(notice));

  test.each([
    [{ starting: true, scheduled: true, location: "cloud", lite: true, liteOffered: true }, "Starting…"],
    [{ starting: false, scheduled: true, location: "local", lite: false, liteOffered: false }, "Schedule Transcription on this Mac"],
    [{ starting: false, scheduled: true, location: "cloud", lite: true, liteOffered: true }, "Schedule Transcription in cloud"],
    [{ starting: false, scheduled: false, location: "cloud", lite: true, liteOffered: true }, "Start with Lite"],
    [{ starting: false, scheduled: false, location: "cloud", lite: false, liteOffered: true }, "Start with High quality"],
    [{ starting: false, scheduled: false, location: "cloud", lite: false, liteOffered: false }, "Start Transcription in cloud"],
    [{ starting: false, scheduled: false, location: "local", lite: false, liteOffered: false }, "Start Transcription on this Mac"],
  ])("label %#", (facts, label) => expect(primaryLabel(facts)).toBe(label));
});
