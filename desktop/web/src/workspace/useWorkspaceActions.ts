// The conversation actions (copy, rename, delete, stop, regenerate) as the workspace hosts them:
// their results go to the snackbar, the conversation's error or the global error, and the library.
import { useRef, type RefObject } from "react";
import { useConversationActions, type ActionsHost } from "../actions/conversationActions";
import type { Job as ActionJob } from "../actions/jobs";
import type { Snackbar } from "../components/Snackbar";
import type { Job, TranscriptEntry } from "./model";
import type { LibraryState } from "./useLibrary";

export interface WorkspaceActionsInput {
  view: "library" | "speakers";
  entries: TranscriptEntry[];
  jobs: Job[];
  selectedRef: RefObject<string | null>;
  sidebarRef: RefObject<HTMLElement | null>;
  library: LibraryState;
  snackbar: Snackbar;
  setRunError(runId: string, error: string | null): void;
  setGlobalError(error: string | null): void;
  raiseRevision(): void;
}

export function useWorkspaceActions(p: WorkspaceActionsInput) {
  const { library, snackbar, jobs, sidebarRef } = p;
  const hostState = useRef({ view: p.view, entries: p.entries, jobs });
  hostState.current = { view: p.view, entries: p.entries, jobs };
  const host: ActionsHost = {
    selectedRunId: () => p.selectedRef.current,
    libraryShown: () => hostState.current.view === "library",
    runTitle: (runId) => hostState.current.entries.find((candidate) => candidate.run_id === runId)?.title || null,
    showSnackbar: (text) => snackbar.show(text),
    setRunError: p.setRunError,
    setGlobalError: p.setGlobalError,
    refresh: () => library.refresh("user"),
    raiseRevision: p.raiseRevision,
    jobs: () => jobs as unknown as ActionJob[],
    replaceJob: (job) => library.replaceJob(job as unknown as Job),
    focusAfterSidebarStop: () => {
      const section = sidebarRef.current?.querySelector(".active-transcriptions");
      const button = [...(section?.querySelectorAll<HTMLButtonElement>("button[aria-label], button") ?? [])].find((b) => !b.disabled && b.textContent?.trim());
      (button ?? sidebarRef.current?.querySelector<HTMLElement>(".sidebar-footer button"))?.focus();
    },
  };
  const { actions, state } = useConversationActions(host);
  return { actions, actionState: state, runTitle: host.runTitle };
}
