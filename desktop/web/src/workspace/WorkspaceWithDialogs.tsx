// The main window's workspace with the dialogs it hosts (new transcription, settings, local drafts) and
// the speakers view, loaded by App once the main window starts.
import { useMemo, useRef, useState } from "react";
import { Workspace, type WorkspaceHandovers } from "./Workspace";
import { useNewTranscriptionHost } from "./NewTranscriptionHost";
import type { Job } from "./model";
import { SpeakersPage } from "../speakers/SpeakersPage";
import { ConnectionProvider } from "../shared/connection";
import { PresentationCacheProvider } from "../components/SourceLabel";
import { useSettingsHost } from "../settings/SettingsHost";
import { useLocalDraftsHost } from "../settings/recording/LocalDraftsHost";

export function WorkspaceWithDialogs() {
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

