import { beforeAll, describe, expect, test } from "vitest";
import { setLanguage } from "../../src/i18n";
import { RecorderStatusStore, recordingLabel, sourceClass, statusLine, type RecorderReply, type RecorderSource } from "../../src/status/recorderStatus";
import { derive, type AppStatusFacts } from "../../src/status/appStatus";
import { retainedDurationText, retainedSizeText } from "../../src/status/retained";
import { agentUpdateGuidance, ownedByAnotherCopy } from "../../src/status/agentUpdate";
import type { Facade } from "../../src/native/facade";
import { fakeFacade } from "./fakeFacade";

beforeAll(() => setLanguage("en"));

const app = (bundle: string, kind: string, detail: string | null = null): RecorderSource => ({
  source: { source: "application", bundle_id: bundle },
  state: { kind, detail },
});
const mic = (kind: string, detail: string | null = null): RecorderSource => ({ source: { source: "microphone" }, state: { kind, detail } });
const notRunning = app("us.zoom.xos", "unavailable", "target application is not running; waiting for launch");
const waitingAudio = app("com.google.Chrome", "unavailable", "application audio process has not appeared");
const reply = (sources: RecorderSource[], extra: Record<string, unknown> = {}): RecorderReply => ({ status: { state: "active", sources, ...extra } });
const base = { value: null as RecorderReply | null, error: "", stopped: false, settingsChange: null as string | null };

describe("recording status label", () => {
  test.each<[string, Parameters<typeof recordingLabel>[0], string, string, string]>([
    ["settings change wins", { ...base, settingsChange: "Applying recording retention…", stopped: true }, "paused", "Applying recording retention…", "Applying recording retention…"],
    ["stopped", { ...base, stopped: true, error: "" }, "paused", "Stopped", "Stopped"],
    ["status query failed", { ...base, error: "socket closed", value: reply([mic("active")]) }, "alert", "Recording status unavailable", "Recording status unavailable"],
    ["no value yet", base, "paused", "Checking recording status", "Checking recording status"],
    ["configuration error", { ...base, value: reply([mic("active")], { configuration: { error: "bad" } }) }, "alert", "Recording settings could not be applied", "Recording"],
    ["paused", { ...base, value: { status: { state: "paused", sources: [mic("paused")] } } }, "paused", "Paused", "Paused"],
    ["shutting down", { ...base, value: { status: { state: "shutting_down", sources: [mic("active")] } } }, "paused", "Saving and stopping recording", "Saving and stopping recording"],
    ["no sources", { ...base, value: reply([]) }, "paused", "No recording sources configured", "No recording sources configured"],
    ["problem next to active", { ...base, value: reply([mic("active"), app("us.zoom.xos", "permission_required")]) }, "alert", "Some sources cannot be recorded", "Recording"],
    ["problem only", { ...base, value: reply([mic("error"), notRunning]) }, "alert", "Check recording status", "Check recording status"],
    ["sound server out of reach", { ...base, value: reply([mic("error", "Failed to build input stream: Connection refused"), app("us.zoom.xos", "error", "sound server connection lost: Connection terminated"), notRunning]) }, "alert", "Cannot reach the sound server", "Cannot reach the sound server"],
    ["sound server out of reach, in the recorder's words", { ...base, value: reply([mic("error", "The sound server cannot be reached (unix:/run/pulse/native)")]) }, "alert", "Cannot reach the sound server", "Cannot reach the sound server"],
    ["one source for another reason", { ...base, value: reply([mic("error", "Connection refused"), app("us.zoom.xos", "permission_required")]) }, "alert", "Check recording status", "Check recording status"],
    ["the server out of reach next to an active source", { ...base, value: reply([mic("active"), app("us.zoom.xos", "error", "Connection refused")]) }, "alert", "Some sources cannot be recorded", "Recording"],
    ["starting next to active", { ...base, value: reply([mic("active"), app("us.zoom.xos", "starting")]) }, "recording", "Recording (some sources preparing)", "Recording"],
    ["starting only", { ...base, value: reply([mic("starting")]) }, "paused", "Preparing recording", "Preparing recording"],
    ["all active", { ...base, value: reply([mic("active"), app("us.zoom.xos", "active")]) }, "recording", "Recording", "Recording"],
    ["active and not running", { ...base, value: reply([mic("active"), notRunning]) }, "recording", "Recording (some sources waiting)", "Recording"],
    ["waiting for audio", { ...base, value: reply([waitingAudio, notRunning]) }, "paused", "Waiting for application audio", "Waiting for sources"],
    ["application not running", { ...base, value: reply([notRunning]) }, "paused", "Waiting for application launch", "Waiting for sources"],
  ])("%s", (_name, snapshot, state, text, line) => {
    expect(recordingLabel(snapshot)).toEqual({ state, text });
    expect(statusLine(snapshot).text).toBe(line);
  });

  test.each([
    [app("us.zoom.xos", "unavailable", "capture target application is not running: us.zoom.xos"), "not_running"],
    [app("us.zoom.xos", "unavailable", "capture target application is not running: com.other"), "failed"],
    [mic("unavailable", "target application is not running; waiting for launch"), "failed"],
    [mic("stopped"), "failed"],
    [mic("paused"), "paused"],
  ] as const)("source class of %j", (source, kind) => {
    expect(sourceClass(source)).toBe(kind);
  });
});

