import { describe, expect, test } from "vitest";
import {
  buildBlocks,
  codePoints,
  currentTopic,
  cutPoints,
  findMatches,
  hiddenLanesLabel,
  MatchScan,
  placeMarkers,
  speakerKey,
  speakerLanes,
  topics,
  type Block,
  type Segment,
  type TranscriptDetail,
} from "../../src/reader/model";
import { layoutOf, prepareLayout } from "../../src/reader/layout";

const T = 1_800_000_000_000;

function seg(over: Partial<Segment>): Segment {
  return {
    speaker_id: "alice",
    speaker_display_name: "Alice",
    source: "microphone",
    start_ms: T,
    end_ms: T + 1000,
    text: "Hello.",
    diarization: null,
    fixed_speech: null,
    speech_turn_joined: false,
    speaker_assignment: "auto",
    ...over,
  };
}

function detail(segments: Segment[], over: Partial<TranscriptDetail> = {}): TranscriptDetail {
  return {
    entry: {
      run_id: "r",
      title: "",
      started_at_unix_ms: T,
      duration_ms: 60_000,
      status: "completed",
      calendar_event: null,
      transcription_failure: null,
      summary_error: null,
      speaker_display_names: {},
    },
    has_final_transcript: true,
    segments,
    outline: [],
    summary: "",
    audio_files: [],
    processing: null,
    source_settings: [],
    relabel_sources: [],
    summary_export_pending: false,
    ...over,
  };
}

const shape = (blocks: Block[]) =>
  blocks.map((b) => (b.kind === "gap" ? "gap" : [b.parent.index, b.children.map((c) => c.index)]));

// "日本語。" is 4 code points and 12 UTF-8 bytes; cuts are byte offsets.
test.each([
  ["", 0],
  ["plain", 5],
  ["日本語", 3],
  ["a😀b", 3],
  ["😀😀", 2],
  ["\ud83d", 1],
  ["\ude00\ud83d", 2],
  ["x\ud83dy\ude00", 4],
])("characters of %j counted as code points", (text, count) => {
  expect(codePoints(text)).toBe(count);
  expect(codePoints(text)).toBe([...text].length);
});

describe("cut points", () => {
  const text = "日本語。Next part. End";
  const s = seg({ text, start_ms: T, end_ms: T + 9000 });
  const anchors = (list: Array<[number, number, number, number]>) =>
    ({ bounds_verified: true, parts: [], anchors: list.map(([sb, eb, sm, em]) => ({ start_byte: sb, end_byte: eb, start_ms: sm, end_ms: em, bounds_verified: true })) });
  test.each([
    ["alignment cuts after sentence ends", { cuts: [{ start_byte: 12, start_ms: T + 2000 }, { start_byte: 23, start_ms: T + 6000 }] }, null, [[4, T + 2000], [15, T + 6000]]],
    ["alignment cut inside a UTF-8 sequence: anchors are used", { cuts: [{ start_byte: 11, start_ms: T + 2000 }] }, anchors([[0, 9, T, T + 1500], [12, 22, T + 2500, T + 5000]]), [[4, T + 2500]]],
    ["alignment cut not after a sentence end: anchors are used", { cuts: [{ start_byte: 3, start_ms: T + 500 }] }, anchors([[0, 9, T, T + 1500], [12, 22, T + 2500, T + 5000]]), [[4, T + 2500]]],
    ["alignment times out of order disable all of them", { cuts: [{ start_byte: 12, start_ms: T + 5000 }, { start_byte: 23, start_ms: T + 4000 }] }, null, []],
    ["one unverified anchor disables every cut", undefined, { ...anchors([[0, 9, T, T + 1500], [12, 22, T + 2500, T + 5000]]), anchors: [...anchors([[0, 9, T, T + 1500]]).anchors, { start_byte: 12, end_byte: 22, start_ms: T + 2500, end_ms: T + 5000, bounds_verified: false }] }, []],
    ["anchors with a letter between them are not cut", undefined, anchors([[0, 6, T, T + 1500], [12, 22, T + 2500, T + 5000]]), []],
  ])("%s", (_name, alignment, fixed, expected) => {
    const cuts = cutPoints({ ...s, fixed_speech: fixed as Segment["fixed_speech"] }, alignment?.cuts);
    expect(cuts.map((c) => [c.position, c.time])).toEqual(expected);
  });
});

