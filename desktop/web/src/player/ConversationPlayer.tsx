// The conversation player docked under the transcript reader: plays the conversation's captures on
// its wall-clock timeline, with speeds, the recorded ranges and waveforms per source, and the
// system's media controls. The reader drives it through the handle and draws its topic markers and
// speaker intervals through the two render slots.
import { startTransition, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type Ref } from "react";
import { Button, ListBox, ListBoxItem, Popover, Select, SelectValue } from "react-aria-components";
import { t, useLanguage } from "../i18n";
import { playbackBack, playbackForward, shortcutAria, shortcutText } from "../shared/shortcuts";
import { buildClips, fileKey, hasUnplaceableFiles, peakBins, type AudioFileEntry, type Clip, type PeakSpan } from "./clips";
import type { Snapshot } from "./engine";
import { renewalOf, renewOutput, spendRenewal } from "./outputRenewal";
import type { PlayerFacade } from "./facade";
import { clockText } from "../shared/format";
import { useMediaSession } from "./useMediaSession";
import { usePlaybackEngine } from "./usePlaybackEngine";
import "./player.css";

export interface PlayerDetail {
  entry: { run_id: string; title: string; started_at_unix_ms: number | null; duration_ms: number | null };
  audio_files: ReadonlyArray<AudioFileEntry>;
}

export interface SavedPlayerState {
  position: number;
  source: string;
  rate: number;
  expanded: boolean;
}

export type PlaybackAction = "toggle" | "back" | "forward" | "follow";

export interface ConversationPlayerHandle {
  pause(): void;
  execute(action: PlaybackAction): void;
  playAt(t: number): void;
  seekTo(t: number): void;
  toggleExpanded(): void;
}

// What the reader's slots get to draw against.
export interface PlayerRange {
  start: number;
  end: number;
  position: number;
  clips: ReadonlyArray<Clip>;
  playAt(t: number): void;
  seekTo(t: number): void;
}

export interface ConversationPlayerProps {
  detail: PlayerDetail;
  facade: PlayerFacade;
  savedState?: SavedPlayerState | null;
  onSave?(state: SavedPlayerState): void;
  onPosition?(snapshot: Snapshot): void;
  onFollow?(): void;
  onTopicNavigate?(t: number): void;
  onUtteranceNavigate?(index: number): void;
  managesShortcuts?: boolean;
  sourceLabel?(source: string): string;
  topicMarkers?(range: PlayerRange): ReactNode;
  speakerIntervals?(range: PlayerRange): ReactNode;
  ref?: Ref<ConversationPlayerHandle>;
}

export const PLAYBACK_RATES = [2, 1.5, 1.25, 1, 0.75] as const;
const STEP_MS = 5000;
const WAVEFORM_FETCHERS = 2;

export function rateLabel(rate: number): string {
  return `${rate.toFixed(rate === 1.25 || rate === 0.75 ? 2 : 1)}×`;
}

// The speed list. Its collection, once mounted, redraws synchronously whatever commit mounted it; so a
// look-alike button stands in while the player is not shown (the conversation's first commit among
// them), and the list mounts in a render of its own once it is. Focus on the stand-in, or a press on
// it, carries over.
function SpeedPicker({ rate, onChange, shown }: { rate: number; onChange: (rate: number) => void; shown: boolean }) {
  const [ready, setReady] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const carried = useRef({ focused: false, open: false });
  useEffect(() => {
    if (shown && !ready) startTransition(() => setReady(true));
  }, [shown, ready]);
  useLayoutEffect(() => {
    if (ready && carried.current.focused && (document.activeElement === null || document.activeElement === document.body)) trigger.current?.focus();
  }, [ready]);
  if (!ready) {
    return (
      <div className="react-aria-Select">
        <button
          type="button"
          className="player-button player-speed-button"
          aria-label={`${rateLabel(rate)} ${t("Playback speed")}`}
          aria-haspopup="listbox"
          aria-expanded={false}
          onFocus={() => (carried.current.focused = true)}
          onBlur={() => (carried.current.focused = false)}
          onClick={() => (carried.current.open = true)}
        >
          <span className="react-aria-SelectValue">{rateLabel(rate)}</span>
          <span aria-hidden="true">▾</span>
        </button>
      </div>
    );
  }
  return (
    <Select
      aria-label={t("Playback speed")}
      selectedKey={String(rate)}
      defaultOpen={carried.current.open}
      onSelectionChange={(key) => key !== null && onChange(Number(key))}
    >
      <Button ref={trigger} className="player-button player-speed-button">
        <SelectValue />
        <span aria-hidden="true">▾</span>
      </Button>
      <Popover>
        <ListBox className="player-speed-list">
          {PLAYBACK_RATES.map((value) => (
            <ListBoxItem key={value} id={String(value)} textValue={rateLabel(value)}>
              {rateLabel(value)}
            </ListBoxItem>
          ))}
        </ListBox>
      </Popover>
    </Select>
  );
}

