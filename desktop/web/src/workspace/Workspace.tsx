// The library and transcript workspace: sidebar and reader (or the speakers view), toolbar, polling,
// selection, global keys with the command palette, quick open and shortcuts dialog, the search of all
// transcripts, deep links, the delete and rename dialogs, and the snackbar and error banner.
import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Menu, MenuItem, MenuTrigger, Popover } from "react-aria-components";
import { dictionary, language, setLanguage, t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { useSnackbar } from "../components/Snackbar";
import { useDigitShortcuts } from "../components/DigitShortcuts";
import { FacadeProvider, useFacade } from "../native/FacadeContext";
import { WorkspaceStatusContext } from "../settings/account/CalendarView";
import { useConnection } from "../shared/connection";
import { digitTarget } from "../shared/digits";
import { processingAccessChanged, sendWindowEvent, storageChanged, useWindowEvent } from "../shared/windowEvents";
import { dateTimeText } from "../shared/format";
import { Reader, type ReaderRequest, type ReaderStatus, type SearchTarget } from "../reader/Reader";
import type { Segment } from "../reader/model";
import { BrandLine } from "../status/BrandLine";
import { AgentUpdateContext, useAgentUpdate } from "../status/agentUpdate";
import { UpdateIndicator, UpdateStatusContext, useWorkspaceUpdateStatus } from "../updates/UpdateNotice";
import { TranscriptActionsMenu, type ActionsMenuTarget } from "../actions/TranscriptActionsMenu";
import { useConversationActions, type ActionsHost } from "../actions/conversationActions";
import { RunSettingsDialog, type RunSettingsDetail } from "../actions/RunSettingsDialog";
import type { Job as ActionJob } from "../actions/jobs";
import { SpeakerActions, useRelabelViews } from "../relabel";
import type { VoiceRequest } from "../relabel/RegisterDialog";
import { termRegistrationOffered } from "../relabel/terms";
import { commandTable, transcriptActionsAlternate, type CommandId } from "./commands";
import { summaryLink } from "../reader/summaryLinks";
import { jobRun, type Job, matchesShortcut, parseDeepLink, shortcutAria, shortcutText, shortcutOrder, type SearchSpeaker, type TranscriptEntry } from "./model";
import { useLibrary, type RefreshKind } from "./useLibrary";
import { EmptyLibrary } from "./EmptyLibrary";
import { inputLabel, LibraryNav, Sidebar, SidebarFooter } from "./Sidebar";
import { ListDialog, type ListItem } from "./ListDialog";
import { ShortcutsDialog } from "./ShortcutsDialog";
import { SearchPanel, type SearchPanelHandle } from "./SearchPanel";
import { DeleteDialog } from "./DeleteDialog";
import { RenameDialog } from "./RenameDialog";
import { useStatusSurfaces } from "./useStatusSurfaces";
import type { AppStatusStore } from "../status/appStatus";
import { ReaderNotices, TranscriptionInProgress, transcriptionWithoutText } from "./ReaderNotices";
import { renewedRun } from "../player/outputRenewal";
import "./workspace.css";

export const narrowWindow = 1000;
export const sidebarMin = 280;
export const sidebarDefault = 320;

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

type Overlay =
  | { kind: "palette" }
  | { kind: "quickOpen" }
  | { kind: "shortcuts" }
  | { kind: "actions"; target: ActionsMenuTarget }
  | { kind: "rename"; runId: string; title: string }
  | { kind: "runSettings"; runId: string }
  | { kind: "delete"; runId: string; title: string };

const sidebarMax = (windowWidth: number) => Math.max(sidebarMin, Math.min(640, windowWidth - 400));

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

function typingInField(element: Element | null): boolean {
  if (!element) return false;
  if (element instanceof HTMLTextAreaElement) return true;
  if (element instanceof HTMLInputElement) return !["button", "checkbox", "radio", "range", "submit", "reset"].includes(element.type);
  return (element as HTMLElement).isContentEditable === true;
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
  const [view, setView] = useState<"library" | "speakers">("library");
  const [globalError, setGlobalError] = useState<string | null>(null);
  const [runErrors, setRunErrors] = useState<Map<string, string>>(new Map());
  const [revision, setRevision] = useState(0);
  const [storageGeneration, setStorageGeneration] = useState(0);
  const [selected, setSelected] = useState<string | null>(renewedRun);
  const deferred = useDeferredValue(selected);
  const switching = selected !== deferred;
  const [overlay, setOverlay] = useState<Overlay | null>(null);
  const [sidebarOpen, setSidebarOpen] = useState(() => window.innerWidth > narrowWindow);
  const [sidebarWidth, setSidebarWidth] = useState(sidebarDefault);
  const [windowWidth, setWindowWidth] = useState(() => window.innerWidth);
  const [searchShown, setSearchShown] = useState(false);
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<SearchSpeaker | null>(null);
  const [pendingLink, setPendingLink] = useState<string | null>(null);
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
  useEffect(() => {
    if (!facade.connection) return;
    let live = true;
    facade.connection().then(
      (reply) => {
        if (!live) return;
        if (reply === null) {
          setGlobalError(t("Could not load settings. Please restart the app."));
          return;
        }
        setConnection(reply);
        facade.languageSettings?.().then(
          (settings) => live && (settings.display_language === "ja" || settings.display_language === "en") && setLanguage(settings.display_language),
          () => undefined,
        );
      },
      (failure: unknown) => live && setGlobalError(String(failure)),
    );
    return () => {
      live = false;
    };
  }, [facade, setConnection]);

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
    (id: string) => (facade.transcriptDetail ? (facade.transcriptDetail(id) as Promise<RunSettingsDetail>) : Promise.reject(t("This action is unavailable."))),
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
      if (facade.transcriptDetail) await facade.transcriptDetail(runId);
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
  useEffect(() => {
    const onResize = () => {
      setWindowWidth(window.innerWidth);
      if (window.innerWidth <= narrowWindow) {
        setSidebarOpen((open) => {
          if (open && sidebarRef.current?.contains(document.activeElement)) sidebarToggle.current?.focus();
          return false;
        });
      }
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  const maxWidth = sidebarMax(windowWidth);
  const width = Math.min(Math.max(sidebarWidth, sidebarMin), maxWidth);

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
  const notLibrary = view !== "library" ? t("Open the conversation library first") : null;
  const notReady = ready ? null : t("The app is not ready yet");
  const noConversation =
    notLibrary ??
    (searchShown || selected === null
      ? t("Select a conversation first")
      : switching || readerStatus.runId !== selected || !readerStatus.loaded
        ? t("Wait for the conversation to load")
        : null);
  const noFinal = noConversation ?? (readerStatus.hasFinal ? null : t("Final output is not ready yet"));
  const noTopics = noFinal ?? (readerStatus.hasTopics ? null : t("No topics available"));
  const noList = notReady ?? (library.firstLoading ? t("Loading conversations…") : null);
  const noAudio = noConversation ?? (readerStatus.hasAudio ? null : t("No audio available"));
  const noMatches = noFinal ?? (readerStatus.findMatches > 0 ? null : t("Search the transcript first"));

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

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const now = latest.current;
      if (event.defaultPrevented || event.isComposing || event.keyCode === 229 || event.repeat || now.choosingFile) return;
      if (now.overlayOpen || document.querySelector('[role="dialog"], [role="alertdialog"], [role="menu"], dialog[open]')) return;
      if (digitTarget(event) !== null) return; // the list's digit shortcuts handle these
      const typing = typingInField(document.activeElement);
      for (const command of commandTable) {
        const matches =
          (command.shortcut && matchesShortcut(event, command.shortcut)) || (command.id === "transcriptActions" && matchesShortcut(event, transcriptActionsAlternate));
        if (!matches) continue;
        if ((command.id === "find" || command.id === "newTranscript") && now.view === "speakers") return;
        if (command.id === "improveTranscription" && typing) return;
        const state = now.commandState[command.id];
        if (command.id === "copy") {
          const selection = window.getSelection();
          if (typing || (selection && !selection.isCollapsed && selection.toString() !== "") || state.disabled) return;
        }
        event.preventDefault();
        if (!state.disabled) state.run();
        return;
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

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
  useEffect(() => {
    if (!facade.subscribeDeepLinks) return;
    let unlisten: (() => void) | null = null;
    let live = true;
    facade.subscribeDeepLinks((link) => live && setPendingLink(link)).then(
      (stop) => {
        if (live) unlisten = stop;
        else stop();
      },
      () => undefined,
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, [facade]);

  // A summary's links: web and mail addresses through the desktop's opener, transcript links as if the
  // system had opened them, anything else not at all.
  const openSummaryLink = useCallback(
    (href: string) => {
      const target = summaryLink(href);
      if (target.kind === "external") facade.openServiceLink?.(target.url).catch(() => undefined);
      else if (target.kind === "transcript") setPendingLink(target.link);
    },
    [facade],
  );

  const handlingLink = useRef(false);
  useEffect(() => {
    if (pendingLink === null || !ready || !library.loaded || overlay !== null || relabelViews.isOpen || handlingLink.current) return;
    if (document.querySelector('[role="dialog"], [role="alertdialog"], [role="menu"]')) return;
    const link = pendingLink;
    const parsed = parseDeepLink(link);
    if (parsed.kind === "drafts") {
      setPendingLink(null);
      handovers.openDrafts?.();
      return;
    }
    if (parsed.kind === "invalid") {
      setPendingLink(null);
      setGlobalError(t("Invalid transcript link."));
      return;
    }
    handlingLink.current = true;
    setPendingLink(null);
    void (async () => {
      try {
        const reply = await facade.listTranscripts!();
        if (!reply.some((candidate) => candidate.run_id === parsed.runId)) {
          setGlobalError(t("Transcript not found."));
          return;
        }
        library.setEntries(() => reply);
        setGlobalError(null);
        setRunErrors(new Map());
        setView("library");
        setSidebarOpen(true);
        setSelected(parsed.runId);
        setSearchShown(false);
        scrollRow(parsed.runId);
      } catch (failure) {
        setGlobalError(String(failure));
      } finally {
        handlingLink.current = false;
      }
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pendingLink, ready, library.loaded, overlay, relabelViews.isOpen]);

  // ---- search results ----
  const openResult = (target: { runId: string; segment: unknown; index: number; offset: number; query: string }) => {
    setSearchTarget({ ...target, sequence: ++sequence.current });
    setSelected(target.runId);
    setSearchShown(false);
    focusReader();
  };

  // ---- the overlays ----
  const paletteItems = (): ListItem[] =>
    commandTable
      .filter((command) => command.id !== "commands")
      .map((command) => {
        const label = command.id === "playback-toggle" && readerStatus.playing ? "Pause" : command.label;
        const forms = dictionary.get(label);
        return {
          id: command.id,
          label: t(label),
          description: language() === "ja" ? forms?.en : undefined,
          disabledReason: commandState[command.id].disabled,
          shortcut: command.shortcut ? shortcutText(command.shortcut) : undefined,
          shortcutAria: command.shortcut ? shortcutAria(command.shortcut) : undefined,
          keywords: forms ? [forms.ja, forms.en] : [label],
        };
      });

  const quickOpenItems = (): ListItem[] =>
    entries.map((candidate) => {
      const start = candidate.started_at_unix_ms;
      const longDate = start !== null ? dateTimeText(start) : "";
      const iso =
        start !== null
          ? (() => {
              const d = new Date(start);
              return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
            })()
          : "";
      const event = candidate.calendar_event ? `📅 ${candidate.calendar_event.title || t("Untitled event")}` : "";
      return {
        id: candidate.run_id,
        label: candidate.title || t("Untitled transcript"),
        description: [event, longDate].filter(Boolean).join(" · "),
        keywords: [candidate.title ?? "", candidate.generated_title ?? "", candidate.calendar_event?.title ?? "", ...candidate.speaker_display_names, longDate, iso],
      };
    });

  let overlayElement: ReactNode = null;
  if (overlay?.kind === "palette") {
    overlayElement = (
      <ListDialog
        title={t("Command palette")}
        placeholder={t("Search commands…")}
        items={paletteItems()}
        onClose={() => closeOverlay()}
        onChoose={(id) => {
          closeOverlay();
          window.setTimeout(() => {
            const state = latest.current.commandState[id as CommandId];
            if (!state.disabled) state.run();
          });
        }}
      />
    );
  } else if (overlay?.kind === "quickOpen") {
    overlayElement = (
      <ListDialog
        title={t("Quick open conversation")}
        placeholder={t("Search conversations by title, event, date, or speaker…")}
        items={quickOpenItems()}
        onClose={() => closeOverlay()}
        onChoose={(id) => {
          setOverlay(null);
          returnFocus.current = null;
          setSelected(id);
          closeSearch();
          setView("library");
          focusReader();
        }}
      />
    );
  } else if (overlay?.kind === "shortcuts") {
    overlayElement = <ShortcutsDialog onClose={() => closeOverlay()} />;
  } else if (overlay?.kind === "actions") {
    overlayElement = (
      <TranscriptActionsMenu
        isOpen
        run={{ id: overlay.target.runId, title: titleOf(overlay.target.runId), calendarEventKey: entries.find((e) => e.run_id === overlay.target.runId)?.calendar_event?.key }}
        final={["completed", "partial_failure"].includes(entries.find((e) => e.run_id === overlay.target.runId)?.status ?? "")}
        busy={runBusy(overlay.target.runId)}
        generating={actionState.generating.has(overlay.target.runId)}
        anchor={overlay.target.point ?? { current: overlay.target.anchor }}
        onClose={() => setOverlay((current) => (current?.kind === "actions" ? null : current))}
        onAction={(id) => {
          const runId = overlay.target.runId;
          const entry = entries.find((e) => e.run_id === runId);
          if (id === "rename-title" || id === "delete-transcript") setOverlay({ kind: id === "rename-title" ? "rename" : "delete", runId, title: titleOf(runId) });
          else if (id === "run-settings") setOverlay({ kind: "runSettings", runId });
          else if (id === "saved-rerun") {
            setOverlay(null);
            relabelViews.openRerun(runId, null);
          }
          else if (id === "copy-text" || id === "copy-link" || id === "copy-summary" || id === "copy-transcript") void actions.copy(id, runId);
          else if (id === "open-calendar-event" && entry?.calendar_event?.key) void actions.openCalendarEvent(runId, entry.calendar_event.key);
          else if (id === "improve-transcription" || id === "register-term") {
            setOverlay(null);
            if (id === "improve-transcription") relabelViews.openVoice(runId);
            else relabelViews.openTerm(runId);
          }
        }}
      />
    );
  } else if (overlay?.kind === "rename") {
    const runId = overlay.runId;
    overlayElement = (
      <RenameDialog
        runId={runId}
        title={entries.find((candidate) => candidate.run_id === runId)?.title ?? overlay.title}
        rename={(id, title) => actions.rename(id, title)}
        onClose={() => closeOverlay(focusReader)}
        onRenamed={() => closeOverlay(focusReader)}
      />
    );
  } else if (overlay?.kind === "runSettings") {
    overlayElement = <RunSettingsDialog isOpen runId={overlay.runId} loadDetail={loadRunSettings} onClose={() => closeOverlay(focusReader)} />;
  } else if (overlay?.kind === "delete") {
    const runId = overlay.runId;
    const blocked = runBusy(runId);
    overlayElement = (
      <DeleteDialog
        runId={runId}
        title={overlay.title}
        entry={entries.find((candidate) => candidate.run_id === runId) ?? null}
        blocked={blocked}
        remove={facade.deleteTranscript}
        onClose={() => closeOverlay(focusList)}
        onFailed={(error) => {
          setGlobalError(error);
          closeOverlay(focusList);
        }}
        onDeleted={(id) => {
          library.setEntries((current) => current.filter((candidate) => candidate.run_id !== id));
          setRunError(id, null);
          if (selectedRef.current === id) setSelected(null);
          closeOverlay(focusList);
          void library.refresh("background");
        }}
      />
    );
  }

  // ---- toolbar actions ----
  const openAudioFile = async () => {
    if (!facade.chooseFile || choosingFile) return;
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
        <div
          className="sidebar-resizer"
          role="separator"
          aria-orientation="vertical"
          aria-label={t("Resize sidebar")}
          aria-valuenow={width}
          aria-valuemin={sidebarMin}
          aria-valuemax={maxWidth}
          tabIndex={0}
          style={{ left: width - 3 }}
          onKeyDown={(event) => {
            const step = event.key === "ArrowLeft" ? -10 : event.key === "ArrowRight" ? 10 : 0;
            if (step) setSidebarWidth(Math.min(Math.max(width + step, sidebarMin), maxWidth));
            else if (event.key === "Home") setSidebarWidth(sidebarMin);
            else if (event.key === "End") setSidebarWidth(maxWidth);
            else return;
            event.preventDefault();
          }}
          onPointerDown={(event) => {
            if (event.button !== 0) return;
            const from = event.clientX;
            const at = width;
            const target = event.currentTarget;
            target.setPointerCapture(event.pointerId);
            const move = (moved: PointerEvent) => setSidebarWidth(Math.min(Math.max(at + moved.clientX - from, sidebarMin), sidebarMax(window.innerWidth)));
            const up = () => {
              target.removeEventListener("pointermove", move);
              target.removeEventListener("pointerup", up);
            };
            target.addEventListener("pointermove", move);
            target.addEventListener("pointerup", up);
          }}
        />
      ) : null}
      <div className="reader-column">
        <div className="workspace-toolbar drag-region">
          {!sidebarOpen && library_ ? <BrandLine appStatus={appStatus} onOpenSettings={openSettings} /> : null}
          {!sidebarOpen && library_ ? <UpdateIndicator /> : null}
          {library_ ? (
            <Button
              ref={sidebarToggle}
              variant="icon"
              aria-label={sidebarOpen ? t("Hide sidebar") : t("Show sidebar")}
              aria-keyshortcuts={shortcutAria({ key: "b" })}
              onPress={() => toggleSidebar(true)}
            >
              <span aria-hidden="true">◧</span>
            </Button>
          ) : null}
          <Button variant="icon" aria-label={t("Command palette")} aria-keyshortcuts={shortcutAria({ key: "p", shift: true })} onPress={() => commandState.commands.run()}>
            <span aria-hidden="true">⌨</span>
          </Button>
          <input
            ref={searchField}
            type="search"
            className="text-input toolbar-search"
            aria-label={t("Search all transcripts")}
            placeholder={t("Search all transcripts")}
            title={t("Separate words with spaces to match all of them")}
            aria-keyshortcuts={shortcutAria({ key: "f", shift: true })}
            value={query}
            onMouseDown={() => ready && showSearch()}
            onChange={(event) => {
              const next = event.target.value;
              setQuery(next);
              if (next.trim() !== "" || filter !== null) {
                setView("library");
                setSearchShown(true);
              } else {
                setSearchShown(false);
              }
            }}
            onKeyDown={(event) => {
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
          />
          <div className="split-button">
            <Button ref={transcribeButton} variant="primary" isDisabled={!ready} aria-keyshortcuts={shortcutAria({ key: "n" })} onPress={() => commandState.newTranscript.run()}>
              {t("Transcribe from recordings")}
            </Button>
            <MenuTrigger>
              <Button ref={moreButton} variant="primary" aria-label={t("More transcription options")} isDisabled={!ready}>
                <span aria-hidden="true">▾</span>
              </Button>
              <Popover className="popover" placement="bottom end">
                <Menu className="menu" onAction={() => void openAudioFile()}>
                  <MenuItem id="open-file" className="menu-item">
                    {t("Open audio file…")}
                  </MenuItem>
                </Menu>
              </Popover>
            </MenuTrigger>
          </div>
        </div>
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
            <section
              ref={readerRef}
              className="reader-region"
              aria-label={t("Transcript")}
              tabIndex={-1}
              hidden={searchActive}
              inert={readerInert || undefined}
              aria-busy={switching || undefined}
              data-scope={JSON.stringify([connection?.config_path ?? null, storageGeneration])}
            >
              <Reader
                runId={deferred}
                entry={entry}
                inert={readerInert}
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
                onVoicePanelClose={relabelViews.voicePanelClosed}
                onSummaryLink={openSummaryLink}
                documentActions={(detail) => {
                  if (!detail.has_final_transcript || detail.segments.length === 0) return null;
                  const terms = termRegistrationOffered(detail.processing);
                  const runId = detail.entry.run_id;
                  return (
                    <>
                      <Button variant="secondary" aria-keyshortcuts={shortcutAria({ key: "i", shift: true })} aria-haspopup="dialog" onPress={() => relabelViews.openVoice(runId)}>
                        {t("Register voice")}
                      </Button>
                      {terms ? (
                        <Button variant="secondary" aria-haspopup="dialog" onPress={() => relabelViews.openTerm(runId)}>
                          {t("Register term")}
                        </Button>
                      ) : null}
                    </>
                  );
                }}
                actions={
                  deferred !== null ? (
                    <Button
                      variant="icon"
                      className="reader-actions-button"
                      aria-label={t("Transcript actions")}
                      aria-keyshortcuts={shortcutAria({ key: "k" })}
                      aria-haspopup="dialog"
                      onPress={(event) => openOverlay({ kind: "actions", target: { runId: deferred, anchor: event.target as Element } })}
                    >
                      <span aria-hidden="true" title={`${t("Transcript actions")} (${shortcutText({ key: "k" })})`}>
                        ⋯
                      </span>
                    </Button>
                  ) : undefined
                }
                renderSpeakerName={renderSpeakerName}
                renderInProgress={(detail) => {
                  const job = transcriptionWithoutText(detail, jobs as unknown as ActionJob[]);
                  const title = detail.entry.title || entries.find((candidate) => candidate.run_id === detail.entry.run_id)?.title || job?.calendar_event?.title || null;
                  return job ? <TranscriptionInProgress job={job} actions={actions} state={actionState} title={title} /> : null;
                }}
                inProgressHeading={(detail) => {
                  const job = transcriptionWithoutText(detail, jobs as unknown as ActionJob[]);
                  if (!job) return null;
                  const label = inputLabel(job as unknown as Job);
                  const event = job.calendar_event?.title?.trim() || detail.entry.calendar_event?.title?.trim() || "";
                  const input = job.input;
                  return { title: event || t("Recording: {0}", input.kind === "recording" ? dateTimeText(input.start_ms) : label), label };
                }}
                renderNotices={(detail) => (
                  <ReaderNotices
                    detail={detail}
                    jobs={jobs as unknown as ActionJob[]}
                    actions={actions}
                    state={actionState}
                    title={detail.entry.title || null}
                    onOpenRunHistory={() => openSettings("history")}
                    preparing={relabelViews.preparing.has(detail.entry.run_id)}
                    onRetry={(runId) => (handovers.openRerun ?? relabelViews.openRerun)(runId, "retry")}
                    onRegenerateSummary={(runId) => (handovers.openRerun ?? relabelViews.openRerun)(runId, "summary")}
                    onRetryRelabel={(job) => (handovers.openRelabel ?? relabelViews.openRelabel)(job as unknown as Job & ActionJob)}
                  />
                )}
              />
            </section>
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

// Fired when the settings close; the settings view calls it through its hand-over.
export function settingsClosed(): void {
  sendWindowEvent(processingAccessChanged);
}

