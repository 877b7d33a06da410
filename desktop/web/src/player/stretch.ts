// Time stretch by waveform-similarity overlap-add: the output lasts input ÷ rate and keeps the pitch.
// Each 40 ms frame is taken from near its nominal input position, shifted (within 12 ms) to line up
// best with the continuation of the previous frame, and overlap-added under a sin² window.

export const INVALID_RATE = "Invalid playback rate";

export function stretchChannels(channels: Float32Array[], sampleRate: number, rate: number): Float32Array[] {
  if (!Number.isFinite(rate) || rate <= 0) throw new Error(INVALID_RATE);
  if (rate === 1) return channels;
  const n = channels.length > 0 ? channels[0].length : 0;
  const outLength = Math.max(1, Math.round(n / rate));
  const output = channels.map(() => new Float32Array(outLength));
  if (n === 0) return output;

  const c = Math.min(Math.max(1, Math.floor(n / 2)), Math.max(1, Math.floor(outLength / 2)), Math.max(8, Math.round(0.04 * sampleRate)));
  const hop = Math.max(1, Math.floor(c / 2));
  const radius = Math.round(0.012 * sampleRate);
  const step = Math.max(1, Math.round(sampleRate / 4000));

  let reference = channels[0];
  let bestEnergy = -1;
  for (const channel of channels) {
    let energy = 0;
    for (let i = 0; i < n; i++) energy += channel[i] * channel[i];
    if (energy > bestEnergy) {
      bestEnergy = energy;
      reference = channel;
    }
  }

  const window = new Float32Array(c);
  for (let i = 0; i < c; i++) {
    const s = Math.sin((Math.PI * (i + 0.5)) / c);
    window[i] = s * s;
  }
  const sums = new Float32Array(outLength);
  const at = (i: number) => (i < n ? reference[i] : 0);

  const addFrame = (t: number, start: number) => {
    const count = Math.min(c, outLength - t);
    for (let ch = 0; ch < channels.length; ch++) {
      const from = channels[ch];
      const to = output[ch];
      for (let i = 0; i < count; i++) {
        const j = start + i;
        if (j < n) to[t + i] += window[i] * from[j];
      }
    }
    for (let i = 0; i < count; i++) sums[t + i] += window[i];
  };

  // The candidate start whose reference samples (every `step`-th over one hop) correlate best with
  // those that continue the previous frame; the first maximum wins.
  const taps = Math.ceil(hop / step);
  const x = new Float64Array(taps);
  const energies = new Float64Array(2 * radius + 1);
  const window64 = new Float64Array(2 * radius + 1 + hop);
  const bestStart = (nominal: number, previous: number): number => {
    const lo = Math.max(0, nominal - radius);
    const hi = Math.min(n - c, nominal + radius);
    const target = previous + hop;
    let xx = 0;
    for (let m = 0; m < taps; m++) {
      const v = at(target + m * step);
      x[m] = v;
      xx += v * v;
    }
    // Σy² per candidate, slid along each residue class of the step.
    const candidates = hi - lo + 1;
    for (let k = 0; k < Math.min(step, candidates); k++) {
      let yy = 0;
      for (let m = 0; m < taps; m++) {
        const v = at(lo + k + m * step);
        yy += v * v;
      }
      energies[k] = yy;
      for (let j = k + step; j < candidates; j += step) {
        const out = at(lo + j - step);
        const into = at(lo + j - step + taps * step);
        yy += into * into - out * out;
        energies[j] = yy;
      }
    }
    // The reference samples the candidates read, as doubles, zero beyond the input.
    const span = candidates + (taps - 1) * step;
    for (let j = 0; j < span; j++) window64[j] = at(lo + j);
    let best = Math.min(nominal, Math.max(0, n - c));
    let bestScore = -Infinity;
    for (let j = 0; j < candidates; j++) {
      let xy = 0;
      for (let m = 0, i = j; m < taps; m++, i += step) xy += x[m] * window64[i];
      const score = xy / Math.sqrt(xx * Math.max(0, energies[j]) + 1e-20);
      if (score > bestScore) {
        bestScore = score;
        best = lo + j;
      }
    }
    return best;
  };

  let previous = 0;
  const last = outLength - c;
  for (let t = 0; t < last; t += hop) {
    const nominal = Math.round(t * rate);
    let start = Math.min(nominal, Math.max(0, n - c));
    if (t > 0 && nominal + c < n) start = bestStart(nominal, previous);
    addFrame(t, start);
    previous = start;
  }
  addFrame(Math.max(0, last), Math.max(0, n - c));

  for (const channel of output) {
    for (let i = 0; i < outLength; i++) {
      const sum = sums[i];
      if (sum !== 0) channel[i] /= sum;
    }
  }
  return output;
}