// The timeline: from the earlier of the run's start and the first clip, to the later of the run's
// end and the clips' ends.
export function playerTimeline(detail: PlayerDetail, clips: ReadonlyArray<Clip>): { start: number; end: number } {
  const first = clips.length > 0 ? Math.min(...clips.map((clip) => clip.start)) : null;
  const runStart = detail.entry.started_at_unix_ms ?? first ?? 0;
  const start = first === null ? runStart : Math.min(runStart, first);
  const runEnd = start + (detail.entry.duration_ms ?? 0);
  const end = Math.max(runEnd, ...clips.map((clip) => clip.end));
  return { start, end };
}

function dialogOpen(): boolean {
  return document.querySelector('[role="dialog"], [role="alertdialog"], dialog[open]') !== null;
}

export function ConversationPlayer(props: ConversationPlayerProps) {
  useLanguage();
  const { detail, facade, savedState } = props;
  const runId = detail.entry.run_id;
  const clips = useMemo(() => buildClips(detail.audio_files), [detail.audio_files]);
  const { start, end } = useMemo(() => playerTimeline(detail, clips), [detail, clips]);
  const clamp = useCallback((value: number) => Math.min(end, Math.max(start, value)), [start, end]);

  // After the page was started again for a new audio output: the player as it was, with its error.
  const [renewal] = useState(() => renewalOf(runId));
  useEffect(() => {
    if (renewal) spendRenewal(renewal);
  }, [renewal]);
  const [expanded, setExpanded] = useState(renewal?.expanded ?? savedState?.expanded ?? false);
  const [rate, setRate] = useState(renewal?.rate ?? savedState?.rate ?? 1);
  // The conversation player always plays every source; the filter is the engine's.
  const source = "all";
  const [claim, setClaim] = useState(0);
  const initial = renewal ? clamp(renewal.position) : savedState ? clamp(savedState.position) : start;
  const root = useRef<HTMLElement>(null);
  const latest = useRef({ expanded, rate, source, props });
  latest.current = { expanded, rate, source, props };

  const load = useCallback(
    (file: AudioFileEntry) =>
      facade.transcriptAudio
        ? facade.transcriptAudio(runId, file.source, file.capture_index)
        : Promise.reject("Audio is not available."),
    [facade, runId],
  );
  const { engine, snapshot } = usePlaybackEngine(
    clips,
    end,
    initial,
    load,
    (next) => latest.current.props.onPosition?.(next),
    (retired) =>
      latest.current.props.onSave?.({
        position: retired.position(),
        source: latest.current.source,
        rate: latest.current.rate,
        expanded: latest.current.expanded,
      }),
    {
      initialError: renewal?.error,
      onOutputLost: ({ position, error }) => {
        const { expanded: open, rate: speed } = latest.current;
        renewOutput({ runId, position, rate: speed, expanded: open, error }, facade.renewAudioOutput);
      },
    },
  );

  const engaged = snapshot.status === "playing" || snapshot.status === "loading";
  const engagedRef = useRef(engaged);
  engagedRef.current = engaged;
  const usable = () => clips.length > 0 && !root.current?.closest("[inert]");

  const moveTo = (target: number) => {
    const at = clamp(target);
    if (engaged) engine.play(at, source, rate);
    else engine.seek(at);
  };
  const expand = () => {
    setExpanded(true);
    setClaim((n) => n + 1);
  };
  const toggle = () => {
    if (engaged) {
      engine.pause();
      return;
    }
    if (!expanded) expand();
    const position = engine.position();
    engine.play(position >= end ? start : clamp(position), source, rate);
  };
  const operations: ConversationPlayerHandle = {
    pause: () => usable() && engine.pause(),
    execute: (action) => {
      if (!usable()) return;
      if (action === "toggle") toggle();
      else if (action === "back") moveTo(engine.position() - STEP_MS);
      else if (action === "forward") moveTo(engine.position() + STEP_MS);
      else props.onFollow?.();
    },
    playAt: (at) => {
      if (!usable()) return;
      if (!expanded) expand();
      engine.play(clamp(at), source, rate);
    },
    seekTo: (at) => usable() && moveTo(at),
    toggleExpanded: () => {
      if (!usable()) return;
      if (expanded) setExpanded(false);
      else expand();
    },
  };
  const ops = useRef(operations);
  ops.current = operations;
  useImperativeHandle(props.ref, () => ({
    pause: () => ops.current.pause(),
    execute: (action) => ops.current.execute(action),
    playAt: (at) => ops.current.playAt(at),
    seekTo: (at) => ops.current.seekTo(at),
    toggleExpanded: () => ops.current.toggleExpanded(),
  }));

  const changeRate = (next: number) => {
    setRate(next);
    if (engaged) engine.play(engine.position(), source, next);
  };

  // Ctrl+J shows and hides the player unless the reader handles its own shortcuts.
  useEffect(() => {
    if (props.managesShortcuts) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key.toLowerCase() !== "j" || !(event.metaKey || event.ctrlKey)) return;
      if (event.altKey || event.shiftKey || event.isComposing || dialogOpen()) return;
      event.preventDefault();
      ops.current.toggleExpanded();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [props.managesShortcuts]);

  useMediaSession(
    runId,
    {
      active: clips.length > 0,
      claim,
      engaged,
      playing: snapshot.status === "playing",
      title: detail.entry.title,
      duration: Math.max(0, (end - start) / 1000),
      position: Math.max(0, Math.floor((snapshot.position - start) / 1000)),
      rate,
    },
    {
      enabled: () => usable(),
      play: () => !engagedRef.current && ops.current.execute("toggle"),
      pause: () => ops.current.pause(),
    },
  );

  const waveforms = useWaveforms(facade, runId, clips, expanded);

  if (detail.audio_files.length === 0) return null;

  const position = snapshot.position;
  const covered = clips.some(
    (clip) => (source === "all" || clip.file.source === source) && clip.start <= position && position < clip.end,
  );
  const statusText =
    snapshot.status === "loading"
      ? t("Loading…")
      : snapshot.status === "playing"
        ? covered
          ? t("Playing")
          : t("No audio at this time")
        : snapshot.status === "error"
          ? t("Playback error")
          : t("Player paused");
  const range: PlayerRange = {
    start,
    end,
    position,
    clips,
    playAt: (at) => ops.current.playAt(at),
    seekTo: (at) => ops.current.seekTo(at),
  };
  const shortcut = (keys: string) => (props.managesShortcuts ? keys : undefined);
  const sourceLabel = props.sourceLabel ?? ((key: string) => key);
  const sources = [...new Set(clips.map((clip) => clip.file.source))];

  const status = (
    <span className="player-status" data-status={snapshot.status} role="status">
      {statusText}
    </span>
  );
  return (
    <section ref={root} className="conversation-player" aria-label={t("Conversation audio player")} hidden={!expanded}>
      {/* Two rows that fit beside the sidebar at the window's smallest size: the transport buttons with
          Close, then the status with the position, the bar, the end and the speed; the topic markers
          sit between them, over the bar. Without clips the header holds the status. */}
      <div className="player-header">
        {clips.length === 0 ? status : (
          <div className="player-controls player-transport">
            <button type="button" className="player-button" onClick={() => operations.execute("back")} aria-keyshortcuts={shortcut(shortcutAria(playbackBack))}>
              {t("Back 5 seconds")}
            </button>
            <button
              type="button"
              className="player-button"
              data-primary=""
              aria-label={engaged ? t("Pause playback") : undefined}
              aria-keyshortcuts={shortcut(shortcutAria({ key: "p", option: true }))}
              onClick={() => operations.execute("toggle")}
            >
              {engaged ? t("Pause") : t("Play")}
            </button>
            <button type="button" className="player-button" onClick={() => operations.execute("forward")} aria-keyshortcuts={shortcut(shortcutAria(playbackForward))}>
              {t("Forward 5 seconds")}
            </button>
          </div>
        )}
        <button type="button" className="player-button player-close" onClick={() => setExpanded(false)}>
          {t("Close player ({0})", shortcutText({ key: "j" }))}
        </button>
      </div>
      {clips.length === 0 ? (
        <p>{t("Playback timing or duration is unavailable.")}</p>
      ) : (
        <>
          {props.topicMarkers?.(range)}
          <div className="player-controls">
            {status}
            {/* The times stay beside the bar. */}
            <div className="player-timeline-group">
            <span className="player-time" data-testid="player-position">
              {clockText(position, true)}
            </span>
            <div className="player-timeline">
              <input
                type="range"
                aria-label={t("Playback position")}
                aria-valuetext={clockText(position, true)}
                min={start}
                max={end}
                step={100}
                value={Math.min(end, Math.max(start, position))}
                onChange={(event) => operations.seekTo(Number(event.currentTarget.value))}
              />
            </div>
            <span className="player-time">{clockText(end, true)}</span>
            </div>
            <SpeedPicker rate={rate} onChange={changeRate} shown={expanded} />
          </div>
          {snapshot.status === "error" && (
            <div className="player-notice" data-tone="error" role="alert">
              <strong>{t("Could not play audio. Use the play button to retry.")}</strong>
              {snapshot.error}
            </div>
          )}
          {hasUnplaceableFiles(detail.audio_files) && (
            <div className="player-notice" role="status">
              {t("Some audio is excluded from playback because its timing or duration is unknown.")}
            </div>
          )}
          {expanded && (
            // The lanes and waveforms scroll on their own below the transport row, which stays in view.
            <div className="player-lanes-scroll">
              {props.speakerIntervals?.(range)}
              <div className="player-header">
                <span>{sources.map(sourceLabel).join(" ＋ ")}</span>
                <button type="button" className="player-link" onClick={() => operations.execute("follow")} aria-keyshortcuts={shortcut(shortcutAria({ key: "j", option: true }))}>
                  {t("Return to playback position")}
                </button>
              </div>
              <section className="player-tracks" aria-label={t("Recorded ranges and waveforms")}>
                <h3>{t("Recorded ranges and waveforms")}</h3>
                {sources.map((key) => (
                  <SourceTrack
                    key={key}
                    label={sourceLabel(key)}
                    clips={clips.filter((clip) => clip.file.source === key)}
                    waveforms={waveforms}
                    start={start}
                    end={end}
                    position={position}
                  />
                ))}
              </section>
            </div>
          )}
        </>
      )}
    </section>
  );
}

