// The transcript reader: the selected conversation's header, summary, topics and text grouped into
// utterances with their interjections, find-in-transcript, the scroll rail and the conversation
// player with its topic markers and speaker lanes.
import { flushSync } from "react-dom";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { t, useLanguage } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import { Button } from "../components/Button";
import { Markdown } from "../components/Markdown";
import { Notice } from "../components/Status";
import { SingleSelectPicker, type SingleItem } from "../components/SingleSelectPicker";
import { DialogShell } from "../components/DialogShell";
import { useSourceName } from "../components/SourceLabel";
import { clockFormat, durationText, twoDigitHours } from "../shared/format";
import { speakerBadgeModel } from "../shared/speakers";
import { rankItems } from "../shared/words";
import { ConversationPlayer, type ConversationPlayerHandle, type PlaybackAction, type PlayerRange, type SavedPlayerState } from "../player/ConversationPlayer";
import { desktopPlayerFacade, type PlayerFacade } from "../player/facade";
import type { Snapshot } from "../player/engine";
import {
  allFragments,
  buildBlocks,
  currentTopic,
  elapsedText,
  findMatches,
  fragmentAt,
  hiddenLanesLabel,
  placeMarkers,
  speakerKey,
  speakerLanes,
  topics as topicList,
  type Block,
  type Fragment,
  type Lane,
  type Match,
  type Segment,
  type Topic,
  type TranscriptDetail,
} from "./model";
import { DetailStore, useRunDetail } from "./store";
import { InlineVoicePanel, type RegisteredSpeakerResult } from "../speakers/InlineVoicePanel";
import type { VoicePanelResult, VoiceRequest } from "../relabel/RegisterDialog";
import { shortcutAria } from "../shared/shortcuts";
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

