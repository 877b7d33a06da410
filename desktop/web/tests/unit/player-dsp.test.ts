import { describe, expect, test } from "vitest";
import { stretchChannels } from "../../src/player/stretch";
import { normalizeChannels } from "../../src/player/normalize";
import { Limiter } from "../../src/player/limiter";

function sine(frequency: number, seconds: number, rate: number, amplitude = 0.5): Float32Array {
  const out = new Float32Array(Math.round(seconds * rate));
  for (let i = 0; i < out.length; i++) out[i] = amplitude * Math.sin((2 * Math.PI * frequency * i) / rate);
  return out;
}

// Frequency from rising zero crossings over the middle of the signal (edges excluded).
function frequencyOf(signal: Float32Array, rate: number): number {
  const from = Math.floor(signal.length * 0.2);
  const to = Math.floor(signal.length * 0.8);
  let first = -1;
  let last = -1;
  let crossings = 0;
  for (let i = from + 1; i < to; i++) {
    if (signal[i - 1] < 0 && signal[i] >= 0) {
      if (first < 0) first = i;
      else crossings++;
      last = i;
    }
  }
  return (crossings * rate) / (last - first);
}

function rms(signal: Float32Array, from: number, to: number): number {
  let sum = 0;
  for (let i = from; i < to; i++) sum += signal[i] * signal[i];
  return Math.sqrt(sum / (to - from));
}

describe("time stretch", () => {
  test.each([
    [1.5, 48000],
    [2, 48000],
    [1.25, 44100],
    [0.75, 16000],
  ])("at %sx (%s Hz) lasts input ÷ rate and keeps pitch and level", (rate, sampleRate) => {
    const input = [sine(440, 3, sampleRate), sine(440, 3, sampleRate, 0.25)];
    const n = input[0].length;
    const [left, right] = stretchChannels(input.map((c) => c.slice()), sampleRate, rate);
    expect(left.length).toBe(Math.round(n / rate));
    expect(right.length).toBe(left.length);
    expect(frequencyOf(left, sampleRate)).toBeCloseTo(440, -0.3); // within a few Hz
    expect(frequencyOf(right, sampleRate)).toBeCloseTo(440, -0.3);
    const middle = [Math.floor(left.length * 0.2), Math.floor(left.length * 0.8)] as const;
    expect(rms(left, ...middle)).toBeGreaterThan(0.5 * Math.SQRT1_2 * 0.9);
    expect(rms(left, ...middle)).toBeLessThan(0.5 * Math.SQRT1_2 * 1.1);
  });

  test("15 s at 1.5x gives 10 s", () => {
    const out = stretchChannels([sine(220, 15, 8000)], 8000, 1.5);
    expect(out[0].length).toBe(80000);
  });

  test.each([0, -1, Number.NaN, Number.POSITIVE_INFINITY])("rate %s is refused", (rate) => {
    expect(() => stretchChannels([new Float32Array(10)], 48000, rate)).toThrow("Invalid playback rate");
  });

  test("rate 1 returns the input; empty input gives silence of at least one sample; tiny input works", () => {
    const input = [sine(440, 0.1, 48000)];
    expect(stretchChannels(input, 48000, 1)).toBe(input);
    const empty = stretchChannels([new Float32Array(0), new Float32Array(0)], 48000, 2);
    expect(empty.map((c) => Array.from(c))).toEqual([[0], [0]]);
    const tiny = stretchChannels([Float32Array.from([0.5, 0.5, 0.5])], 48000, 0.5);
    expect(tiny[0].length).toBe(6);
    for (const v of tiny[0]) expect(v).toBeCloseTo(0.5, 5);
  });
});

