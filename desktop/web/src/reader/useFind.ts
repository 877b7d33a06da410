// The reader's find: what a loaded document keeps apart from its view.
import { startTransition, useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { MatchScan, speakerKey, type Match, type Segment } from "./model";
import { centre } from "./Blocks";
import type { SearchTarget } from "./types";
import { pageOpener, returnFocus } from "../shared/focusReturn";

// How long one slice of the match scan may run: the key's own render holds the first slice, later tasks
// the rest, so that a key answers within a frame however long the conversation is.
const SLICE_MS = 8;

// Find in the transcript: the query and speaker filter, their matches and the current one, which is
// centred whenever it changes.
export function useFind(a: {
  segments: Segment[];
  onMatches?(present: boolean | null): void;
  setFollow(follow: boolean): void;
  findInput: RefObject<HTMLInputElement | null>;
  text: RefObject<HTMLDivElement | null>;
  // Draws the segments' part of the text with the next render; `drawn` changes when it is drawn.
  reveal(segments: readonly number[]): void;
  drawn: unknown;
}) {
  const { segments, setFollow, findInput, text, reveal, drawn } = a;
  const [findOpen, setFindOpen] = useState(false);
  const [query, setTypedQuery] = useState("");
  // Raised when the query is set other than by typing in the bar, which then shows the new query.
  const [queryEpoch, setQueryEpoch] = useState(0);
  const setQuery = useCallback((value: string) => {
    setTypedQuery(value);
    setQueryEpoch((n) => n + 1);
  }, []);
  const [filter, setFilter] = useState<string | null>(null);
  const [current, setCurrent] = useState(0);
  const scan = useMemo(() => (findOpen ? new MatchScan(segments, query, filter) : null), [findOpen, segments, query, filter]);
  const started = useRef<MatchScan | null>(null);
  if (scan && started.current !== scan) {
    started.current = scan;
    scan.run(SLICE_MS);
  }
  const [scanned, setScanned] = useState(0);
  useEffect(() => {
    if (!scan || scan.done) return;
    let timer = 0;
    const slice = () => {
      const found = scan.run(SLICE_MS);
      // What was found is drawn as a transition too, in slices, between the scan's slices.
      if (found || scan.done) startTransition(() => setScanned((n) => n + 1));
      if (!scan.done) timer = window.setTimeout(slice, 0);
    };
    timer = window.setTimeout(slice, 0);
    return () => window.clearTimeout(timer);
  }, [scan]);
  // The matches found so far: those of the segments scanned, in order, so their numbers stand.
  const matches = useMemo(() => (scan ? [...scan.matches] : []), [scan, scanned]); // eslint-disable-line react-hooks/exhaustive-deps
  const counting = scan !== null && !scan.done;
  const currentIndex = matches.length > 0 ? ((current % matches.length) + matches.length) % matches.length : -1;
  const matchesBySegment = useMemo(() => {
    const map = new Map<number, Array<{ match: Match; index: number }>>();
    matches.forEach((match, index) => {
      const list = map.get(match.segment) ?? [];
      list.push({ match, index });
      map.set(match.segment, list);
    });
    return map;
  }, [matches]);

  const onMatches = a.onMatches;
  useEffect(() => {
    onMatches?.(matches.length > 0);
  }, [matches.length > 0, onMatches]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => onMatches?.(null), [onMatches]);

  // A speaker filter whose key no longer occurs is cleared.
  useEffect(() => {
    if (filter !== null && !segments.some((s) => speakerKey(s) === filter)) setFilter(null);
  }, [segments, filter]);

  // Where find was opened from (the transcript text, a control of the reader or of the workspace): closing
  // it goes back there, or to the text when that control is gone.
  const opener = useRef<HTMLElement | null>(null);
  // The box takes focus with the next frame; a busy page may draw it a frame or more later, which
  // the focus waits for while find is still opening.
  const opening = useRef(false);
  useEffect(() => () => void (opening.current = false), []);
  const openFind = useCallback(() => {
    const from = pageOpener();
    if (from && !from.closest(".reader-find")) opener.current = from;
    setFindOpen(true);
    setFollow(false);
    opening.current = true;
    const focusBox = () => {
      const input = findInput.current;
      if (!input) {
        if (opening.current) requestAnimationFrame(focusBox);
        return;
      }
      opening.current = false;
      input.focus();
      input.select();
    };
    requestAnimationFrame(focusBox);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  const closeFind = () => {
    opening.current = false;
    setFindOpen(false);
    const back = opener.current;
    opener.current = null;
    returnFocus(back, () => text.current?.focus());
  };
  const move = useCallback(
    (direction: 1 | -1) => {
      if (matches.length === 0) return;
      setFollow(false);
      setCurrent((n) => (((n + direction) % matches.length) + matches.length) % matches.length);
    },
    [matches.length], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const segmentsRef = useRef(segments);
  segmentsRef.current = segments;
  const followSpeaker = useCallback(
    (index: number) => {
      const all = segmentsRef.current;
      const key = speakerKey(all[index]);
      const earlier = all.slice(0, index).filter((s) => speakerKey(s) === key).length;
      setQuery("");
      setFilter(key);
      setCurrent(earlier);
      openFind();
    },
    [openFind],
  );

  // The current match is centred whenever it changes, once its part of the text is drawn.
  const toCentre = useRef(-1);
  useEffect(() => {
    toCentre.current = currentIndex;
  }, [currentIndex, matches]);
  useEffect(() => {
    const index = toCentre.current;
    if (index < 0 || index >= matches.length) return;
    const element = text.current?.querySelector(`[data-match="${index}"]:not(.reader-chunk-match)`);
    if (!element) {
      reveal([matches[index].segment]);
      return;
    }
    toCentre.current = -1;
    centre(element);
  }, [currentIndex, matches, drawn]); // eslint-disable-line react-hooks/exhaustive-deps

  return { findOpen, setFindOpen, query, setQuery, setTypedQuery, queryEpoch, filter, setFilter, current, setCurrent, matches, counting, currentIndex, matchesBySegment, openFind, closeFind, move, followSpeaker };
}

// A hit chosen in the search of all transcripts opens find on it once, when it still matches the
// loaded segment.
export function useSearchTarget(
  target: SearchTarget | null | undefined,
  runId: string,
  segments: Segment[],
  find: ReturnType<typeof useFind>,
  setFollow: (follow: boolean) => void,
  text: RefObject<HTMLDivElement | null>,
) {
  const { setFindOpen, setFilter, setQuery, setCurrent, matches, counting } = find;
  const pendingTarget = useRef<SearchTarget | null>(null);
  const appliedTarget = useRef<number | null>(null);
  useEffect(() => {
    if (!target || target.runId !== runId || appliedTarget.current === target.sequence) return;
    appliedTarget.current = target.sequence;
    const s = segments[target.index];
    const hit = (target.segment ?? {}) as Partial<Segment>;
    if (!s || s.source !== hit.source || s.start_ms !== hit.start_ms || s.end_ms !== hit.end_ms || s.text !== hit.text) return;
    setFollow(false);
    setFindOpen(true);
    setFilter(target.query.trim() !== "" ? null : speakerKey(s));
    setQuery(target.query);
    pendingTarget.current = target;
  }, [target, runId, segments]); // eslint-disable-line react-hooks/exhaustive-deps
  // Once every match is known, so that the target's is among them.
  useEffect(() => {
    const pending = pendingTarget.current;
    if (!pending || counting) return;
    pendingTarget.current = null;
    const index = matches.findIndex((m) => m.segment === pending.index && m.range[0] === pending.offset);
    const fallback = matches.findIndex((m) => m.segment === pending.index);
    if (index >= 0 || fallback >= 0) setCurrent(index >= 0 ? index : fallback);
    requestAnimationFrame(() => text.current?.focus());
  }, [matches, counting]); // eslint-disable-line react-hooks/exhaustive-deps
}
