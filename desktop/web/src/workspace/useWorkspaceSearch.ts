// The search of all transcripts: the toolbar's field and speaker filter, whether the results panel
// shows in place of the reader, and opening a result in the reader.
import { useCallback, useRef, useState, type KeyboardEvent } from "react";
import type { SearchTarget } from "../reader/Reader";
import type { SearchSpeaker } from "./model";
import type { SearchPanelHandle } from "./SearchPanel";
import type { WorkspaceFocus } from "./useWorkspaceFocus";
import { pageOpener, returnFocus } from "../shared/focusReturn";

export interface SearchResultTarget {
  runId: string;
  segment: unknown;
  index: number;
  offset: number;
  query: string;
}

export function useWorkspaceSearch(p: {
  focus: WorkspaceFocus;
  showLibraryView(): void;
  select(runId: string): void;
  nextSequence(): number;
}) {
  const { focus } = p;
  const [searchShown, setSearchShown] = useState(false);
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<SearchSpeaker | null>(null);
  const [searchTarget, setSearchTarget] = useState<SearchTarget | null>(null);
  const searchPanel = useRef<SearchPanelHandle>(null);
  // The control the search was opened from (Ctrl+Shift+F or the palette elsewhere in the window); leaving
  // the results goes back there, else to the reader.
  const opener = useRef<HTMLElement | null>(null);

  const closeSearch = useCallback(() => {
    setSearchShown(false);
  }, []);
  const showSearch = () => {
    const from = pageOpener();
    if (from && from !== focus.searchField.current && !from.closest(".search-panel")) opener.current = from;
    p.showLibraryView();
    setSearchShown(true);
    requestAnimationFrame(() => focus.searchField.current?.focus());
  };
  const leaveSearch = () => {
    setSearchShown(false);
    const back = opener.current;
    opener.current = null;
    returnFocus(back, focus.focusReader);
  };
  const openResult = (target: SearchResultTarget) => {
    opener.current = null;
    setSearchTarget({ ...target, sequence: p.nextSequence() });
    p.select(target.runId);
    setSearchShown(false);
    focus.focusReader();
  };
  const onQueryChange = (next: string) => {
    setQuery(next);
    if (next.trim() !== "" || filter !== null) {
      p.showLibraryView();
      setSearchShown(true);
    } else {
      setSearchShown(false);
    }
  };
  // Enter opens the results or moves through them; Escape leaves them for the reader.
  const onSearchKeyDown = (event: KeyboardEvent<HTMLInputElement>, searchActive: boolean) => {
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    if (event.key === "Enter") {
      event.preventDefault();
      if (!searchActive) showSearch();
      else searchPanel.current?.move(event.shiftKey ? -1 : 1);
    } else if (event.key === "Escape" && searchActive) {
      event.preventDefault();
      leaveSearch();
    }
  };
  return { searchShown, setSearchShown, query, filter, setFilter, searchTarget, searchPanel, closeSearch, showSearch, leaveSearch, openResult, onQueryChange, onSearchKeyDown };
}
