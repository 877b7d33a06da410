// The transcript is drawn in windows: only the chunks of blocks near the visible part of the scroller
// are rendered; the others are empty boxes of their last measured height (or an estimate from the
// chunks measured so far). Opening, leaving and scrolling a conversation of thousands of utterances
// then costs about as much as a short one. Whatever needs a far utterance (find, topics, playback,
// keys) reveals its chunk first with `reveal`, which renders it at once.
import { startTransition, useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { flushSync } from "react-dom";
import { nextTask } from "../shared/nextTask";
import { CHUNK } from "./layout";

// How far beyond the visible part chunks are kept drawn, as a share of the scroller's height.
const MARGIN = "120% 0px";
// A block's height before any chunk has been measured.
const GUESS_PX = 80;
// The blocks of the first chunk drawn with a document that opens at its top: about a window's height
// of text.
const OPENING_BLOCKS = 10;

// Measured chunk heights per conversation, so that a conversation opened again lays out as it was and
// its reading position lands on the same text.
const measured = new Map<string, Map<number, number>>();
const KEEP_RUNS = 20;

function heightsFor(runId: string): Map<number, number> {
  let heights = measured.get(runId);
  if (heights) measured.delete(runId);
  else heights = new Map();
  measured.set(runId, heights);
  while (measured.size > KEEP_RUNS) measured.delete(measured.keys().next().value!);
  return heights;
}

export interface ChunkWindow {
  shown: ReadonlySet<number>;
  // How many blocks of the first chunk are drawn while the document opens (null: all of them).
  firstBlocks: number | null;
  // Renders the chunks (and their neighbours) now, so that their elements can be found and scrolled to;
  // `later` with the next render (inside effects, where React cannot render at once).
  reveal(chunks: readonly number[], later?: boolean): void;
  // The height of an undrawn chunk of `blocks` blocks.
  placeholderHeight(chunk: number, blocks: number): number;
  // Ref callback for a chunk's element.
  observe(chunk: number): (element: HTMLElement | null) => void;
}

export function useChunkWindow(a: {
  runId: string;
  count: number;
  // The chunk sizes that heights were measured for; a change drops them.
  layoutKey: string;
  scroller: RefObject<HTMLElement | null>;
  // Chunks that stay drawn wherever the view is (an open panel, the focused utterance).
  pinned: readonly number[];
  // The document opens at its top (no reading position to restore).
  atTop: boolean;
}): ChunkWindow {
  const { runId, count, scroller } = a;
  const heights = useRef<Map<number, number>>(new Map());
  const keyed = useRef<string | null>(null);
  if (keyed.current !== `${runId}\n${a.layoutKey}`) {
    keyed.current = `${runId}\n${a.layoutKey}`;
    heights.current = heightsFor(`${runId}\n${a.layoutKey}`);
  }
  // The first chunk is drawn with the document (it fills the view as it opens); the observer draws the
  // others near the view in the renders that follow, so that opening a conversation lays out one chunk.
  const [shown, setShown] = useState<ReadonlySet<number>>(() => new Set(count > 0 ? [0] : []));
  // Opening at the top, the first frame holds only the blocks that fill the view with the rest of the
  // reader; the others of the first chunk follow in a task after that frame, so that no one frame lays
  // out and paints the whole chunk with the reader around it.
  const [firstBlocks, setFirstBlocks] = useState<number | null>(() => (a.atTop && count > 0 ? OPENING_BLOCKS : null));
  useEffect(() => {
    if (firstBlocks === null) return;
    let live = true;
    // A new set, so that whatever follows the drawn text looks at it again.
    const finish = () => live && startTransition(() => {
      setFirstBlocks(null);
      setShown((old) => new Set(old));
    });
    // A window not shown draws no frames.
    if (document.visibilityState === "hidden") {
      finish();
      return;
    }
    const frame = requestAnimationFrame(() => void nextTask().then(finish));
    return () => {
      live = false;
      cancelAnimationFrame(frame);
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  const intersecting = useRef(new Set<number>());
  const elements = useRef(new Map<number, HTMLElement>());
  const pinned = useRef(a.pinned);
  pinned.current = a.pinned;

  // The focused utterance, when it is in view as the window changes, stays in view after it.
  const keepInView = useRef<Element | null>(null);
  const update = useCallback(() => {
    const active = document.activeElement;
    const root = scroller.current;
    keepInView.current = null;
    if (active && root?.contains(active) && active.closest(".reader-fragment")) {
      const box = active.getBoundingClientRect();
      const view = root.getBoundingClientRect();
      if (box.bottom > view.top && box.top < view.bottom) keepInView.current = active;
    }
    const next = new Set<number>(intersecting.current);
    for (const c of pinned.current) if (c >= 0 && c < count) next.add(c);
    const focused = document.activeElement?.closest<HTMLElement>("[data-chunk]");
    if (focused && elements.current.get(Number(focused.dataset.chunk)) === focused) next.add(Number(focused.dataset.chunk));
    // Drawn in the background, in slices that leave the page responsive; until then the chunks keep
    // their placeholders' room.
    startTransition(() => setShown((old) => (old.size === next.size && [...next].every((c) => old.has(c)) ? old : next)));
  }, [count, scroller]);
  useLayoutEffect(() => {
    const keep = keepInView.current;
    keepInView.current = null;
    if (keep?.isConnected) keep.scrollIntoView({ block: "nearest" });
  }, [shown]);

  const observers = useRef<{ intersection: IntersectionObserver; resize: ResizeObserver } | null>(null);
  useLayoutEffect(() => {
    const root = scroller.current;
    if (!root) return;
    const intersection = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          const c = Number((entry.target as HTMLElement).dataset.chunk);
          if (entry.isIntersecting) intersecting.current.add(c);
          else intersecting.current.delete(c);
        }
        update();
      },
      { root, rootMargin: MARGIN },
    );
    const resize = new ResizeObserver((entries) => {
      for (const entry of entries) {
        const element = entry.target as HTMLElement;
        if (element.dataset.placeholder !== undefined || element.dataset.partial !== undefined) continue;
        const height = entry.borderBoxSize?.[0]?.blockSize ?? element.offsetHeight;
        if (height > 0) heights.current.set(Number(element.dataset.chunk), height);
      }
    });
    observers.current = { intersection, resize };
    for (const element of elements.current.values()) {
      intersection.observe(element);
      resize.observe(element);
    }
    return () => {
      intersection.disconnect();
      resize.disconnect();
      observers.current = null;
    };
  }, [scroller, update]);

  // A new pin is drawn with the next render.
  const pinKey = a.pinned.join(",");
  useEffect(update, [pinKey, update]);

  const refs = useRef(new Map<number, (element: HTMLElement | null) => void>());
  const observe = useCallback((chunk: number) => {
    let ref = refs.current.get(chunk);
    if (!ref) {
      ref = (element: HTMLElement | null) => {
        const old = elements.current.get(chunk);
        if (old && old !== element) {
          observers.current?.intersection.unobserve(old);
          observers.current?.resize.unobserve(old);
          elements.current.delete(chunk);
        }
        if (element && old !== element) {
          elements.current.set(chunk, element);
          observers.current?.intersection.observe(element);
          observers.current?.resize.observe(element);
        }
      };
      refs.current.set(chunk, ref);
    }
    return ref;
  }, []);

  const reveal = useCallback(
    (chunks: readonly number[], later = false) => {
      const wanted = chunks.flatMap((c) => [c - 1, c, c + 1]).filter((c) => c >= 0 && c < count);
      // What is revealed stays until the observer has seen where the view went.
      for (const c of wanted) intersecting.current.add(c);
      const apply = () => {
        setFirstBlocks(null);
        setShown((old) => (wanted.every((c) => old.has(c)) ? old : new Set([...old, ...wanted])));
      };
      if (later) apply();
      else flushSync(apply);
    },
    [count],
  );

  // An unmeasured chunk's height comes from the chunks measured when the document opened (or a guess),
  // and stays put while it is open: the text in view does not move when other chunks are measured.
  const perBlock = useRef<number | null>(null);
  const placeholderHeight = useCallback((chunk: number, blocks: number) => {
    const known = heights.current.get(chunk);
    if (known !== undefined) return known;
    if (perBlock.current === null) {
      let total = 0;
      let n = 0;
      for (const height of heights.current.values()) {
        total += height;
        n++;
      }
      // Every chunk but the last holds CHUNK blocks.
      perBlock.current = n > 0 ? total / n / CHUNK : GUESS_PX;
    }
    return Math.round(perBlock.current * blocks);
  }, []);

  return { shown, firstBlocks, reveal, placeholderHeight, observe };
}
