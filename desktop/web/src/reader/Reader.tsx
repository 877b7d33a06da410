// The transcript reader: the selected conversation's header, summary, topics and text grouped into
// utterances with their interjections, find-in-transcript, the scroll rail and the conversation
// player with its topic markers and speaker lanes.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { t, useLanguage } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import { Button } from "../components/Button";
import { Notice } from "../components/Status";
import { type PlaybackAction, type SavedPlayerState } from "../player/ConversationPlayer";
import { type PlayerFacade } from "../player/facade";
import { type Segment, type TranscriptDetail } from "./model";
import { DetailStore, useRunDetail } from "./store";
import type { VoicePanelResult, VoiceRequest } from "../relabel/RegisterDialog";
import { Document } from "./Document";
import "./reader.css";

export interface ReadingState {
  scrollTop: number;
  allTopics: boolean;
}

export interface SearchTarget {
  runId: string;
  segment: unknown; // the hit's segment: its source, start_ms, end_ms and text are compared
  index: number;
  offset: number;
  query: string;
  sequence: number;
}

// One-shot commands from the workspace; a new sequence number means a new request.
export interface ReaderRequest {
  kind: "topics" | "find" | "nextMatch" | "previousMatch" | "audioPanel" | "playback" | "copy" | "improveTranscription";
  action?: PlaybackAction;
  sequence: number;
}

// What the workspace's commands need to know about the shown conversation.
export interface ReaderStatus {
  runId: string | null;
  loaded: boolean;
  hasFinal: boolean;
  hasSegments: boolean;
  hasTopics: boolean;
  hasAudio: boolean;
  findMatches: number;
  playing: boolean;
}

export interface ReaderProps {
  runId: string | null;
  // The run's list entry: a changed entry reloads the run; null while the run is not in the list.
  entry?: unknown;
  inert?: boolean;
  request?: ReaderRequest | null;
  onStatus?(status: ReaderStatus): void;
  // The detail store of the workspace scope; the reader keeps its own when none is given.
  store?: DetailStore;
  // Whether the run may be loaded (it is in the list or worked on by a running job), and the part of
  // the version key that changes with the run's list entry.
  loadable?: boolean;
  entrySignature?: string;
  revision?: number;
  switching?: boolean;
  searchShown?: boolean;
  ready?: boolean;
  // One-shot requests from the workspace, carried as changing sequence numbers.
  findRequest?: number;
  topicRequest?: number;
  moveRequest?: { sequence: number; direction: 1 | -1 };
  playerPanelRequest?: number;
  playbackRequest?: { runId: string; action: PlaybackAction; sequence: number };
  searchTarget?: SearchTarget | null;
  readingStates?: Map<string, ReadingState>;
  playerStates?: Map<string, SavedPlayerState>;
  onPlayerStatus?(runId: string, status: string): void;
  onMatches?(present: boolean | null): void;
  onNewTranscription?(): void;
  // Shown in place of the welcome text when nothing is selected (the empty library's start screen).
  emptyState?: ReactNode;
  // Slots filled by the conversation actions: notices under the header (or drawn from the loaded
  // detail) and the actions menu button.
  notices?: ReactNode;
  renderNotices?(detail: TranscriptDetail): ReactNode;
  // While a transcription of the run is in progress and has no text yet: its state, shown in place of
  // the transcript (null otherwise).
  renderInProgress?(detail: TranscriptDetail): ReactNode;
  // The header of a transcription that has no text yet: its title and the input it transcribes.
  inProgressHeading?(detail: TranscriptDetail): { title: string; label: string } | null;
  actions?: ReactNode;
  // The speaker name control; plain text until the correction views provide theirs.
  renderSpeakerName?(segment: Segment, index: number, follow: () => void): ReactNode;
  playerFacade?: PlayerFacade;
  // Actions beside the title drawn from the loaded detail (register voice or term).
  documentActions?(detail: TranscriptDetail): ReactNode;
  // A voice to register inline under its utterance; a new sequence opens the panel again.
  voiceRequest?: (VoiceRequest & { sequence: number }) | null;
  onVoicePanelClose?(runId: string, result: VoicePanelResult | null, lastSample: string | null): void;
  // A link clicked in the summary; the link itself never navigates the window.
  onSummaryLink?(href: string): void;
}

