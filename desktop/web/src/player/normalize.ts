// Loudness levelling of one decoded capture: speech is brought towards 0.1 RMS (-20 dBFS). A boost
// applies only around speech, so pauses and noise are not raised; a cut applies everywhere.

const FLOOR = 0.001; // -60 dBFS
const TARGET = 0.1;
const MAX_GAIN = 10 ** (24 / 20);
const MIN_GAIN = 0.1;

export interface Levelling {
  gain: number; // 1 when nothing changed
  threshold: number;
}

function quantile(sorted: ArrayLike<number>, x: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * x))];
}

function sortedOf(values: number[]): Float64Array {
  return Float64Array.from(values).sort();
}

// Works out the gain and the speech threshold from block levels; null when nothing should change.
export function analyseLevels(levels: Float64Array): Levelling | null {
  const all = Float64Array.from(levels).sort();
  let noise = quantile(all, 0.1);
  let candidates: number[] = [];
  for (const level of levels) if (level >= FLOOR && level > 1.5 * noise) candidates.push(level);
  let sortedCandidates = sortedOf(candidates);
  if (candidates.length < 4) {
    candidates = [];
    for (const level of levels) if (level >= FLOOR) candidates.push(level);
    sortedCandidates = sortedOf(candidates);
    if (candidates.length < 4 || quantile(sortedCandidates, 0.95) <= 1.2 * noise) return null;
    noise = 0;
  }
  const threshold = Math.max(FLOOR, 0.1 * quantile(sortedCandidates, 0.95), 1.5 * noise);
  const speech = sortedCandidates.filter((level) => level >= threshold);
  if (speech.length < 4) return null;
  const gain = Math.min(MAX_GAIN, Math.max(MIN_GAIN, TARGET / quantile(speech, 0.8)));
  if (!Number.isFinite(gain)) return null;
  return { gain, threshold };
}

// Levels `channels` in place; returns the gain applied (1 when the audio was left as it was).
export function normalizeChannels(channels: Float32Array[], sampleRate: number): number {
  const length = channels.length > 0 ? channels[0].length : 0;
  if (length === 0 || !(sampleRate > 0)) return 1;
  const block = Math.max(1, Math.round(0.05 * sampleRate));
  const blocks = Math.ceil(length / block);
  const levels = new Float64Array(blocks);
  const count = channels.length;
  for (let b = 0; b < blocks; b++) {
    const from = b * block;
    const to = Math.min(length, from + block);
    let sum = 0;
    for (let c = 0; c < count; c++) {
      const channel = channels[c];
      for (let i = from; i < to; i++) sum += channel[i] * channel[i];
    }
    levels[b] = Math.sqrt(sum / ((to - from) * count));
  }
  const levelling = analyseLevels(levels);
  if (!levelling) return 1;
  const { gain, threshold } = levelling;

  if (gain <= 1) {
    for (let c = 0; c < count; c++) {
      const channel = channels[c];
      for (let i = 0; i < length; i++) channel[i] *= gain;
    }
    return gain;
  }
  // A block is speech when any block from 6 before to 2 after reaches the threshold: the boost rises
  // 100 ms ahead of speech and holds 300 ms after it.
  const speech = new Uint8Array(blocks);
  for (let b = 0; b < blocks; b++) {
    if (levels[b] < threshold) continue;
    for (let k = Math.max(0, b - 2); k <= Math.min(blocks - 1, b + 6); k++) speech[k] = 1;
  }
  // The smoothed speech value per sample, then the factor 1 + (gain - 1) × h on every channel.
  const rise = 1 - Math.exp(-1 / (0.025 * sampleRate));
  const fall = 1 - Math.exp(-1 / (0.15 * sampleRate));
  const boost = gain - 1;
  const first = channels[0];
  const factors = count > 1 ? new Float32Array(length) : null;
  let h: number = speech[0];
  for (let b = 0; b < blocks; b++) {
    const value = speech[b];
    const from = b * block;
    const to = Math.min(length, from + block);
    for (let i = from; i < to; i++) {
      h += (value - h) * (value > h ? rise : fall);
      const factor = 1 + boost * h;
      first[i] *= factor;
      if (factors) factors[i] = factor;
    }
  }
  if (factors) {
    for (let c = 1; c < count; c++) {
      const channel = channels[c];
      for (let i = 0; i < length; i++) channel[i] *= factors[i];
    }
  }
  return gain;
}
