import { describe, expect, test } from "vitest";
import { containsTime, distinctClips, encodeWav } from "../../src/timeline/previewMix";

// Reads a 16-bit PCM WAV back: header fields and interleaved samples.
function decode(bytes: Uint8Array) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const text = (at: number, n: number) => String.fromCharCode(...bytes.slice(at, at + n));
  const channels = view.getUint16(22, true);
  const dataBytes = view.getUint32(40, true);
  const samples = Array.from({ length: dataBytes / 2 }, (_, i) => view.getInt16(44 + i * 2, true));
  return {
    riff: text(0, 4),
    riffSize: view.getUint32(4, true),
    wave: text(8, 4),
    fmt: text(12, 4),
    fmtSize: view.getUint32(16, true),
    format: view.getUint16(20, true),
    channels,
    rate: view.getUint32(24, true),
    byteRate: view.getUint32(28, true),
    blockAlign: view.getUint16(32, true),
    bits: view.getUint16(34, true),
    data: text(36, 4),
    samples,
    length: bytes.length,
  };
}

describe("preview WAV", () => {
  test("the header describes 16-bit interleaved PCM", () => {
    const wav = decode(encodeWav([new Float32Array([0, 0.5, -0.5]), new Float32Array([1, -1, 0])], 48000));
    expect(wav).toMatchObject({ riff: "RIFF", wave: "WAVE", fmt: "fmt ", fmtSize: 16, format: 1, channels: 2, rate: 48000, byteRate: 192000, blockAlign: 4, bits: 16, data: "data" });
    expect(wav.riffSize).toBe(wav.length - 8);
    // Interleaved: left, right, left, right…; negatives scale by 32768, positives by 32767.
    expect(wav.samples).toEqual([0, 32767, 16384, -32768, -16384, 0]);
  });

  test.each([
    ["a mix within full scale is written as it is", [0.25, -0.25], [8192, -8192]],
    ["a mix peaking at 2 is scaled down by its peak, not clipped", [2, -1, 0.5], [32767, -16384, 8192]],
    ["a negative peak scales the mix as well", [-4, 1], [-32768, 8192]],
    ["silence stays silent", [0, 0], [0, 0]],
  ] as const)("%s", (_name, input, expected) => {
    expect(decode(encodeWav([Float32Array.from(input)], 48000)).samples).toEqual(expected);
  });

  test("a preview must contain its requested time; clips are taken once per source and start", () => {
    expect([containsTime({ start_ms: 10, end_ms: 20 }, 10), containsTime({ start_ms: 10, end_ms: 20 }, 20), containsTime({ start_ms: 10, end_ms: 20 }, 9)]).toEqual([true, false, false]);
    const clip = (source: string, start: number) => ({ source, start_unix_ms: start, end_unix_ms: start + 5, peaks: [] });
    expect(distinctClips([clip("microphone", 0), clip("microphone", 0), clip("application:a", 0), clip("application:b", 0)], ["microphone", "application:a"])).toEqual([
      clip("microphone", 0),
      clip("application:a", 0),
    ]);
  });
});
