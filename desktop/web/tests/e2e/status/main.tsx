// Browser-test page: a small workspace around the status surfaces and conversation actions. The sidebar
// has the brand line and the conversations (with their jobs); the main pane the selected conversation's
// notices, its actions menu and the rename and delete dialogs. Everything talks to the fake facade.
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import "../../../src/styles/theme.css";
import { setLanguage, t } from "../../../src/i18n";
import { invoke } from "../../../src/native/bridge";
import { desktopFacade } from "../../../src/native/facade";
import { FacadeProvider } from "../../../src/native/FacadeContext";
import { PresentationCacheProvider } from "../../../src/components/SourceLabel";
import { useSnackbar } from "../../../src/components/Snackbar";
import { Button } from "../../../src/components/Button";
import { AgentUpdateContext, AppStatusStore, BrandLine, recordingLabel, recorderStatusStore, useAgentUpdate, useRecorderStatus } from "../../../src/status";
import {
  ConversationNotices,
  JobProgressLine,
  TranscriptActionsMenu,
  jobRunId,
  useConversationActions,
  type ActionId,
  type ActionsHost,
  type Job,
} from "../../../src/actions";
import { DeleteDialog } from "../../../src/workspace/DeleteDialog";
import { RenameDialog } from "../../../src/workspace/RenameDialog";

interface Entry {
  run_id: string;
  title: string;
  status: string;
  summary_error?: string | null;
  transcription_failure?: unknown;
  calendar_event?: { key: string; title: string } | null;
}

const params = new URLSearchParams(location.search);
setLanguage(params.get("lang") === "en" ? "en" : "ja");

// Exposes the recorder's label for the label table.
function LabelProbe() {
  const recorder = useRecorderStatus(false);
  const label = recordingLabel(recorder);
  return (
    <output data-testid="label" data-state={label.state} hidden>
      {label.text}
    </output>
  );
}

