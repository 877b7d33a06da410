// Runs in headless Chromium: times the time stretch and the levelling, directly and through their
// workers, and leaves the figures in `window.__bench`.
import { normalizeChannels } from "../src/player/normalize";
import { stretchChannels } from "../src/player/stretch";
import { normalizeInWorker, stretchInWorker } from "../src/player/dsp";

interface Figure {
  name: string;
  goalMs: number;
  medianMs: number;
  runs: number[];
}

// Speech-like test audio: a few harmonics with a syllable-rate envelope, pauses and a little noise.
function speechLike(seconds: number, rate: number, channels: number): Float32Array[] {
  const out: Float32Array[] = [];
  for (let c = 0; c < channels; c++) {
    const data = new Float32Array(Math.round(seconds * rate));
    let seed = 12345 + c;
    for (let i = 0; i < data.length; i++) {
      const t = i / rate;
      const syllable = Math.max(0, Math.sin(2 * Math.PI * 4 * t)) * (Math.floor(t / 3) % 4 === 3 ? 0 : 1);
      const voice = Math.sin(2 * Math.PI * 140 * t) + 0.5 * Math.sin(2 * Math.PI * 280 * t) + 0.25 * Math.sin(2 * Math.PI * 420 * t);
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      data[i] = 0.02 * syllable * voice + 0.0005 * (seed / 0x7fffffff - 0.5);
    }
    out.push(data);
  }
  return out;
}

// Times `once` on a fresh copy of the input each run (the copy is not timed).
async function time(
  name: string,
  goalMs: number,
  runs: number,
  input: Float32Array[],
  once: (channels: Float32Array[]) => Promise<unknown> | unknown,
): Promise<Figure> {
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const channels = input.map((c) => c.slice());
    const start = performance.now();
    await once(channels);
    times.push(performance.now() - start);
  }
  const sorted = [...times].sort((a, b) => a - b);
  return { name, goalMs, medianMs: sorted[Math.floor(sorted.length / 2)], runs: times.map((t) => Math.round(t)) };
}

async function main(): Promise<Figure[]> {
  const figures: Figure[] = [];
  const piece = speechLike(15, 48000, 2);
  figures.push(await time("time stretch, 15 s 48 kHz stereo at 1.5x", 200, 7, piece, (c) => stretchChannels(c, 48000, 1.5)));
  figures.push(
    await time("time stretch in its worker (with transfers)", 200, 5, piece, (c) => stretchInWorker(c, 48000, 1.5).result),
  );
  for (const rate of [16000, 48000]) {
    const hour = speechLike(3600, rate, 1);
    figures.push(
      await time(`normalisation, 60 min mono at ${rate / 1000} kHz`, 2000, 3, hour, (c) => normalizeChannels(c, rate)),
    );
    if (rate === 48000) {
      figures.push(
        await time("normalisation of 60 min 48 kHz in its worker (with transfers)", 2000, 3, hour, (c) =>
          normalizeInWorker(c, rate).result,
        ),
      );
    }
  }
  return figures;
}

const w = window as unknown as { __bench?: Figure[]; __benchError?: string };
main().then(
  (figures) => (w.__bench = figures),
  (error) => (w.__benchError = String(error)),
);
