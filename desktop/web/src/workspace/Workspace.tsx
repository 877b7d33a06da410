// The library and transcript workspace: it joins the sidebar and the reader (or the speakers view)
// under the toolbar. Each job has its own module: focus and overlays (useWorkspaceFocus), errors
// (useWorkspaceErrors), the conversation actions (useWorkspaceActions), the commands behind the
// palette and global keys (workspaceCommands, useWorkspaceKeys), the search (useWorkspaceSearch),
// deep links (useDeepLinks), the library (useWorkspaceLibrary, its polling in useLibrary), the jobs the
// new-transcription dialog starts (useStartedJobs), the sidebar and selection (useWorkspaceNavigation),
// the digit shortcuts (useRunShortcuts), the overlays (WorkspaceOverlay) and the settings dialog
// (WorkspaceSettings).
import { useCallback, useDeferredValue, useEffect, useRef, useState, type ReactNode } from "react";
import { t, useLanguage } from "../i18n";
import { useSnackbar } from "../components/Snackbar";
import { useFacade } from "../native/FacadeContext";
import { useConnection } from "../shared/connection";
import type { ReaderRequest, ReaderStatus } from "../reader/Reader";
import { BrandLine } from "../status/BrandLine";
import { AgentUpdateContext, useAgentUpdate } from "../status/agentUpdate";
import { UpdateIndicator, UpdateStatusContext, useWorkspaceUpdateStatus } from "../updates/UpdateNotice";
import type { RunSettingsDetail } from "../actions/RunSettingsDialog";
import type { Job as ActionJob } from "../actions/jobs";
import { useRelabelViews } from "../relabel";
import type { VoiceRequest } from "../reader/types";
import { jobRun, type Job } from "./model";
import { EmptyLibrary } from "./EmptyLibrary";
import { ListErrorNotice, Sidebar, SpeakersSidebar } from "./Sidebar";
import { SearchPanel } from "./SearchPanel";
import { useStatusSurfaces } from "./useStatusSurfaces";
import type { AppStatusStore } from "../status/appStatus";
import { renewedRun } from "../player/outputRenewal";
import { keepView, keptView } from "../shared/keptView";
import { WorkspaceOverlay } from "./WorkspaceOverlay";
import { SidebarResizer, WorkspaceToolbar } from "./WorkspaceToolbar";
import { WorkspaceReader } from "./WorkspaceReader";
import { useWorkspaceKeys } from "./useWorkspaceKeys";
import { useDeepLinks } from "./useDeepLinks";
import { sidebarMax, sidebarMin } from "./useSidebarLayout";
import { disabledReasons } from "./disabledReasons";
import { useOverlay, useReaderFocusWhenSettled, useWorkspaceFocus } from "./useWorkspaceFocus";
import { useWorkspaceErrors } from "./useWorkspaceErrors";
import { useWorkspaceActions } from "./useWorkspaceActions";
import { useWorkspaceSearch } from "./useWorkspaceSearch";
import { useAudioFileChooser } from "./useAudioFileChooser";
import { useSpeakerNames } from "./useSpeakerNames";
import { workspaceCommands } from "./workspaceCommands";
import { ConnectionFailureNotice, ErrorBanner } from "./ErrorBanner";
import { useRunShortcuts } from "./useRunShortcuts";
import { useWorkspaceLibrary } from "./useWorkspaceLibrary";
import { useStartedJobs, type StartedJobs } from "./useStartedJobs";
import { useWorkspaceNavigation } from "./useWorkspaceNavigation";
import { WorkspaceSettings } from "./WorkspaceSettings";
import "./workspace.css";

export { narrowWindow, sidebarDefault, sidebarMin } from "./useSidebarLayout";

