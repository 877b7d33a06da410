// Pure rules of the speakers views: list filtering, sample sections, the six-second window and its waveform.
import { matchesAll } from "../shared/words";
import type { RegisteredSpeaker, SpeakerCandidate } from "../native/facade/speakers";

export const sampleTargetMs = 6000;
export const maxSampleMs = 60000;

// The own speaker first, the others in registry order; every query word must occur in name, space, id.
export function visibleSpeakers(speakers: readonly RegisteredSpeaker[], ownId: string | null, query: string, me: string): RegisteredSpeaker[] {
  const own = speakers.filter((speaker) => speaker.id === ownId);
  const others = speakers.filter((speaker) => speaker.id !== ownId);
  return [...own, ...others].filter((speaker) => {
    const text = `${speaker.display_name} ${speaker.id}${speaker.id === ownId ? ` · ${me}` : ""}`;
    return matchesAll(text, query);
  });
}

// Display names used by more than one speaker (those rows also show the id).
export function sharedNames(speakers: readonly RegisteredSpeaker[]): Set<string> {
  const seen = new Map<string, number>();
  for (const speaker of speakers) seen.set(speaker.display_name, (seen.get(speaker.display_name) ?? 0) + 1);
  return new Set([...seen].filter(([, n]) => n > 1).map(([name]) => name));
}

// A WAV section: a whole start second >= 0 and a duration of (0, 60000] ms. Null when invalid.
export function wavSection(start: string, durationSeconds: string): { startSecond: number; durationMs: number } | null {
  if (start.trim() === "" || !/^\d+$/.test(start.trim())) return null;
  const seconds = Number(durationSeconds);
  if (durationSeconds.trim() === "" || !Number.isFinite(seconds)) return null;
  const durationMs = Math.round(seconds * 1000);
  if (durationMs <= 0 || durationMs > maxSampleMs) return null;
  return { startSecond: Number(start.trim()), durationMs };
}

export interface Bounds {
  b0: number;
  b1: number;
}

// The candidate's adjustable range when usable (finite, containing the sample, long enough), else the sample.
export function sampleBounds(candidate: SpeakerCandidate): Bounds {
  const s = candidate.sample_start_in_run_ms;
  const d = candidate.sample_duration_ms;
  const a = candidate.adjustable_start_in_run_ms;
  const b = candidate.adjustable_end_in_run_ms;
  if (typeof a === "number" && typeof b === "number" && Number.isFinite(a) && Number.isFinite(b) && a <= s && b >= s + d && b - a >= d) {
    return { b0: a, b1: b };
  }
  return { b0: s, b1: s + d };
}

export function clampStart(s: number, { b0, b1 }: Bounds, d: number): number {
  return Math.min(Math.max(b0, b1 - d), Math.max(b0, Math.round(s)));
}

export function canAdjust({ b0, b1 }: Bounds, d: number): boolean {
  return b1 - b0 > d;
}

// The starts "Hear another 6 seconds" steps through.
export function windowSteps({ b0, b1 }: Bounds, d: number): number[] {
  const last = b1 - d;
  const span = last - b0;
  if (span <= 0) return [b0];
  if (span >= d) {
    const steps: number[] = [];
    for (let x = b0; x <= last; x += d) steps.push(x);
    const final = steps[steps.length - 1];
    if (last - final >= 1000) steps.push(last);
    else if (final !== last && steps.length > 1) steps[steps.length - 1] = last;
    return steps;
  }
  return span >= 2000 ? [b0, Math.round(b0 + span / 2), last] : [b0, last];
}

export function nextWindowStart(s: number, bounds: Bounds, d: number): number {
  const span = bounds.b1 - d - bounds.b0;
  if (span <= 0) return s;
  const steps = windowSteps(bounds, d);
  const m = Math.min(500, Math.floor(span / 2));
  const after = steps.find((step) => step > s + m);
  if (after !== undefined) return after;
  const away = steps.find((step) => Math.abs(step - s) > m);
  if (away !== undefined) return away;
  return s === bounds.b0 ? bounds.b1 - d : bounds.b0;
}

// mm:ss, with tenths when the value (rounded to tenths) is not whole.
export function sampleTime(ms: number): string {
  const tenths = Math.round(ms / 100);
  const whole = Math.floor(tenths / 10);
  const pad = (n: number) => String(n).padStart(2, "0");
  const text = `${pad(Math.floor(whole / 60))}:${pad(whole % 60)}`;
  return tenths % 10 === 0 ? text : `${text}.${tenths % 10}`;
}

// The peaks for the bounds, cut from a waveform that covers [start, end]. Null when they do not fit.
export function boundsPeaks(peaks: readonly number[], start: number, end: number, bounds: Bounds): number[] | null {
  const length = end - start;
  const n = peaks.length;
  if (!(length > 0) || n === 0) return null;
  const from = Math.floor(((bounds.b0 - start) / length) * n);
  const to = Math.ceil(((bounds.b1 - start) / length) * n);
  if (from < 0 || to > n || from >= to) return null;
  return peaks.slice(from, to);
}

export interface Bar {
  x: number;
  y: number;
  width: number;
  height: number;
  inside: boolean;
}

// 88 bars over 640 px; bars whose centre lies in the window [w0, w1] (fractions of the track) are "inside".
export function waveformBars(part: readonly number[], w0: number, w1: number): Bar[] {
  const count = 88;
  const slot = 640 / count;
  const width = Math.max(2, Math.floor(slot * 0.55));
  const values = Array.from({ length: count }, (_, i) => {
    const from = Math.floor((i * part.length) / count);
    const to = Math.max(from + 1, Math.floor(((i + 1) * part.length) / count));
    let largest = 0;
    for (let k = from; k < to && k < part.length; k++) if (Number.isFinite(part[k])) largest = Math.max(largest, Math.abs(part[k]));
    return largest;
  });
  const top = Math.max(0.05, ...values);
  return values.map((value, i) => {
    const height = Math.max(4, (value / top) * 62);
    const centre = (i + 0.5) / count;
    return { x: i * slot + (slot - width) / 2, y: 6 + (86 - height) / 2, width, height, inside: centre >= w0 && centre <= w1 };
  });
}

// 80 peaks over the first channel: the largest absolute sample of each equal part.
export function channelPeaks(samples: Float32Array, count = 80): number[] {
  const peaks: number[] = [];
  for (let i = 0; i < count; i++) {
    const from = Math.floor((i * samples.length) / count);
    const to = Math.floor(((i + 1) * samples.length) / count);
    let largest = 0;
    for (let k = from; k < to; k++) largest = Math.max(largest, Math.abs(samples[k]));
    peaks.push(largest);
  }
  return peaks;
}
