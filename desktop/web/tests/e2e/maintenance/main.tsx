// Browser-test page for the upkeep views against the fake facade. `?view=` chooses:
//   about        the About window's view;
//   workspace    a sidebar footer with the settings button and the update notice;
//   history | diagnostics | cli   one settings page inside a small dialog-like frame, whose
//                fieldset is disabled while the page reports busy. Jobs come from `current_jobs`
//                (an error reply there is the load failure); `?connection=none|unmanaged` changes
//                the engine connection.
import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import "../../../src/styles/theme.css";
import { setLanguage, t } from "../../../src/i18n";
import { invoke } from "../../../src/native/bridge";
import { desktopFacade, type Connection } from "../../../src/native/facade";
import { FacadeProvider } from "../../../src/native/FacadeContext";
import { SnackbarHost } from "../../../src/components/Snackbar";
import { AboutWindow } from "../../../src/about/AboutWindow";
import { UpdateIndicator, UpdateStatusContext, useWorkspaceUpdateStatus } from "../../../src/updates/UpdateNotice";
import { HistoryPage } from "../../../src/settings/pages/HistoryPage";
import { DiagnosticsPage } from "../../../src/settings/pages/DiagnosticsPage";
import { CliPage } from "../../../src/settings/pages/CliPage";
import type { SettingsPageProps } from "../../../src/settings/types";
import { startSkillAutoUpdate } from "../../../src/shared/skillAutoUpdate";
import type { Job } from "../../../src/workspace/model";

const params = new URLSearchParams(location.search);
setLanguage(params.get("lang") === "en" ? "en" : "ja");
const view = params.get("view") ?? "about";
// As in the main window, the quiet skill update starts before any page shows.
if (view === "cli") startSkillAutoUpdate(desktopFacade);

function WorkspaceFooter() {
  const status = useWorkspaceUpdateStatus();
  return (
    <UpdateStatusContext.Provider value={status}>
      <aside style={{ width: 300, height: "100vh", background: "var(--sidebar)", display: "flex", flexDirection: "column" }}>
        <div style={{ flex: 1 }} />
        <footer className="sidebar-footer" style={{ display: "flex", alignItems: "center", gap: 8, padding: 12 }}>
          <button type="button" className="button" data-variant="link">
            {t("Settings")}
          </button>
          <UpdateIndicator />
        </footer>
      </aside>
    </UpdateStatusContext.Provider>
  );
}

function SettingsHost() {
  const [jobs, setJobs] = useState<Job[]>([]);
  const [jobsLoaded, setJobsLoaded] = useState(false);
  const [jobsError, setJobsError] = useState(false);
  const [busy, setBusy] = useState(false);
  const [log, setLog] = useState<string[]>([]);
  const connectionParam = params.get("connection");
  const connection: Connection | null =
    connectionParam === "none"
      ? null
      : connectionParam === "unmanaged"
        ? { managed: false, cli_path: "/home/dev/zozovezor/build/viduza-dazo", config_path: "/home/dev/zozovezor/.env" }
        : { managed: true };
  useEffect(() => {
    let live = true;
    const poll = () =>
      invoke<Job[]>("current_jobs").then(
        (reply) => {
          if (!live) return;
          setJobs(reply);
          setJobsLoaded(true);
          setJobsError(false);
        },
        () => live && setJobsError(true),
      );
    if (view === "history") {
      void poll();
      const timer = window.setInterval(poll, 500);
      return () => {
        live = false;
        window.clearInterval(timer);
      };
    }
    return () => {
      live = false;
    };
  }, []);
  const props: SettingsPageProps = {
    connection,
    ready: connection !== null,
    active: true,
    jobs,
    jobsLoaded,
    jobsError,
    setBusy,
    close: () => setLog((all) => [...all, "close"]),
    openTranscript: (runId) => setLog((all) => [...all, `open:${runId}`]),
    restartRun: (input) => setLog((all) => [...all, `restart:${JSON.stringify(input)}`]),
    openDrafts: () => undefined,
    goToPage: () => undefined,
  };
  const Page = view === "history" ? HistoryPage : view === "diagnostics" ? DiagnosticsPage : CliPage;
  return (
    <div style={{ background: "rgb(35 52 74 / 0.32)", minHeight: "100vh", padding: 24, boxSizing: "border-box" }}>
      <div className="modal dialog" style={{ width: 820, margin: "0 auto", padding: 24, maxHeight: "none" }} aria-busy={busy || undefined}>
        <SnackbarHost>
          <fieldset disabled={busy} style={{ border: "none", margin: 0, padding: 0, minWidth: 0 }}>
            <Page {...props} />
          </fieldset>
        </SnackbarHost>
      </div>
      <output data-testid="log" hidden>
        {log.join("\n")}
      </output>
      <output data-testid="busy" hidden>
        {String(busy)}
      </output>
    </div>
  );
}

function Root() {
  if (view === "about") return <AboutWindow />;
  if (view === "workspace") return <WorkspaceFooter />;
  return <SettingsHost />;
}

createRoot(document.getElementById("root")!).render(
  <FacadeProvider facade={desktopFacade}>
    <Root />
  </FacadeProvider>,
);
