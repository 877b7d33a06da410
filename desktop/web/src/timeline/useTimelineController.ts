import { useCallback, useEffect, useRef, useState } from "react";
import type { Edge, Range } from "./boundary";
import { changedRange, windowAround } from "./controller";

export interface TimelineController {
  window: Range;
  setWindow(window: Range): void;
  selection: Range;
  dragging: boolean;
  setDragging(dragging: boolean): void;
  change(edge: Edge, t: number, window?: Range): Range | null;
}

// Keeps the window around the selection; a selection set from outside (one the controller did not
// report itself) recentres the window.
export function useTimelineController(start: number, end: number, onChange: (start: number, end: number) => void): TimelineController {
  const [window, setWindow] = useState<Range>(() => windowAround({ start, end }));
  const [dragging, setDragging] = useState(false);
  const reported = useRef<Range | null>(null);
  const selection = useRef<Range>({ start, end });
  selection.current = { start, end };

  useEffect(() => {
    if (!Number.isFinite(start) || !Number.isFinite(end) || end <= start) return;
    const own = reported.current;
    if (own && own.start === start && own.end === end) return;
    setWindow(windowAround({ start, end }));
  }, [start, end]);

  const change = useCallback(
    (edge: Edge, t: number, within?: Range) => {
      const next = changedRange(selection.current, edge, t, within);
      if (!next) return null;
      reported.current = next;
      selection.current = next;
      onChange(next.start, next.end);
      return next;
    },
    [onChange],
  );

  return { window, setWindow, selection: { start, end }, dragging, setDragging, change };
}
