// The library as the workspace holds it: the engine connection at start-up, the list and the jobs
// (a refreshed list keeps the selection on a listed conversation), the storage generation that a
// change of the storage folder raises, the shortcut numbers, and a refresh the user asks for.
import { useCallback, useMemo, useState, type Dispatch, type RefObject, type SetStateAction } from "react";
import type { Facade } from "../native/facade";
import type { Connection } from "../native/wire/foundation";
import { storageChanged, useWindowEvent } from "../shared/windowEvents";
import { shortcutOrder, type TranscriptEntry } from "./model";
import { useLibrary, type RefreshKind } from "./useLibrary";
import { useStartupConnection } from "./useStartupConnection";

export function useWorkspaceLibrary(a: {
  facade: Facade;
  ready: boolean;
  setConnection(next: Connection): void;
  setGlobalError(error: string | null): void;
  setConnectionFailure(raw: string): void;
  setSelected: Dispatch<SetStateAction<string | null>>;
  setRevision: Dispatch<SetStateAction<number>>;
  findButton: RefObject<HTMLElement | null>;
}) {
  const { facade, ready, setConnection, setGlobalError, setConnectionFailure, setSelected, setRevision, findButton } = a;
  const [storageGeneration, setStorageGeneration] = useState(0);
  useStartupConnection(setConnection, setGlobalError, setConnectionFailure);

  useWindowEvent(storageChanged, () => setStorageGeneration((n) => n + 1));

  const onList = useCallback((entries: TranscriptEntry[], kind: RefreshKind) => {
    setSelected((current) => (current !== null && entries.some((entry) => entry.run_id === current) ? current : (entries[0]?.run_id ?? null)));
    // The notice goes with the failure; focus in it moves on (home to the toolbar while the sidebar is closed).
    if (kind === "background" && document.activeElement?.closest(".list-error")) (findButton.current ?? document.querySelector<HTMLElement>("[data-focus-home]"))?.focus();
  }, [findButton, setSelected]);
  const library = useLibrary(facade, ready, onList);
  const { entries, jobs } = library;
  const numbers = useMemo(() => new Map(shortcutOrder(entries, jobs).map((run, i) => [run, i + 1])), [entries, jobs]);

  const userRefresh = useCallback(() => {
    setRevision((n) => n + 1);
    return library.refresh("user");
  }, [library, setRevision]);

  return { library, storageGeneration, numbers, userRefresh };
}
