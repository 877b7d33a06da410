// Places a picker's open list against the viewport, under its field (or above it when there is more
// room there), so that a scrolling dialog body or panel does not clip it.
import { useLayoutEffect, useState, type CSSProperties, type RefObject } from "react";

const GAP = 4;
const MARGIN = 8;
const TALLEST = 320;
// Below the field wins while it has room for a few rows.
const ENOUGH_BELOW = 160;

export function anchoredListStyle(field: DOMRect, viewportWidth: number, viewportHeight: number): CSSProperties {
  const below = viewportHeight - field.bottom - GAP - MARGIN;
  const above = field.top - GAP - MARGIN;
  const width = Math.min(field.width, viewportWidth - 2 * MARGIN);
  const left = Math.max(MARGIN, Math.min(field.left, viewportWidth - MARGIN - width));
  const common: CSSProperties = { position: "fixed", left, width, right: "auto", margin: 0 };
  if (below >= Math.min(ENOUGH_BELOW, TALLEST) || below >= above) {
    return { ...common, top: field.bottom + GAP, bottom: "auto", maxHeight: Math.max(0, Math.min(TALLEST, below)) };
  }
  return { ...common, top: "auto", bottom: viewportHeight - field.top + GAP, maxHeight: Math.min(TALLEST, above) };
}

// The open list's style, kept against its field while anything scrolls or the window resizes.
export function useAnchoredList(field: RefObject<HTMLElement | null>, open: boolean): CSSProperties | undefined {
  const [style, setStyle] = useState<CSSProperties | undefined>(undefined);
  useLayoutEffect(() => {
    if (!open) {
      setStyle(undefined);
      return;
    }
    const place = () => {
      const element = field.current;
      if (!element) return;
      const next = anchoredListStyle(element.getBoundingClientRect(), window.innerWidth, window.innerHeight);
      setStyle((previous) => (previous && JSON.stringify(previous) === JSON.stringify(next) ? previous : next));
    };
    place();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(place);
    if (field.current) observer?.observe(field.current);
    window.addEventListener("scroll", place, true);
    window.addEventListener("resize", place);
    return () => {
      observer?.disconnect();
      window.removeEventListener("scroll", place, true);
      window.removeEventListener("resize", place);
    };
  }, [field, open]);
  return style;
}
