// The main window's way to the settings dialog: the workspace asks to open it on a page, and renders it
// with the library's jobs (Run history) and a way to show a transcript.
import { lazy, Suspense, useCallback, useMemo, useState, type ReactNode } from "react";
import { settingsClosed } from "../shared/windowEvents";
import type { Job } from "../native/wire/library";
import { keptView } from "../shared/keptView";
import { settingsPages, type SettingsPageId } from "./types";

// The dialog and its pages load when settings are first opened, not with the library.
const SettingsDialog = lazy(() => import("./SettingsDialog").then((m) => ({ default: m.SettingsDialog })));

export interface SettingsLibrary {
  jobs: Job[];
  jobsLoaded: boolean;
  openTranscript(runId: string): void;
}

export interface SettingsHostActions {
  restartRun(input: unknown): void;
  openDrafts(): void;
}

export function settingsPage(page: string | undefined): SettingsPageId {
  return settingsPages.includes(page as SettingsPageId) ? (page as SettingsPageId) : "recording";
}

export function useSettingsHost(actions: SettingsHostActions): {
  openSettings(page?: string, source?: string): void;
  renderSettings(library: SettingsLibrary): ReactNode;
} {
  // Open from the start when the page was loaded again while the settings were open (keptView).
  const [opening, setOpening] = useState<{ page: SettingsPageId; source?: string; n: number } | null>(() => {
    const kept = keptView().settings;
    return kept === null ? null : { page: settingsPage(kept), n: Date.now() };
  });
  const openSettings = useCallback((page?: string, source?: string) => {
    setOpening((current) => current ?? { page: settingsPage(page), source, n: Date.now() });
  }, []);
  const close = useCallback(() => {
    setOpening(null);
    settingsClosed();
  }, []);
  const renderSettings = useCallback(
    (library: SettingsLibrary) =>
      opening ? (
        <Suspense fallback={null}>
          <SettingsDialog
            key={opening.n}
            initialPage={opening.page}
            source={opening.source}
            jobs={library.jobs}
            jobsLoaded={library.jobsLoaded}
            onClose={close}
            openTranscript={library.openTranscript}
            restartRun={(input) => {
              close();
              actions.restartRun(input);
            }}
            openDrafts={actions.openDrafts}
          />
        </Suspense>
      ) : null,
    [opening, close, actions],
  );
  return useMemo(() => ({ openSettings, renderSettings }), [openSettings, renderSettings]);
}
