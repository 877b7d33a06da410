import { describe, expect, test } from "vitest";
import { DetailStore } from "../../src/reader/store";
import { segmentSignature, sha256Hex, signatureKey, type Alignment, type Segment, type TranscriptDetail } from "../../src/reader/model";
import { sameJson } from "../../src/shared/json";
import { conversation } from "../e2e/reader/conversation";

describe("sameJson", () => {
  test.each([
    ["equal nested values", { a: [1, { b: "x", c: null }], d: true }, { d: true, a: [1, { c: null, b: "x" }] }, true],
    ["an undefined member counts as absent", { a: 1, b: undefined }, { a: 1 }, true],
    ["a missing member", { a: 1, b: 2 }, { a: 1 }, false],
    ["an extra member", { a: 1 }, { a: 1, b: null }, false],
    ["null against an object", { a: null }, { a: {} }, false],
    ["an array against an object", { a: [] }, { a: {} }, false],
    ["arrays of different length", [1, 2], [1, 2, 3], false],
    ["a changed deep text", { s: [{ t: "a" }, { t: "b" }] }, { s: [{ t: "a" }, { t: "c" }] }, false],
    ["a number against its text", { a: 1 }, { a: "1" }, false],
  ])("%s", (_, a, b, same) => {
    expect(sameJson(a, b)).toBe(same);
    expect(sameJson(b, a)).toBe(same);
  });
});

test("the signature key is the SHA-256 of the signature text, for any length", async () => {
  const base = conversation("run-key", 1001, "ja").segments;
  base[5] = { ...base[5], text: 'quote " backslash \\ emoji 😀 line\nbreak' };
  for (const segments of [[], base.slice(0, 1), base.slice(0, 400), base.slice(0, 800), base]) {
    expect(await signatureKey(segments)).toBe(await sha256Hex(segmentSignature(segments)));
  }
});

// A store over a fake command that answers each load with the next reply in `replies`.
function storeAnswering(replies: TranscriptDetail[], alignment?: () => Alignment) {
  let n = 0;
  const store = new DetailStore({
    transcriptDetail: async () => structuredClone(replies[Math.min(n++, replies.length - 1)]),
    ...(alignment ? { transcriptAlignment: async () => structuredClone(alignment()) } : {}),
  } as never);
  return store;
}

async function settled() {
  for (let i = 0; i < 20; i++) await new Promise((done) => setTimeout(done, 0));
}

describe("DetailStore reloads", () => {
  const detail = conversation("run-1", 900, "en");
  const changed = (change: (copy: TranscriptDetail) => void) => {
    const copy = structuredClone(detail);
    change(copy);
    return copy;
  };

  test("an equal reply keeps the held object; any change anywhere replaces it", async () => {
    const cases: Array<[string, TranscriptDetail, boolean]> = [
      ["equal", structuredClone(detail), true],
      ["last segment's text", changed((d) => (d.segments[899].text += "!")), false],
      ["a speaker name", changed((d) => (d.segments[450].speaker_display_name = "Someone")), false],
      ["the title", changed((d) => (d.entry.title = "Renamed")), false],
      ["the summary", changed((d) => (d.summary = null)), false],
      ["a segment fewer", changed((d) => d.segments.pop()), false],
    ];
    for (const [name, reply, kept] of cases) {
      const store = storeAnswering([detail, reply]);
      await store.load("run-1", "a");
      const first = store.get("run-1").detail;
      let renders = 0;
      store.subscribe(() => renders++);
      await store.load("run-1", "b");
      const second = store.get("run-1").detail!;
      expect(second === first, name).toBe(kept);
      expect(sameJson(second, reply), name).toBe(true);
      // The pending mark and its end are the only updates for an equal reply, and they keep the detail.
      expect(renders, name).toBe(2);
    }
  });

  test("an unchanged segment list is kept in a changed detail, and the alignment carried while the signature holds", async () => {
    const key = await sha256Hex(segmentSignature(detail.segments));
    const alignment: Alignment = { version: 1, input_key: key, segments: [{ index: 0, cuts: [] }] } as Alignment;
    const renamed = changed((d) => (d.entry.title = "Renamed"));
    const renamedSpeaker = changed((d) => (d.segments[3].speaker_display_name = "Someone"));
    const newText = changed((d) => (d.segments[3].text = "Different words."));
    const store = storeAnswering([detail, renamed, renamedSpeaker, newText], () => alignment);
    await store.load("run-1", "a");
    await settled();
    const first = store.get("run-1").detail!;
    expect(first.display_alignment).toEqual(alignment);

    await store.load("run-1", "b");
    const second = store.get("run-1").detail!;
    expect(second.entry.title).toBe("Renamed");
    expect(second.segments).toBe(first.segments);
    expect(second.display_alignment).toBe(first.display_alignment);

    await store.load("run-1", "c");
    const third = store.get("run-1").detail!;
    expect(third.segments).not.toBe(second.segments);
    expect(third.segments[3].speaker_display_name).toBe("Someone");
    expect(third.display_alignment).toBe(first.display_alignment);

    await store.load("run-1", "d");
    expect(store.get("run-1").detail!.segments[3].text).toBe("Different words.");
    expect(store.get("run-1").detail!.display_alignment).toBeUndefined();
  });

  test("an alignment equal to the one held changes nothing; a different one is applied", async () => {
    const segments: Segment[] = detail.segments;
    const key = await sha256Hex(segmentSignature(segments));
    let alignment = { version: 1, input_key: key, segments: [{ index: 1, cuts: [] }] } as Alignment;
    const store = storeAnswering([detail], () => alignment);
    await store.load("run-1", "a");
    await settled();
    const first = store.get("run-1").detail!;
    expect(first.display_alignment).toEqual(alignment);
    await store.load("run-1", "b");
    await settled();
    expect(store.get("run-1").detail).toBe(first);
    alignment = { version: 1, input_key: key, segments: [{ index: 2, cuts: [] }] } as Alignment;
    await store.load("run-1", "c");
    await settled();
    expect(store.get("run-1").detail!.display_alignment).toEqual(alignment);
  });
});
