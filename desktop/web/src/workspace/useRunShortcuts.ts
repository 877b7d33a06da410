// The library's digit shortcuts: a digit shows the conversation with that number. Whichever of the
// list and the reader had focus keeps it; the switched reader must not drop it to the page.
import type { RefObject } from "react";
import { useDigitShortcuts } from "../components/DigitShortcuts";
import type { WorkspaceFocus } from "./useWorkspaceFocus";

export function useRunShortcuts(a: {
  focus: WorkspaceFocus;
  numbers: ReadonlyMap<string, number>;
  // Read when a digit is pressed: shortcuts act only in the library with no overlay open.
  latest: RefObject<{ view: string; overlayOpen: boolean }>;
  enabled: boolean;
  // Selects the conversation and shows it in the list.
  show(runId: string): void;
}): boolean {
  const { focus, numbers, latest, enabled, show } = a;
  return useDigitShortcuts(
    focus.digitRegion,
    (n) => {
      if (latest.current.view !== "library" || latest.current.overlayOpen) return;
      const runId = [...numbers.entries()].find(([, number]) => number === n)?.[0];
      if (!runId) return;
      const sidebarHad = focus.sidebarRef.current?.contains(document.activeElement) ?? false;
      const readerHad = focus.readerRef.current?.contains(document.activeElement) ?? false;
      show(runId);
      focus.scrollRow(runId);
      if (sidebarHad) focus.focusRow(runId);
      else if (readerHad) focus.focusReader();
    },
    enabled,
  );
}
