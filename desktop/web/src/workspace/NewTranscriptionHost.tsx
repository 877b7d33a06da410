// The main window's way to a new transcription: the candidates list first (a suggested range or "choose
// a time manually"), then the form; a chosen audio file opens the form directly. The form's draft is
// kept between openings. The element that had focus when the way in opened gets it back when the last
// of its dialogs closes (shared/focusReturn).
import { lazy, Suspense, useMemo, useState, type ReactNode } from "react";
import type { NewTranscriptionDraft } from "../newTranscription/NewTranscriptionDialog";
import type { CandidateChoice } from "../newTranscription/model";
import type { WorkspaceHandovers } from "./Workspace";
import type { Job } from "./model";
import type { AppStatusStore } from "../status/appStatus";
import { focusedElement, returnFocus } from "../shared/focusReturn";

// Both dialogs load on first use, not with the library.
const CandidatesDialog = lazy(() => import("../timeline/CandidatesDialog").then((m) => ({ default: m.CandidatesDialog })));
const NewTranscriptionDialog = lazy(() =>
  import("../newTranscription/NewTranscriptionDialog").then((m) => ({ default: m.NewTranscriptionDialog })),
);

type Stage =
  | { kind: "closed" }
  | { kind: "candidates"; opener: HTMLElement | null; appStatus: AppStatusStore | null }
  | { kind: "form"; candidate: CandidateChoice | null; file: string | null; opening: number; opener: HTMLElement | null };

// `openSettings` is the workspace's hand-over to the settings dialog (the form's sign-in opens its
// account page); `onStarted` hears of each job the form starts.
export function useNewTranscriptionHost(openSettings?: (page: string) => void, onStarted?: (job: Job) => void): {
  handovers: Pick<WorkspaceHandovers, "openCandidates" | "openNewTranscription">;
  element: ReactNode;
} {
  const [stage, setStage] = useState<Stage>({ kind: "closed" });
  // One draft for recorded audio and one for the chosen file.
  const [drafts, setDrafts] = useState<{ recording: NewTranscriptionDraft | null; file: NewTranscriptionDraft | null }>({ recording: null, file: null });
  const [openings, setOpenings] = useState(0);
  const openForm = (candidate: CandidateChoice | null, file: string | null, opener: HTMLElement | null) => {
    setOpenings((n) => n + 1);
    setStage({ kind: "form", candidate, file, opening: openings + 1, opener });
  };

  const handovers = useMemo(
    () => ({
      openCandidates: (context?: { appStatus?: AppStatusStore }) => setStage({ kind: "candidates", opener: focusedElement(), appStatus: context?.appStatus ?? null }),
      openNewTranscription: (input: { kind: "file"; path: string }) => openForm(null, input.path, focusedElement()),
    }),
    [openings],
  );

  const close = () => {
    if (stage.kind === "form") returnFocus(stage.opener);
    setStage({ kind: "closed" });
  };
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
          if (!choice) setDrafts((kept) => ({ ...kept, recording: kept.recording ? { ...kept.recording, candidate: null, inputMode: "recording" } : null }));
          openForm(choice, null, stage.opener);
        }}
      />
    );
  } else if (stage.kind === "form") {
    // A file continues its own draft (only the same file's); recorded audio continues the recording
    // draft, which the form itself drops when a different candidate was chosen.
    const draft = stage.file !== null ? (drafts.file?.file === stage.file ? drafts.file : null) : drafts.recording;
    const fromFile = stage.file !== null;
    element = (
      <NewTranscriptionDialog
        key={stage.opening}
        open
        onClose={close}
        onStarted={(job) => {
          // The draft that was used goes; the other one stays.
          setDrafts((kept) => (fromFile ? { ...kept, file: null } : { ...kept, recording: null }));
          close();
          onStarted?.(job as unknown as Job);
        }}
        candidate={stage.candidate}
        initialFile={stage.file}
        draft={draft}
        onDraftChange={(next) => setDrafts((kept) => (fromFile ? { ...kept, file: next } : { ...kept, recording: next }))}
        onOpenSettings={openSettings}
      />
    );
  }
  return { handovers, element: element === null ? null : <Suspense fallback={null}>{element}</Suspense> };
}
