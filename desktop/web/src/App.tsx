// Root composition: the About window, or the main window's terms gate, setup gate and workspace.
import { lazy, Suspense, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useLanguage } from "./i18n";
import type { Facade } from "./native/facade";
import { FacadeProvider, useFacade } from "./native/FacadeContext";
import { ErrorBoundary } from "./ErrorBoundary";
import { TermsGate } from "./gates/TermsGate";
import { SetupGate } from "./gates/SetupGate";
import { Workspace, type WorkspaceHandovers } from "./workspace/Workspace";
import { useNewTranscriptionHost } from "./workspace/NewTranscriptionHost";
import type { Job } from "./workspace/model";
import { SpeakersPage } from "./speakers/SpeakersPage";
import { ConnectionProvider } from "./shared/connection";
import { PresentationCacheProvider } from "./components/SourceLabel";
import { SnackbarHost } from "./components/Snackbar";
import { startSkillAutoUpdate } from "./shared/skillAutoUpdate";
import { startAccountChecks, withAccountStatusCache } from "./settings/account/accountCache";
import { useSettingsHost } from "./settings/SettingsHost";
import { useLocalDraftsHost } from "./settings/recording/LocalDraftsHost";

// The About window's view is not part of the main window's start.
const AboutWindow = lazy(() => import("./about/AboutWindow").then((m) => ({ default: m.AboutWindow })));

export type WindowMode = "main" | "about";

export function windowMode(search: string): WindowMode {
  return new URLSearchParams(search).get("about") === "1" ? "about" : "main";
}

// Wrappers that replace facade methods before the workspace receives it (account status cache,
// application status store) register here.
export type FacadeWrapper = (facade: Facade) => Facade;
export const workspaceFacadeWrappers: FacadeWrapper[] = [withAccountStatusCache];

function AfterTerms({ children }: { children: ReactNode }) {
  const facade = useFacade();
  useEffect(() => startSkillAutoUpdate(facade), [facade]);
  return <>{children}</>;
}

function WorkspaceStage() {
  const facade = useFacade();
  // Wrapped once per facade: the wrappers hold state that lives as long as the workspace.
  const wrapped = useMemo(() => workspaceFacadeWrappers.reduce((current, wrap) => wrap(current), facade), [facade]);
  useEffect(() => startAccountChecks(wrapped), [wrapped]);
  return (
    <FacadeProvider facade={wrapped}>
      <WorkspaceWithDialogs />
    </FacadeProvider>
  );
}

function WorkspaceWithDialogs() {
  // The new-transcription form reaches the settings dialog through the workspace's own hand-over.
  const openSettings = useRef<WorkspaceHandovers["openSettings"]>(undefined);
  // The jobs the form starts reach the workspace, which lists them and follows how they end.
  const [startedJobs] = useState(() => {
    const listeners = new Set<(job: Job) => void>();
    return {
      subscribe(listener: (job: Job) => void) {
        listeners.add(listener);
        return () => void listeners.delete(listener);
      },
      notify: (job: Job) => listeners.forEach((listener) => listener(job)),
    };
  });
  const newTranscription = useNewTranscriptionHost((page) => openSettings.current?.(page), startedJobs.notify);
  const settingsActions = useMemo(
    () => ({
      // A failed run starts again from its input: a file reopens the form with it, a recording range the candidates.
      restartRun: (input: unknown) => {
        const given = input as { kind?: string; path?: string } | null;
        if (given?.kind === "file" && typeof given.path === "string") newTranscription.handovers.openNewTranscription?.({ kind: "file", path: given.path });
        else newTranscription.handovers.openCandidates?.();
      },
      // "Review drafts" closes the settings; closing the drafts returns to the Recording page.
      openDrafts: () => openDrafts.current(true),
    }),
    [newTranscription.handovers],
  );
  const settings = useSettingsHost(settingsActions);
  const drafts = useLocalDraftsHost(settings.openSettings);
  const openDrafts = useRef(drafts.openDrafts);
  openDrafts.current = drafts.openDrafts;
  const handovers: WorkspaceHandovers = useMemo(
    () => ({
      ...newTranscription.handovers,
      startedJobs,
      speakersView: <SpeakersPage ready />,
      openSettings: settings.openSettings,
      settingsView: settings.renderSettings,
      openDrafts: () => drafts.openDrafts(),
    }),
    [newTranscription.handovers, startedJobs, settings, drafts],
  );
  openSettings.current = handovers.openSettings;
  return (
    <ConnectionProvider>
      <PresentationCacheProvider>
        <Workspace handovers={handovers} />
        {newTranscription.element}
        {drafts.element}
      </PresentationCacheProvider>
    </ConnectionProvider>
  );
}

export function App({ facade, mode }: { facade: Facade; mode: WindowMode }) {
  useLanguage();
  if (mode === "about") {
    return (
      <FacadeProvider facade={facade}>
        <ErrorBoundary>
          <Suspense fallback={null}>
            <AboutWindow />
          </Suspense>
        </ErrorBoundary>
      </FacadeProvider>
    );
  }
  return (
    <FacadeProvider facade={facade}>
      <ErrorBoundary>
        <SnackbarHost>
          <TermsGate>
            <AfterTerms>
              <SetupGate>
                <WorkspaceStage />
              </SetupGate>
            </AfterTerms>
          </TermsGate>
        </SnackbarHost>
      </ErrorBoundary>
    </FacadeProvider>
  );
}
