// The range timeline: per-source availability and waveforms around the selection, with two handles
// that are dragged (minute steps, auto-scroll at the track ends) or moved by the arrow keys.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { t, useLanguage } from "../i18n";
import { SourceLabel } from "../components/SourceLabel";
import { clockText, dateClockText } from "../shared/format";
import type { CoverageReport } from "../native/wire/transcription";
import type { Edge, Range, WaveformClip } from "./boundary";
import { autoScrollShift, MINUTE_MS, windowAround, windowFor } from "./controller";
import type { TimelineController } from "./useTimelineController";
import "./timeline.css";

export interface TimelineTrack {
  id: string; // source key
  name?: string; // display name known from the recorded sources
  coverage: CoverageReport["sources"][number]["intervals"];
  included: boolean;
  clips: WaveformClip[];
}

export interface RangeTimelineProps {
  controller: TimelineController;
  tracks: TimelineTrack[];
  now: number;
  disabled?: boolean;
  pending?: boolean;
  error?: boolean;
}

const BINS = 600;
const DRAG_SLOP_PX = 2;
const EDGE_ZONE_PX = 24;
const TICK_MS = 50;

function momentText(ms: number, withDate: boolean): string {
  return withDate ? dateClockText(ms) : clockText(ms, true);
}

// Folds clips into peak bins over the window (the loudest peak of each bin).
export function foldPeaks(clips: WaveformClip[], window: Range, bins = BINS): Float32Array {
  const out = new Float32Array(bins);
  const span = window.end - window.start;
  for (const clip of clips) {
    const n = clip.peaks.length;
    if (n === 0) continue;
    const step = (clip.end_unix_ms - clip.start_unix_ms) / n;
    for (let i = 0; i < n; i++) {
      const at = clip.start_unix_ms + (i + 0.5) * step;
      const bin = Math.floor(((at - window.start) / span) * bins);
      if (bin >= 0 && bin < bins) out[bin] = Math.max(out[bin], clip.peaks[i]);
    }
  }
  return out;
}

// Bars as two paths (inside and outside the selection) rather than one element per bin: a drag redraws
// the waveform every frame. The folded peaks only change with the clips or the window.
function Waveform({ clips, window, selection }: { clips: WaveformClip[]; window: Range; selection: Range }) {
  const peaks = useMemo(() => foldPeaks(clips, window), [clips, window.start, window.end]);
  const binMs = (window.end - window.start) / BINS;
  let inside = "";
  let outside = "";
  for (let i = 0; i < BINS; i++) {
    if (peaks[i] <= 0) continue;
    const mid = window.start + (i + 0.5) * binMs;
    const h = Math.max(1, peaks[i] * 32);
    const bar = `M${i} ${16 - h / 2}h1v${h}h-1z`;
    if (mid >= selection.start && mid < selection.end) inside += bar;
    else outside += bar;
  }
  return (
    <svg className="timeline-wave" viewBox={`0 0 ${BINS} 32`} preserveAspectRatio="none" aria-hidden="true">
      {outside ? <path d={outside} opacity={0.3} data-part="outside" /> : null}
      {inside ? <path d={inside} data-part="inside" /> : null}
    </svg>
  );
}