function Fixture() {
  const [appStatus] = useState(() => new AppStatusStore(desktopFacade));
  const update = useContext(AgentUpdateContext)!;
  const [entries, setEntries] = useState<Entry[]>([]);
  const [jobs, setJobs] = useState<Job[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [runErrors, setRunErrors] = useState<Record<string, string | null>>({});
  const [globalError, setGlobalError] = useState<string | null>(null);
  const [revision, setRevision] = useState(0);
  const [settings, setSettings] = useState("");
  const [menu, setMenu] = useState(false);
  const [dialog, setDialog] = useState<"rename" | "delete" | null>(null);
  const [log, setLog] = useState<string[]>([]);
  const anchor = useRef<HTMLButtonElement>(null);
  const snackbar = useSnackbar();
  const state = useRef({ selected, entries, jobs });
  state.current = { selected, entries, jobs };

  const refresh = useCallback(async () => {
    const [list, current] = await Promise.all([invoke<Entry[]>("list_transcripts"), invoke<Job[]>("current_jobs")]);
    setEntries(list);
    setJobs(current);
  }, []);
  useEffect(() => {
    void refresh();
    const timer = window.setInterval(() => void refresh().catch(() => undefined), 400);
    return () => window.clearInterval(timer);
  }, [refresh]);
  useEffect(() => appStatus.start(), [appStatus]);
  (window as unknown as { __appStatus: AppStatusStore }).__appStatus = appStatus;
  // Stands in for the account status cache, which feeds the store in the workspace.
  useEffect(() => void appStatus.check(true), [appStatus]);
  useEffect(() => void update.reconcile(false), []); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    (window as unknown as { __refreshRecorder: () => Promise<void> }).__refreshRecorder = () => recorderStatusStore(desktopFacade).refresh();
  }, []);

  const host: ActionsHost = useMemo(
    () => ({
      selectedRunId: () => state.current.selected,
      libraryShown: () => true,
      runTitle: (id) => state.current.entries.find((entry) => entry.run_id === id)?.title || null,
      showSnackbar: (text) => snackbar.show(text),
      setRunError: (id, text) => setRunErrors((errors) => ({ ...errors, [id]: text })),
      setGlobalError,
      refresh,
      raiseRevision: () => setRevision((n) => n + 1),
      jobs: () => state.current.jobs,
      replaceJob: (reply) => setJobs((list) => list.map((job) => (job.id === reply.id ? reply : job))),
    }),
    [refresh, snackbar.show],
  );
  host.jobs = () => jobs;
  const { actions, state: actionState } = useConversationActions(host);
  // The selected conversation stays on screen after it leaves the list, as in the workspace's reader.
  const remembered = useRef<Entry | null>(null);
  const entry = entries.find((candidate) => candidate.run_id === selected) ?? (remembered.current?.run_id === selected ? remembered.current : null);
  remembered.current = entry;
  const runJobs = (id: string) => jobs.filter((job) => jobRunId(job) === id);
  const busy = entry ? runJobs(entry.run_id).some((job) => job.state === "running") || actionState.generating.has(entry.run_id) : false;

  const onAction = (id: ActionId) => {
    if (!entry) return;
    setLog((all) => [...all, id]);
    if (id === "rename-title") setDialog("rename");
    else if (id === "delete-transcript") setDialog("delete");
    else if (id.startsWith("copy-")) void actions.copy(id as "copy-text", entry.run_id);
    else if (id === "open-calendar-event" && entry.calendar_event) void actions.openCalendarEvent(entry.run_id, entry.calendar_event.key);
  };

  return (
    <div style={{ display: "flex", height: "100vh" }}>
      <aside style={{ width: 290, background: "var(--sidebar)", display: "flex", flexDirection: "column", overflow: "auto" }}>
        <BrandLine appStatus={appStatus} onOpenSettings={(page, source) => setSettings(source ? `${page}:${source}` : page)} />
        <ul style={{ listStyle: "none", margin: 0, padding: "0 8px" }} aria-label="conversations">
          {entries.map((item) => {
            const job = runJobs(item.run_id)[0];
            return (
              <li key={item.run_id} style={{ padding: "6px 8px", borderRadius: 6, background: item.run_id === selected ? "var(--selected)" : undefined }}>
                <button type="button" style={{ all: "unset", display: "block", width: "100%", cursor: "default" }} onClick={() => setSelected(item.run_id)}>
                  {item.title || t("Untitled transcript")}
                </button>
                {job ? <JobProgressLine job={job} compact={job.state === "exited"} stopRequested={actionState.stopping.has(job.id)} silent /> : null}
              </li>
            );
          })}
        </ul>
      </aside>
      <main style={{ flex: 1, padding: "16px 24px", overflow: "auto" }}>
        {globalError ? <p role="alert" data-testid="global-error">{globalError}</p> : null}
        {entry ? (
          <>
            <header style={{ display: "flex", justifyContent: "space-between", alignItems: "center" }}>
              <h1 style={{ fontSize: 20 }}>{entry.title || t("Untitled transcript")}</h1>
              <Button ref={anchor} aria-label={t("Transcript actions")} onPress={() => setMenu(true)}>
                ⋯
              </Button>
            </header>
            {runErrors[entry.run_id] ? <p role="alert" data-testid="run-error">{runErrors[entry.run_id]}</p> : null}
            <ConversationNotices
              key={revision >= 0 ? entry.run_id : ""}
              entry={entry}
              hasFinalTranscript={entry.status === "completed"}
              summaryExportPending={false}
              jobs={jobs}
              actions={actions}
              state={actionState}
              hasSegments
              title={entry.title}
              onOpenRunHistory={() => setSettings("history")}
              onRetryRelabel={() => undefined}
              onRegenerateSummary={() => void actions.regenerateSummary(entry.run_id)}
            />
            <TranscriptActionsMenu
              isOpen={menu}
              run={{ id: entry.run_id, title: entry.title, calendarEventKey: entry.calendar_event?.key }}
              final={entry.status === "completed"}
              busy={busy}
              generating={actionState.generating.has(entry.run_id)}
              anchor={anchor}
              onClose={() => setMenu(false)}
              onAction={onAction}
            />
            {dialog === "rename" ? (
              <RenameDialog
                runId={entry.run_id}
                title={entry.title}
                rename={(id, title) => actions.rename(id, title)}
                onRenamed={() => setDialog(null)}
                onClose={() => setDialog(null)}
              />
            ) : null}
            {dialog === "delete" ? (
              <DeleteDialog
                runId={entry.run_id}
                title={entry.title}
                entry={entries.find((item) => item.run_id === entry.run_id) ?? null}
                blocked={busy}
                remove={async (id) => {
                  await invoke("delete_transcript", { id });
                  await refresh();
                }}
                onDeleted={() => setDialog(null)}
                onFailed={(error) => {
                  setGlobalError(error);
                  setDialog(null);
                }}
                onClose={() => setDialog(null)}
              />
            ) : null}
          </>
        ) : null}
        <output data-testid="settings">{settings}</output>
        <output data-testid="log" hidden>
          {log.join(",")}
        </output>
      </main>
      <LabelProbe />
      {snackbar.element}
    </div>
  );
}

function Root() {
  const update = useAgentUpdate();
  return (
    <AgentUpdateContext.Provider value={update}>
      <Fixture />
    </AgentUpdateContext.Provider>
  );
}

createRoot(document.getElementById("root")!).render(
  <FacadeProvider facade={desktopFacade}>
    <PresentationCacheProvider>
      <Root />
    </PresentationCacheProvider>
  </FacadeProvider>,
);