interface LiveStatus {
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


let summaryOpen = true;

const FIRST_SLICE = 60;
const NEXT_SLICE = 50;

const labelFormats = new Map<string, { label: string; tooltip: string }>();
function timeLabel(start: number, end: number, lang: string): { label: string; tooltip: string } {
  const key = `${lang}|${start}|${end}`;
  let cached = labelFormats.get(key);
  if (!cached) {
    const tag = lang === "ja" ? "ja-JP" : "en-US";
    const date = new Date(start);
    cached = {
      label: clockFormat(tag, true).format(date),
      tooltip: twoDigitHours(fullDate(tag), date),
    };
    labelFormats.set(key, cached);
  }
  return cached;
}
// Formatters are costly to create; one of each per display language.
const fullDates = new Map<string, Intl.DateTimeFormat>();
function fullDate(tag: string): Intl.DateTimeFormat {
  let format = fullDates.get(tag);
  if (!format) {
    format = new Intl.DateTimeFormat(tag, { dateStyle: "full", timeStyle: "medium", hourCycle: "h23" });
    fullDates.set(tag, format);
  }
  return format;
}

function topicTime(topic: Topic, lang: string): string {
  if (topic.position !== null) return clockFormat(lang === "ja" ? "ja-JP" : "en-US", true).format(new Date(topic.position));
  return t("{0} elapsed", elapsedText(topic.offset));
}

function centre(element: Element | null | undefined, smooth = false) {
  element?.scrollIntoView({ block: "center", behavior: smooth ? "smooth" : "instant" });
}

interface DocumentProps extends ReaderProps {
  store: DetailStore;
  report(status: LiveStatus): void;
  runId: string;
  detail: TranscriptDetail;
  busy: boolean;
}

function Document(props: DocumentProps) {
  const lang = useLanguage();
  const { detail, runId } = props;
  const entry = detail.entry;
  const player = useRef<ConversationPlayerHandle>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const text = useRef<HTMLDivElement>(null);
  const findInput = useRef<HTMLInputElement>(null);

  const blocks = useMemo(() => buildBlocks(detail), [detail]);
  const fragments = useMemo(() => allFragments(blocks), [blocks]);
  const topics = useMemo(() => topicList(detail), [detail]);

  // Long conversations are drawn progressively: the first screens at once, the rest in slices between
  // frames. Anything that needs a far utterance (find, topics, playback, restoring the position) draws
  // the rest first.
  const reading = props.readingStates?.get(runId);
  const [limit, setLimit] = useState(reading && reading.scrollTop > 0 ? Number.MAX_SAFE_INTEGER : FIRST_SLICE);
  const complete = limit >= blocks.length;
  useEffect(() => {
    if (complete) return;
    const timer = window.setTimeout(() => setLimit((n) => n + NEXT_SLICE), 0);
    return () => window.clearTimeout(timer);
  }, [limit, complete]);
  const completeRef = useRef(complete);
  completeRef.current = complete;
  const drawAll = useCallback(() => {
    if (!completeRef.current) flushSync(() => setLimit(Number.MAX_SAFE_INTEGER));
  }, []);
  const hasText = detail.has_final_transcript && detail.segments.length > 0;
  const navigable = hasText && entry.started_at_unix_ms !== null;

  const [allTopics, setAllTopics] = useState(reading?.allTopics ?? false);
  const [follow, setFollow] = useState(true);
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [preferred, setPreferred] = useState<Fragment | null>(null);
  const [highlight, setHighlight] = useState<Fragment | null>(null);
  const [topicDialog, setTopicDialog] = useState(false);
  const [scrolledAway, setScrolledAway] = useState(false);

  // Find.
  const [findOpen, setFindOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<string | null>(null);
  const [current, setCurrent] = useState(0);
  const matches = useMemo(
    () => (findOpen ? findMatches(detail.segments, query, filter) : []),
    [findOpen, detail.segments, query, filter],
  );
  const currentIndex = matches.length > 0 ? ((current % matches.length) + matches.length) % matches.length : -1;
  const matchesBySegment = useMemo(() => {
    const map = new Map<number, Array<{ match: Match; index: number }>>();
    matches.forEach((match, index) => {
      const list = map.get(match.segment) ?? [];
      list.push({ match, index });
      map.set(match.segment, list);
    });
    return map;
  }, [matches]);

  const { report } = props;
  const onMatches = props.onMatches;
  useEffect(() => {
    onMatches?.(matches.length > 0);
  }, [matches.length > 0, onMatches]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => onMatches?.(null), [onMatches]);

  // A speaker filter whose key no longer occurs is cleared.
  useEffect(() => {
    if (filter !== null && !detail.segments.some((s) => speakerKey(s) === filter)) setFilter(null);
  }, [detail.segments, filter]);

  const openFind = useCallback(() => {
    setFindOpen(true);
    setFollow(false);
    requestAnimationFrame(() => {
      findInput.current?.focus();
      findInput.current?.select();
    });
  }, []);
  const closeFind = () => {
    setFindOpen(false);
    text.current?.focus();
  };
  const move = useCallback(
    (direction: 1 | -1) => {
      if (matches.length === 0) return;
      setFollow(false);
      setCurrent((n) => (((n + direction) % matches.length) + matches.length) % matches.length);
    },
    [matches.length],
  );
  const segmentsRef = useRef(detail.segments);
  segmentsRef.current = detail.segments;
  const followSpeaker = useCallback(
    (index: number) => {
      const segments = segmentsRef.current;
      const key = speakerKey(segments[index]);
      const earlier = segments.slice(0, index).filter((s) => speakerKey(s) === key).length;
      setQuery("");
      setFilter(key);
      setCurrent(earlier);
      openFind();
    },
    [openFind],
  );

  // The current match is centred whenever it changes.
  useEffect(() => {
    if (findOpen && !complete) setLimit(Number.MAX_SAFE_INTEGER);
  }, [findOpen, complete]);
  useEffect(() => {
    if (currentIndex < 0 || !complete) return;
    centre(text.current?.querySelector(`[data-match="${currentIndex}"]`));
  }, [currentIndex, matches, complete]);

  // Requests from the workspace: each applies once per new sequence number.
  useRequest(props.findRequest, openFind);
  useRequest(props.topicRequest, () => setTopicDialog(true));
  useRequest(props.moveRequest?.sequence, () => props.moveRequest && move(props.moveRequest.direction));
  useRequest(props.playerPanelRequest, () => player.current?.toggleExpanded());
  useRequest(props.playbackRequest?.sequence, () => {
    const request = props.playbackRequest;
    if (request && request.runId === runId) player.current?.execute(request.action);
  });

  // A search target from the search of all transcripts.
  const pendingTarget = useRef<SearchTarget | null>(null);
  const appliedTarget = useRef<number | null>(null);
  useEffect(() => {
    const target = props.searchTarget;
    if (!target || target.runId !== runId || appliedTarget.current === target.sequence) return;
    appliedTarget.current = target.sequence;
    const s = detail.segments[target.index];
    const hit = (target.segment ?? {}) as Partial<Segment>;
    if (!s || s.source !== hit.source || s.start_ms !== hit.start_ms || s.end_ms !== hit.end_ms || s.text !== hit.text) return;
    setFollow(false);
    setFindOpen(true);
    setFilter(target.query.trim() !== "" ? null : speakerKey(s));
    setQuery(target.query);
    pendingTarget.current = target;
  }, [props.searchTarget, runId, detail.segments]);
  useEffect(() => {
    const target = pendingTarget.current;
    if (!target) return;
    pendingTarget.current = null;
    const index = matches.findIndex((m) => m.segment === target.index && m.range[0] === target.offset);
    const fallback = matches.findIndex((m) => m.segment === target.index);
    if (index >= 0 || fallback >= 0) setCurrent(index >= 0 ? index : fallback);
    requestAnimationFrame(() => text.current?.focus());
  }, [matches]);

  // Playback.
  const position = snapshot?.position ?? null;
  const playing = snapshot?.status === "playing";
  useEffect(() => report({ findMatches: matches.length, playing }), [matches.length, playing, report]);
  const playingFragments = useMemo(() => {
    if (position === null) return [];
    return fragments.filter((f) => f.start <= position && position < f.end);
  }, [fragments, position]);
  const currentPlaying =
    (preferred && playingFragments.includes(preferred) ? preferred : playingFragments[0]) ?? null;
  useEffect(() => {
    if (!follow || !playing || !currentPlaying) return;
    if (!complete) {
      setLimit(Number.MAX_SAFE_INTEGER);
      return;
    }
    text.current?.querySelector(`[data-fragment="${fragmentId(currentPlaying)}"]`)?.scrollIntoView({ block: "nearest" });
  }, [currentPlaying, follow, playing, complete]);

  // Whether the player's timeline has audio at a time; follows the player's clips.
  const [playable, setPlayable] = useState<(at: number) => boolean>(() => () => false);
  const seenClips = useRef<unknown>(null);
  const syncPlayable = (range: PlayerRange) => {
    if (range.clips === seenClips.current) return;
    seenClips.current = range.clips;
    const clips = range.clips;
    queueMicrotask(() => setPlayable(() => (at: number) => clips.some((clip) => clip.start <= at && at < clip.end)));
  };

  const playFrom = useCallback((fragment: Fragment) => {
    setFollow(true);
    setPreferred(fragment);
    player.current?.playAt(fragment.start);
  }, []);

  const goToTopic = (topic: Topic) => {
    if (!navigable || topic.position === null) return;
    player.current?.seekTo(topic.position);
    setFollow(false);
    const target = fragmentAt(fragments, topic.position);
    if (!target) return;
    drawAll();
    setHighlight(target);
    centre(text.current?.querySelector(`[data-fragment="${fragmentId(target)}"]`));
    (text.current?.querySelector(`[data-fragment="${fragmentId(target)}"]`) as HTMLElement | null)?.focus({ preventScroll: true });
  };
  useEffect(() => {
    if (!highlight) return;
    const timer = window.setTimeout(() => setHighlight(null), 2500);
    return () => window.clearTimeout(timer);
  }, [highlight]);

  const centreSegment = (index: number) => {
    setFollow(true);
    const fragment = fragments.find((f) => f.index === index);
    drawAll();
    if (fragment) {
      setPreferred(fragment);
      centre(text.current?.querySelector(`[data-fragment="${fragmentId(fragment)}"]`));
    }
  };

  // Reading position: restored before drawing, saved on every scroll.
  useLayoutEffect(() => {
    if (!scroller.current || !reading) return;
    scroller.current.scrollTop = reading.scrollTop;
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  const onScroll = () => {
    const top = scroller.current?.scrollTop ?? 0;
    setScrolledAway(top > 160);
    props.readingStates?.set(runId, { scrollTop: top, allTopics });
  };
  useEffect(() => {
    const top = scroller.current?.scrollTop ?? 0;
    props.readingStates?.set(runId, { scrollTop: top, allTopics });
  }, [allTopics]); // eslint-disable-line react-hooks/exhaustive-deps

  const stopFollow = () => setFollow(false);
  const lastUtterance = useRef<string | null>(null);
  const onTextKey = (event: React.KeyboardEvent) => {
    if (["ArrowDown", "ArrowUp", "PageDown", "PageUp", "Home", "End"].includes(event.key)) stopFollow();
  };

  const now = position ?? entry.started_at_unix_ms ?? 0;
  const topicNow = position === null ? null : currentTopic(topics, now);
  const failedNoRecord = entry.status === "failed" && !entry.transcription_failure;
  const inProgress = props.renderInProgress?.(detail) ?? null;

  const sourceNames = useSourceNames(detail.segments, detail.audio_files);
  const sourceOf = sourceNames.lookup;
  const speakerItems = useMemo(() => speakerFilterItems(detail.segments, runId, sourceOf), [detail.segments, runId, sourceOf]);

  const onPosition = useCallback(
    (next: Snapshot) => {
      setSnapshot(next);
      props.onPlayerStatus?.(runId, next.status);
    },
    [runId], // eslint-disable-line react-hooks/exhaustive-deps
  );

  // The inline voice registration panel: the player pauses, the utterance is centred, and closing it
  // puts the scroll position back.
  const request = props.voiceRequest && props.voiceRequest.runId === runId ? props.voiceRequest : null;
  const [voice, setVoice] = useState<{ request: VoiceRequest; at: number } | null>(null);
  const savedScroll = useRef(0);
  useRequest(request?.sequence, () => {
    if (!request) return;
    savedScroll.current = scroller.current?.scrollTop ?? 0;
    player.current?.pause();
    drawAll();
    setVoice({ request, at: 0 });
  });
  const voiceIndex = voice ? (voice.request.alternatives[voice.at]?.index ?? voice.request.index) : null;
  const voiceCandidate = voice ? (voice.request.alternatives[voice.at]?.candidate ?? voice.request.candidate) : null;
  useEffect(() => {
    if (voiceIndex === null) return;
    requestAnimationFrame(() => centre(text.current?.querySelector(`[data-voice-panel]`)?.previousElementSibling));
  }, [voiceIndex]);
  const closeVoice = useCallback(
    (result: RegisteredSpeakerResult | null) => {
      const shown = voiceCandidate;
      setVoice(null);
      requestAnimationFrame(() => {
        if (scroller.current) scroller.current.scrollTop = savedScroll.current;
      });
      props.onVoicePanelClose?.(runId, result && shown ? { ...result, source: shown.source } : null, shown?.preview_path ?? null);
    },
    [voiceCandidate, runId], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const holdsVoice = (block: Block) =>
    voiceIndex !== null && block.kind !== "gap" && (block.parent.index === voiceIndex || block.children.some((child) => child.index === voiceIndex));

  // The utterances change only with what they show: the workspace and the player redrawing the
  // document (polls, status, scrolling) leave them alone.
  const playingId = currentPlaying ? fragmentId(currentPlaying) : null;
  const highlightId = highlight ? fragmentId(highlight) : null;
  const utterances = useMemo(
    () =>
      chunked(complete ? blocks : blocks.slice(0, limit)).map((chunk, c) => (
        <div key={c} className="reader-chunk">
          {chunk.map(({ block, i }) => (
        <BlockView
          key={block.kind === "gap" ? `gap-${i}` : fragmentId(block.parent)}
          block={block}
          runId={runId}
          lang={lang}
          sourceOf={sourceOf}
          matchesBySegment={matchesBySegment}
          currentMatch={currentIndex}
          playingId={playingId}
          highlightId={highlightId}
          playable={playable}
          onPlay={playFrom}
          renderSpeakerName={props.renderSpeakerName}
          onFollowSpeaker={followSpeaker}
        />
          )).flatMap((view, k) => {
            const { block } = chunk[k];
            if (!voice || !voiceCandidate || !holdsVoice(block)) return [view];
            const alternatives = voice.request.alternatives;
            return [
              view,
              <div key="voice-panel" data-voice-panel="">
                <InlineVoicePanel
                  runId={runId}
                  hasCalendarEvent={entry.calendar_event !== null}
                  candidate={voiceCandidate}
                  alternatives={alternatives.map((a) => a.candidate)}
                  draftKey={voice.request.draftKey}
                  onSwitch={(next) => {
                    const at = alternatives.findIndex((a) => a.candidate === next);
                    if (at >= 0) setVoice({ request: voice.request, at });
                  }}
                  onClose={closeVoice}
                />
              </div>,
            ];
          })}
        </div>
      )),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [blocks, complete, limit, runId, lang, sourceOf, matchesBySegment, currentIndex, playingId, highlightId, playable, playFrom, props.renderSpeakerName, followSpeaker, voice, voiceCandidate, closeVoice, entry.calendar_event],
  );

  return (
    <div className="reader-document" aria-busy={props.busy || undefined}>
      {sourceNames.probes}
      <Header
        detail={detail}
        heading={inProgress !== null ? (props.inProgressHeading?.(detail) ?? null) : null}
        actions={
          props.documentActions || props.actions ? (
            <>
              {props.documentActions?.(detail)}
              {props.actions}
            </>
          ) : undefined
        }
        disabled={props.switching || props.busy}
      />
      {inProgress ?? (props.renderNotices ? props.renderNotices(detail) : props.notices)}
      <div className="reader-body" hidden={inProgress !== null}>
        <div
          ref={scroller}
          className="reader-scroll"
          onScroll={onScroll}
          onWheel={stopFollow}
          onTouchStart={stopFollow}
          onPointerDown={(event) => {
            if (event.target === event.currentTarget || (event.target as Element).classList.contains("reader-text")) stopFollow();
          }}
        >
          {(detail.summary ?? "").trim() !== "" && (
            <details
              className="reader-summary"
              open={summaryOpen}
              onToggle={(event) => (summaryOpen = (event.currentTarget as HTMLDetailsElement).open)}
            >
              <summary>{t("Summary")}</summary>
              <Markdown source={detail.summary ?? ""} onLink={(href) => props.onSummaryLink?.(href)} />
            </details>
          )}
          {topics.length > 0 && (
            <TopicList
              topics={topics}
              all={allTopics}
              setAll={setAllTopics}
              current={topicNow}
              navigable={navigable}
              lang={lang}
              onGo={goToTopic}
              onOpenDialog={() => setTopicDialog(true)}
            />
          )}
          {findOpen && (
            <FindBar
              input={findInput}
              query={query}
              setQuery={(value) => {
                setQuery(value);
                setCurrent(0);
              }}
              items={speakerItems}
              filter={filter}
              setFilter={(value) => {
                setFilter(value === "" ? null : value);
                setCurrent(0);
                requestAnimationFrame(() => findInput.current?.focus());
              }}
              count={matches.length}
              current={currentIndex}
              active={query.trim() !== "" || filter !== null}
              move={move}
              close={closeFind}
            />
          )}
          {hasText ? (
            <div
              ref={text}
              className="reader-text"
              tabIndex={-1}
              onKeyDown={onTextKey}
              onKeyDownCapture={(event) => {
                if (event.key === "Home" || event.key === "End") drawAll();
                if (utteranceKeys(event, event.currentTarget)) stopFollow();
              }}
              onFocus={(event) => enterUtterances(event, event.currentTarget, lastUtterance)}
              aria-label={t("Transcript text")}
            >
              {utterances}
            </div>
          ) : (
            <div className="reader-state" ref={text} tabIndex={-1}>
              {entry.status === "failed" ? (
                <h2>{failedNoRecord ? t("Transcription failed") : t("No transcript text available.")}</h2>
              ) : (
                <>
                  <h2>{t("Transcript not finalized")}</h2>
                  <p>{t("The final output is not available yet. Check the run status and refresh.")}</p>
                </>
              )}
            </div>
          )}
        </div>
        {hasText && (
          <ScrollRail scroller={scroller} text={text} drawn={complete} matches={matches} current={currentIndex} onInteract={stopFollow} onChoose={(index) => setCurrent(index)} />
        )}
        {scrolledAway && (
          <Button
            variant="secondary"
            className="reader-back-to-top"
            onPress={() => {
              stopFollow();
              text.current?.focus({ preventScroll: true });
              const reduce = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
              scroller.current?.scrollTo({ top: 0, behavior: reduce ? "instant" : "smooth" });
            }}
          >
            {t("Back to top")}
          </Button>
        )}
      </div>
      <div className="reader-player" hidden={inProgress !== null}>
        <ConversationPlayer
          ref={player}
          managesShortcuts={props.request !== undefined}
          detail={detail}
          facade={props.playerFacade ?? desktopPlayerFacade}
          savedState={props.playerStates?.get(runId) ?? null}
          onSave={(saved) => props.playerStates?.set(runId, saved)}
          onPosition={onPosition}
          onFollow={() => {
            setFollow(true);
            const target = currentPlaying ?? playingFragments[0];
            drawAll();
            if (target) centre(text.current?.querySelector(`[data-fragment="${fragmentId(target)}"]`));
          }}
          onTopicNavigate={(at) => {
            const topic = topics.find((x) => x.position === at);
            if (topic) goToTopic(topic);
          }}
          onUtteranceNavigate={centreSegment}
          sourceLabel={(key) => sourceOf(key)}
          topicMarkers={(range) => {
            syncPlayable(range);
            return (
              <TopicMarkers
                topics={topics}
                range={range}
                current={topicNow}
                lang={lang}
                onGo={(topic) => {
                  range.seekTo(topic.position!);
                  goToTopic(topic);
                }}
              />
            );
          }}
          speakerIntervals={(range) => (
            <SpeakerIntervals
              segments={detail.segments}
              runId={runId}
              range={range}
              sourceOf={sourceOf}
              lang={lang}
              onPick={(index) => {
                range.playAt(detail.segments[index].start_ms);
                centreSegment(index);
              }}
            />
          )}
        />
      </div>
      <TopicDialog
        open={topicDialog}
        topics={topics}
        navigable={navigable}
        lang={lang}
        onClose={() => setTopicDialog(false)}
        onGo={(topic) => {
          setTopicDialog(false);
          requestAnimationFrame(() => goToTopic(topic));
        }}
      />
    </div>
  );
}

function useRequest(sequence: number | undefined, action: () => void) {
  const seen = useRef(sequence);
  const latest = useRef(action);
  latest.current = action;
  useEffect(() => {
    if (sequence === undefined || sequence === seen.current) return;
    seen.current = sequence;
    latest.current();
  }, [sequence]);
}

// The text is drawn in chunks of blocks that the browser skips (layout, paint, hit tests) while they are
// off screen; a chunk rather than each block keeps the number of watched elements small.
const CHUNK = 20;
function chunked(blocks: readonly Block[]): Array<Array<{ block: Block; i: number }>> {
  const chunks: Array<Array<{ block: Block; i: number }>> = [];
  blocks.forEach((block, i) => {
    if (i % CHUNK === 0) chunks.push([]);
    chunks[chunks.length - 1].push({ block, i });
  });
  return chunks;
}

// Keyboard in the utterances: one tab stop for the whole text. Tab and Shift+Tab leave it; ↑/↓ move to
// the same control of the next or previous utterance, ←/→ between an utterance's controls, Home/End
// to the first or last utterance. True when the key was taken.
const tabbable = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function controlsOf(fragment: Element): HTMLElement[] {
  return [...fragment.querySelectorAll<HTMLElement>(tabbable)];
}

function focusControl(fragment: Element | null | undefined, at: number): boolean {
  if (!(fragment instanceof HTMLElement)) return false;
  const controls = controlsOf(fragment);
  const target = controls[Math.max(0, Math.min(at, controls.length - 1))] ?? fragment;
  target.focus({ preventScroll: true });
  target.scrollIntoView({ block: "nearest" });
  return true;
}

// The first utterance whose bottom lies below the top of the scrolled view (the utterances lie in
// document order from top to bottom).
function firstShown(container: HTMLElement): HTMLElement | null {
  const fragments = container.querySelectorAll<HTMLElement>(".reader-fragment");
  const top = (container.closest(".reader-scroll") ?? container).getBoundingClientRect().top;
  let low = 0;
  let high = fragments.length - 1;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (fragments[middle].getBoundingClientRect().bottom <= top) low = middle + 1;
    else high = middle;
  }
  return fragments[low] ?? null;
}

function utteranceKeys(event: React.KeyboardEvent<HTMLElement>, container: HTMLElement): boolean {
  if (event.ctrlKey || event.metaKey || event.altKey || event.nativeEvent.isComposing) return false;
  const target = event.target as HTMLElement;
  if (event.key === "Tab" && target === container && !event.shiftKey) {
    // From the text itself, Tab goes into the utterances, at the first one in view.
    if (!focusControl(firstShown(container), 0)) return false;
    event.preventDefault();
    return true;
  }
  if (event.key === "Tab") {
    const outside = [...document.querySelectorAll<HTMLElement>(tabbable)].filter(
      (element) => !container.contains(element) && element.tabIndex >= 0 && element.getClientRects().length > 0 && !element.closest("[inert]"),
    );
    const after = (element: HTMLElement) => (container.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
    const next = event.shiftKey ? outside.filter((element) => !after(element)).at(-1) : outside.find(after);
    if (!next) return false;
    event.preventDefault();
    next.focus();
    return true;
  }
  if (event.shiftKey) return false;
  const fragment = target.closest<HTMLElement>(".reader-fragment");
  if (!fragment || !container.contains(fragment)) return false;
  const fragments = [...container.querySelectorAll<HTMLElement>(".reader-fragment")];
  const index = fragments.indexOf(fragment);
  const controls = controlsOf(fragment);
  const at = Math.max(0, controls.indexOf(target));
  let moved = false;
  if (event.key === "ArrowDown" || event.key === "ArrowUp") moved = focusControl(fragments[index + (event.key === "ArrowDown" ? 1 : -1)], at) || true;
  else if (event.key === "Home" || event.key === "End") moved = focusControl(event.key === "Home" ? fragments[0] : fragments.at(-1), at);
  else if ((event.key === "ArrowLeft" || event.key === "ArrowRight") && target !== fragment) {
    const next = controls[at + (event.key === "ArrowRight" ? 1 : -1)];
    next?.focus();
    moved = true;
  }
  if (!moved) return false;
  event.preventDefault();
  event.stopPropagation();
  return true;
}

// Focus arriving on an utterance's control from outside the text goes to the utterance last used (the
// first one in view otherwise).
function enterUtterances(event: React.FocusEvent<HTMLElement>, container: HTMLElement, last: React.MutableRefObject<string | null>) {
  const target = event.target as HTMLElement;
  const fragment = target.closest<HTMLElement>(".reader-fragment");
  const from = event.relatedTarget as Node | null;
  if (from && container.contains(from)) {
    if (fragment) last.current = fragment.dataset.fragment ?? null;
    return;
  }
  // An utterance focused on purpose (a topic, a search hit) keeps it; Tab lands on a control.
  if (!fragment || target === fragment) {
    if (fragment) last.current = fragment.dataset.fragment ?? null;
    return;
  }
  const remembered = last.current ? container.querySelector<HTMLElement>(`[data-fragment="${CSS.escape(last.current)}"]`) : null;
  const wanted = remembered ?? firstShown(container);
  if (wanted && wanted !== fragment) focusControl(wanted, 0);
  else last.current = fragment.dataset.fragment ?? null;
}

function fragmentId(f: Fragment): string {
  return `${f.index}:${f.from}`;
}

// Display names of the conversation's sources, through the shared source naming.
function useSourceNames(segments: readonly Segment[], files: readonly { source: string }[]): { lookup(key: string): string; probes: ReactNode } {
  const keys = useMemo(() => [...new Set([...segments, ...files].map((s) => s.source))].sort().join("\n"), [segments, files]);
  const [names, setNames] = useState<Record<string, string>>({});
  const lookup = useCallback((key: string) => names[key] ?? key, [names]);
  const probes = (keys === "" ? [] : keys.split("\n")).map((key) => (
    <SourceNameProbe key={key} source={key} onName={(name) => setNames((old) => (old[key] === name ? old : { ...old, [key]: name }))} />
  ));
  return { lookup, probes };
}

function SourceNameProbe({ source, onName }: { source: string; onName(name: string): void }) {
  const { name } = useSourceName(source);
  useEffect(() => onName(name), [name]); // eslint-disable-line react-hooks/exhaustive-deps
  return null;
}

function speakerName(s: Segment, runId: string): string {
  return speakerBadgeModel(s.speaker_id, s.speaker_display_name || s.speaker_id, {
    runId,
    source: s.source,
    speakerScope: s.diarization?.speaker_scope,
  }).name;
}

function speakerFilterItems(segments: readonly Segment[], runId: string, sourceOf: (key: string) => string): SingleItem[] {
  const seen = new Map<string, Segment>();
  for (const s of segments) if (!seen.has(speakerKey(s))) seen.set(speakerKey(s), s);
  const names = [...seen.values()].map((s) => speakerName(s, runId));
  const items: SingleItem[] = [{ id: "", displayName: t("All speakers") }];
  [...seen.entries()].forEach(([key, s], i) => {
    const name = names[i];
    const unknown = s.speaker_id.startsWith("UNKNOWN");
    const duplicate = names.filter((n) => n === name).length > 1;
    items.push({
      id: key,
      displayName: name,
      selectedLabel: unknown ? `${name} · ${sourceOf(s.source)}` : duplicate ? `${name} · ${s.speaker_id}` : name,
      description: unknown ? sourceOf(s.source) : s.speaker_id,
      searchText: `${s.speaker_id} ${sourceOf(s.source)}`,
    });
  });
  return items;
}

function Header({
  detail,
  heading,
  actions,
  disabled,
}: {
  detail: TranscriptDetail;
  heading?: { title: string; label: string } | null;
  actions?: ReactNode;
  disabled?: boolean;
}) {
  const lang = useLanguage();
  const entry = detail.entry;
  const tag = lang === "ja" ? "ja-JP" : "en-US";
  const start = entry.started_at_unix_ms;
  const date =
    start === null
      ? t("Unknown date")
      : `${new Intl.DateTimeFormat(tag, { month: "short", day: "numeric", year: "numeric" }).format(new Date(start))} · ${clockFormat(tag, false).format(new Date(start))}`;
  return (
    <header className="reader-header">
      {heading ? (
        <div className="reader-heading">
          <h1 className="reader-focus-target" tabIndex={-1}>
            {heading.title}
          </h1>
          <p className="reader-meta">{heading.label}</p>
        </div>
      ) : (
      <div className="reader-heading">
        <h1 className="reader-focus-target" tabIndex={-1}>
          {entry.title.trim() !== "" ? entry.title : t("Untitled transcript")}
        </h1>
        {entry.calendar_event && (
          <p className="reader-event">
            <span aria-hidden="true">📅 </span>
            {entry.calendar_event.title || t("Untitled event")}
          </p>
        )}
        <p className="reader-meta">
          {date}
          {entry.duration_ms !== null && <span> · {t("Target: {0}", durationText(entry.duration_ms))}</span>}
        </p>
      </div>
      )}
      {actions && (
        <div className="reader-actions" inert={disabled || undefined}>
          {actions}
        </div>
      )}
    </header>
  );
}

function TopicList(props: {
  topics: Topic[];
  all: boolean;
  setAll(all: boolean): void;
  current: Topic | null;
  navigable: boolean;
  lang: string;
  onGo(topic: Topic): void;
  onOpenDialog(): void;
}) {
  const shown = props.all ? props.topics : props.topics.slice(0, 5);
  return (
    <section className="reader-topics" aria-labelledby="reader-topics-title">
      <div className="reader-topics-header">
        <h2 id="reader-topics-title">{t("Topics")}</h2>
        <Button variant="link" aria-keyshortcuts={shortcutAria({ key: "g", shift: true })} onPress={props.onOpenDialog}>
          {t("Go to topic")}
        </Button>
      </div>
      <ol>
        {shown.map((topic) => (
          <li key={topic.number}>
            <button
              type="button"
              className="reader-topic"
              data-current={props.current === topic || undefined}
              aria-current={props.current === topic ? "true" : undefined}
              disabled={!props.navigable || topic.position === null}
              onClick={() => props.onGo(topic)}
            >
              <span className="reader-topic-number">{topic.number}</span>
              <span className="reader-topic-time">{topicTime(topic, props.lang)}</span>
              <span className="reader-topic-heading">{topic.heading}</span>
            </button>
          </li>
        ))}
      </ol>
      {props.topics.length > 5 && (
        <Button variant="link" onPress={() => props.setAll(!props.all)}>
          {props.all ? t("Show less") : t("Show all ({0})", props.topics.length)}
        </Button>
      )}
    </section>
  );
}

function TopicDialog(props: { open: boolean; topics: Topic[]; navigable: boolean; lang: string; onClose(): void; onGo(topic: Topic): void }) {
  const [query, setQuery] = useState("");
  useEffect(() => setQuery(""), [props.open]);
  const items = useMemo(
    () => rankItems(props.topics.map((topic) => ({ id: String(topic.number), displayName: topic.heading, topic })), query),
    [props.topics, query],
  );
  return (
    <DialogShell title={t("Go to topic")} isOpen={props.open} onClose={props.onClose} dismissable>
      <input
        className="reader-topic-search"
        aria-label={t("Go to topic")}
        placeholder={t("Search topics…")}
        autoFocus
        value={query}
        onChange={(event) => setQuery(event.currentTarget.value)}
        onKeyDown={(event) => {
          const first = items.find((item) => props.navigable && item.topic.position !== null);
          if (event.key === "Enter" && first) props.onGo(first.topic);
        }}
      />
      <ul className="reader-topic-choices" role="listbox" aria-label={t("Go to topic")}>
        {items.map(({ topic }) => {
          const disabled = !props.navigable || topic.position === null;
          return (
            <li
              key={topic.number}
              role="option"
              aria-selected={false}
              aria-disabled={disabled || undefined}
              tabIndex={disabled ? -1 : 0}
              onClick={() => !disabled && props.onGo(topic)}
              onKeyDown={(event) => event.key === "Enter" && !disabled && props.onGo(topic)}
            >
              <span>{topic.heading}</span>
              <span className="reader-muted">
                {disabled ? t("Topic navigation unavailable") : `${topic.number} · ${topicTime(topic, props.lang)}`}
              </span>
            </li>
          );
        })}
      </ul>
    </DialogShell>
  );
}

function FindBar(props: {
  input: React.RefObject<HTMLInputElement | null>;
  query: string;
  setQuery(value: string): void;
  items: SingleItem[];
  filter: string | null;
  setFilter(value: string): void;
  count: number;
  current: number;
  active: boolean;
  move(direction: 1 | -1): void;
  close(): void;
}) {
  const status = props.count > 0 ? `${props.current + 1} / ${props.count}` : props.active ? t("No matches") : "0 / 0";
  return (
    <div className="reader-find" role="search">
      <input
        ref={props.input}
        type="search"
        aria-label={t("Find in transcript")}
        placeholder={t("Find in transcript…")}
        title={t("Separate words with spaces to match all of them")}
        value={props.query}
        onChange={(event) => props.setQuery(event.currentTarget.value)}
        onKeyDown={(event) => {
          if (event.nativeEvent.isComposing) return;
          if (event.key === "Enter") {
            event.preventDefault();
            props.move(event.shiftKey ? -1 : 1);
          } else if (event.key === "Escape") {
            event.preventDefault();
            props.close();
          }
        }}
      />
      <div className="reader-find-speaker">
        <SingleSelectPicker label={t("Find by speaker")} items={props.items} value={props.filter ?? ""} onChange={props.setFilter} />
      </div>
      <span className="reader-find-status" role="status" data-testid="find-status">
        {status}
      </span>
      <Button variant="icon" aria-label={t("Previous match")} aria-keyshortcuts="Shift+Enter" isDisabled={props.count === 0} onPress={() => props.move(-1)}>
        <span aria-hidden="true">↑</span>
      </Button>
      <Button variant="icon" aria-label={t("Next match")} aria-keyshortcuts="Enter" isDisabled={props.count === 0} onPress={() => props.move(1)}>
        <span aria-hidden="true">↓</span>
      </Button>
      <span className="reader-muted reader-find-hint">{t("Enter: next · Shift+Enter: previous")}</span>
      <Button variant="icon" aria-label={t("Close transcript search")} onPress={props.close}>
        <span aria-hidden="true">×</span>
      </Button>
    </div>
  );
}

interface BlockViewProps {
  block: Block;
  runId: string;
  lang: string;
  sourceOf(key: string): string;
  matchesBySegment: Map<number, Array<{ match: Match; index: number }>>;
  currentMatch: number;
  playingId: string | null;
  highlightId: string | null;
  playable(at: number): boolean;
  onPlay(fragment: Fragment): void;
  renderSpeakerName?: ReaderProps["renderSpeakerName"];
  onFollowSpeaker(index: number): void;
}

const BlockView = memo(function BlockView(props: BlockViewProps) {
  const { block } = props;
  if (block.kind === "gap") return <GapView capture={block.capture} sourceOf={props.sourceOf} lang={props.lang} />;
  const fragment = (f: Fragment, parent: boolean) => {
    const id = fragmentId(f);
    const marks = props.matchesBySegment.get(f.index);
    return (
      <FragmentView
        key={id}
        fragment={f}
        runId={props.runId}
        lang={props.lang}
        source={props.sourceOf(f.segment.source)}
        marks={marks}
        currentMatch={marks?.some((m) => m.index === props.currentMatch) ? props.currentMatch : -1}
        playing={props.playingId === id}
        highlighted={props.highlightId === id}
        canPlay={props.playable(f.start)}
        showEnd={parent}
        onPlay={props.onPlay}
        renderSpeakerName={props.renderSpeakerName}
        onFollowSpeaker={props.onFollowSpeaker}
      />
    );
  };
  if (block.children.length === 0) return <div className="reader-block">{fragment(block.parent, false)}</div>;
  const name = speakerName(block.parent.segment, props.runId);
  return (
    <div className="reader-block reader-group" role="group" aria-label={t("Utterance by {0} with interjections", name)}>
      {fragment(block.parent, true)}
      <p className="reader-during">{t("During this utterance")}</p>
      <div className="reader-children">{block.children.map((child) => fragment(child, false))}</div>
    </div>
  );
});

function GapView({ capture, sourceOf, lang }: { capture: Block & { kind: "gap" } extends { capture: infer C } ? C : never; sourceOf(key: string): string; lang: string }) {
  const tag = lang === "ja" ? "ja-JP" : "en-US";
  const known = capture.start_unix_ms !== null && capture.duration_ms !== null;
  return (
    <div className="reader-block reader-gap" role="note">
      <strong>{t("Missing transcription")}</strong>
      <span className="reader-muted">{sourceOf(capture.source)}</span>
      {known && (
        <span className="reader-muted">
          {clockFormat(tag, false).format(new Date(capture.start_unix_ms!))}–{clockFormat(tag, false).format(new Date(capture.start_unix_ms! + capture.duration_ms!))}
        </span>
      )}
      <p>{t("Transcription failed in this interval.")}</p>
    </div>
  );
}

interface FragmentProps {
  fragment: Fragment;
  runId: string;
  lang: string;
  source: string;
  marks: Array<{ match: Match; index: number }> | undefined;
  currentMatch: number;
  playing: boolean;
  highlighted: boolean;
  canPlay: boolean;
  showEnd: boolean;
  onPlay(fragment: Fragment): void;
  renderSpeakerName?: ReaderProps["renderSpeakerName"];
  onFollowSpeaker(index: number): void;
}

const FragmentView = memo(function FragmentView(props: FragmentProps) {
  const { fragment: f, lang } = props;
  const s = f.segment;
  const label = timeLabel(f.start, f.end, lang);
  const end = props.showEnd ? timeLabel(f.end, f.end, lang).label : null;
  const speakerOnly = props.marks?.find((m) => m.match.range[1] === m.match.range[0]);
  const ranges = (props.marks ?? []).filter((m) => m.match.range[1] > m.match.range[0] && m.match.range[0] < f.to && m.match.range[1] > f.from);
  return (
    <div
      className="reader-fragment"
      data-fragment={`${f.index}:${f.from}`}
      data-playing={props.playing || undefined}
      data-highlighted={props.highlighted || undefined}
      data-match={speakerOnly && f.from === 0 ? speakerOnly.index : undefined}
      data-current-match={speakerOnly && speakerOnly.index === props.currentMatch && f.from === 0 ? "" : undefined}
      tabIndex={-1}
    >
      <div className="reader-fragment-meta">
        <button type="button" className="reader-time" title={label.tooltip} aria-label={t("Play from {0}", label.label)} disabled={!props.canPlay} onClick={() => props.onPlay(f)}>
          {label.label}
        </button>
        {s.speaker_id !== "" && (
          <span className="reader-speaker">
            {props.renderSpeakerName
              ? props.renderSpeakerName(s, f.index, () => props.onFollowSpeaker(f.index))
              : speakerName(s, props.runId)}
          </span>
        )}
        {s.speaker_assignment === "manual" && <span className="reader-muted">{t("Manually corrected")}</span>}
        {end && <span className="reader-muted">– {end}</span>}
        <span className="reader-source">{props.source}</span>
      </div>
      <p className="reader-utterance">{markText(s.text, f.from, f.to, ranges, props.currentMatch)}</p>
    </div>
  );
});

function markText(text: string, from: number, to: number, ranges: Array<{ match: Match; index: number }>, current: number): ReactNode {
  if (ranges.length === 0) return text.slice(from, to);
  const out: ReactNode[] = [];
  let at = from;
  for (const { match, index } of ranges) {
    const a = Math.max(from, match.range[0]);
    const b = Math.min(to, match.range[1]);
    if (a > at) out.push(text.slice(at, a));
    out.push(
      <mark key={`${index}:${a}`} data-match={index} data-current-match={index === current ? "" : undefined}>
        {text.slice(a, b)}
      </mark>,
    );
    at = b;
  }
  if (at < to) out.push(text.slice(at, to));
  return out;
}

// The rail beside the text: the visible range as a thumb, find matches as markers.
function ScrollRail(props: {
  scroller: React.RefObject<HTMLDivElement | null>;
  text: React.RefObject<HTMLDivElement | null>;
  drawn: boolean;
  matches: Match[];
  current: number;
  onInteract(): void;
  onChoose(index: number): void;
}) {
  const rail = useRef<HTMLDivElement>(null);
  const [geometry, setGeometry] = useState({ top: 0, height: 100, max: 0, offset: 0 });
  const [markers, setMarkers] = useState<Array<{ index: number; at: number }>>([]);

  const measure = useCallback(() => {
    const el = props.scroller.current;
    if (!el) return;
    const max = Math.max(0, el.scrollHeight - el.clientHeight);
    const thumb = Math.min(100, Math.max((el.clientHeight / Math.max(1, el.scrollHeight)) * 100, (16 / Math.max(1, rail.current?.clientHeight ?? 1)) * 100));
    const top = max > 0 ? (el.scrollTop / max) * (100 - thumb) : 0;
    setGeometry({ top, height: thumb, max, offset: el.scrollTop });
  }, [props.scroller]);

  const measureMarkers = useCallback(() => {
    const el = props.scroller.current;
    if (!el) return;
    const base = el.getBoundingClientRect().top - el.scrollTop;
    const height = Math.max(1, el.scrollHeight);
    const found: Array<{ index: number; at: number }> = [];
    el.querySelectorAll<HTMLElement>("[data-match]").forEach((node) => {
      const box = node.getBoundingClientRect();
      const centreY = box.top - base + box.height / 2;
      found.push({ index: Number(node.dataset.match), at: Math.min(100, Math.max(0, (centreY / height) * 100)) });
    });
    setMarkers(found);
  }, [props.scroller]);

  useEffect(() => {
    const el = props.scroller.current;
    if (!el) return;
    measure();
    el.addEventListener("scroll", measure, { passive: true });
    const observer = new ResizeObserver(() => {
      measure();
      measureMarkers();
    });
    observer.observe(el);
    if (props.text.current) observer.observe(props.text.current);
    return () => {
      el.removeEventListener("scroll", measure);
      observer.disconnect();
    };
  }, [props.scroller, props.text, measure, measureMarkers]);
  useEffect(() => {
    measureMarkers();
  }, [props.matches, props.drawn, measureMarkers]);

  const scrollTo = (top: number) => props.scroller.current?.scrollTo({ top, behavior: "instant" });
  const onKey = (event: React.KeyboardEvent) => {
    const el = props.scroller.current;
    if (!el) return;
    const steps: Record<string, number> = { ArrowUp: -40, ArrowDown: 40, PageUp: -el.clientHeight, PageDown: el.clientHeight };
    if (event.key in steps) scrollTo(el.scrollTop + steps[event.key]);
    else if (event.key === "Home") scrollTo(0);
    else if (event.key === "End") scrollTo(el.scrollHeight);
    else return;
    event.preventDefault();
    props.onInteract();
  };
  const onPointerDown = (event: React.PointerEvent) => {
    const el = props.scroller.current;
    const box = rail.current?.getBoundingClientRect();
    if (!el || !box || event.button !== 0) return;
    props.onInteract();
    const b = (event.clientY - box.top) / Math.max(1, box.height);
    const x = event.clientX - box.left;
    if (x > 9) {
      const near = markers
        .map((m) => ({ m, distance: Math.abs((m.at / 100) * box.height - (event.clientY - box.top)) }))
        .sort((a, c) => a.distance - c.distance)[0];
      if (near && near.distance <= 6) {
        props.onChoose(near.m.index);
        return;
      }
    }
    const thumbTop = (geometry.top / 100) * box.height;
    const thumbBottom = thumbTop + (geometry.height / 100) * box.height;
    const onThumb = x <= 9 && event.clientY - box.top >= thumbTop && event.clientY - box.top <= thumbBottom;
    if (!onThumb) scrollTo(b * el.scrollHeight - el.clientHeight / 2);
    const startY = event.clientY;
    const startOffset = el.scrollTop;
    const max = Math.max(0, el.scrollHeight - el.clientHeight);
    const scale = max / Math.max(box.height * (1 - geometry.height / 100), 1);
    const target = event.currentTarget as HTMLElement;
    target.setPointerCapture?.(event.pointerId);
    const onMove = (move: PointerEvent) => scrollTo(startOffset + (move.clientY - startY) * scale);
    const onUp = () => {
      target.removeEventListener("pointermove", onMove);
      target.removeEventListener("pointerup", onUp);
    };
    target.addEventListener("pointermove", onMove);
    target.addEventListener("pointerup", onUp);
  };
  return (
    <div
      ref={rail}
      className="reader-rail"
      role="scrollbar"
      aria-orientation="vertical"
      aria-label={t("Transcript scroll position")}
      aria-valuemin={0}
      aria-valuemax={Math.round(geometry.max)}
      aria-valuenow={Math.round(geometry.offset)}
      title={t("Search matches and visible range (drag the left side, click a marker on the right)")}
      tabIndex={0}
      onKeyDown={onKey}
      onPointerDown={onPointerDown}
    >
      <div className="reader-rail-thumb" style={{ top: `${geometry.top}%`, height: `${geometry.height}%` }} />
      {markers.map((m) => (
        <div
          key={`${m.index}`}
          className="reader-rail-marker"
          data-current={m.index === props.current || undefined}
          style={{ top: `clamp(2px, ${m.at}%, calc(100% - 2px))` }}
        />
      ))}
    </div>
  );
}

// Where the player's seek bar runs, inside `box`: the lanes and markers share its axis, 8 px in from
// both ends of the bar.
function useTimelineAxis(box: React.RefObject<HTMLElement | null>): { left: number; right: number; width: number } {
  const [axis, setAxis] = useState({ left: 150, right: 150, width: 600 });
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => {
      const bar = el.closest(".conversation-player")?.querySelector<HTMLElement>('.player-timeline input[type="range"]');
      const outer = el.getBoundingClientRect();
      if (!bar || outer.width === 0) return;
      const inner = bar.getBoundingClientRect();
      const left = Math.max(0, inner.left + 8 - outer.left);
      const right = Math.max(0, outer.right - (inner.right - 8));
      const width = Math.max(1, outer.width - left - right);
      setAxis((old) => (old.left === left && old.right === right && old.width === width ? old : { left, right, width }));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [box]);
  return axis;
}

function TopicMarkers(props: { topics: Topic[]; range: PlayerRange; current: Topic | null; lang: string; onGo(topic: Topic): void }) {
  const box = useRef<HTMLDivElement>(null);
  const axis = useTimelineAxis(box);
  const { markers, lanes } = placeMarkers(props.topics, props.range.start, props.range.end, axis.width);
  if (markers.length === 0) return <div ref={box} className="reader-markers" hidden />;
  const height = Math.max(1, lanes) * 28;
  return (
    <div ref={box} className="reader-markers" role="group" aria-label={t("Navigate by topic")} style={{ maxHeight: 112 + 8 }}>
      <div className="reader-markers-canvas" style={{ height, marginLeft: axis.left, width: axis.width }}>
        {markers.map((m) => {
          const time = topicTime(m.topic, props.lang);
          return (
            <button
              key={m.topic.number}
              type="button"
              className="reader-marker"
              data-current={props.current === m.topic || undefined}
              style={{ left: m.x - m.width / 2, top: m.lane * 28, width: m.width }}
              title={`${m.topic.number}. ${m.topic.heading} · ${time}`}
              aria-label={t("Go to topic {0}: {1}, at {2}", m.topic.number, m.topic.heading, time)}
              onClick={() => props.onGo(m.topic)}
            >
              {m.topic.number}
            </button>
          );
        })}
      </div>
    </div>
  );
}

function SpeakerIntervals(props: {
  segments: Segment[];
  runId: string;
  range: PlayerRange;
  sourceOf(key: string): string;
  lang: string;
  onPick(index: number): void;
}) {
  const { range } = props;
  const box = useRef<HTMLDivElement>(null);
  const axis = useTimelineAxis(box);
  const stacked = axis.left < 80;
  const lanes = useMemo(() => speakerLanes(props.segments, range.start, range.end), [props.segments, range.start, range.end]);
  const [open, setOpen] = useState(false);
  const [chooser, setChooser] = useState<Lane["turns"] | null>(null);
  const playable = (at: number) => range.clips.some((clip) => clip.start <= at && at < clip.end);
  const span = Math.max(1, range.end - range.start);
  const frac = (at: number) => Math.min(1, Math.max(0, (at - range.start) / span));
  const shown = open ? lanes : lanes.slice(0, 3);
  const hidden = hiddenLanesLabel(lanes.slice(3));
  const laneName = (lane: Lane) => (lane.unknown ? t("Unknown speaker intervals") : speakerName(lane.turns[0].segment, props.runId));
  const laneTone = (lane: Lane) =>
    lane.unknown
      ? "unknown"
      : speakerBadgeModel(lane.turns[0].segment.speaker_id, lane.turns[0].segment.speaker_display_name, {
          runId: props.runId,
          source: lane.turns[0].segment.source,
          speakerScope: lane.turns[0].segment.diarization?.speaker_scope,
        }).tone;
  const pick = (turns: Lane["turns"]) => {
    if (turns.length === 1 && playable(turns[0].segment.start_ms)) props.onPick(turns[0].index);
    else if (turns.length > 0) setChooser(turns);
  };
  return (
    <div ref={box} className="reader-lanes" data-stacked={stacked || undefined}>
      {shown.map((lane) => {
        const name = laneName(lane);
        const isCurrent = lane.turns.some((turn) => turn.segment.start_ms <= range.position && range.position < turn.segment.end_ms);
        return (
          <div
            key={lane.key}
            className="reader-lane"
            data-current={isCurrent || undefined}
            data-tone={laneTone(lane)}
            style={stacked ? { paddingLeft: axis.left, paddingRight: axis.right } : { gridTemplateColumns: `${axis.left}px 1fr`, paddingRight: axis.right }}
          >
            <button type="button" className="reader-lane-label" onClick={() => setChooser(lane.turns)}>
              {name}
            </button>
            <button
              type="button"
              className="reader-lane-track"
              aria-label={`${name} · ${t("Choose an utterance")}`}
              onClick={(event) => {
                if (event.detail === 0) {
                  setChooser(lane.turns);
                  return;
                }
                const track = event.currentTarget.getBoundingClientRect();
                const inner = Math.max(1, track.width);
                const at = range.start + ((event.clientX - track.left) / inner) * span;
                const tolerance = (8 / inner) * span;
                pick(lane.turns.filter((turn) => turn.segment.start_ms - tolerance <= at && at < turn.segment.end_ms + tolerance));
              }}
            >
              {lane.turns.map((turn) => (
                <span
                  key={turn.index}
                  className="reader-lane-bar"
                  style={{ left: `${frac(turn.segment.start_ms) * 100}%`, width: `${(frac(turn.segment.end_ms) - frac(turn.segment.start_ms)) * 100}%` }}
                />
              ))}
              <span className="reader-lane-cursor" style={{ left: `${frac(range.position) * 100}%` }} />
            </button>
          </div>
        );
      })}
      {hidden && (
        <button type="button" className="player-link reader-lanes-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
          <span aria-hidden="true">{open ? "▴ " : "▸ "}</span>
          {open ? t("Show less") : hidden.count === undefined ? t(hidden.key) : t(hidden.key, hidden.count)}
        </button>
      )}
      <DialogShell title={t("Choose an utterance")} isOpen={chooser !== null} onClose={() => setChooser(null)} dismissable height={532}>
        <ul className="reader-chooser" aria-label={t("Choose an utterance")}>
          {(chooser ?? []).map((turn) => {
            const can = playable(turn.segment.start_ms);
            return (
              <li key={turn.index}>
                <button
                  type="button"
                  disabled={!can}
                  onClick={() => {
                    setChooser(null);
                    props.onPick(turn.index);
                  }}
                >
                  <strong>{speakerName(turn.segment, props.runId)}</strong>
                  <span className="reader-muted">{timeLabel(turn.segment.start_ms, turn.segment.end_ms, props.lang).label}</span>
                  <span>{turn.segment.text}</span>
                </button>
              </li>
            );
          })}
        </ul>
      </DialogShell>
    </div>
  );
}

export { DetailStore } from "./store";
