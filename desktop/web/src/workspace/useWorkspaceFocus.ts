// The workspace's focus: the regions and controls focus moves between, moving it to the reader once
// a selection has settled, to the list's selected row, and back from an overlay to where it was.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { Overlay } from "./WorkspaceOverlay";
import { canTakeFocus } from "../shared/focusReturn";

export function useWorkspaceFocus() {
  const sidebarRef = useRef<HTMLElement>(null);
  const readerRef = useRef<HTMLElement>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const mainRef = useRef<HTMLElement>(null);
  // Ctrl+1…0 act on the list, or on the whole workspace while the sidebar is closed (they open it).
  const digitRegion = useMemo(() => ({ get current() { return listRef.current ?? mainRef.current; } }), []);
  const findButton = useRef<HTMLButtonElement>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const sidebarToggle = useRef<HTMLButtonElement>(null);
  const transcribeButton = useRef<HTMLButtonElement>(null);
  const moreButton = useRef<HTMLButtonElement>(null);

  // Focus goes to the reader once the selection has settled (the reader is inert while it switches):
  // see useReaderFocusWhenSettled.
  const [readerFocus, setReaderFocus] = useState(0);
  const focusReader = useCallback(() => setReaderFocus((n) => n + 1), []);
  const focusList = () =>
    requestAnimationFrame(() => {
      const row = listRef.current?.querySelector<HTMLElement>('[aria-selected="true"]') ?? listRef.current?.querySelector<HTMLElement>("[data-run]");
      (row ?? findButton.current)?.focus();
    });
  const scrollRow = (runId: string) =>
    requestAnimationFrame(() => listRef.current?.querySelector<HTMLElement>(`[data-run="${CSS.escape(runId)}"]`)?.scrollIntoView({ block: "nearest" }));
  const focusRow = (runId: string) =>
    requestAnimationFrame(() => listRef.current?.querySelector<HTMLElement>(`[data-run="${CSS.escape(runId)}"]`)?.focus());

  return {
    sidebarRef,
    readerRef,
    listRef,
    mainRef,
    digitRegion,
    findButton,
    searchField,
    sidebarToggle,
    transcribeButton,
    moreButton,
    readerFocus,
    focusReader,
    focusList,
    scrollRow,
    focusRow,
  };
}

export type WorkspaceFocus = ReturnType<typeof useWorkspaceFocus>;

// Moves focus into the reader (or, when it is hidden, to the search field) after each focusReader()
// once the reader no longer switches.
export function useReaderFocusWhenSettled(focus: WorkspaceFocus, switching: boolean): void {
  const { readerFocus, readerRef, searchField } = focus;
  useEffect(() => {
    if (readerFocus === 0 || switching) return;
    const region = readerRef.current;
    const target = region && !region.inert && !region.hidden ? (region.querySelector<HTMLElement>(".reader-focus-target") ?? region) : null;
    if (target) target.focus();
    else searchField.current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [readerFocus, switching]);
}

// The open overlay (palette, quick open, dialogs); closing it returns focus to the element that had
// it, or to `fallback`, or to the transcribe button.
export function useOverlay(transcribeButton: WorkspaceFocus["transcribeButton"]) {
  const [overlay, setOverlay] = useState<Overlay | null>(null);
  const returnFocus = useRef<Element | null>(null);
  const openOverlay = (next: Overlay) => {
    returnFocus.current = document.activeElement;
    setOverlay(next);
  };
  // Focus goes back once the overlay has left the page (and with it the inert marks on the rest): a close
  // after an awaited save is drawn by React in a later task, possibly after the next frame.
  const pendingReturn = useRef<{ back: Element | null; fallback?: () => void } | null>(null);
  const closeOverlay = (fallback?: () => void) => {
    pendingReturn.current = { back: returnFocus.current, fallback };
    returnFocus.current = null;
    setOverlay(null);
    setClosed((n) => n + 1);
  };
  const [closed, setClosed] = useState(0);
  useEffect(() => {
    const pending = pendingReturn.current;
    if (!pending || overlay !== null) return;
    pendingReturn.current = null;
    requestAnimationFrame(() => {
      if (canTakeFocus(pending.back)) pending.back.focus();
      else if (pending.fallback) pending.fallback();
      else transcribeButton.current?.focus();
    });
  }, [overlay, closed]); // eslint-disable-line react-hooks/exhaustive-deps
  return { overlay, setOverlay, returnFocus, openOverlay, closeOverlay };
}
