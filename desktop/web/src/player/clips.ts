// A conversation's captures as clips on its wall-clock timeline, and waveform peaks folded into bins.

export interface AudioFileEntry {
  source: string;
  capture_index: number;
  start_unix_ms: number | null;
  duration_ms: number | null;
}

export interface Clip {
  file: AudioFileEntry;
  start: number; // Unix ms on the conversation timeline
  end: number;
  offset: number; // ms into the file where the clip starts
}

export function fileKey(file: Pick<AudioFileEntry, "source" | "capture_index">): string {
  return `${file.source}/${file.capture_index}`;
}

function playable(file: AudioFileEntry): boolean {
  return (
    typeof file.start_unix_ms === "number" &&
    Number.isFinite(file.start_unix_ms) &&
    typeof file.duration_ms === "number" &&
    Number.isFinite(file.duration_ms) &&
    file.duration_ms > 0
  );
}

// Per source, a capture never replays audio an earlier capture of that source already covers.
export function buildClips(files: ReadonlyArray<AudioFileEntry>): Clip[] {
  const usable = files
    .filter(playable)
    .slice()
    .sort((a, b) => a.start_unix_ms! - b.start_unix_ms! || a.capture_index - b.capture_index);
  const lastEnd = new Map<string, number>();
  const clips: Clip[] = [];
  for (const file of usable) {
    const fileStart = file.start_unix_ms!;
    const end = fileStart + file.duration_ms!;
    const start = Math.max(fileStart, lastEnd.get(file.source) ?? -Infinity);
    if (end <= start) continue;
    clips.push({ file, start, end, offset: start - fileStart });
    lastEnd.set(file.source, end);
  }
  return clips;
}

// True when some audio file cannot be placed on the timeline.
export function hasUnplaceableFiles(files: ReadonlyArray<AudioFileEntry>): boolean {
  return files.some((file) => !playable(file));
}

export interface PeakSpan {
  start: number; // the span the peaks cover evenly
  end: number;
  peaks: ReadonlyArray<number>;
  visibleStart?: number; // only this part of the span is drawn, when given
  visibleEnd?: number;
}

// Folds peaks into `n` bins over [a, b): each bin holds the largest peak (at most 1) touching it.
export function peakBins(spans: ReadonlyArray<PeakSpan>, a: number, b: number, n: number): number[] {
  const bins = new Array<number>(n).fill(0);
  const width = b - a;
  if (!(width > 0) || n <= 0) return bins;
  for (const span of spans) {
    const count = span.peaks.length;
    const length = span.end - span.start;
    if (count === 0 || !(length > 0)) continue;
    const lo = Math.max(a, span.visibleStart ?? -Infinity);
    const hi = Math.min(b, span.visibleEnd ?? Infinity);
    const share = length / count;
    for (let j = 0; j < count; j++) {
      const peak = span.peaks[j];
      if (!Number.isFinite(peak) || peak <= 0) continue;
      const start = Math.max(lo, span.start + j * share);
      const end = Math.min(hi, span.start + (j + 1) * share);
      if (end <= start) continue;
      const first = Math.max(0, Math.floor(((start - a) / width) * n));
      const last = Math.min(n - 1, Math.ceil(((end - a) / width) * n) - 1);
      const value = Math.min(1, peak);
      for (let i = first; i <= last; i++) if (bins[i] < value) bins[i] = value;
    }
  }
  return bins;
}
