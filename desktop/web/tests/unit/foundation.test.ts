import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { stackFrames } from "../../src/native/stackFrames";
import { byteText, clockText, dateClockText, dateTimeText, durationText, joinList, minuteSecondText } from "../../src/shared/format";
import { applicationName, sourceKey, sourceKind } from "../../src/shared/sources";
import { accessFromError } from "../../src/shared/access";
import { digitTarget } from "../../src/shared/digits";
import { latestRequest } from "../../src/shared/useLatestRequest";
import { setLanguage } from "../../src/i18n";

afterEach(() => setLanguage("ja"));

describe("stack frames", () => {
  test("V8 and WebKit lines give function and line; other lines are skipped", () => {
    const stack = [
      "TypeError: secret message /home/user/file.txt",
      "    at renderRow (http://127.0.0.1/assets/index.js:12:40)",
      "    at http://127.0.0.1/assets/index.js:99:1",
      "    at Object.apply (native)",
      "commitRoot@http://127.0.0.1/assets/index.js:345:7",
      "@http://127.0.0.1/assets/index.js:1:1",
    ].join("\n");
    expect(stackFrames(stack)).toEqual([
      { function: "commitRoot", lineno: 345 },
      { function: "renderRow", lineno: 12 },
    ]);
  });

  test("25 matching lines send the first 20, in reverse order", () => {
    const stack = Array.from({ length: 25 }, (_, i) => `    at f${i} (x.js:${i + 1}:1)`).join("\n");
    const frames = stackFrames(stack);
    expect(frames).toHaveLength(20);
    expect(frames[0]).toEqual({ function: "f19", lineno: 20 });
    expect(frames[19]).toEqual({ function: "f0", lineno: 1 });
  });

  test("no stack gives no frames", () => {
    expect(stackFrames(undefined)).toEqual([]);
  });
});

describe("formats", () => {
  test.each<[number | null, string, string]>([
    [null, "—", "—"],
    [Number.NaN, "—", "—"],
    [-1, "—", "—"],
    [0, "0 sec", "0秒"],
    [1, "Less than 1 sec", "1秒未満"],
    [999, "Less than 1 sec", "1秒未満"],
    [59_999, "59 sec", "59秒"],
    [60_000, "1 min", "1分"],
    [89_999, "1 min", "1分"],
    [90_000, "2 min", "2分"],
    [3 * 3600_000, "180 min", "180分"],
  ])("duration %s ms", (ms, en, ja) => {
    setLanguage("en");
    expect(durationText(ms)).toBe(en);
    setLanguage("ja");
    expect(durationText(ms)).toBe(ja);
  });

  test.each([
    [0, "00:00"],
    [59.9, "00:59"],
    [61, "01:01"],
    [3 * 3600 + 5, "180:05"],
    [-3, "00:00"],
  ])("minute-second %s", (seconds, text) => {
    expect(minuteSecondText(seconds)).toBe(text);
  });

  // The formatters are cached: each language and form must still get its own.
  test("clock times per language and form", () => {
    const at = new Date(2026, 11, 14, 9, 5, 7).getTime();
    for (const [lang, date, medium] of [
      ["en", "12/14, 09:05:07", "Dec 14, 2026, 09:05"],
      ["ja", "12/14 09:05:07", "2026/12/14 09:05"],
      ["en", "12/14, 09:05:07", "Dec 14, 2026, 09:05"],
    ] as const) {
      setLanguage(lang);
      expect([clockText(at), clockText(at, true), dateClockText(at), dateTimeText(at)]).toEqual(["09:05", "09:05:07", date, medium]);
    }
  });

  test.each([
    [0, "0 B"],
    [1536, "1.5 KB"],
    [1610612736, "1.5 GB"],
    [21474836480, "20 GB"],
  ])("bytes %s", (bytes, text) => {
    setLanguage("en");
    expect(byteText(bytes)).toBe(text);
  });

  test("lists join per language", () => {
    setLanguage("en");
    expect(joinList(["a", "b"])).toBe("a, b");
    setLanguage("ja");
    expect(joinList(["a", "b"])).toBe("a、b");
  });
});

describe("sources", () => {
  test.each<[Parameters<typeof sourceKind>[0], ReturnType<typeof sourceKind>]>([
    [{ source: "microphone" }, { kind: "microphone" }],
    [{ source: "application", bundle_id: "com.example.Meet" }, { kind: "application", bundleId: "com.example.Meet" }],
    ["application:com.example.Meet", { kind: "application", bundleId: "com.example.Meet" }],
    ["com.example.Meet", { kind: "application", bundleId: "com.example.Meet" }],
    ["file", { kind: "file" }],
    ["application", { kind: "app-audio" }],
    ["application_audio", { kind: "app-audio" }],
  ])("kind of %j", (source, kind) => {
    expect(sourceKind(source)).toEqual(kind);
  });

  test("keys", () => {
    expect(sourceKey({ source: "microphone" })).toBe("microphone");
    expect(sourceKey({ source: "application", bundle_id: "us.zoom" })).toBe("application:us.zoom");
  });

  test.each([
    ["presentation first", "Zoom", "Fallback", "Cached", "Zoom"],
    ["fallback when it is a real name", null, "Fallback", "Cached", "Fallback"],
    ["fallback equal to the bundle id is skipped", null, "us.zoom", "Cached", "Cached"],
    ["fallback equal to the key is skipped", null, "application:us.zoom", null, "us.zoom"],
    ["bundle id last", "", "", "", "us.zoom"],
  ])("application name: %s", (_name, presentation, fallback, cached, expected) => {
    expect(applicationName("us.zoom", "application:us.zoom", presentation, fallback, cached)).toBe(expected);
  });
});

