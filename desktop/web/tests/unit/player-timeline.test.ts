import { describe, expect, test } from "vitest";
import { buildClips, hasUnplaceableFiles, peakBins, type AudioFileEntry } from "../../src/player/clips";
import { playerTimeline, rateLabel } from "../../src/player/ConversationPlayer";

const file = (source: string, capture_index: number, start_unix_ms: number | null, duration_ms: number | null): AudioFileEntry => ({
  source,
  capture_index,
  start_unix_ms,
  duration_ms,
});

describe("clips", () => {
  test.each([
    {
      name: "overlapping captures of one source: the second plays from where the first ends",
      files: [file("mic", 1, 50_000, 60_000), file("mic", 0, 0, 60_000)],
      clips: [
        ["mic/0", 0, 60_000, 0],
        ["mic/1", 60_000, 110_000, 10_000],
      ],
    },
    {
      name: "a capture wholly inside the previous one is skipped; other sources are independent",
      files: [file("mic", 0, 0, 60_000), file("mic", 1, 10_000, 20_000), file("app", 0, 10_000, 20_000), file("mic", 2, 70_000, 5_000)],
      clips: [
        ["mic/0", 0, 60_000, 0],
        ["app/0", 10_000, 30_000, 0],
        ["mic/2", 70_000, 75_000, 0],
      ],
    },
    {
      name: "files without a start or a positive duration are left out; equal starts go by capture index",
      files: [file("mic", 3, 0, 0), file("mic", 2, null, 5_000), file("mic", 4, 100, null), file("app", 1, 0, 1_000), file("app", 0, 0, 2_000)],
      clips: [["app/0", 0, 2_000, 0]],
    },
  ])("$name", ({ files, clips }) => {
    expect(buildClips(files).map((c) => [`${c.file.source}/${c.file.capture_index}`, c.start, c.end, c.offset])).toEqual(clips);
  });

  test("unplaceable files are noticed", () => {
    expect(hasUnplaceableFiles([file("mic", 0, 0, 1000)])).toBe(false);
    expect(hasUnplaceableFiles([file("mic", 0, 0, 1000), file("mic", 1, null, 1000)])).toBe(true);
  });

  test.each([
    {
      name: "run start before the first clip, clips beyond the run's end",
      entry: { started_at_unix_ms: 1_000, duration_ms: 5_000 },
      files: [file("mic", 0, 2_000, 10_000)],
      range: { start: 1_000, end: 12_000 },
    },
    {
      name: "a clip before the run's start",
      entry: { started_at_unix_ms: 5_000, duration_ms: 20_000 },
      files: [file("mic", 0, 3_000, 1_000)],
      range: { start: 3_000, end: 23_000 }, // the run's length counts from the timeline's start
    },
    {
      name: "no run start: the first clip's start",
      entry: { started_at_unix_ms: null, duration_ms: null },
      files: [file("mic", 0, 7_000, 1_000)],
      range: { start: 7_000, end: 8_000 },
    },
    {
      name: "nothing known",
      entry: { started_at_unix_ms: null, duration_ms: null },
      files: [],
      range: { start: 0, end: 0 },
    },
  ])("timeline: $name", ({ entry, files, range }) => {
    const detail = { entry: { run_id: "r", title: "", ...entry }, audio_files: files };
    expect(playerTimeline(detail, buildClips(files))).toEqual(range);
  });
});

describe("peak bins", () => {
  test("peaks spread over their span raise every bin they touch, capped at 1", () => {
    // Four peaks over [0, 400): each covers 100 ms; ten bins over [0, 1000).
    expect(peakBins([{ start: 0, end: 400, peaks: [0.5, 2, 0, Number.NaN] }], 0, 1000, 10)).toEqual([
      0.5, 1, 0, 0, 0, 0, 0, 0, 0, 0,
    ]);
    // A peak straddling bins raises both; the larger of two peaks wins.
    expect(peakBins([{ start: 50, end: 150, peaks: [0.3] }, { start: 0, end: 100, peaks: [0.6] }], 0, 1000, 10)).toEqual([
      0.6, 0.3, 0, 0, 0, 0, 0, 0, 0, 0,
    ]);
  });

  test("peaks are cut to the range and to the visible span", () => {
    const span = { start: 0, end: 1000, peaks: [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1] };
    expect(peakBins([{ ...span, visibleStart: 600 }], 500, 1000, 5)).toEqual([0, 0.7, 0.8, 0.9, 1]);
    expect(peakBins([span], 200, 400, 2)).toEqual([0.3, 0.4]);
    expect(peakBins([span], 400, 400, 3)).toEqual([0, 0, 0]);
  });
});

describe("speed labels", () => {
  test.each([
    [2, "2.0×"],
    [1.5, "1.5×"],
    [1.25, "1.25×"],
    [1, "1.0×"],
    [0.75, "0.75×"],
  ])("rate %s reads %s", (rate, text) => {
    expect(rateLabel(rate)).toBe(text);
  });
});
