import { describe, expect, test } from "vitest";
import { draftLines, draftStatusKey, shownLine, type LocalDraft } from "../../src/timeline/draftLines";
import { boundaryPoints, neighbour, previewPoint, previewSpan, snapRange, type BoundaryPoint, type WaveformClip } from "../../src/timeline/boundary";
import { changedRange, windowAround } from "../../src/timeline/controller";
import { startScreenState, type RecordingFacts } from "../../src/timeline/startScreen";
import { suggestedRanges, type RangeSuggestion } from "../../src/timeline/suggestions";

const T0 = Date.UTC(2026, 11, 14, 10, 0, 0);
const s = (seconds: number) => T0 + seconds * 1000;

function draft(segments: Array<[number, number, string]>, extra: Partial<LocalDraft> = {}): LocalDraft {
  return {
    id: 1,
    source: "microphone",
    status: "ready",
    audio_available: false,
    segments: segments.map(([a, b, text]) => ({ start_ms: s(a), end_ms: s(b), text })),
    ...extra,
  };
}

describe("draft lines", () => {
  test.each([
    ["segments 1.5 s apart join", [[0, 1, "はい"], [2.5, 3, "そうです"]], ["はいそうです"]],
    ["a sentence end splits", [[0, 1, "はい。"], [2.5, 3, "そうです"]], ["はい。", "そうです"]],
    ["a 2 s gap splits", [[0, 1, "yes"], [3, 4, "indeed"]], ["yes", "indeed"]],
    ["15 s after the line start splits", [[0, 14, "long"], [15, 16, "next"]], ["long", "next"]],
    ["English words keep one space", [[0, 1, "hello  "], [1.5, 2, " world"]], ["hello world"]],
    ["blank segment before any line is dropped", [[0, 1, "  "], [5, 6, "x"]], ["x"]],
    ["out-of-order segments are sorted", [[5, 6, "b."], [0, 1, "a."]], ["a.", "b."]],
  ] as const)("%s", (_name, segments, expected) => {
    expect(draftLines(draft(segments as unknown as Array<[number, number, string]>)).map((l) => l.text)).toEqual(expected);
  });

  test("joined lines keep the later end; long lines are cut at 60 code points", () => {
    const [line] = draftLines(draft([[0, 5, "a"], [1, 3, "b"]]));
    expect(line.end_ms).toBe(s(5));
    expect(shownLine("😀".repeat(61))).toBe("😀".repeat(60) + "…");
    expect(shownLine("x".repeat(60))).toBe("x".repeat(60));
  });

  test.each([
    ["ready", null],
    ["pending", "Draft pending"],
    ["failed", "Draft recognition failed"],
    ["whatever", "Draft text is incomplete or not yet available."],
  ])("status %s", (status, key) => expect(draftStatusKey(status)).toBe(key));
});

const mic = new Set(["microphone"]);
function clip(from: number, to: number, peaks = [0.5], source = "microphone"): WaveformClip {
  return { source, start_unix_ms: s(from), end_unix_ms: s(to), peaks };
}

describe("boundary points", () => {
  test.each([
    ["a 3 s line covered by a long clip lasts 10 s", [clip(0, 60)], 10],
    ["a covering clip that ends earlier shortens it", [clip(0, 6)], 6],
    ["without audio the line keeps its end", [], 3],
  ])("%s", (_name, clips, endSeconds) => {
    const points = boundaryPoints([draft([[0, 3, "hello."]])], clips, mic).filter((p) => p.text !== "");
    expect(points.map((p) => (p.end_ms - T0) / 1000)).toEqual([endSeconds]);
  });

  test("a line longer than 10 s keeps its own end; silent clips give no audio points", () => {
    const points = boundaryPoints([draft([[0, 14, "long talk"]])], [clip(0, 60), clip(100, 130, [0, 0])], mic);
    expect(points[0]).toMatchObject({ start_ms: s(0), end_ms: s(14), text: "long talk", available: true });
    // Audio blocks of the loud clip, except the one overlapped by the text point.
    expect(points.slice(1).map((p) => [(p.start_ms - T0) / 1000, (p.end_ms - T0) / 1000])).toEqual([
      [20, 30],
      [30, 40],
      [40, 50],
      [50, 60],
    ]);
  });

  test("sources not included give no points", () => {
    expect(boundaryPoints([draft([[0, 3, "x"]], { source: "application:a" })], [clip(0, 10, [1], "application:a")], mic)).toEqual([]);
  });
});

