import { beforeAll, describe, expect, test } from "vitest";
import { setLanguage } from "../../src/i18n";
import { applicationState, audioOffset, capacityText, draftParagraphs, estimateText, estimatedMegabytes, mibText, type ApplicationState } from "../../src/settings/recording/model";
import type { RecorderReply } from "../../src/native/wire/status";

beforeAll(() => setLanguage("en"));

describe("storage estimate", () => {
  test.each<[number, number, boolean, string]>([
    [168, 2, false, "19 GB"], // 19353.6 MB
    [168, 2, true, "1.1 GB"], // 1142.4 MB
    [72, 1, true, "245 MB"], // 244.8 MB
    [1, 1, false, "58 MB"], // 57.6 MB
    [720, 3, false, "120 GB"], // 124416 MB
    [168, 0, false, "0 MB"],
  ])("%i h, %i sources, compressed %s → %s", (hours, sources, compressed, text) => {
    expect(estimateText(estimatedMegabytes(hours, sources, compressed))).toBe(text);
  });

  test("the GB boundary is 1000 MB", () => {
    expect([999.4, 999.6, 1000].map(estimateText)).toEqual(["999 MB", "1,000 MB", "1 GB"]);
  });
});

test("sizes in binary units", () => {
  expect(mibText(3_670_016)).toBe("3.5");
  expect([undefined, 512 * 1024 ** 2, 1024 ** 3, 2.25 * 1024 ** 3].map((bytes) => capacityText(bytes))).toEqual(["Unavailable", "512.0 MiB", "1.0 GiB", "2.3 GiB"]);
});

describe("sources application state", () => {
  const status = (applied: number, error: string | null = null): RecorderReply => ({ status: { state: "active", configuration: { applied_revision: applied, error } } });
  test.each<[string, Parameters<typeof applicationState>[0], ApplicationState]>([
    ["local edits", { dirty: true, savedRevision: 4, recorder: status(4), stopped: false, applyFailed: false }, "dirty"],
    ["recorder at the saved revision", { dirty: false, savedRevision: 4, recorder: status(4), stopped: false, applyFailed: false }, "applied"],
    ["recorder reports an error", { dirty: false, savedRevision: 4, recorder: status(4, "no device"), stopped: false, applyFailed: false }, "pending"],
    ["recorder behind", { dirty: false, savedRevision: 4, recorder: status(3), stopped: false, applyFailed: false }, "pending"],
    ["stopped", { dirty: false, savedRevision: 4, recorder: status(3), stopped: true, applyFailed: false }, "deferred"],
    ["stopped after a failed apply", { dirty: false, savedRevision: 4, recorder: null, stopped: true, applyFailed: true }, "pending"],
    ["no status", { dirty: false, savedRevision: 4, recorder: null, stopped: false, applyFailed: false }, "unconfirmed"],
  ])("%s", (_name, input, state) => expect(applicationState(input)).toBe(state));
});

describe("draft paragraphs", () => {
  const segment = (start: number, end: number, text: string) => ({ start_ms: start, end_ms: end, text });
  test.each<[string, ReturnType<typeof segment>[], string[]]>([
    ["close segments join without a separator", [segment(0, 1000, "今日は"), segment(1500, 2500, "よろしく")], ["今日はよろしく"]],
    ["a sentence end splits even when the next follows at once", [segment(0, 1000, "はい。"), segment(1000, 2000, "次に")], ["はい。", "次に"]],
    ["an English sentence end with trailing space splits", [segment(0, 1000, "Done. "), segment(1100, 2000, "Next")], ["Done. ", "Next"]],
    ["a gap of 2 s from the paragraph's end splits", [segment(0, 1000, "a"), segment(3000, 4000, "b")], ["a", "b"]],
    ["15 s from the paragraph's start splits", [segment(0, 1000, "a"), segment(1900, 13_500, "b"), segment(15_000, 16_000, "c")], ["ab", "c"]],
  ])("%s", (_name, segments, texts) => expect(draftParagraphs(segments).map((paragraph) => paragraph.text)).toEqual(texts));
});

test("playback offset into a draft's audio never goes below 0", () => {
  expect([audioOffset(12_500, 10_000), audioOffset(9_000, 10_000), audioOffset(5_000, null)]).toEqual([2.5, 0, 0]);
});
