// The main window's way to a new transcription: the candidates list first (a suggested range or "choose
// a time manually"), then the form; a chosen audio file opens the form directly. The form's draft is
// kept between openings.
import { useMemo, useState, type ReactNode } from "react";
import { CandidatesDialog } from "../timeline/CandidatesDialog";
import { NewTranscriptionDialog, type NewTranscriptionDraft } from "../newTranscription/NewTranscriptionDialog";
import type { CandidateChoice } from "../newTranscription/model";
import type { WorkspaceHandovers } from "./Workspace";
import type { AppStatusStore } from "../status/appStatus";

type Stage =
  | { kind: "closed" }
  | { kind: "candidates"; opener: HTMLElement | null; appStatus: AppStatusStore | null }
  | { kind: "form"; candidate: CandidateChoice | null; file: string | null; opening: number };

// `openSettings` is the workspace's hand-over to the settings dialog (the form's sign-in opens its
// account page).
export function useNewTranscriptionHost(openSettings?: (page: string) => void): {
  handovers: Pick<WorkspaceHandovers, "openCandidates" | "openNewTranscription">;
  element: ReactNode;
} {
  const [stage, setStage] = useState<Stage>({ kind: "closed" });
  const [draft, setDraft] = useState<NewTranscriptionDraft | null>(null);
  const [openings, setOpenings] = useState(0);
  const openForm = (candidate: CandidateChoice | null, file: string | null) => {
    setOpenings((n) => n + 1);
    setStage({ kind: "form", candidate, file, opening: openings + 1 });
  };

  const handovers = useMemo(
    () => ({
      openCandidates: (context?: { appStatus?: AppStatusStore }) =>
        setStage({ kind: "candidates", opener: document.activeElement instanceof HTMLElement ? document.activeElement : null, appStatus: context?.appStatus ?? null }),
      openNewTranscription: (input: { kind: "file"; path: string }) => openForm(null, input.path),
    }),
    [openings],
  );

  const close = () => setStage({ kind: "closed" });
  let element: ReactNode = null;
  if (stage.kind === "candidates") {
    element = (
      <CandidatesDialog
        isOpen
        opener={stage.opener}
        appStatus={stage.appStatus}
        onOpenSettings={openSettings}
        onClose={close}
        onChoose={(choice) => {
          // "Choose a time manually" keeps the recorded-audio draft without its candidate.
          if (!choice) setDraft((kept) => (kept ? { ...kept, candidate: null, inputMode: "recording" } : kept));
          openForm(choice, null);
        }}
      />
    );
  } else if (stage.kind === "form") {
    // A candidate or a file starts a fresh form; a manual opening continues the kept draft.
    const fresh = stage.candidate !== null || stage.file !== null;
    element = (
      <NewTranscriptionDialog
        key={stage.opening}
        open
        onClose={close}
        onStarted={() => {
          setDraft(null);
          close();
        }}
        candidate={stage.candidate}
        initialFile={stage.file}
        draft={fresh ? null : draft}
        onDraftChange={setDraft}
        onOpenSettings={openSettings}
      />
    );
  }
  return { handovers, element };
}
