// The settings dialog inside the workspace. The settings see the calendar through the status store,
// so that its checks and theirs agree.
import type { ReactNode } from "react";
import { FacadeProvider } from "../native/FacadeContext";
import { WorkspaceStatusContext } from "../status/workspaceStatusContext";
import type { AppStatusStore } from "../status/appStatus";
import type { Job } from "./model";

export function WorkspaceSettings(props: {
  appStatus: AppStatusStore;
  settingsView?(library: { jobs: Job[]; jobsLoaded: boolean; openTranscript(runId: string): void }): ReactNode;
  jobs: Job[];
  jobsLoaded: boolean;
  openTranscript(runId: string): void;
}) {
  const { appStatus, settingsView, jobs, jobsLoaded, openTranscript } = props;
  return (
    <FacadeProvider facade={appStatus.backend}>
      <WorkspaceStatusContext.Provider value={appStatus}>{settingsView?.({ jobs, jobsLoaded, openTranscript })}</WorkspaceStatusContext.Provider>
    </FacadeProvider>
  );
}
