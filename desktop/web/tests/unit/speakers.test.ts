import { describe, expect, test } from "vitest";
import { boundsPeaks, nextWindowStart, sampleBounds, sampleTime, visibleSpeakers, wavSection, windowSteps } from "../../src/speakers/model";

const candidate = (start: number, duration: number, a?: number | null, b?: number | null) => ({
  source: "microphone",
  unknown_speaker: "UNKNOWN_1",
  sample_start_in_run_ms: start,
  sample_duration_ms: duration,
  adjustable_start_in_run_ms: a,
  adjustable_end_in_run_ms: b,
  preview_path: "/p.wav",
});

describe("sample window", () => {
  test.each([
    // bounds, duration, steps
    [{ b0: 0, b1: 20000 }, 6000, [0, 6000, 12000, 14000]],
    [{ b0: 0, b1: 9000 }, 6000, [0, 1500, 3000]],
    [{ b0: 0, b1: 7500 }, 6000, [0, 1500]],
    [{ b0: 0, b1: 18500 }, 6000, [0, 6000, 12500]],
    [{ b0: 1000, b1: 7000 }, 6000, [1000]],
  ])("steps over %o with %i ms", (bounds, d, steps) => {
    expect(windowSteps(bounds, d)).toEqual(steps);
  });

  test.each([
    [0, 6000],
    [6000, 12000],
    [12000, 14000],
    [14000, 0],
    [7000, 12000],
  ])("from %i the next window starts at %i", (from, next) => {
    expect(nextWindowStart(from, { b0: 0, b1: 20000 }, 6000)).toBe(next);
  });

  test("bounds fall back to the sample unless the adjustable range is usable", () => {
    expect(sampleBounds(candidate(2000, 6000, 0, 20000))).toEqual({ b0: 0, b1: 20000 });
    expect(sampleBounds(candidate(2000, 6000, 3000, 20000))).toEqual({ b0: 2000, b1: 8000 });
    expect(sampleBounds(candidate(2000, 6000, null, 20000))).toEqual({ b0: 2000, b1: 8000 });
    expect(sampleBounds(candidate(2000, 6000, 0, Number.POSITIVE_INFINITY))).toEqual({ b0: 2000, b1: 8000 });
  });

  test.each([
    [65000, "01:05"],
    [65300, "01:05.3"],
    [65960, "01:06"],
    [0, "00:00"],
  ])("%i ms reads %s", (ms, text) => expect(sampleTime(ms)).toBe(text));

  test("the waveform part for the bounds must lie within the peaks", () => {
    const peaks = Array.from({ length: 100 }, (_, i) => i);
    expect(boundsPeaks(peaks, 0, 10000, { b0: 2000, b1: 4000 })).toEqual(peaks.slice(20, 40));
    expect(boundsPeaks(peaks, 1000, 10000, { b0: 0, b1: 4000 })).toBeNull();
    expect(boundsPeaks(peaks, 5000, 5000, { b0: 5000, b1: 5000 })).toBeNull();
  });
});

describe("speaker list and WAV sections", () => {
  test("the own speaker comes first and every word must match name or id", () => {
    const list = [
      { id: "taro_sato", display_name: "Taro Sato" },
      { id: "hanako", display_name: "Hanako Yamada" },
    ];
    expect(visibleSpeakers(list, "hanako", "", "Me").map((s) => s.id)).toEqual(["hanako", "taro_sato"]);
    expect(visibleSpeakers(list, "hanako", "SATO taro", "Me").map((s) => s.id)).toEqual(["taro_sato"]);
    expect(visibleSpeakers(list, "hanako", "me", "Me").map((s) => s.id)).toEqual(["hanako"]);
  });

  test.each([
    ["0", "6", { startSecond: 0, durationMs: 6000 }],
    ["1.5", "6", null],
    ["", "6", null],
    ["-1", "6", null],
    ["3", "60", { startSecond: 3, durationMs: 60000 }],
    ["3", "60.001", null],
    ["3", "0.0004", null],
    ["3", "0.001", { startSecond: 3, durationMs: 1 }],
  ])("start %s, duration %s", (start, duration, section) => expect(wavSection(start, duration)).toEqual(section));
});