const text = (a: number, b: number, t = "t"): BoundaryPoint => ({ start_ms: s(a), end_ms: s(b), text: t, available: true });
const audio = (a: number, b: number): BoundaryPoint => ({ start_ms: s(a), end_ms: s(b), text: "", available: true });

describe("boundary adjuster", () => {
  test("snapping prefers a text point 90 s away over an audio point 5 s away, and stays inside the other edge", () => {
    const range = { start: s(0), end: s(600) };
    expect(snapRange([audio(5, 15), text(90, 95)], range)).toEqual({ start: s(90), end: s(600) });
    // Beyond the 120 s reach nothing snaps; a point ending after the range end may move the end, not the start.
    expect(snapRange([text(121, 125)], range)).toBeNull();
    expect(snapRange([text(10, 700)], range)).toEqual({ start: s(0), end: s(700) });
  });

  test("stepping compares whole seconds, keeps within reach and never passes the other edge", () => {
    const range = { start: s(100), end: s(130) };
    const points = [text(50, 60), text(100.4, 110), text(120, 129), text(-30, -25)];
    expect(neighbour(points, "start", -1, range)?.start_ms).toBe(s(50));
    // 100.4 s is the same whole second as the edge: not a neighbour.
    expect(neighbour(points, "start", 1, range)?.start_ms).toBe(s(120));
    expect(neighbour([text(125, 140)], "start", 1, range)).toBeNull();
    expect(neighbour(points, "end", 1, range)).toBeNull();
    expect(neighbour([text(0, 5)], "start", -1, { start: s(200), end: s(260) })).toBeNull();
  });

  test("the preview row takes the nearest point wholly inside the range, text on a tie", () => {
    const range = { start: s(0), end: s(60) };
    expect(previewPoint([audio(10, 20), text(10, 20, "x")], "start", range)?.text).toBe("x");
    expect(previewPoint([text(-5, 5)], "start", range)).toBeNull();
  });

  test.each([
    ["ten seconds at most", text(0, 60), { start: s(0), end: s(120) }, [0, 10]],
    ["not before the range start", text(-5, 60), { start: s(0), end: s(120) }, [0, 10]],
    ["ends at the point end", text(0, 4), { start: s(0), end: s(120) }, [0, 4]],
    ["ends at the range end", text(0, 60), { start: s(0), end: s(3) }, [0, 3]],
  ])("preview span: %s", (_name, point, range, [a, b]) => {
    expect(previewSpan(point, range)).toEqual({ start: s(a), end: s(b) });
  });
});

describe("timeline controller", () => {
  const range = { start: s(0), end: s(1800) };
  test("the window reaches ten minutes either side", () => {
    expect(windowAround(range)).toEqual({ start: s(-600), end: s(2400) });
  });

  test.each([
    ["rounds to the nearest minute", "end", s(1800 + 89), undefined, { start: s(0), end: s(1800 + 60) }],
    ["ArrowUp from 10:00:30 gives 10:02", "start", s(30 + 60), undefined, { start: s(120), end: s(1800) }],
    ["start stops a whole minute before the end", "start", s(5000), undefined, { start: s(1740), end: s(1800) }],
    ["end stops a whole minute after the start", "end", s(-500), undefined, { start: s(0), end: s(60) }],
    ["clamped to the window's whole minutes", "start", s(-5000), { start: s(-630), end: s(2400) }, { start: s(-600), end: s(1800) }],
    ["unchanged edge reports nothing", "start", s(20), undefined, null],
  ] as const)("%s", (_name, edge, t, window, expected) => {
    expect(changedRange(range, edge, t, window)).toEqual(expected);
  });

  test("an edge never moves against the pointer's direction", () => {
    // The end 50 s past a whole minute; a pointer 10 s earlier rounds up, which would move it later.
    expect(changedRange({ start: s(0), end: s(1850) }, "end", s(1840))).toBeNull();
  });
});