export function RangeTimeline({ controller, tracks, now, disabled = false, pending = false, error = false }: RangeTimelineProps) {
  useLanguage();
  const { window, selection } = controller;
  const span = window.end - window.start;
  const pct = (ms: number) => ((ms - window.start) / span) * 100;
  const multiDay = new Date(window.start).toDateString() !== new Date(window.end).toDateString();
  const trackRef = useRef<HTMLDivElement>(null);
  const drag = useRef<{ edge: Edge; offset: number; x: number; moved: boolean; pointerX: number } | null>(null);
  const [dragEdge, setDragEdge] = useState<Edge | null>(null);
  const latest = useRef({ controller, window });
  latest.current = { controller, window };

  const timeAt = (clientX: number, within: Range): number => {
    const rect = trackRef.current!.getBoundingClientRect();
    const x = Math.min(Math.max(clientX - rect.left, 0), rect.width);
    return within.start + (x / Math.max(rect.width, 1)) * (within.end - within.start);
  };

  // Auto-scroll: while dragging near a track end, the window widens outward and the edge follows.
  useEffect(() => {
    if (!dragEdge) return;
    const timer = setInterval(() => {
      const state = drag.current;
      const rect = trackRef.current?.getBoundingClientRect();
      if (!state || !state.moved || !rect) return;
      const { controller: c, window: w } = latest.current;
      const nearStart = state.edge === "start" && state.pointerX - rect.left <= EDGE_ZONE_PX;
      const nearEnd = state.edge === "end" && rect.right - state.pointerX <= EDGE_ZONE_PX;
      if (!nearStart && !nearEnd) return;
      const shift = autoScrollShift(w);
      const next = nearStart ? { start: w.start - shift, end: w.end } : { start: w.start, end: w.end + shift };
      c.setWindow(next);
      c.change(state.edge, timeAt(state.pointerX, next) + state.offset, next);
    }, TICK_MS);
    return () => clearInterval(timer);
  }, [dragEdge]);

  const onPointerDown = (edge: Edge) => (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || disabled || drag.current) return;
    event.currentTarget.focus();
    event.currentTarget.setPointerCapture(event.pointerId);
    drag.current = { edge, offset: selection[edge] - timeAt(event.clientX, window), x: event.clientX, moved: false, pointerX: event.clientX };
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const state = drag.current;
    if (!state) return;
    state.pointerX = event.clientX;
    if (!state.moved) {
      if (Math.abs(event.clientX - state.x) <= DRAG_SLOP_PX) return;
      state.moved = true;
      controller.setDragging(true);
      setDragEdge(state.edge);
    }
    controller.change(state.edge, timeAt(event.clientX, window) + state.offset, window);
  };
  const endDrag = () => {
    const state = drag.current;
    if (!state) return;
    drag.current = null;
    setDragEdge(null);
    if (state.moved) {
      controller.setDragging(false);
      controller.setWindow(windowFor(controller.selection, window));
    }
  };
  const onKeyDown = (edge: Edge) => (event: KeyboardEvent<HTMLDivElement>) => {
    if (disabled) return;
    const delta = event.key === "ArrowLeft" || event.key === "ArrowDown" ? -MINUTE_MS : event.key === "ArrowRight" || event.key === "ArrowUp" ? MINUTE_MS : 0;
    if (delta === 0) return;
    event.preventDefault();
    const next = controller.change(edge, selection[edge] + delta);
    if (next && (next[edge] < window.start || next[edge] > window.end)) controller.setWindow(windowAround(next));
  };

  const handle = (edge: Edge) => {
    const at = selection[edge];
    if (at < window.start || at > window.end) return null;
    const min = edge === "start" ? Math.min(window.start, selection.start) : selection.start + 1000;
    const max = edge === "start" ? selection.end - 1000 : Math.max(selection.end, window.end);
    const minutes = Math.round(((selection.end - selection.start) / MINUTE_MS) * 10) / 10;
    return (
      <div
        className="timeline-handle"
        data-edge={edge}
        role="slider"
        tabIndex={disabled ? -1 : 0}
        aria-label={t(edge === "start" ? "Selection start" : "Selection end")}
        aria-valuemin={min}
        aria-valuemax={max}
        aria-valuenow={at}
        aria-valuetext={dateClockText(at)}
        aria-disabled={disabled || undefined}
        style={{ left: `${pct(at)}%` }}
        onPointerDown={onPointerDown(edge)}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
        onLostPointerCapture={endDrag}
        onKeyDown={onKeyDown(edge)}
      >
        {dragEdge === edge ? (
          <span className="timeline-tooltip" role="tooltip">
            {clockText(at, true)} · {t("{0} min selected", minutes)}
          </span>
        ) : null}
      </div>
    );
  };

  const sorted = [...tracks].sort((a, b) => Number(b.id === "microphone") - Number(a.id === "microphone"));
  const futureStart = Math.max(now, window.start);
  return (
    <div className="range-timeline" aria-label={t("Recording timeline")} role="group" aria-disabled={disabled || undefined}>
      <div className="timeline-axis" aria-hidden="true">
        <span>{momentText(window.start, multiDay)}</span>
        <span>{momentText((window.start + window.end) / 2, multiDay)}</span>
        <span>{momentText(window.end, multiDay)}</span>
      </div>
      <div className="timeline-body">
        {sorted.map((track) => (
          <div key={track.id} className="timeline-row" data-included={track.included} data-source={track.id}>
            <div className="timeline-label">
              <SourceLabel source={track.id} fallbackName={track.name} />
              {track.included ? null : <span className="muted">{t("Not included")}</span>}
            </div>
            <div className="timeline-lane">
              <div className="timeline-availability" role="img" aria-busy={pending || undefined} aria-label={t("{0} recording availability", track.name ?? track.id)}>
                {error
                  ? null
                  : track.coverage.map((interval, i) => {
                      const from = Math.max(interval.start_unix_ms, window.start);
                      const to = Math.min(interval.end_unix_ms, window.end);
                      if (to <= from) return null;
                      const covered = interval.state.kind === "covered";
                      const title = covered ? [t("Recorded audio"), interval.state.detail].filter(Boolean).join(" · ") : t("No recording");
                      return <span key={i} className="timeline-interval" data-kind={interval.state.kind} title={title} style={{ left: `${pct(from)}%`, width: `${pct(to) - pct(from)}%` }} />;
                    })}
              </div>
              {error ? null : <Waveform clips={track.clips} window={window} selection={selection} />}
            </div>
          </div>
        ))}
        <div className="timeline-overlay" ref={trackRef}>
        {futureStart < window.end ? (
          <div className="timeline-future" title={t("Awaiting recording")} style={{ left: `${pct(futureStart)}%`, width: `${100 - pct(futureStart)}%` }} />
        ) : null}
        <div className="timeline-selection" style={{ left: `${Math.max(0, pct(selection.start))}%`, width: `${Math.min(100, pct(selection.end)) - Math.max(0, pct(selection.start))}%` }} />
        {handle("start")}
        {handle("end")}
        </div>
      </div>
      {error ? <p className="muted timeline-error">{t("Could not load surrounding recordings.")}</p> : null}
    </div>
  );
}