// Views that later work provides; until then their buttons call these and show nothing more.
export interface WorkspaceHandovers {
  openSettings?(page: string, source?: string): void;
  // The status store goes with it: the candidates dialog shows the calendar's availability from it.
  openCandidates?(context?: { appStatus?: AppStatusStore }): void;
  openNewTranscription?(input: { kind: "file"; path: string }): void;
  openDrafts?(): void;
  // The rerun dialog for a conversation ("retry" of failed parts, "summary" regeneration).
  openRerun?(runId: string, purpose: "retry" | "summary"): void;
  // The registered-voice relabel dialog, reopened for a relabel job that did not finish.
  openRelabel?(job: Job): void;
  speakersView?: ReactNode;
  // Jobs that the new-transcription dialog started.
  startedJobs?: StartedJobs;
  // The settings dialog while open, given the library's jobs and a way to show a transcript.
  settingsView?(library: { jobs: Job[]; jobsLoaded: boolean; openTranscript(runId: string): void }): ReactNode;
}

const emptyStatus: ReaderStatus = {
  runId: null,
  loaded: false,
  hasFinal: false,
  hasSegments: false,
  hasTopics: false,
  hasAudio: false,
  hasMatches: false,
  playing: false,
};

function sameStatus(a: ReaderStatus, b: ReaderStatus): boolean {
  const keys = Object.keys(a) as Array<keyof ReaderStatus>;
  return keys.length === Object.keys(b).length && keys.every((key) => Object.is(a[key], b[key]));
}

