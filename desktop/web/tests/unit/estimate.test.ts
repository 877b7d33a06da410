import { describe, expect, test } from "vitest";
import { estimateKey, moneyText, priceOf, type ReferenceRates } from "../../src/newTranscription/estimate";
import { defaultSettings, type Settings } from "../../src/newTranscription/model";

const rates = (extra: Partial<ReferenceRates> = {}): ReferenceRates => ({
  enabled: true,
  currency: "usd",
  rates: [
    { operation: "asr", nanos_per_minute: 5_000_000 },
    { operation: "asr", cloud_asr_mode: "lite_ja", nanos_per_minute: 1_000_000 },
    { operation: "diarization", nanos_per_minute: 2_000_000 },
  ],
  ...extra,
});

describe("price estimate", () => {
  test.each<[string, number, number, ReferenceRates, string, number | null]>([
    ["90 s of recognition at 5,000,000 nanos a minute", 90000, 0, rates(), "quality", 0.0075],
    ["speaker separation adds its own rate", 60000, 60000, rates(), "quality", 0.007],
    ["the lite rate for the lite mode", 60000, 0, rates(), "lite_ja", 0.001],
    ["a currency other than usd", 60000, 0, rates({ currency: "eur" }), "quality", null],
    ["rates turned off", 60000, 0, rates({ enabled: false }), "quality", null],
    ["no rate for a non-zero quantity", 60000, 0, rates({ rates: [] }), "quality", null],
    ["zero quantities need no rate", 0, 0, rates({ rates: [] }), "quality", 0],
    ["a fractional quantity", 1.5, 0, rates(), "quality", null],
  ])("%s", (_name, asr, diarization, r, mode, expected) => {
    const price = priceOf({ asr_ms: asr, diarization_ms: diarization }, r, mode);
    if (expected === null) expect(price).toBeNull();
    else expect(price).toBeCloseTo(expected, 10);
  });

  test.each([
    [0.0075, "US$0.0075"],
    [0.00004, "< US$0.0001"],
    [0, "US$0.0000"],
    [0.01, "US$0.01"],
    [1.234, "US$1.23"],
  ])("%s reads %s", (usd, text) => expect(moneyText(usd)).toBe(text));

  test("the key follows the source shapes, not the keywords", () => {
    const base: Settings = { ...defaultSettings(), processing_location: "cloud" };
    const input = { kind: "recording" as const, start_ms: 0, end_ms: 60000 };
    const key = (settings: Settings) => estimateKey({ input, settings }, "cloud", 0);
    expect(key({ ...base, keywords: ["alpha"] })).toBe(key(base));
    expect(key({ ...base, microphone: { mode: "fixed", speaker_id: "me" } })).not.toBe(key(base));
    expect(estimateKey({ input, settings: base }, "cloud", 1)).not.toBe(key(base));
  });
});