describe("start screen", () => {
  const base: RecordingFacts = {
    label: { text: "Recording", alert: false, state: "recording" },
    recorderState: "recording",
    recorderFailed: false,
    controlError: null,
    controlRunning: false,
    settingsChangePending: false,
    sourcesConfigured: true,
    storage: { savedDurationMs: 0, unavailableChunks: 0 },
    storageFailed: false,
  };
  test.each([
    ["saved audio", { storage: { savedDurationMs: 5, unavailableChunks: 0 }, controlError: "x" }, "Revisit a conversation", "transcribe"],
    ["failed start", { controlError: "boom" }, "Could not start recording", "settings"],
    ["unavailable chunks", { storage: { savedDurationMs: 0, unavailableChunks: 2 } }, "Recording availability could not be confirmed", "check"],
    ["alert label", { label: { text: "Microphone blocked", alert: true, state: "error" } }, "Microphone blocked", "settings"],
    ["stopped", { recorderState: "stopped", label: { text: "Stopped", alert: false, state: "stopped" } }, "Recording is stopped.", "start"],
    ["paused", { recorderState: "paused", label: { text: "Paused", alert: false, state: "paused" } }, "Paused", "resume"],
    ["recording", {}, "Recording", null],
    ["no sources", { recorderState: "idle", label: { text: "Idle", alert: false, state: "idle" }, sourcesConfigured: false }, "Idle", "settings"],
    ["storage unknown", { storage: null }, "Recording", null],
  ] as const)("%s", (_name, change, title, action) => {
    const state = startScreenState({ ...base, ...(change as Partial<RecordingFacts>) });
    expect([state.title, state.action]).toEqual([title, action]);
  });
});

describe("suggested ranges", () => {
  const mic = { source: "microphone" };
  const meet = { source: "application", bundle_id: "com.example.meet" };
  const at = (source: object, start: number, end: number) => ({ kind: "microphone_voice_activity", source, start_unix_ms: start, end_unix_ms: end }) as RangeSuggestion;
  test.each([
    ["newest first", [at(mic, 100, 200), at(mic, 500, 600), at(mic, 300, 400)], 5, [[500, 600, ["microphone"]], [300, 400, ["microphone"]], [100, 200, ["microphone"]]]],
    ["sources of the very same range share an entry", [at(meet, 100, 200), at(mic, 100, 200), at(mic, 100, 200)], 5, [[100, 200, ["application:com.example.meet", "microphone"]]]],
    ["overlapping ranges stay apart", [at(meet, 100, 200), at(mic, 100, 210)], 5, [[100, 210, ["microphone"]], [100, 200, ["application:com.example.meet"]]]],
    ["empty and reversed ranges are left out", [at(mic, 100, 100), at(mic, 300, 200), at(mic, 10, 20)], 5, [[10, 20, ["microphone"]]]],
    ["only the newest up to the limit", [at(mic, 1, 2), at(mic, 3, 4), at(mic, 5, 6)], 2, [[5, 6, ["microphone"]], [3, 4, ["microphone"]]]],
  ] as const)("%s", (_name, candidates, limit, expected) => {
    const ranges = suggestedRanges({ candidates: [...candidates] }, limit);
    expect(ranges.map((r) => [r.start, r.end, r.sources])).toEqual(expected);
  });

  test("a reply without candidates suggests nothing", () => {
    expect(suggestedRanges({ analyzed_range: { start_unix_ms: 0, end_unix_ms: 1 } }, 5)).toEqual([]);
    expect(suggestedRanges({ candidates: null }, 5)).toEqual([]);
  });
});