export function Reader(given: ReaderProps) {
  useLanguage();
  const facade = useFacade();
  const own = useMemo(() => new DetailStore(facade), [facade]);
  const store = given.store ?? own;
  const props = useWorkspaceRequests(given);
  const { runId } = props;
  const entrySignature = props.entrySignature ?? (props.entry === undefined ? "" : JSON.stringify(props.entry));
  const versionKey = `${props.revision ?? 0}:${entrySignature}`;
  const loadable = props.loadable ?? props.entry !== null;
  const state = useRunDetail(store, runId, versionKey, loadable);
  const [live, setLive] = useState<LiveStatus>({ findMatches: 0, playing: false });
  const report = useCallback((next: LiveStatus) => setLive((old) => (old.findMatches === next.findMatches && old.playing === next.playing ? old : next)), []);
  const { detail, error, pending } = state;
  const loading = runId !== null && detail === null && (pending || !error);
  // Focus given to the loading line moves on to the loaded heading, which replaces it.
  const root = useRef<HTMLDivElement>(null);
  const carryFocus = useRef(false);
  useLayoutEffect(() => {
    if (!carryFocus.current || loading) return;
    carryFocus.current = false;
    const active = document.activeElement;
    if (active === null || active === document.body) root.current?.querySelector<HTMLElement>(".reader-focus-target")?.focus();
  });

  let body: ReactNode;
  if (runId !== null && detail) {
    body = <Document key={runId} {...props} store={store} runId={runId} detail={detail} busy={pending} report={report} />;
  } else if (runId !== null && loading) {
    body = (
      <p
        className="reader-loading reader-focus-target"
        tabIndex={-1}
        role="status"
        onFocus={() => (carryFocus.current = true)}
        onBlur={(event) => {
          if (event.relatedTarget !== null) carryFocus.current = false;
        }}
      >
        {t("Loading transcript…")}
      </p>
    );
  } else if (!error && props.emptyState) {
    body = props.emptyState;
  } else if (!error) {
    body = (
      <div className="reader-empty">
        <h2 className="reader-focus-target" tabIndex={-1}>
          {t("Your conversations, in words.")}
        </h2>
        <p>{props.ready === false ? t("Could not load settings. Please restart the app.") : t("Choose a transcript or start a new transcription.")}</p>
        <Button variant="primary" isDisabled={props.ready === false} onPress={() => props.onNewTranscription?.()}>
          {t("New Transcription")}
        </Button>
      </div>
    );
  }

  return (
    <div
      ref={root}
      className="reader"
      hidden={props.searchShown}
      inert={props.switching || props.searchShown || undefined}
      aria-busy={props.switching || undefined}
    >
      {error && runId !== null && !props.switching && (
        <Notice
          title={detail ? t("Could not refresh the conversation. Showing the previously loaded transcript.") : t("Could not load the conversation.")}
          actions={
            <Button variant="secondary" onPress={() => void store.load(runId, versionKey, true)}>
              {t("Reload conversation")}
            </Button>
          }
        >
          {t("Try loading this conversation again. Technical details are available in run history.")}
          <span className="reader-error-detail">{error}</span>
        </Notice>
      )}
      {body}
      <StatusReport runId={runId} detail={detail} extra={live} onStatus={props.onStatus} />
    </div>
  );
}

// Maps the workspace's request and inert flag onto the reader's own request counters.
function useWorkspaceRequests(props: ReaderProps): ReaderProps {
  const request = props.request;
  const mapped = useMemo(() => {
    if (!request) return {};
    const { kind, sequence } = request;
    if (kind === "find") return { findRequest: sequence };
    if (kind === "topics") return { topicRequest: sequence };
    if (kind === "nextMatch" || kind === "previousMatch") return { moveRequest: { sequence, direction: kind === "nextMatch" ? 1 : -1 } as const };
    if (kind === "audioPanel") return { playerPanelRequest: sequence };
    if (kind === "playback" && props.runId !== null) return { playbackRequest: { runId: props.runId, action: request.action ?? "toggle", sequence } };
    return {};
  }, [request]); // eslint-disable-line react-hooks/exhaustive-deps
  return { ...props, ...mapped, switching: props.switching ?? props.inert };
}

export interface LiveStatus {
  findMatches: number;
  playing: boolean;
}

function StatusReport({ runId, detail, extra, onStatus }: { runId: string | null; detail: TranscriptDetail | null; extra: LiveStatus; onStatus?: ReaderProps["onStatus"] }) {
  useEffect(() => {
    onStatus?.({
      runId,
      loaded: detail !== null,
      hasFinal: detail?.has_final_transcript ?? false,
      hasSegments: (detail?.segments.length ?? 0) > 0,
      hasTopics: (detail?.outline.length ?? 0) > 0,
      hasAudio: (detail?.audio_files.length ?? 0) > 0,
      ...extra,
    });
  }, [runId, detail, extra, onStatus]);
  return null;
}

export { DetailStore } from "./store";
