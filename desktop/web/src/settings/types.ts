// Shared shapes of the settings dialog: its page ids in navigation order and what each page receives.
import type { Connection } from "../native/facade";
import type { Job } from "../native/wire/library";

export const settingsPages = ["general", "account", "calendar", "recording", "transcription", "cli", "history", "diagnostics"] as const;
export type SettingsPageId = (typeof settingsPages)[number];

export interface SettingsPageProps {
  // The engine connection (`connection` reply) and whether it is ready.
  connection: Connection | null;
  ready: boolean;
  // True while this page is the one shown; hidden pages keep their state but stay silent.
  active: boolean;
  // Source key to focus on the Recording page, when the dialog was opened for one.
  focusSource?: string;
  // Current jobs and whether they have loaded (Run history).
  jobs: Job[];
  jobsLoaded: boolean;
  // A page marks the dialog busy while a change runs (navigation and closing wait for it).
  setBusy(busy: boolean): void;
  close(): void;
  openTranscript(runId: string): void;
  restartRun(input: unknown): void;
  openDrafts(): void;
  goToPage(page: SettingsPageId, source?: string): void;
}
