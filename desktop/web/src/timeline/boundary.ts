// Boundary points of a range review: where a range edge may snap or step to, built from draft lines
// (text points) and from waveform clips that hold sound (10 s audio points).
import { draftLines, type LocalDraft } from "./draftLines";
import type { WaveformClip } from "../native/wire/timeline";
export type { WaveformClip } from "../native/wire/timeline";

export interface BoundaryPoint {
  start_ms: number;
  end_ms: number;
  text: string;
  available: boolean;
  source?: string;
}

export type Edge = "start" | "end";
export interface Range {
  start: number;
  end: number;
}

export const REACH_MS = 120000;
export const BLOCK_MS = 10000;
export const PREVIEW_MAX_MS = 10000;

export function edgeValue(point: BoundaryPoint, edge: Edge): number {
  return edge === "start" ? point.start_ms : point.end_ms;
}

export function boundaryPoints(drafts: LocalDraft[], clips: WaveformClip[], sources: ReadonlySet<string>): BoundaryPoint[] {
  const included = clips.filter((clip) => sources.has(clip.source));
  const points: BoundaryPoint[] = [];
  for (const draft of drafts) {
    if (!sources.has(draft.source)) continue;
    for (const line of draftLines(draft)) {
      if (line.text === "") continue;
      const covering = included.filter((c) => c.start_unix_ms <= line.start_ms && line.start_ms < c.end_unix_ms);
      const available = covering.length > 0 || draft.audio_available;
      let end = line.end_ms;
      if (available) {
        const clipEnd = covering.length > 0 ? Math.max(...covering.map((c) => c.end_unix_ms)) : Infinity;
        end = Math.max(line.end_ms, Math.min(line.start_ms + BLOCK_MS, clipEnd));
      }
      points.push({ start_ms: line.start_ms, end_ms: end, text: line.text, available, source: draft.source });
    }
  }
  const textPoints = points.filter((p) => p.available);
  for (const clip of included) {
    if (!clip.peaks.some((peak) => peak > 0)) continue;
    for (let start = clip.start_unix_ms; start < clip.end_unix_ms; start += BLOCK_MS) {
      const end = Math.min(start + BLOCK_MS, clip.end_unix_ms);
      const covered = textPoints.some((p) => p.source === clip.source && p.start_ms < end && start < p.end_ms);
      if (!covered) points.push({ start_ms: start, end_ms: end, text: "", available: true, source: clip.source });
    }
  }
  return points.sort((a, b) => a.start_ms - b.start_ms);
}

// Whether a point may become the edge without crossing the other edge.
function staysWithin(point: BoundaryPoint, edge: Edge, range: Range): boolean {
  return edge === "start" ? point.end_ms <= range.end : point.start_ms >= range.start;
}

// The best point for an edge: within reach and within the other edge; text before audio, then the nearest.
export function snapPoint(points: BoundaryPoint[], edge: Edge, range: Range): BoundaryPoint | null {
  const at = range[edge];
  let best: BoundaryPoint | null = null;
  for (const point of points) {
    const distance = Math.abs(edgeValue(point, edge) - at);
    if (distance > REACH_MS || !staysWithin(point, edge, range)) continue;
    if (
      !best ||
      (point.text !== "" && best.text === "") ||
      ((point.text !== "") === (best.text !== "") && distance < Math.abs(edgeValue(best, edge) - at))
    ) {
      best = point;
    }
  }
  return best;
}

// Both edges snapped; null when the snapped range would be empty or unchanged.
export function snapRange(points: BoundaryPoint[], range: Range): Range | null {
  const start = snapPoint(points, "start", range);
  const end = snapPoint(points, "end", range);
  const next = { start: start ? start.start_ms : range.start, end: end ? end.end_ms : range.end };
  if (next.start >= next.end || (next.start === range.start && next.end === range.end)) return null;
  return next;
}

// The point a row of the review plays: wholly inside the range, within reach, nearest; text wins ties.
export function previewPoint(points: BoundaryPoint[], edge: Edge, range: Range): BoundaryPoint | null {
  const at = range[edge];
  let best: BoundaryPoint | null = null;
  for (const point of points) {
    if (point.start_ms < range.start || point.end_ms > range.end) continue;
    const distance = Math.abs(edgeValue(point, edge) - at);
    if (distance > REACH_MS) continue;
    const bestDistance = best ? Math.abs(edgeValue(best, edge) - at) : Infinity;
    if (distance < bestDistance || (distance === bestDistance && best && best.text === "" && point.text !== "")) best = point;
  }
  return best;
}

// Whole seconds of an edge value: down for the start edge, up for the end edge.
function wholeSeconds(ms: number, edge: Edge): number {
  return edge === "start" ? Math.floor(ms / 1000) : Math.ceil(ms / 1000);
}

// The neighbour one step earlier (-1) or later (+1) of an edge, or null when there is none.
export function neighbour(points: BoundaryPoint[], edge: Edge, direction: -1 | 1, range: Range): BoundaryPoint | null {
  const at = range[edge];
  const atSeconds = wholeSeconds(at, edge);
  let best: BoundaryPoint | null = null;
  for (const point of points) {
    const value = edgeValue(point, edge);
    const seconds = wholeSeconds(value, edge);
    if ((seconds - atSeconds) * direction <= 0) continue;
    if (Math.abs(value - at) > REACH_MS || !staysWithin(point, edge, range)) continue;
    if (!best || Math.abs(value - at) < Math.abs(edgeValue(best, edge) - at)) best = point;
  }
  return best;
}

// The span a row preview plays: from the point's start (not before the range) for at most 10 s.
export function previewSpan(point: BoundaryPoint, range: Range): Range {
  const start = Math.max(point.start_ms, range.start);
  return { start, end: Math.min(start + PREVIEW_MAX_MS, point.end_ms, range.end) };
}

// The loading window of one edge.
export function loadingWindow(at: number): Range {
  return { start: Math.max(0, at - REACH_MS), end: at + REACH_MS };
}
