// Moving about the workspace: the sidebar's layout, selecting a conversation from the list, opening
// and closing the sidebar, and going back to the library. Focus follows where it was.
import type { Dispatch, SetStateAction } from "react";
import type { LibraryState } from "./useLibrary";
import { useSidebarLayout } from "./useSidebarLayout";
import type { WorkspaceFocus } from "./useWorkspaceFocus";

export function useWorkspaceNavigation(a: {
  focus: WorkspaceFocus;
  view: "library" | "speakers";
  setView(view: "library" | "speakers"): void;
  setSelected(runId: string): void;
  closeSearch(): void;
  setRevision: Dispatch<SetStateAction<number>>;
  library: LibraryState;
}) {
  const { focus, view, setView, setSelected, closeSearch, setRevision, library } = a;
  const { sidebarRef, readerRef, focusReader } = focus;
  const layout = useSidebarLayout(sidebarRef, focus.sidebarToggle);
  const { sidebarOpen, setSidebarOpen } = layout;

  const select = (runId: string, how: "pointer" | "keyboard") => {
    const readerHadFocus = readerRef.current?.contains(document.activeElement) ?? false;
    setSelected(runId);
    closeSearch();
    if (how === "keyboard" && readerHadFocus) focusReader();
  };

  const toggleSidebar = (fromButton = false) => {
    if (sidebarOpen) {
      const inside = sidebarRef.current?.contains(document.activeElement);
      setSidebarOpen(false);
      if (inside) focusReader();
    } else {
      setSidebarOpen(true);
      if (fromButton) focus.focusList();
    }
  };

  const showLibrary = () => {
    if (view !== "library") {
      setView("library");
      setRevision((n) => n + 1);
      void library.refresh("user");
    }
  };

  return { ...layout, select, toggleSidebar, showLibrary };
}