function SourceTrack(props: {
  label: string;
  clips: ReadonlyArray<Clip>;
  waveforms: ReadonlyMap<string, ReadonlyArray<number>>;
  start: number;
  end: number;
  position: number;
}) {
  const { clips, start, end } = props;
  const width = Math.max(1, end - start);
  const x = (at: number) => ((at - start) / width) * 600;
  const spans: PeakSpan[] = [];
  for (const clip of clips) {
    const peaks = props.waveforms.get(waveformKey(clip.file));
    if (!peaks) continue;
    spans.push({
      start: clip.file.start_unix_ms!,
      end: clip.file.start_unix_ms! + clip.file.duration_ms!,
      peaks,
      visibleStart: clip.start,
      visibleEnd: clip.end,
    });
  }
  const bins = useMemo(() => peakBins(spans, start, end, 600), [props.waveforms, clips, start, end]); // eslint-disable-line react-hooks/exhaustive-deps
  const label = t("Recorded ranges and waveform for {0}", props.label);
  return (
    <div className="player-track">
      <span>{props.label}</span>
      <svg viewBox="0 0 600 32" preserveAspectRatio="none" role="img" aria-label={label}>
        {clips.map((clip) => (
          <rect key={fileKey(clip.file)} x={x(clip.start)} y={2} width={Math.max(0.5, x(clip.end) - x(clip.start))} height={28} fill="#dfe8f6" rx={2} />
        ))}
        {bins.map((value, i) =>
          value > 0 ? <rect key={i} x={i} y={16 - 14 * value} width={0.8} height={28 * value} fill="#2f6fe4" /> : null,
        )}
        <line x1={x(props.position)} x2={x(props.position)} y1={0} y2={32} stroke="#c43d3d" strokeWidth={1.5} />
      </svg>
    </div>
  );
}

