// The library and transcript workspace: sidebar and reader (or the speakers view), toolbar, polling,
// selection, global keys with the command palette, quick open and shortcuts dialog, the search of all
// transcripts, deep links, the delete and rename dialogs, and the snackbar and error banner.
import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { useSnackbar } from "../components/Snackbar";
import { useDigitShortcuts } from "../components/DigitShortcuts";
import { FacadeProvider, useFacade } from "../native/FacadeContext";
import { WorkspaceStatusContext } from "../status/workspaceStatusContext";
import { useConnection } from "../shared/connection";
import { storageChanged, useWindowEvent } from "../shared/windowEvents";
import type { ReaderRequest, ReaderStatus, SearchTarget } from "../reader/Reader";
import type { Segment } from "../reader/model";
import { BrandLine } from "../status/BrandLine";
import { AgentUpdateContext, useAgentUpdate } from "../status/agentUpdate";
import { UpdateIndicator, UpdateStatusContext, useWorkspaceUpdateStatus } from "../updates/UpdateNotice";
import { useConversationActions, type ActionsHost } from "../actions/conversationActions";
import type { RunSettingsDetail } from "../actions/RunSettingsDialog";
import type { Job as ActionJob } from "../actions/jobs";
import { SpeakerActions, useRelabelViews } from "../relabel";
import type { VoiceRequest } from "../relabel/RegisterDialog";
import type { CommandId } from "./commands";
import { summaryLink } from "../reader/summaryLinks";
import { jobRun, type Job, shortcutOrder, type SearchSpeaker, type TranscriptEntry } from "./model";
import { useLibrary, type RefreshKind } from "./useLibrary";
import { EmptyLibrary } from "./EmptyLibrary";
import { LibraryNav, Sidebar, SidebarFooter } from "./Sidebar";
import { SearchPanel, type SearchPanelHandle } from "./SearchPanel";
import { useStatusSurfaces } from "./useStatusSurfaces";
import type { AppStatusStore } from "../status/appStatus";
import { renewedRun } from "../player/outputRenewal";
import { WorkspaceOverlay, type Overlay } from "./WorkspaceOverlay";
import { SidebarResizer, WorkspaceToolbar } from "./WorkspaceToolbar";
import { WorkspaceReader } from "./WorkspaceReader";
import { useWorkspaceKeys } from "./useWorkspaceKeys";
import { useDeepLinks } from "./useDeepLinks";
import { sidebarMax, sidebarMin, useSidebarLayout } from "./useSidebarLayout";
import { useStartupConnection } from "./useStartupConnection";
import { disabledReasons } from "./disabledReasons";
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
  findMatches: 0,
  playing: false,
};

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
  const [view, setView] = useState<"library" | "speakers">("library");
  const [globalError, setGlobalError] = useState<string | null>(null);
  const [runErrors, setRunErrors] = useState<Map<string, string>>(new Map());
  const [revision, setRevision] = useState(0);
  const [storageGeneration, setStorageGeneration] = useState(0);
  const [selected, setSelected] = useState<string | null>(renewedRun);
  const deferred = useDeferredValue(selected);
  const switching = selected !== deferred;
  const [overlay, setOverlay] = useState<Overlay | null>(null);
  const [searchShown, setSearchShown] = useState(false);
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<SearchSpeaker | null>(null);
  const [readerRequest, setReaderRequest] = useState<ReaderRequest | null>(null);
  const [searchTarget, setSearchTarget] = useState<SearchTarget | null>(null);
  const [readerStatus, setReaderStatus] = useState<ReaderStatus>(emptyStatus);
  const [choosingFile, setChoosingFile] = useState(false);
  const [voiceRequest, setVoiceRequest] = useState<(VoiceRequest & { sequence: number }) | null>(null);
  const snackbar = useSnackbar();

  const sidebarRef = useRef<HTMLElement>(null);
  const readerRef = useRef<HTMLElement>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const mainRef = useRef<HTMLElement>(null);
  // Ctrl+1…0 act on the list, or on the whole workspace while the sidebar is closed (they open it).
  const digitRegion = useMemo(() => ({ get current() { return listRef.current ?? mainRef.current; } }), []);
  const findButton = useRef<HTMLButtonElement>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const sidebarToggle = useRef<HTMLButtonElement>(null);
  const transcribeButton = useRef<HTMLButtonElement>(null);
  const moreButton = useRef<HTMLButtonElement>(null);
  const searchPanel = useRef<SearchPanelHandle>(null);
  const returnFocus = useRef<Element | null>(null);
  const sequence = useRef(0);
  const selectedRef = useRef(selected);
  selectedRef.current = selected;

  // ---- start-up ----
  useStartupConnection(setConnection, setGlobalError);

  useWindowEvent(storageChanged, () => setStorageGeneration((n) => n + 1));

  const onList = useCallback((entries: TranscriptEntry[], kind: RefreshKind) => {
    setSelected((current) => (current !== null && entries.some((entry) => entry.run_id === current) ? current : (entries[0]?.run_id ?? null)));
    if (kind === "background" && document.activeElement?.closest(".list-error")) findButton.current?.focus();
  }, []);
  const library = useLibrary(facade, ready, onList);
  const { entries, jobs } = library;
  const entry = entries.find((candidate) => candidate.run_id === deferred) ?? null;
  const numbers = useMemo(() => new Map(shortcutOrder(entries, jobs).map((run, i) => [run, i + 1])), [entries, jobs]);

  const userRefresh = useCallback(() => {
    setRevision((n) => n + 1);
    return library.refresh("user");
  }, [library]);

  // ---- snackbar, errors and reporting ----
  useEffect(() => snackbar.clear(), [view, selected]); // eslint-disable-line react-hooks/exhaustive-deps

  const setRunError = (runId: string, error: string | null) =>
    setRunErrors((current) => {
      const next = new Map(current);
      if (error === null) next.delete(runId);
      else next.set(runId, error);
      return next;
    });
  const titleOf = (runId: string) => entries.find((candidate) => candidate.run_id === runId)?.title || t("Untitled transcript");
  const hostState = useRef({ view, entries, jobs });
  hostState.current = { view, entries, jobs };
  const host: ActionsHost = {
    selectedRunId: () => selectedRef.current,
    libraryShown: () => hostState.current.view === "library",
    runTitle: (runId) => hostState.current.entries.find((candidate) => candidate.run_id === runId)?.title || null,
    showSnackbar: (text) => snackbar.show(text),
    setRunError,
    setGlobalError,
    refresh: () => library.refresh("user"),
    raiseRevision: () => setRevision((n) => n + 1),
    jobs: () => jobs as unknown as ActionJob[],
    replaceJob: (job) => library.replaceJob(job as unknown as Job),
    focusAfterSidebarStop: () => {
      const section = sidebarRef.current?.querySelector(".active-transcriptions");
      const button = [...(section?.querySelectorAll<HTMLButtonElement>("button[aria-label], button") ?? [])].find((b) => !b.disabled && b.textContent?.trim());
      (button ?? sidebarRef.current?.querySelector<HTMLElement>(".sidebar-footer button"))?.focus();
    },
  };
  const { actions, state: actionState } = useConversationActions(host);
  const appStatus = useStatusSurfaces(facade, ready);
  const openSettings = (page: string, source?: string) => {
    snackbar.clear();
    handovers.openSettings?.(page, source);
  };
  const loadRunSettings = useCallback(
    (id: string) => facade.transcriptDetail(id) as Promise<RunSettingsDetail>,
    [facade],
  );
  const runBusy = (runId: string) => jobs.some((job) => job.state === "running" && jobRun(job) === runId) || actionState.generating.has(runId);
  const relabelViews = useRelabelViews({
    runTitle: host.runTitle,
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
      setVoiceRequest({ ...request, sequence: ++sequence.current });
    },
  });

  // ---- layout ----
  const { sidebarOpen, setSidebarOpen, setSidebarWidth, width, maxWidth } = useSidebarLayout(sidebarRef, sidebarToggle);

  // ---- focus ----
  // Focus goes to the reader once the selection has settled (the reader is inert while it switches).
  const [readerFocus, setReaderFocus] = useState(0);
  const focusReader = useCallback(() => setReaderFocus((n) => n + 1), []);
  const focusList = () =>
    requestAnimationFrame(() => {
      const row = listRef.current?.querySelector<HTMLElement>('[aria-selected="true"]') ?? listRef.current?.querySelector<HTMLElement>("[data-run]");
      (row ?? findButton.current)?.focus();
    });
  const scrollRow = (runId: string) =>
    requestAnimationFrame(() => listRef.current?.querySelector<HTMLElement>(`[data-run="${CSS.escape(runId)}"]`)?.scrollIntoView({ block: "nearest" }));

  const openOverlay = (next: Overlay) => {
    returnFocus.current = document.activeElement;
    setOverlay(next);
  };
  const closeOverlay = (fallback?: () => void) => {
    setOverlay(null);
    const back = returnFocus.current;
    returnFocus.current = null;
    requestAnimationFrame(() => {
      if (back instanceof HTMLElement && back.isConnected && !back.closest("[inert]")) back.focus();
      else if (fallback) fallback();
      else transcribeButton.current?.focus();
    });
  };

  // ---- selection and search ----
  const closeSearch = useCallback(() => {
    setSearchShown(false);
  }, []);
  const select = (runId: string, how: "pointer" | "keyboard") => {
    const readerHadFocus = readerRef.current?.contains(document.activeElement) ?? false;
    setSelected(runId);
    closeSearch();
    if (how === "keyboard" && readerHadFocus) focusReader();
  };

  const toggleSidebar = (fromButton = false) => {
    if (sidebarOpen) {
      const inside = sidebarRef.current?.contains(document.activeElement);
      setSidebarOpen(false);
      if (inside) focusReader();
    } else {
      setSidebarOpen(true);
      if (fromButton) focusList();
    }
  };

  const showSearch = () => {
    setView("library");
    setSearchShown(true);
    requestAnimationFrame(() => searchField.current?.focus());
  };

  // ---- disabled reasons ----
  const { notLibrary, notReady, noConversation, noFinal, noTopics, noList, noAudio, noMatches } = disabledReasons({
    view,
    ready,
    searchShown,
    selected,
    switching,
    readerStatus,
    firstLoading: library.firstLoading,
  });

  const toReader = (kind: ReaderRequest["kind"], action?: ReaderRequest["action"]) => setReaderRequest({ kind, action, sequence: ++sequence.current });

  const commandState: Record<CommandId, { disabled: string | null; run(): void }> = {
    shortcuts: { disabled: null, run: () => openOverlay({ kind: "shortcuts" }) },
    quickOpen: { disabled: noList, run: () => openOverlay({ kind: "quickOpen" }) },
    commands: { disabled: null, run: () => openOverlay({ kind: "palette" }) },
    topics: { disabled: noTopics, run: () => toReader("topics") },
    sidebar: { disabled: notLibrary, run: () => toggleSidebar() },
    focus: {
      disabled: notLibrary,
      run: () => {
        if (sidebarRef.current?.contains(document.activeElement)) focusReader();
        else {
          setSidebarOpen(true);
          focusList();
        }
      },
    },
    search: { disabled: notReady, run: showSearch },
    find: { disabled: noFinal, run: () => toReader("find") },
    nextMatch: { disabled: noMatches, run: () => toReader("nextMatch") },
    previousMatch: { disabled: noMatches, run: () => toReader("previousMatch") },
    audioPanel: { disabled: noAudio, run: () => toReader("audioPanel") },
    "playback-toggle": { disabled: noAudio, run: () => toReader("playback", "toggle") },
    "playback-back": { disabled: noAudio, run: () => toReader("playback", "back") },
    "playback-forward": { disabled: noAudio, run: () => toReader("playback", "forward") },
    "playback-follow": { disabled: noAudio, run: () => toReader("playback", "follow") },
    newTranscript: {
      disabled: notReady,
      run: () => {
        setView("library");
        snackbar.clear();
        handovers.openCandidates?.({ appStatus });
      },
    },
    settings: { disabled: null, run: () => openSettings("recording") },
    library: {
      disabled: null,
      run: () => {
        showLibrary();
        focusReader();
      },
    },
    speakers: {
      disabled: null,
      run: () => {
        setView("speakers");
        requestAnimationFrame(() => document.querySelector<HTMLElement>(".speakers-nav")?.focus());
      },
    },
    copy: { disabled: noFinal, run: () => selected && void actions.copy("copy-text", selected) },
    copyLink: { disabled: noConversation, run: () => selected && void actions.copy("copy-link", selected) },
    improveTranscription: { disabled: noFinal ?? (readerStatus.hasSegments ? null : t("Final output is not ready yet")), run: () => selected && relabelViews.openVoice(selected) },
    transcriptActions: {
      disabled: noConversation,
      run: () => {
        if (!selected) return;
        const anchor = document.querySelector(".reader-actions-button") ?? readerRef.current;
        openOverlay({ kind: "actions", target: { runId: selected, anchor } });
      },
    },
    rename: { disabled: noConversation, run: () => selected && openOverlay({ kind: "rename", runId: selected, title: titleOf(selected) }) },
    refresh: { disabled: notReady, run: () => void userRefresh() },
  };

  function showLibrary() {
    if (view !== "library") {
      setView("library");
      setRevision((n) => n + 1);
      void library.refresh("user");
    }
  }

  // The speaker control of each utterance. It changes only with what it shows, so that the workspace
  // redrawing (polls, status) leaves the reader's thousands of utterances alone.
  const canAssign = deferred !== null && readerStatus.runId === deferred && readerStatus.hasFinal && entry?.status === "completed";
  const openAssign = useRef(relabelViews.openAssign);
  openAssign.current = relabelViews.openAssign;
  const renderSpeakerName = useCallback(
    (segment: Segment, _index: number, follow: () => void) =>
      deferred !== null ? (
        <SpeakerActions runId={deferred} segment={segment} canAssign={canAssign} onAssign={() => openAssign.current(deferred, segment)} onFollow={follow} />
      ) : null,
    [deferred, canAssign],
  );

  // ---- global keys ----
  const overlayOpen = overlay !== null || relabelViews.isOpen;
  const latest = useRef({ commandState, overlayOpen, view, choosingFile });
  latest.current = { commandState, overlayOpen, view, choosingFile };

  useWorkspaceKeys(latest);

  const showBadges = useDigitShortcuts(
    digitRegion,
    (n) => {
      if (latest.current.view !== "library" || latest.current.overlayOpen) return;
      const runId = [...numbers.entries()].find(([, number]) => number === n)?.[0];
      if (!runId) return;
      const sidebarHad = sidebarRef.current?.contains(document.activeElement) ?? false;
      setSelected(runId);
      closeSearch();
      setSidebarOpen(true);
      scrollRow(runId);
      if (sidebarHad)
        requestAnimationFrame(() => listRef.current?.querySelector<HTMLElement>(`[data-run="${CSS.escape(runId)}"]`)?.focus());
    },
    view === "library" && !overlayOpen,
  );

  // ---- deep links ----
  const deepLinks = useDeepLinks({
    ready,
    loaded: library.loaded,
    overlay,
    relabelOpen: relabelViews.isOpen,
    openDrafts: () => handovers.openDrafts?.(),
    setGlobalError,
    show: (runId, reply) => {
      library.setEntries(() => reply);
      setGlobalError(null);
      setRunErrors(new Map());
      setView("library");
      setSidebarOpen(true);
      setSelected(runId);
      setSearchShown(false);
      scrollRow(runId);
    },
  });

  // A summary's links: web and mail addresses through the desktop's opener, transcript links as if the
  // system had opened them, anything else not at all.
  const openSummaryLink = useCallback(
    (href: string) => {
      const target = summaryLink(href);
      if (target.kind === "external") facade.openServiceLink(target.url).catch(() => undefined);
      else if (target.kind === "transcript") deepLinks.openLink(target.link);
    },
    [facade], // eslint-disable-line react-hooks/exhaustive-deps
  );

  // ---- search results ----
  const openResult = (target: { runId: string; segment: unknown; index: number; offset: number; query: string }) => {
    setSearchTarget({ ...target, sequence: ++sequence.current });
    setSelected(target.runId);
    setSearchShown(false);
    focusReader();
  };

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
      focusList={focusList}
      setGlobalError={setGlobalError}
      forgetRun={(id) => {
        setRunError(id, null);
        if (selectedRef.current === id) setSelected(null);
      }}
    />
  );

  // ---- toolbar actions ----
  const openAudioFile = async () => {
    if (choosingFile) return;
    setChoosingFile(true);
    try {
      const path = await facade.chooseFile();
      if (path === null) moreButton.current?.focus();
      else {
        snackbar.clear();
        handovers.openNewTranscription?.({ kind: "file", path });
      }
    } catch (failure) {
      setGlobalError(String(failure));
    } finally {
      setChoosingFile(false);
    }
  };

  const bannerError = globalError ?? (view === "library" && !switching && selected !== null ? (runErrors.get(selected) ?? null) : null);
  const library_ = view === "library";
  const columns = library_ && !sidebarOpen ? "1fr" : `${width}px 1fr`;
  const searchActive = searchShown && library_;
  const readerInert = switching || searchActive;

  useEffect(() => {
    if (readerFocus === 0 || switching) return;
    const region = readerRef.current;
    const target = region && !region.inert && !region.hidden ? (region.querySelector<HTMLElement>(".reader-focus-target") ?? region) : null;
    if (target) target.focus();
    else searchField.current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [readerFocus, switching]);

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
          brand={<BrandLine appStatus={appStatus} onOpenSettings={openSettings} />}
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
        <aside className="sidebar">
          <BrandLine appStatus={appStatus} onOpenSettings={openSettings} />
          <LibraryNav view="speakers" onView={(chosen) => {
              if (chosen === "library") commandState.library.run();
            }} />
          <SidebarFooter onSettings={() => commandState.settings.run()}>
            <UpdateIndicator />
          </SidebarFooter>
        </aside>
      ) : null}
      {(library_ && sidebarOpen) || view === "speakers" ? (
        <SidebarResizer width={width} min={sidebarMin} max={maxWidth} setWidth={setSidebarWidth} maxFor={sidebarMax} />
      ) : null}
      <div className="reader-column">
        <WorkspaceToolbar
          library={library_}
          sidebarOpen={sidebarOpen}
          ready={ready}
          brand={<BrandLine appStatus={appStatus} onOpenSettings={openSettings} />}
          updateIndicator={<UpdateIndicator />}
          sidebarToggle={sidebarToggle}
          searchField={searchField}
          transcribeButton={transcribeButton}
          moreButton={moreButton}
          onToggleSidebar={() => toggleSidebar(true)}
          onPalette={() => commandState.commands.run()}
          query={query}
          onQueryChange={(next) => {
            setQuery(next);
            if (next.trim() !== "" || filter !== null) {
              setView("library");
              setSearchShown(true);
            } else {
              setSearchShown(false);
            }
          }}
          onSearchMouseDown={() => ready && showSearch()}
          onSearchKeyDown={(event) => {
            if (event.nativeEvent.isComposing || event.keyCode === 229) return;
            if (event.key === "Enter") {
              event.preventDefault();
              if (!searchActive) showSearch();
              else searchPanel.current?.move(event.shiftKey ? -1 : 1);
            } else if (event.key === "Escape" && searchActive) {
              event.preventDefault();
              setSearchShown(false);
              focusReader();
            }
          }}
          onTranscribe={() => commandState.newTranscript.run()}
          onOpenAudioFile={() => void openAudioFile()}
        />
        {bannerError ? (
          <div className="error-banner" role="alert">
            <span>{bannerError}</span>
            <Button
              variant="link"
              onPress={() => {
                setGlobalError(null);
                if (selected) setRunError(selected, null);
              }}
            >
              {t("Dismiss error")}
            </Button>
          </div>
        ) : null}
        {snackbar.element}
        {view === "speakers" ? (
          <section className="speakers-view" aria-label={t("Speakers")}>
            {handovers.speakersView ?? null}
          </section>
        ) : (
          <>
            <SearchPanel
              ref={searchPanel}
              facade={facade}
              shown={searchActive}
              query={query}
              filter={filter}
              onFilter={setFilter}
              revision={revision}
              listVersion={entries}
              onOpen={openResult}
              onClose={() => {
                setSearchShown(false);
                focusReader();
              }}
              focusField={() => searchField.current?.focus()}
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
              searchTarget={searchTarget}
              onStatus={setReaderStatus}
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
      {/* The settings see the calendar through the status store, so that its checks and theirs agree. */}
      <FacadeProvider facade={appStatus.backend}>
        <WorkspaceStatusContext.Provider value={appStatus}>
          {handovers.settingsView?.({
            jobs,
            jobsLoaded: library.jobStatus !== "loading",
            openTranscript: (runId) => {
              setView("library");
              setSelected(runId);
              closeSearch();
            },
          })}
        </WorkspaceStatusContext.Provider>
      </FacadeProvider>
    </main>
  );
}