function recorderFacade(overrides: Partial<Facade>): Facade {
  return fakeFacade({ recorderControl: async () => reply([mic("active")]), recorderRunning: async () => true, ...overrides });
}

describe("recorder status store", () => {
  test("a failed query reads Stopped when the recorder is not running, else keeps the error and the old value", async () => {
    let running: boolean | Error = false;
    let fail = false;
    const store = new RecorderStatusStore(
      recorderFacade({
        recorderControl: async () => {
          if (fail) throw "control socket refused";
          return reply([mic("active")]);
        },
        recorderRunning: async () => {
          if (running instanceof Error) throw running;
          return running;
        },
      }),
    );
    await store.refresh();
    const first = store.snapshot().value;
    fail = true;
    await store.refresh();
    expect(store.snapshot()).toMatchObject({ stopped: true, error: "", value: first });
    running = new Error("agent gone");
    await store.refresh();
    expect(store.snapshot()).toMatchObject({ stopped: false, error: "control socket refused", value: first });
  });

  test("a status reply that was on its way when a control action started is dropped", async () => {
    let answer: (value: RecorderReply) => void = () => undefined;
    const store = new RecorderStatusStore(
      recorderFacade({
        recorderControl: (action) => (action === "status" ? new Promise((done) => (answer = done)) : Promise.resolve(reply([mic("paused")], { state: "paused" }))),
      }),
    );
    const query = store.refresh();
    await store.control("pause");
    answer(reply([mic("active")]));
    await query;
    expect(store.snapshot().value?.status?.state).toBe("paused");
  });

  test("queries share one call, and none runs during a settings change, whose label stays until the refresh is in", async () => {
    let calls = 0;
    const labels: Array<string | null> = [];
    const store = new RecorderStatusStore(recorderFacade({ recorderControl: async () => (calls++, reply([mic("active")])) }));
    await Promise.all([store.refresh(), store.refresh()]);
    expect(calls).toBe(1);
    store.subscribe(() => labels.push(store.snapshot().settingsChange));
    await store.changeSettings("Restoring recording…", async () => {
      await store.refresh();
      expect(calls).toBe(1);
    });
    expect(calls).toBe(2);
    expect(labels.at(-1)).toBeNull();
    expect(labels).toContain("Restoring recording…");
  });

  test("applying sources to a stopped recorder marks it stopped instead of calling it", async () => {
    const actions: string[] = [];
    const store = new RecorderStatusStore(recorderFacade({ recorderRunning: async () => false, recorderControl: async (a) => (actions.push(a), reply([])) }));
    expect(await store.applySources()).toBeNull();
    expect(store.snapshot().stopped).toBe(true);
    expect(actions).toEqual([]);
  });

  test("a stop that fails rejects with the agent's message", async () => {
    const store = new RecorderStatusStore(recorderFacade({ stopAgent: () => Promise.reject("agent did not stop") }));
    await expect(store.stop()).rejects.toBe("agent did not stop");
  });
});

