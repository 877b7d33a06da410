// The main window's way to a new transcription: the candidates list first (a suggested range or "choose
// a time manually"), then the form; a chosen audio file opens the form directly. The form's draft is
// kept between openings.
import { lazy, Suspense, useMemo, useState, type ReactNode } from "react";
import type { NewTranscriptionDraft } from "../newTranscription/NewTranscriptionDialog";
import type { CandidateChoice } from "../newTranscription/model";
import type { WorkspaceHandovers } from "./Workspace";

// Both dialogs load on first use, not with the library.
const CandidatesDialog = lazy(() => import("../timeline/CandidatesDialog").then((m) => ({ default: m.CandidatesDialog })));
const NewTranscriptionDialog = lazy(() =>
  import("../newTranscription/NewTranscriptionDialog").then((m) => ({ default: m.NewTranscriptionDialog })),
);

type Stage =
  | { kind: "closed" }
  | { kind: "candidates"; opener: HTMLElement | null }
  | { kind: "form"; candidate: CandidateChoice | null; file: string | null; opening: number };

export function useNewTranscriptionHost(): {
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
      openCandidates: () => setStage({ kind: "candidates", opener: document.activeElement instanceof HTMLElement ? document.activeElement : null }),
      openNewTranscription: (input: { kind: "file"; path: string }) => openForm(null, input.path),
    }),
    [openings],
  );

  const close = () => setStage({ kind: "closed" });
  let element: ReactNode = null;
  if (stage.kind === "candidates") {
    element = <CandidatesDialog isOpen opener={stage.opener} onClose={close} onChoose={(choice) => openForm(choice, null)} />;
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
      />
    );
  }
  return { handovers, element: element === null ? null : <Suspense fallback={null}>{element}</Suspense> };
}
