import { describe, expect, test } from "vitest";
import { setLanguage } from "../../src/i18n";
import {
  answersFrom,
  nextAfter,
  preparationPercent,
  preparationText,
  resumeStep,
  type LocalStatus,
  type ResumeFacts,
  type SetupAnswers,
} from "../../src/gates/setupModel";
import { retentionText, retentionValue } from "../../src/components/RetentionEditor";

describe("stored setup answers", () => {
  test("defaults, overlay and the days form of the retention", () => {
    const fresh = answersFrom(null, "en");
    expect(fresh).toEqual({
      next: 0,
      location: "local",
      language: "en",
      sources: [{ source: { source: "microphone" }, display_name: "マイク", enabled: true }],
      login: true,
      drafts: true,
      retention_hours: 168,
      calendar: true,
      complete: false,
    });
    // The microphone is named in the language the window shows.
    setLanguage("en");
    try {
      expect(answersFrom(null, "en").sources[0].display_name).toBe("Microphone");
    } finally {
      setLanguage("ja");
    }
    expect(answersFrom({ days: 3 }).retention_hours).toBe(72);
    expect(answersFrom({ days: 3, retention_hours: 5 }).retention_hours).toBe(5);
    const stored = answersFrom({ next: 5, location: "cloud", language: "auto", login: false, loginPending: true }, "ja");
    expect(stored).toMatchObject({ next: 5, location: "cloud", language: "auto", login: false, loginPending: true });
  });

  test("fields of the wrong kind keep their defaults", () => {
    const answers = answersFrom({ next: 42, location: "mars", language: 7, sources: [{ nope: 1 }], drafts: "yes" }, "ja");
    expect(answers).toMatchObject({ next: 8, location: "local", language: "ja", drafts: true });
    expect(answers.sources).toHaveLength(1);
  });

  test("changing the location or the language makes later steps unconfirmed", () => {
    expect(nextAfter(0, 5, true)).toBe(1);
    expect(nextAfter(0, 5, false)).toBe(5);
    expect(nextAfter(5, 5, false)).toBe(6);
  });
});

describe("resume check", () => {
  const ready: LocalStatus = { running: false, speech: { state: "ready" }, diarization: { state: "ready" }, identification: { state: "ready" } };
  const base = answersFrom({ next: 8 }, "ja");
  const facts = (over: Partial<ResumeFacts> = {}): ResumeFacts => ({
    signedIn: async () => true,
    localStatus: async () => ready,
    calendarReady: async () => true,
    ...over,
  });
  const cases: Array<[string, Partial<SetupAnswers>, Partial<ResumeFacts>, number]> = [
    ["everything confirmed", {}, {}, 8],
    ["cloud account signed out", { location: "cloud" }, { signedIn: async () => false }, 2],
    ["cloud account check fails", { location: "cloud" }, { signedIn: async () => Promise.reject("offline") }, 2],
    ["local status missing", {}, { localStatus: async () => null }, 2],
    ["local status fails", {}, { localStatus: async () => Promise.reject("io") }, 2],
    ["local download needed", {}, { localStatus: async () => ({ ...ready, diarization: { state: "download_required", reason: "prepare_runtime" } }) }, 2],
    ["local preparation running", {}, { localStatus: async () => ({ running: true, speech: { state: "download_required" } }) }, 8],
    ["local status error", {}, { localStatus: async () => ({ ...ready, error: "disk full" }) }, 2],
    ["local not checked", {}, { localStatus: undefined }, 8],
    ["retention out of range", { retention_hours: 721 }, {}, 6],
    ["calendar not ready", {}, { calendarReady: async () => false }, 7],
    ["calendar later", { calendar: false }, { calendarReady: async () => false }, 8],
    ["early steps are not re-checked", { next: 2 }, { localStatus: async () => null }, 2],
  ];
  test.each(cases)("%s", async (_name, change, over, expected) => {
    expect(await resumeStep({ ...base, ...change }, facts(over))).toBe(expected);
  });
});

describe("local preparation status", () => {
  test.each<[LocalStatus | null, boolean, string | null, string]>([
    [null, false, null, "Checking status"],
    [{ error: "boom" }, false, null, "Check preparation status"],
    [{ running: true, phase: "download" }, false, "failed", "Check preparation status"],
    [{ running: true, phase: "download" }, false, null, "Downloading speaker data"],
    [{ running: true, phase: "extract" }, false, null, "Extracting speaker data"],
    [{ running: true, phase: "verify" }, false, null, "Verifying speaker data"],
    [{ running: false, speech: { state: "preparing" } }, false, null, "Preparing speech recognition data"],
    [{ running: false }, true, null, "Preparing processing data"],
    [{ speech: { state: "download_required" } }, false, null, "Download required"],
    [{ speech: { state: "ready" }, diarization: { state: "ready" }, identification: { state: "ready" } }, false, null, "Transcription and speaker processing are ready"],
    [{ speech: { state: "ready" }, diarization: { state: "unsupported" }, identification: { state: "ready" } }, false, null, "Check feature availability"],
  ])("%j (loop %s, error %s) reads %s", (status, loop, error, text) => {
    expect(preparationText(status, loop, error)).toBe(text);
  });

  test.each<[LocalStatus, number | null]>([
    [{ phase: "download", received_bytes: 1, total_bytes: 3 }, 33],
    [{ phase: "download", received_bytes: 5, total_bytes: 0 }, null],
    [{ phase: "download", received_bytes: 9, total_bytes: 4 }, 100],
    [{ phase: "speech", fraction: 0.999 }, 99],
    [{ phase: "speech", fraction: -0.5 }, 0],
    [{ phase: "verify", fraction: 0.5 }, null],
  ])("percent of %j is %s", (status, percent) => {
    expect(preparationPercent(status)).toBe(percent);
  });
});

describe("retention editor values", () => {
  test.each<[string, string, ReturnType<typeof retentionValue>]>([
    ["0", "1", { hours: 1 }],
    ["30", "0", { hours: 720 }],
    ["30", "1", { error: "total" }],
    ["0", "0", { error: "total" }],
    ["1", "24", { error: "hours" }],
    ["1.5", "0", { error: "total" }],
    ["2", "", { error: "hours" }],
    ["-1", "5", { error: "total" }],
  ])("%s days %s hours", (days, hours, value) => {
    expect(retentionValue(days, hours)).toEqual(value);
  });

  test("duration texts in both languages", () => {
    setLanguage("en");
    expect([1, 5, 24, 72, 25, 49].map(retentionText)).toEqual(["1 hour", "5 h", "1 day", "3 days", "1 day and 1 hour", "2 days and 1 hour"]);
    setLanguage("ja");
    expect([5, 24, 49].map(retentionText)).toEqual(["5時間", "1日", "2日1時間"]);
  });
});