describe("application status problems", () => {
  const facts = (patch: Partial<AppStatusFacts>): AppStatusFacts => ({
    account: { status: "signed_in", error: null },
    accountErrors: 0,
    lastKnownAccount: "signed_in",
    calendar: { connected: true, selected: ["work"], error: null, recovery: null, configured: true },
    calendarFailures: 0,
    retryableSince: null,
    busy: false,
    ...patch,
  });
  const now = 1_000_000;
  test.each([
    ["all well", {}, [], "signed_in", "ready"],
    ["expired account", { account: { status: "expired", error: null } }, [["account", "account", "expired"]], "expired", "ready"],
    ["one account error", { account: { status: null, error: "offline" }, accountErrors: 1 }, [], "signed_in", "ready"],
    ["two account errors", { account: { status: null, error: "offline" }, accountErrors: 2 }, [["account", "retry", "unavailable"]], "signed_in", "ready"],
    ["two errors when signed out", { account: { status: null, error: "offline" }, accountErrors: 2, lastKnownAccount: "signed_out" }, [], "signed_out", "ready"],
    ["disconnected calendar", { calendar: { connected: false, selected: ["work"] } }, [["calendar", "reconnect", "reconnect"]], "signed_in", "reconnect"],
    ["selection to review", { calendar: { connected: true, selected: ["work"], recovery: "select_calendars" } }, [["calendar", "calendars", "selection"]], "signed_in", "selection"],
    ["one failed calendar query", { calendarFailures: 1 }, [], "signed_in", "waiting"],
    ["two failed calendar queries", { calendarFailures: 2 }, [["calendar", "retry", "unavailable"]], "signed_in", "unavailable"],
    ["short retryable error", { calendar: { connected: true, selected: ["w"], error: "503" }, retryableSince: now - 59_999 }, [], "signed_in", "waiting"],
    ["long retryable error", { calendar: { connected: true, selected: ["w"], error: "503" }, retryableSince: now - 60_000 }, [["calendar", "retry", "unavailable"]], "signed_in", "unavailable"],
    ["no selection, no calendar problem", { calendar: { connected: false, selected: [] }, calendarFailures: 3 }, [], "signed_in", "unused"],
    ["before anything arrived", { account: null, lastKnownAccount: null, calendar: null }, [], "checking", "checking"],
  ])("%s", (_name, patch, problems, account, calendar) => {
    const snapshot = derive(facts(patch as Partial<AppStatusFacts>), now);
    expect(snapshot.problems.map((p) => [p.id, p.action, p.reason])).toEqual(problems);
    expect([snapshot.account, snapshot.calendar]).toEqual([account, calendar]);
  });
});

describe("retained recording texts", () => {
  test.each([
    [1, "Less than a minute"],
    [59_999, "Less than a minute"],
    [60_000, "1 min"],
    [59 * 60_000 + 59_999, "59 min"],
    [120 * 60_000, "2 h"],
    [125 * 60_000, "2 h 5 min"],
  ])("%d ms reads %s", (ms, text) => expect(retainedDurationText(ms)).toBe(text));
  test("Japanese durations", () => {
    setLanguage("ja");
    try {
      expect([59 * 60_000, 120 * 60_000, 125 * 60_000].map(retainedDurationText)).toEqual(["59 分", "2時間", "2時間5分"]);
    } finally {
      setLanguage("en");
    }
  });
  test.each([
    [0, "0 B"],
    [999_999, "1000.0 kB"],
    [1_000_000, "1.0 MB"],
    [999_949_999, "999.9 MB"],
    [1_234_567_890, "1.23 GB"],
  ])("%d bytes read %s", (bytes, text) => expect(retainedSizeText(bytes)).toBe(text));
});

test.each([
  ["Error: Another recorder owns this profile; stop it first", "The recording owner does not match this app"],
  ["Another recording installation owns this profile; x", "The recording owner does not match this app"],
  ["Recording is still saving audio. Retry the update after it finishes.", "The update could not finish while audio was still being saved"],
  ["socket timeout", "The recording agent update could not finish"],
])("agent update guidance for %s", (error, start) => {
  expect(agentUpdateGuidance(error).startsWith(start)).toBe(true);
});

// Only another copy's recording is offered to be taken over; another owner's recorder is never changed.
test.each([
  ["Another recording installation owns this profile; it was not changed.", true],
  ["Another recorder owns this profile; it was not changed.", false],
  ["Recording is still saving audio. Retry the update after it finishes.", false],
])("%s can be taken over: %s", (error, offered) => expect(ownedByAnotherCopy(error)).toBe(offered));
