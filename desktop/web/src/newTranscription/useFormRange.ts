// The recorded range the form edits: its start and end as local date-time text, the times they
// parse to, the timeline controller that drags them, and the clock while the end lies after now.
import { useCallback, useEffect, useState } from "react";
import { useTimelineController } from "../timeline/useTimelineController";
import { formatLocal, parseLocal } from "./model";

export function useFormRange(initial: { start: string; end: string }) {
  const [now, setNow] = useState(() => Date.now());
  const [start, setStart] = useState(initial.start);
  const [end, setEnd] = useState(initial.end);

  const startMs = parseLocal(start);
  const endMs = parseLocal(end);
  const rangeValid = !Number.isNaN(startMs) && !Number.isNaN(endMs) && endMs > startMs;
  const endAfterNow = rangeValid && endMs > now;

  const onRangeChange = useCallback((s: number, e: number) => {
    setStart(formatLocal(s));
    setEnd(formatLocal(e));
  }, []);
  const controller = useTimelineController(rangeValid ? startMs : NaN, rangeValid ? endMs : NaN, onRangeChange);

  // Clock, while the end lies after now.
  useEffect(() => {
    if (!endAfterNow) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [endAfterNow]);

  return { now, start, setStart, end, setEnd, startMs, endMs, rangeValid, endAfterNow, controller };
}