describe("normalisation", () => {
  const rate = 8000;
  const dB = (value: number) => 10 ** (value / 20);
  // Square waves, so a block's RMS is exactly the amplitude: noise, then speech at `speechAt` s for
  // `speechSeconds` s, twice, then noise.
  function capture(speechDb: number, noiseDb: number, speechSeconds = 1): Float32Array {
    const out = new Float32Array(8 * rate);
    for (let i = 0; i < out.length; i++) {
      const s = i / rate;
      const isSpeech = (s >= 2 && s < 2 + speechSeconds) || (s >= 5 && s < 5 + speechSeconds);
      out[i] = (i % 2 === 0 ? 1 : -1) * dB(isSpeech ? speechDb : noiseDb);
    }
    return out;
  }
  const factorAt = (before: Float32Array, after: Float32Array, second: number) => {
    const i = Math.round(second * rate);
    return after[i] / before[i];
  };

  test.each([
    // speech dBFS, noise dBFS, expected gain
    [-40, -70, 10],
    [-50, -70, dB(24)],
    [-10, -70, dB(-10)],
    [-20, -70, 1],
  ])("speech at %s dBFS over %s dBFS noise gets gain %s", (speechDb, noiseDb, gain) => {
    const before = capture(speechDb, noiseDb);
    const after = before.slice();
    expect(normalizeChannels([after], rate)).toBeCloseTo(gain, 4);
    expect(factorAt(before, after, 2.5)).toBeCloseTo(gain, 2); // inside speech
    // A cut applies everywhere; a boost leaves noise far from speech (almost) alone.
    if (gain <= 1) expect(factorAt(before, after, 0.5)).toBeCloseTo(gain, 5);
    else expect(factorAt(before, after, 0.5)).toBe(1);
  });

  test("the boost rises 100 ms ahead of speech and falls away 300 ms after it", () => {
    const before = capture(-40, -70);
    const after = before.slice();
    normalizeChannels([after], rate);
    expect(factorAt(before, after, 2 - 0.12)).toBeCloseTo(1, 6); // before the 100 ms lead
    expect(factorAt(before, after, 2 - 0.1 + 0.025)).toBeCloseTo(1 + 9 * (1 - Math.exp(-1)), 1); // one rise constant in
    expect(factorAt(before, after, 2 - 1 / rate)).toBeGreaterThan(9.5);
    expect(factorAt(before, after, 3 + 0.29)).toBeGreaterThan(9.9); // held after speech
    expect(factorAt(before, after, 3 + 0.3 + 0.15)).toBeCloseTo(1 + 9 * Math.exp(-1), 1); // one fall constant
    expect(factorAt(before, after, 4.4)).toBeLessThan(1.1);
  });

  test.each([
    ["two speech blocks", capture(-40, -70, 0.05)],
    ["silence", new Float32Array(rate)],
    ["steady noise", capture(-70, -70)],
    ["empty", new Float32Array(0)],
  ])("%s is left unchanged", (_name, input) => {
    const copy = input.slice();
    expect(normalizeChannels([copy], rate)).toBe(1);
    // Compared as bytes: a deep equality over a capture's samples is far slower than the code under test.
    expect(Buffer.compare(new Uint8Array(copy.buffer), new Uint8Array(input.buffer))).toBe(0);
  });

  test("a zero sample rate changes nothing", () => {
    const input = capture(-40, -70);
    expect(normalizeChannels([input.slice()], 0)).toBe(1);
  });

  test("all channels share one gain", () => {
    const left = capture(-40, -70);
    const right = left.map((v) => v / 2);
    const [l, r] = [left.slice(), right.slice()];
    normalizeChannels([l, r], rate);
    const i = Math.round(2.5 * rate);
    expect(l[i] / left[i]).toBeCloseTo(r[i] / right[i], 5);
  });
});

describe("limiter", () => {
  const rate = 48000;
  const d = Math.ceil(rate * 0.005);

  function run(left: Float32Array, right: Float32Array, blockSize = 128): [Float32Array, Float32Array] {
    const limiter = new Limiter(rate, 0.005);
    const outL = new Float32Array(left.length);
    const outR = new Float32Array(left.length);
    for (let at = 0; at < left.length; at += blockSize) {
      const end = Math.min(left.length, at + blockSize);
      limiter.process(left.subarray(at, end), right.subarray(at, end), outL.subarray(at, end), outR.subarray(at, end));
    }
    return [outL, outR];
  }

  test("a peak of 1.5 leaves at 0.98 exactly 5 ms later, the balance stays, and the gain recovers in ~80 ms", () => {
    const left = new Float32Array(rate).fill(0.5);
    const right = new Float32Array(rate).fill(0.25);
    left[1000] = 1.5;
    const [outL, outR] = run(left, right);
    expect(d).toBe(240);
    for (let i = 0; i < d; i++) expect(outL[i]).toBe(0);
    expect(outL[1000 + d]).toBeCloseTo(0.98, 6);
    expect(outR[1000 + d] / outL[1000 + d]).toBeCloseTo(0.25 / 1.5, 6);
    for (const v of outL) expect(v).toBeLessThanOrEqual(0.98 + 1e-6);
    // One release constant after the peak has left the window, the gap to unity shrinks by 1/e.
    const gainAt = (frame: number) => outL[frame] / 0.5;
    const start = 1000 + d + 1;
    const gap = 1 - gainAt(start);
    expect(1 - gainAt(start + Math.round(0.08 * rate))).toBeCloseTo(gap * Math.exp(-1), 2);
    expect(gainAt(start + Math.round(0.5 * rate))).toBeGreaterThan(0.99);
  });

  test("block size does not change the result; non-finite samples count as silence", () => {
    const left = Float32Array.from({ length: 4000 }, (_, i) => Math.sin(i / 7) * (1 + (i % 500) / 250));
    const right = left.map((v) => -v);
    left[1234] = Number.NaN;
    right[2000] = Number.POSITIVE_INFINITY;
    const [a] = run(left, right, 128);
    const [b] = run(left, right, 4000);
    expect(Array.from(a)).toEqual(Array.from(b));
    for (const v of a) {
      expect(Number.isFinite(v)).toBe(true);
      expect(Math.abs(v)).toBeLessThanOrEqual(0.98 + 1e-6);
    }
    expect(a[1234 + d]).toBe(0);
  });
});
