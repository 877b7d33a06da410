// The rail beside the text: where the view lies in the whole transcript and where the find matches are.

import { useCallback, useEffect, useRef, useState } from "react";
import { t } from "../i18n";
import { type Match } from "./model";

// The rail beside the text: the visible range as a thumb, find matches as markers.
export function ScrollRail(props: {
  scroller: React.RefObject<HTMLDivElement | null>;
  text: React.RefObject<HTMLDivElement | null>;
  drawn: unknown;
  matches: Match[];
  // Per chunk of the text, its matches and where they lie within it (a share of its height), for the
  // chunks that are not drawn.
  chunkMatches: ReadonlyArray<ReadonlyArray<{ index: number; slot: number }>>;
  current: number;
  onInteract(): void;
  onChoose(index: number): void;
}) {
  const rail = useRef<HTMLDivElement>(null);
  const [geometry, setGeometry] = useState({ top: 0, height: 100, max: 0, offset: 0 });
  // The markers to hit: the first match of each pixel row of the rail that has one, in order.
  const [markers, setMarkers] = useState<Array<{ index: number; at: number }>>([]);
  // What is drawn: one mark per run of neighbouring rows with matches, from `at` over `rows` rows.
  const [runs, setRuns] = useState<Array<{ index: number; at: number; rows: number }>>([]);

  const measure = useCallback(() => {
    const el = props.scroller.current;
    if (!el) return;
    const max = Math.max(0, el.scrollHeight - el.clientHeight);
    const thumb = Math.min(100, Math.max((el.clientHeight / Math.max(1, el.scrollHeight)) * 100, (16 / Math.max(1, rail.current?.clientHeight ?? 1)) * 100));
    const top = max > 0 ? (el.scrollTop / max) * (100 - thumb) : 0;
    setGeometry({ top, height: thumb, max, offset: el.scrollTop });
  }, [props.scroller]);

  // Every match's place on the rail (percent), and the markers drawn: one per pixel row of the rail, so
  // that thousands of matches cost no more than the rail's height.
  const places = useRef(new Map<number, number>());
  const chunkMatches = useRef(props.chunkMatches);
  chunkMatches.current = props.chunkMatches;
  const matches = useRef(props.matches);
  matches.current = props.matches;
  const measureMarkers = useCallback(() => {
    const el = props.scroller.current;
    if (!el) return;
    // Without matches there is nothing to place: reading the boxes would force a layout of newly drawn
    // text in the task that commits it.
    if (matches.current.length === 0 && chunkMatches.current.every((list) => list.length === 0)) {
      places.current = new Map();
      setMarkers((old) => (old.length === 0 ? old : []));
      setRuns((old) => (old.length === 0 ? old : []));
      return;
    }
    const base = el.getBoundingClientRect().top - el.scrollTop;
    const height = Math.max(1, el.scrollHeight);
    const at = (y: number) => Math.min(100, Math.max(0, (y / height) * 100));
    const found = new Map<number, number>();
    // Matches in the drawn text where their elements are; those of undrawn chunks from the chunk's box.
    el.querySelectorAll<HTMLElement>("[data-match]").forEach((node) => {
      const box = node.getBoundingClientRect();
      found.set(Number(node.dataset.match), at(box.top - base + box.height / 2));
    });
    el.querySelectorAll<HTMLElement>("[data-placeholder]").forEach((node) => {
      const list = chunkMatches.current[Number(node.dataset.chunk)];
      if (!list || list.length === 0) return;
      const box = node.getBoundingClientRect();
      for (const m of list) found.set(m.index, at(box.top - base + box.height * m.slot));
    });
    places.current = found;
    const rows = Math.max(1, rail.current?.clientHeight ?? 1);
    const first = new Int32Array(rows + 1).fill(-1);
    for (const [index, place] of found) {
      const row = Math.round((place / 100) * rows);
      if (first[row] < 0 || index < first[row]) first[row] = index;
    }
    const shown: Array<{ index: number; at: number }> = [];
    const drawn: Array<{ index: number; at: number; start: number; rows: number }> = [];
    for (let row = 0; row <= rows; row++) {
      if (first[row] < 0) continue;
      const place = found.get(first[row])!;
      shown.push({ index: first[row], at: place });
      // A mark is two rows high: one on the next row or the one after continues the run.
      const last = drawn[drawn.length - 1];
      if (last && row <= last.start + last.rows + 1) last.rows = row - last.start + 1;
      else drawn.push({ index: first[row], at: place, start: row, rows: 1 });
    }
    setMarkers(shown);
    setRuns(drawn);
  }, [props.scroller]);

  useEffect(() => {
    const el = props.scroller.current;
    if (!el) return;
    // The observer's first report, once the page is laid out, measures it: mounting the rail forces no
    // layout in the task that commits the conversation.
    el.addEventListener("scroll", measure, { passive: true });
    const observer = new ResizeObserver(() => {
      measure();
      measureMarkers();
    });
    observer.observe(el);
    if (props.text.current) observer.observe(props.text.current);
    return () => {
      el.removeEventListener("scroll", measure);
      observer.disconnect();
    };
  }, [props.scroller, props.text, measure, measureMarkers]);
  // Once mounted, new matches or newly drawn text move the markers (the observer's first report places
  // them at first).
  const placed = useRef(false);
  useEffect(() => {
    if (placed.current) measureMarkers();
    placed.current = true;
  }, [props.matches, props.drawn, measureMarkers]);

  const scrollTo = (top: number) => props.scroller.current?.scrollTo({ top, behavior: "instant" });
  const onKey = (event: React.KeyboardEvent) => {
    const el = props.scroller.current;
    if (!el) return;
    const steps: Record<string, number> = { ArrowUp: -40, ArrowDown: 40, PageUp: -el.clientHeight, PageDown: el.clientHeight };
    if (event.key in steps) scrollTo(el.scrollTop + steps[event.key]);
    else if (event.key === "Home") scrollTo(0);
    else if (event.key === "End") scrollTo(el.scrollHeight);
    else return;
    event.preventDefault();
    props.onInteract();
  };
  const onPointerDown = (event: React.PointerEvent) => {
    const el = props.scroller.current;
    const box = rail.current?.getBoundingClientRect();
    if (!el || !box || event.button !== 0) return;
    props.onInteract();
    const b = (event.clientY - box.top) / Math.max(1, box.height);
    const x = event.clientX - box.left;
    if (x > 9) {
      const near = markers
        .map((m) => ({ m, distance: Math.abs((m.at / 100) * box.height - (event.clientY - box.top)) }))
        .sort((a, c) => a.distance - c.distance)[0];
      if (near && near.distance <= 6) {
        props.onChoose(near.m.index);
        return;
      }
    }
    const thumbTop = (geometry.top / 100) * box.height;
    const thumbBottom = thumbTop + (geometry.height / 100) * box.height;
    const onThumb = x <= 9 && event.clientY - box.top >= thumbTop && event.clientY - box.top <= thumbBottom;
    if (!onThumb) scrollTo(b * el.scrollHeight - el.clientHeight / 2);
    const startY = event.clientY;
    const startOffset = el.scrollTop;
    const max = Math.max(0, el.scrollHeight - el.clientHeight);
    const scale = max / Math.max(box.height * (1 - geometry.height / 100), 1);
    const target = event.currentTarget as HTMLElement;
    target.setPointerCapture?.(event.pointerId);
    const onMove = (move: PointerEvent) => scrollTo(startOffset + (move.clientY - startY) * scale);
    const onUp = () => {
      target.removeEventListener("pointermove", onMove);
      target.removeEventListener("pointerup", onUp);
    };
    target.addEventListener("pointermove", onMove);
    target.addEventListener("pointerup", onUp);
  };
  return (
    <div
      ref={rail}
      className="reader-rail"
      role="scrollbar"
      aria-orientation="vertical"
      aria-label={t("Transcript scroll position")}
      aria-valuemin={0}
      aria-valuemax={Math.round(geometry.max)}
      aria-valuenow={Math.round(geometry.offset)}
      title={t("Search matches and visible range (drag the left side, click a marker on the right)")}
      tabIndex={0}
      onKeyDown={onKey}
      onPointerDown={onPointerDown}
    >
      <div className="reader-rail-thumb" style={{ top: `${geometry.top}%`, height: `${geometry.height}%` }} />
      {runs.map((m) => (
        <div
          key={`${m.index}`}
          className="reader-rail-marker"
          style={{ top: `clamp(2px, ${m.at}%, calc(100% - 2px))`, height: m.rows > 1 ? `${m.rows + 1}px` : undefined }}
        />
      ))}
      {props.current >= 0 && places.current.has(props.current) ? (
        <div className="reader-rail-marker" data-current style={{ top: `clamp(2px, ${places.current.get(props.current)}%, calc(100% - 2px))` }} />
      ) : null}
    </div>
  );
}