describe("utterance blocks", () => {
  // A 200-character utterance with a sentence end after 100 characters, cut by the alignment at 6 s,
  // and a 3-second interjection at 3-6 s by another named speaker on another source.
  const long = `${"a".repeat(99)}.${"b".repeat(99)}.`;
  const main = seg({ text: long, start_ms: T, end_ms: T + 12_000 });
  const aligned = (segments: Segment[]) =>
    detail(segments, { display_alignment: { version: 1, input_key: "", segments: [{ index: 0, cuts: [{ start_byte: 100, start_ms: T + 6000 }] }] } });

  test("an interjection by another speaker nests under the fragment it interrupts", () => {
    const blocks = buildBlocks(aligned([main, seg({ speaker_id: "bob", source: "application:x", text: "Right.", start_ms: T + 3000, end_ms: T + 6000 })]));
    expect(shape(blocks)).toEqual([[0, [1]], [0, []]]);
    const parent = (blocks[0] as Extract<Block, { kind: "utterance" }>).parent;
    expect([parent.from, parent.to, parent.end]).toEqual([0, 100, T + 6000]);
  });

  test.each([
    ["by the same speaker", { speaker_id: "alice" }],
    ["by an unidentified speaker", { speaker_id: "UNKNOWN" }],
    ["longer than five seconds", { start_ms: T + 500, end_ms: T + 5800, text: "Right." }],
    ["when the main speaker goes on from the same source within a second past the parent", { speaker_id: "bob", source: "microphone" }],
  ])("an interjection %s is not nested", (_name, over) => {
    const segments = [main, seg({ speaker_id: "bob", source: "application:x", text: "Right.", start_ms: T + 3000, end_ms: T + 6000, ...over })];
    const blocks = buildBlocks(aligned(segments));
    expect(blocks.every((b) => b.kind === "utterance" && b.children.length === 0)).toBe(true);
  });

  test("failed captures split the text; one without a start comes after everything", () => {
    const d = detail([seg({}), seg({ start_ms: T + 5000, end_ms: T + 6000 })]);
    d.entry.transcription_failure = {
      failed: 2,
      total: 3,
      retryable: true,
      reason: null,
      captures: [
        { source: "microphone", capture_index: 2, start_unix_ms: null, duration_ms: null, error: null },
        { source: "microphone", capture_index: 1, start_unix_ms: T + 5000, duration_ms: 1000, error: null },
      ],
    };
    expect(shape(buildBlocks(d))).toEqual([[0, []], [1, []], "gap", "gap"]);
    const gaps = buildBlocks(d).filter((b) => b.kind === "gap").map((b) => (b as Extract<Block, { kind: "gap" }>).capture.capture_index);
    expect(gaps).toEqual([1, 2]);
  });

  test("a long conversation's layout worked out in steps is the one worked out at once", async () => {
    // Pairs of a long utterance and an interjection nested under it, a failed capture in the middle:
    // the steps pause inside both batches and inside the nesting.
    const segments: Segment[] = [];
    for (let k = 0; k < 700; k++) {
      const at = T + k * 20_000;
      segments.push(seg({ text: long, start_ms: at, end_ms: at + 12_000 }), seg({ speaker_id: "bob", source: "application:x", text: "Right.", start_ms: at + 3000, end_ms: at + 6000 }));
    }
    const make = () => {
      const d = detail(segments.map((s) => ({ ...s })));
      d.entry.transcription_failure = {
        failed: 1,
        total: 2,
        retryable: true,
        reason: null,
        captures: [{ source: "microphone", capture_index: 1, start_unix_ms: T + 333 * 20_000 + 15_000, duration_ms: 1000, error: null }],
      };
      return d;
    };
    const once = layoutOf(make());
    const sliced = make();
    await prepareLayout(sliced, () => true);
    // What layoutOf hands back now is what the steps worked out, not a layout of the emptied detail.
    sliced.segments = [];
    const prepared = layoutOf(sliced);
    expect(shape(prepared.blocks)).toEqual(shape(once.blocks));
    expect(prepared.blocks.filter((b) => b.kind === "utterance" && b.children.length === 1)).toHaveLength(700);
    expect(prepared.fragments.map((f) => [f.index, f.from, f.to])).toEqual(once.fragments.map((f) => [f.index, f.from, f.to]));
    expect(prepared.chunks.length).toBe(once.chunks.length);
  });
});

