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
import { useNewTranscriptionHost } from "../../../src/workspace/NewTranscriptionHost";
import { AppStatusStore } from "../../../src/status/appStatus";

// What the test file sets as `window.__fixture` before load.
type Fixture = {
  language: "ja" | "en";
  // "host": the workspace's way in, opened by a "New transcription" button, so the form's draft
  // survives closing and reopening.
  view: "start" | "dialog" | "candidates" | "host";
  candidates?: Partial<CandidatesDialogProps>;
  // The candidates dialog gets an application status store over the fake facade.
  statusStore?: boolean;
  recording?: RecordingFacts;
  dialog?: Partial<NewTranscriptionDialogProps>;
};

declare global {
  interface Window {
    __started: unknown[];
    __chosen: unknown[];
    __actions: string[];
  }
}

const fixture = window.__fixture as Fixture;
setLanguage(fixture.language);
window.__started = [];
window.__closed = [];
window.__chosen = [];
window.__actions = [];
const act = (name: string) => () => window.__actions.push(name);
const openSettings = (page: string) => window.__actions.push(`settings:${page}`);
const store = fixture.statusStore ? new AppStatusStore(desktopFacade) : null;
if (store) void store.check(false);

function Host() {
  const host = useNewTranscriptionHost(openSettings);
  return (
    <>
      <button type="button" onClick={() => host.handovers.openCandidates?.()}>
        New transcription
      </button>
      {host.element}
    </>
  );
}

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
      <CandidatesDialog
        isOpen
        onChoose={(choice) => window.__chosen.push(choice)}
        onClose={() => window.__closed.push("closed")}
        appStatus={store}
        onOpenSettings={openSettings}
        {...fixture.candidates}
      />
    ) : fixture.view === "host" ? (
      <Host />
    ) : (
      <NewTranscriptionDialog
        open
        onClose={() => window.__closed.push("closed")}
        onStarted={(job) => window.__started.push(job)}
        onOpenSettings={openSettings}
        {...fixture.dialog}
      />
    )}
  </FacadeProvider>,
);
