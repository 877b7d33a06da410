// The range timeline's controller: the visible window around the selection and the minute-rounded
// edge changes made by dragging and by keys.
import type { Edge, Range } from "./boundary";

export const MINUTE_MS = 60000;
export const WINDOW_MARGIN_MS = 600000;
export const MIN_GAP_MS = 1000;

export function windowAround(range: Range): Range {
  return { start: range.start - WINDOW_MARGIN_MS, end: range.end + WINDOW_MARGIN_MS };
}

// The new selection after moving `edge` to time `t`, or null when the edge does not move.
// `t` rounds to the nearest minute (clamped to whole minutes inside `window` when given); the edges keep
// at least a second apart, and an edge only moves in the direction in which `t` lies.
export function changedRange(range: Range, edge: Edge, t: number, window?: Range): Range | null {
  let time = Math.round(t / MINUTE_MS) * MINUTE_MS;
  if (window) {
    const low = Math.ceil(window.start / MINUTE_MS) * MINUTE_MS;
    const high = Math.floor(window.end / MINUTE_MS) * MINUTE_MS;
    time = Math.min(Math.max(time, low), high);
  }
  if (edge === "start") {
    time = Math.min(time, Math.floor((range.end - MIN_GAP_MS) / MINUTE_MS) * MINUTE_MS);
  } else {
    time = Math.max(time, Math.ceil((range.start + MIN_GAP_MS) / MINUTE_MS) * MINUTE_MS);
  }
  const old = range[edge];
  if (time === old || Math.sign(time - old) !== Math.sign(t - old)) return null;
  return edge === "start" ? { start: time, end: range.end } : { start: range.start, end: time };
}

// The outward window shift of one auto-scroll tick.
export function autoScrollShift(window: Range): number {
  return Math.round(0.012 * (window.end - window.start));
}

// The window for a selection that lies partly outside the current one.
export function windowFor(range: Range, window: Range): Range {
  return range.start < window.start || range.end > window.end ? windowAround(range) : window;
}
