// Browser-test page: the start screen or the new-transcription dialog against the fake facade. The test
// sets `window.__fixture` before load; the dialog's reports land in `window.__started` and `window.__closed`.
import { createRoot } from "react-dom/client";
import "../../../src/styles/theme.css";
import { setLanguage } from "../../../src/i18n";
import { desktopFacade } from "../../../src/native/facade";
import { FacadeProvider } from "../../../src/native/FacadeContext";
import { NewTranscriptionDialog, type NewTranscriptionDialogProps } from "../../../src/newTranscription/NewTranscriptionDialog";
import { StartScreen, type RecordingFacts } from "../../../src/timeline/StartScreen";
import { CandidatesDialog, type CandidatesDialogProps } from "../../../src/timeline/CandidatesDialog";

declare global {
  interface Window {
    __fixture: {
      language: "ja" | "en";
      view: "start" | "dialog" | "candidates";
      candidates?: Partial<CandidatesDialogProps>;
      recording?: RecordingFacts;
      dialog?: Partial<NewTranscriptionDialogProps>;
    };
    __started: unknown[];
    __chosen: unknown[];
    __closed: number;
    __actions: string[];
  }
}

const fixture = window.__fixture;
setLanguage(fixture.language);
window.__started = [];
window.__closed = 0;
window.__chosen = [];
window.__actions = [];
const act = (name: string) => () => window.__actions.push(name);

createRoot(document.getElementById("root")!).render(
  <FacadeProvider facade={desktopFacade}>
    {fixture.view === "start" ? (
      <StartScreen
        recording={fixture.recording!}
        onTranscribe={act("transcribe")}
        onOpenFile={act("file")}
        onOpenRecordingSettings={act("settings")}
        onCheckAgain={act("check")}
        onRecorderControl={(action) => window.__actions.push(action)}
      />
    ) : fixture.view === "candidates" ? (
      <CandidatesDialog isOpen onChoose={(choice) => window.__chosen.push(choice)} onClose={() => (window.__closed += 1)} {...fixture.candidates} />
    ) : (
      <NewTranscriptionDialog
        open
        onClose={() => (window.__closed += 1)}
        onStarted={(job) => window.__started.push(job)}
        {...fixture.dialog}
      />
    )}
  </FacadeProvider>,
);