function waveformKey(file: AudioFileEntry): string {
  return `${file.source}|${file.start_unix_ms}`;
}

// Peaks per file while the player is expanded: two fetchers work through the distinct files;
// failures leave that file without a waveform.
function useWaveforms(
  facade: PlayerFacade,
  runId: string,
  clips: ReadonlyArray<Clip>,
  expanded: boolean,
): ReadonlyMap<string, ReadonlyArray<number>> {
  const [waveforms, setWaveforms] = useState<ReadonlyMap<string, ReadonlyArray<number>>>(new Map());
  useEffect(() => {
    const fetch = facade.transcriptWaveform;
    if (!expanded || !fetch) return;
    let cancelled = false;
    const seen = new Set<string>();
    const files = clips.map((clip) => clip.file).filter((file) => !seen.has(fileKey(file)) && seen.add(fileKey(file)));
    let next = 0;
    const worker = async () => {
      while (!cancelled && next < files.length) {
        const file = files[next++];
        try {
          const reply = await fetch(runId, file.source, file.capture_index);
          if (cancelled || !Array.isArray(reply?.peaks)) continue;
          setWaveforms((old) => new Map(old).set(waveformKey(file), reply.peaks));
        } catch {
          // no waveform for this file
        }
      }
    };
    for (let i = 0; i < WAVEFORM_FETCHERS; i++) void worker();
    return () => {
      cancelled = true;
    };
  }, [facade, runId, clips, expanded]);
  return waveforms;
}