test.each([
  ["engine: local_preparation_required", "local_preparation_required"],
  ["local_processing_unavailable", "local_unavailable"],
  ["login_required: token expired", "login_required"],
  ["processing_unavailable", "unavailable"],
  ["transcription_readiness_unavailable", "unavailable"],
  ["Disk full", null],
])("error %s maps to access %s", (error, access) => {
  expect(accessFromError(error)).toBe(access);
});

describe("latest request wins", () => {
  test("an answer applies only while no later request began and nothing dropped it", async () => {
    const request = latestRequest();
    const applied: string[] = [];
    // Two overlapping reads whose answers arrive in reverse order: only the later one applies.
    const read = async (name: string, delay: number) => {
      const mine = request.begin();
      await new Promise((done) => setTimeout(done, delay));
      if (mine()) applied.push(name);
    };
    await Promise.all([read("first", 20), read("second", 0)]);
    expect(applied).toEqual(["second"]);

    const pending = request.begin();
    expect(pending()).toBe(true);
    request.drop();
    expect(pending()).toBe(false);
    // A request begun after a drop is current again; counters are per instance.
    const next = request.begin();
    const other = latestRequest().begin();
    expect([next(), other()]).toEqual([true, true]);
  });
});

describe("Ctrl-digit keys", () => {
  const key = (k: string, extra: Partial<Parameters<typeof digitTarget>[0]> = {}) => ({
    key: k,
    ctrlKey: true,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    repeat: false,
    isComposing: false,
    ...extra,
  });
  test.each([
    ["1", {}, 1],
    ["9", {}, 9],
    ["0", {}, 10],
    ["a", {}, null],
    ["1", { shiftKey: true }, null],
    ["1", { altKey: true }, null],
    ["1", { metaKey: true }, null],
    ["1", { ctrlKey: false }, null],
    ["1", { repeat: true }, null],
    ["1", { isComposing: true }, null],
  ])("%s with %j", (k, extra, expected) => {
    expect(digitTarget(key(k, extra))).toBe(expected);
  });
});

describe("speaker badges", () => {
  let store: Map<string, string>;
  beforeEach(async () => {
    store = new Map();
    (globalThis as { localStorage?: unknown }).localStorage = {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
    };
    const { resetAppearanceCache } = await import("../../src/shared/speakers");
    resetAppearanceCache();
  });

  test.each([
    ["UNLABELED", "unknown", "–"],
    ["UNLABELED_2", "unknown", "–"],
    ["UNKNOWN", "unknown", "?"],
  ])("%s is a fixed badge", async (id, tone, initial) => {
    const { speakerBadgeModel } = await import("../../src/shared/speakers");
    expect(speakerBadgeModel(id, "x", { runId: "r1" })).toMatchObject({ tone, initial });
  });

  test("UNLABELEDX and UNKNOWN_0 are person ids", async () => {
    const { speakerBadgeModel } = await import("../../src/shared/speakers");
    expect(speakerBadgeModel("UNLABELEDX", "  yuki ", { runId: "r1" })).toEqual({ tone: "person-0", initial: "Y", name: "  yuki " });
    expect(speakerBadgeModel("UNKNOWN_0", "", { runId: "r1" })).toEqual({ tone: "person-1", initial: "?", name: "" });
  });

  test("the 27th unidentified speaker gets AA and keeps its letters after a restart", async () => {
    const { columnLetters, resetAppearanceCache, speakerBadgeModel } = await import("../../src/shared/speakers");
    expect([0, 25, 26, 51, 52, 701, 702].map(columnLetters)).toEqual(["A", "Z", "AA", "AZ", "BA", "ZZ", "AAA"]);
    setLanguage("en");
    for (let i = 1; i <= 27; i++) speakerBadgeModel(`UNKNOWN_${i}`, "", { runId: "r1", source: "microphone", speakerScope: "s" });
    resetAppearanceCache();
    expect(speakerBadgeModel("UNKNOWN_27", "", { runId: "r1", source: "microphone", speakerScope: "s" })).toEqual({
      tone: "gray-2",
      initial: "AA",
      name: "Speaker AA",
    });
    // Another source is another speaker.
    expect(speakerBadgeModel("UNKNOWN_27", "", { runId: "r1", source: "application:us.zoom", speakerScope: "s" }).initial).toBe("AB");
  });

  test("malformed stored entries are skipped and a broken store is ignored", async () => {
    const { appearanceIndex, resetAppearanceCache } = await import("../../src/shared/speakers");
    store.set("zozovezor.speaker-appearance.v1:people", JSON.stringify([["a", 0], ["b", -1], ["c", 1.5], "d", ["e", 1]]));
    expect(appearanceIndex("people", "e")).toBe(1);
    expect(appearanceIndex("people", "b")).toBe(2);
    resetAppearanceCache();
    store.set("zozovezor.speaker-appearance.v1:people", "{not json");
    (globalThis as { localStorage: { setItem: unknown } }).localStorage.setItem = () => {
      throw new Error("quota");
    };
    expect(appearanceIndex("people", "x")).toBe(0);
    expect(appearanceIndex("people", "y")).toBe(1);
    expect(appearanceIndex("people", "x")).toBe(0);
  });
});