describe("find in transcript", () => {
  const segments = [
    seg({ text: "abc" }),
    seg({ text: "ab only" }),
    seg({ speaker_id: "UNKNOWN", source: "application:x", text: "Ab BC ab" }),
    seg({ speaker_id: "UNKNOWN", source: "microphone", text: "zzz" }),
  ];
  test.each([
    ["a query of spaces", "   ", null, []],
    ["overlapping words merge into one range", "ab bc", null, [[0, [0, 3]], [2, [0, 2]], [2, [3, 5]], [2, [6, 8]]]],
    ["case-insensitive, literal", "A.", null, []],
    ["speaker filter without a query: one match per utterance", "", speakerKey(segments[2]), [[2, [0, 0]]]],
    ["unknown speakers of different sources are different speakers", "z", speakerKey(segments[2]), []],
  ])("%s", (_name, query, filter, expected) => {
    expect(findMatches(segments, query, filter).map((m) => [m.segment, m.range])).toEqual(expected);
  });

  // Scanned in slices with no time at all, each slice still moves on (64 segments), keeps the matches in
  // order and ends with exactly the matches of one whole scan.
  test.each([
    ["a query", "ab", null],
    ["a speaker filter", "", speakerKey(segments[2])],
    ["a blank query", " ", null],
  ])("a scan in slices finds what a whole scan finds: %s", (_name, query, filter) => {
    const many = Array.from({ length: 300 }, (_, i) => segments[i % segments.length]);
    const scan = new MatchScan(many, query, filter);
    let slices = 0;
    const seen: number[] = [];
    while (!scan.done) {
      scan.run(0);
      slices++;
      seen.push(scan.matches.length);
    }
    expect(scan.matches).toEqual(findMatches(many, query, filter));
    expect(seen).toEqual([...seen].sort((a, b) => a - b));
    expect(slices).toBe(query.trim() === "" && filter === null ? 0 : Math.ceil(many.length / 64));
  });
});

describe("topics", () => {
  const outline = [
    { heading: "a", start_ms: 0 },
    { heading: "b", start_ms: -5 },
    { heading: "c", start_ms: Number.NaN },
    { heading: "d", start_ms: 60_000 },
    { heading: "e", start_ms: 60_000 },
  ];
  test("negative or non-finite starts and unknown conversation starts are not navigable", () => {
    expect(topics(detail([], { outline })).map((t) => t.position)).toEqual([T, null, null, T + 60_000, T + 60_000]);
    const noStart = detail([], { outline });
    noStart.entry.started_at_unix_ms = null;
    expect(topics(noStart).every((t) => t.position === null)).toBe(true);
  });
  test("the current topic is the latest not after the position; the later one wins ties", () => {
    const list = topics(detail([], { outline }));
    expect(currentTopic(list, T - 1)).toBeNull();
    expect(currentTopic(list, T + 59_999)?.heading).toBe("a");
    expect(currentTopic(list, T + 60_000)?.heading).toBe("e");
  });
  test("markers that would overlap take further lanes", () => {
    const list = topics(detail([], { outline: [{ heading: "x", start_ms: 0 }, { heading: "y", start_ms: 100 }, { heading: "z", start_ms: 30_000 }] }));
    const { markers, lanes } = placeMarkers(list, T, T + 60_000, 600);
    expect(markers.map((m) => [m.x, m.lane])).toEqual([[12, 0], [12, 1], [300, 0]]);
    expect(lanes).toBe(2);
  });
});

describe("speaker lanes", () => {
  const turn = (id: string, at: number, source = "microphone") => seg({ speaker_id: id, source, start_ms: T + at, end_ms: T + at + 500 });
  test.each([
    ["three named and the unknown lane", ["a", "b", "c", "UNKNOWN"], "Unknown speaker intervals", undefined],
    ["five named", ["a", "b", "c", "d", "e"], "{0} others", 2],
    ["four named and unknown", ["a", "b", "c", "d", ""], "1 other + unknown", undefined],
  ])("%s", (_name, ids, key, count) => {
    const lanes = speakerLanes(ids.map((id, i) => turn(id, i * 1000)), T, T + 60_000);
    expect(hiddenLanesLabel(lanes.slice(3))).toEqual(count === undefined ? { key } : { key, count });
  });
  test("lanes: unknown last, then more turns, then earlier first turn; scoped unknowns split by source", () => {
    const segments = [turn("UNKNOWN", 0), turn("b", 100), turn("a", 200), turn("a", 300), turn("UNKNOWN_1", 400, "x"), turn("UNKNOWN_1", 500, "y")];
    const lanes = speakerLanes(segments, T, T + 60_000);
    expect(lanes.map((l) => l.key)).toEqual(['["a"]', '["b"]', '["UNKNOWN_1","x",null]', '["UNKNOWN_1","y",null]', "unknown"]);
  });
});
