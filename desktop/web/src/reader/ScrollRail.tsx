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
  current: number;
  onInteract(): void;
  onChoose(index: number): void;
}) {
  const rail = useRef<HTMLDivElement>(null);
  const [geometry, setGeometry] = useState({ top: 0, height: 100, max: 0, offset: 0 });
  const [markers, setMarkers] = useState<Array<{ index: number; at: number }>>([]);

  const measure = useCallback(() => {
    const el = props.scroller.current;
    if (!el) return;
    const max = Math.max(0, el.scrollHeight - el.clientHeight);
    const thumb = Math.min(100, Math.max((el.clientHeight / Math.max(1, el.scrollHeight)) * 100, (16 / Math.max(1, rail.current?.clientHeight ?? 1)) * 100));
    const top = max > 0 ? (el.scrollTop / max) * (100 - thumb) : 0;
    setGeometry({ top, height: thumb, max, offset: el.scrollTop });
  }, [props.scroller]);

  const measureMarkers = useCallback(() => {
    const el = props.scroller.current;
    if (!el) return;
    const base = el.getBoundingClientRect().top - el.scrollTop;
    const height = Math.max(1, el.scrollHeight);
    const found: Array<{ index: number; at: number }> = [];
    el.querySelectorAll<HTMLElement>("[data-match]").forEach((node) => {
      const box = node.getBoundingClientRect();
      const centreY = box.top - base + box.height / 2;
      found.push({ index: Number(node.dataset.match), at: Math.min(100, Math.max(0, (centreY / height) * 100)) });
    });
    setMarkers(found);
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
      {markers.map((m) => (
        <div
          key={`${m.index}`}
          className="reader-rail-marker"
          data-current={m.index === props.current || undefined}
          style={{ top: `clamp(2px, ${m.at}%, calc(100% - 2px))` }}
        />
      ))}
    </div>
  );
}