// The recording-agent update is shared with the status popover and the settings through its context.
export function Workspace({ handovers = {} }: { handovers?: WorkspaceHandovers }) {
  const agentUpdate = useAgentUpdate();
  const updateStatus = useWorkspaceUpdateStatus();
  return (
    <AgentUpdateContext.Provider value={agentUpdate}>
      <UpdateStatusContext.Provider value={updateStatus}>
        <WorkspaceBody handovers={handovers} />
      </UpdateStatusContext.Provider>
    </AgentUpdateContext.Provider>
  );
}
function WorkspaceBody({ handovers }: { handovers: WorkspaceHandovers }) {
  useLanguage();
  const facade = useFacade();
  const { connection, setConnection } = useConnection();
  const ready = connection !== null;
  // A page loaded again after its process ended comes back where it was (keptView).
  const [view, setView] = useState<"library" | "speakers">(() => keptView().view);
  const errors = useWorkspaceErrors();
  const { setGlobalError, setRunError } = errors;
  // The engine could not be reached at start-up: its raw text, shown under the notice's details.
  const [connectionFailure, setConnectionFailure] = useState<string | null>(null);
  const [revision, setRevision] = useState(0);
  const raiseRevision = useCallback(() => setRevision((n) => n + 1), []);
  const [selected, setSelected] = useState<string | null>(() => renewedRun() ?? keptView().run);
  const deferred = useDeferredValue(selected);
  const switching = selected !== deferred;
  const [readerRequest, setReaderRequest] = useState<ReaderRequest | null>(null);
  const [readerStatus, setReaderStatus] = useState<ReaderStatus>(emptyStatus);
  // The reader reports its status after each of its renders; a report that says what the last one said
  // keeps the shown status, so that it redraws nothing here.
  const reportReaderStatus = useCallback(
    (next: ReaderStatus) => setReaderStatus((current) => (sameStatus(current, next) ? current : next)),
    [],
  );
  const [voiceRequest, setVoiceRequest] = useState<(VoiceRequest & { sequence: number }) | null>(null);
  const snackbar = useSnackbar();
  const focus = useWorkspaceFocus();
  const { sidebarRef, readerRef, listRef, mainRef, findButton, focusReader } = focus;
  const { overlay, setOverlay, returnFocus, openOverlay, closeOverlay } = useOverlay(focus.transcribeButton);
  const sequence = useRef(0);
  const nextSequence = () => ++sequence.current;
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  const search = useWorkspaceSearch({ focus, showLibraryView: () => setView("library"), select: setSelected, nextSequence });
  const { closeSearch, setSearchShown } = search;

  // ---- start-up and the library ----
  const { library, storageGeneration, numbers, userRefresh } = useWorkspaceLibrary({ facade, ready, setConnection, setGlobalError, setConnectionFailure, setSelected, setRevision, findButton });
  const { entries, jobs } = library;
  const entry = entries.find((candidate) => candidate.run_id === deferred) ?? null;

  // ---- snackbar, actions and the views they open ----
  useEffect(() => snackbar.clear(), [view, selected]); // eslint-disable-line react-hooks/exhaustive-deps
  useStartedJobs({ started: handovers.startedJobs, facade, library, showSnackbar: (text) => snackbar.show(text), setGlobalError });
  useEffect(() => keepView({ view, run: selected }), [view, selected]);

  const titleOf = (runId: string) => entries.find((candidate) => candidate.run_id === runId)?.title || t("Untitled transcript");
  const { actions, actionState, runTitle } = useWorkspaceActions({
    view,
    entries,
    jobs,
    selectedRef,
    sidebarRef,
    library,
    snackbar,
    setRunError,
    setGlobalError,
    raiseRevision,
  });
  const appStatus = useStatusSurfaces(facade, ready);
  const openSettings = (page: string, source?: string) => {
    snackbar.clear();
    handovers.openSettings?.(page, source);
  };
  const loadRunSettings = useCallback((id: string) => facade.transcriptDetail(id) as Promise<RunSettingsDetail>, [facade]);
  const runBusy = (runId: string) => jobs.some((job) => job.state === "running" && jobRun(job) === runId) || actionState.generating.has(runId);
  const relabelViews = useRelabelViews({
    runTitle,
    runBusy,
    putJob: (job) => library.putJob(job as unknown as Job),
    refresh: () => library.refresh("user"),
    showSnackbar: (text) => snackbar.show(text),
    setRunError,
    setGlobalError,
    regenerateSummary: (runId) => void actions.regenerateSummary(runId),
    reloadRun: async (runId) => {
      await facade.transcriptDetail(runId);
      setRevision((n) => n + 1);
    },
    afterClose: () => focusReader(),
    scope: connection?.config_path ?? "",
    openVoicePanel: (request) => {
      setView("library");
      setSearchShown(false);
      setSelected(request.runId);
      setVoiceRequest({ ...request, sequence: nextSequence() });
    },
  });

  // ---- layout and selection ----
  const { sidebarOpen, setSidebarOpen, setSidebarWidth, width, maxWidth, select, toggleSidebar, showLibrary } = useWorkspaceNavigation({
    focus,
    view,
    setView,
    setSelected,
    closeSearch,
    setRevision,
    library,
  });

  // ---- commands ----
  const commandState = workspaceCommands({
    reasons: disabledReasons({ view, ready, searchShown: search.searchShown, selected, switching, readerStatus, firstLoading: library.firstLoading }),
    selected,
    readerStatus,
    focus,
    actions,
    relabelViews,
    openOverlay,
    toReader: (kind, action) => setReaderRequest({ kind, action, sequence: nextSequence() }),
    toggleSidebar: () => toggleSidebar(),
    openSidebar: () => setSidebarOpen(true),
    showSearch: search.showSearch,
    newTranscript: () => {
      setView("library");
      snackbar.clear();
      handovers.openCandidates?.({ appStatus });
    },
    openSettings,
    showLibrary,
    showSpeakers: () => {
      setView("speakers");
      requestAnimationFrame(() => document.querySelector<HTMLElement>(".speakers-nav")?.focus());
    },
    titleOf,
    userRefresh: () => void userRefresh(),
  });

  // Speakers becoming assignable redraws every utterance's speaker: that follows in the background, in
  // slices that leave the page responsive, while the commands take the reader's status at once.
  const assignStatus = useDeferredValue(readerStatus);
  const canAssign = deferred !== null && assignStatus.runId === deferred && assignStatus.hasFinal && entry?.status === "completed";
  const renderSpeakerName = useSpeakerNames(deferred, canAssign, relabelViews.openAssign);

  // ---- global keys ----
  const { choosingFile, openAudioFile } = useAudioFileChooser({
    facade,
    moreButton: focus.moreButton,
    open: (path) => {
      snackbar.clear();
      handovers.openNewTranscription?.({ kind: "file", path });
    },
    setGlobalError,
  });
  const overlayOpen = overlay !== null || relabelViews.isOpen;
  const latest = useRef({ commandState, overlayOpen, view, choosingFile });
  latest.current = { commandState, overlayOpen, view, choosingFile };

  useWorkspaceKeys(latest);

  const showBadges = useRunShortcuts({
    focus,
    numbers,
    latest,
    enabled: view === "library" && !overlayOpen,
    show: (runId) => {
      setSelected(runId);
      closeSearch();
      setSidebarOpen(true);
    },
  });

  // ---- deep links ----
  const { openSummaryLink } = useDeepLinks({
    ready,
    loaded: library.loaded,
    overlay,
    relabelOpen: relabelViews.isOpen,
    openDrafts: () => handovers.openDrafts?.(),
    setGlobalError,
    show: (runId, reply) => {
      library.setEntries(() => reply);
      setGlobalError(null);
      errors.clearRunErrors();
      setView("library");
      setSidebarOpen(true);
      setSelected(runId);
      setSearchShown(false);
      focus.scrollRow(runId);
    },
  });

  // ---- the overlays ----
  const overlayElement = (
    <WorkspaceOverlay
      overlay={overlay}
      setOverlay={setOverlay}
      closeOverlay={closeOverlay}
      returnFocus={returnFocus}
      latestCommands={() => latest.current.commandState}
      commandState={commandState}
      playing={readerStatus.playing}
      entries={entries}
      titleOf={titleOf}
      runBusy={runBusy}
      actions={actions}
      actionState={actionState}
      relabelViews={relabelViews}
      library={library}
      facade={facade}
      loadRunSettings={loadRunSettings}
      openConversation={(id) => {
        setSelected(id);
        closeSearch();
        setView("library");
        focusReader();
      }}
      focusReader={focusReader}
      focusList={focus.focusList}
      setGlobalError={setGlobalError}
      forgetRun={(id) => {
        setRunError(id, null);
        if (selectedRef.current === id) setSelected(null);
      }}
    />
  );

  const library_ = view === "library";
  const bannerError = errors.bannerError(selected, library_ && !switching);
  const columns = library_ && !sidebarOpen ? "1fr" : `${width}px 1fr`;
  const searchActive = search.searchShown && library_;
  const readerInert = switching || searchActive;

  useReaderFocusWhenSettled(focus, switching);

  const brand = <BrandLine appStatus={appStatus} onOpenSettings={openSettings} engineUnreachable={connectionFailure !== null} />;
  return (
    <main ref={mainRef} className="workspace" data-ready={ready || undefined} style={{ gridTemplateColumns: columns }}>
      {library_ && sidebarOpen ? (
        <Sidebar
          ref={sidebarRef}
          view={view}
          onView={(next) => (next === "library" ? showLibrary() : commandState.speakers.run())}
          entries={entries}
          jobs={jobs}
          loaded={library.loaded}
          ready={ready}
          firstLoading={library.firstLoading}
          refreshing={library.refreshing}
          listError={library.error}
          jobError={library.jobStatus === "error" ? library.jobError : null}
          selected={selected}
          numbers={numbers}
          showBadges={showBadges}
          stopping={actionState.stopping}
          onStop={(job, title) => void actions.stopJob(job as unknown as ActionJob, title, true)}
          brand={brand}
          onSelect={select}
          onRetryList={() => void userRefresh()}
          onRetryJobs={() => void library.refreshJobs()}
          onQuickOpen={() => openOverlay({ kind: "quickOpen" })}
          onContextMenu={(runId, anchor, point) => openOverlay({ kind: "actions", target: { runId, anchor, point } })}
          onSettings={() => commandState.settings.run()}
          findButton={findButton}
          footer={<UpdateIndicator />}
          listRef={listRef}
        />
      ) : null}
      {view === "speakers" ? (
        <SpeakersSidebar brand={brand} onLibrary={() => commandState.library.run()} onSettings={() => commandState.settings.run()}>
          <UpdateIndicator />
        </SpeakersSidebar>
      ) : null}
      {(library_ && sidebarOpen) || view === "speakers" ? (
        <SidebarResizer width={width} min={sidebarMin} max={maxWidth} setWidth={setSidebarWidth} maxFor={sidebarMax} />
      ) : null}
      <div className="reader-column">
        <WorkspaceToolbar
          library={library_}
          sidebarOpen={sidebarOpen}
          ready={ready}
          brand={brand}
          updateIndicator={<UpdateIndicator />}
          sidebarToggle={focus.sidebarToggle}
          searchField={focus.searchField}
          transcribeButton={focus.transcribeButton}
          moreButton={focus.moreButton}
          onToggleSidebar={() => toggleSidebar(true)}
          onPalette={() => commandState.commands.run()}
          query={search.query}
          onQueryChange={search.onQueryChange}
          onSearchMouseDown={() => ready && search.showSearch()}
          onSearchKeyDown={(event) => search.onSearchKeyDown(event, searchActive)}
          onTranscribe={() => commandState.newTranscript.run()}
          onOpenAudioFile={() => void openAudioFile()}
        />
        <ConnectionFailureNotice raw={connectionFailure} />
        <ErrorBanner
          text={bannerError}
          onDismiss={() => {
            setGlobalError(null);
            if (selected) setRunError(selected, null);
          }}
        />
        {library_ && !sidebarOpen ? (
          <ListErrorNotice className="reader-list-error" error={library.error} kept={entries.length > 0} ready={ready} refreshing={library.refreshing} onRetry={() => void userRefresh()} />
        ) : null}
        {snackbar.element}
        {view === "speakers" ? (
          <section className="speakers-view" aria-label={t("Speakers")}>
            {handovers.speakersView ?? null}
          </section>
        ) : (
          <>
            <SearchPanel
              ref={search.searchPanel}
              facade={facade}
              shown={searchActive}
              query={search.query}
              filter={search.filter}
              onFilter={search.setFilter}
              revision={revision}
              listVersion={entries}
              onOpen={search.openResult}
              onClose={search.leaveSearch}
              focusField={() => focus.searchField.current?.focus()}
            />
            <WorkspaceReader
              regionRef={readerRef}
              hidden={searchActive}
              inert={readerInert}
              switching={switching}
              scope={JSON.stringify([connection?.config_path ?? null, storageGeneration])}
              runId={deferred}
              entry={entry}
              entries={entries}
              jobs={jobs}
              request={readerRequest}
              searchTarget={search.searchTarget}
              onStatus={reportReaderStatus}
              onNewTranscription={commandState.newTranscript.run}
              ready={ready}
              emptyState={
                connection?.managed && library_ && library.loaded && !library.error && entries.length === 0 ? (
                  <EmptyLibrary
                    onTranscribe={commandState.newTranscript.run}
                    onOpenFile={() => void openAudioFile()}
                    onOpenRecordingSettings={() => openSettings("recording")}
                  />
                ) : undefined
              }
              revision={revision}
              voiceRequest={voiceRequest}
              relabelViews={relabelViews}
              onSummaryLink={openSummaryLink}
              onActions={(runId, anchor) => openOverlay({ kind: "actions", target: { runId, anchor } })}
              renderSpeakerName={renderSpeakerName}
              actions={actions}
              actionState={actionState}
              openRerun={(runId, purpose) => (handovers.openRerun ?? relabelViews.openRerun)(runId, purpose)}
              openRelabel={(job) => (handovers.openRelabel ?? relabelViews.openRelabel)(job)}
              openSettings={openSettings}
            />
          </>
        )}
      </div>
      {overlayElement}
      {relabelViews.element}
      <WorkspaceSettings
        appStatus={appStatus}
        settingsView={handovers.settingsView}
        jobs={jobs}
        jobsLoaded={library.jobStatus !== "loading"}
        openTranscript={(runId) => {
          setView("library");
          setSelected(runId);
          closeSearch();
        }}
      />
    </main>
  );
}

