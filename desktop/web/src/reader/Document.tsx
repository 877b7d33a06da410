// A loaded conversation in the reader: header, summary, topics, find, the text drawn progressively,
// the inline voice panel, the scroll rail and the conversation player.
import { startTransition, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { Markdown } from "../components/Markdown";
import { useSourceName } from "../components/SourceLabel";
import { ConversationPlayer, type ConversationPlayerHandle, type PlayerRange } from "../player/ConversationPlayer";
import { desktopPlayerFacade } from "../player/facade";
import type { Snapshot } from "../player/engine";
import { currentTopic, fragmentAt, topics as topicList, type Fragment, type Segment, type Topic, type TranscriptDetail } from "./model";
import { DetailStore } from "./store";
import { InlineVoicePanel } from "../speakers/InlineVoicePanel";
import { FindBar } from "./FindBar";
import { SpeakerIntervals, TopicMarkers } from "./PlayerLanes";
import { BlockView, centre, fragmentId } from "./Blocks";
import { layoutOf } from "./layout";
import { useFind, useSearchTarget } from "./useFind";
import { useChunkWindow } from "./useChunkWindow";
import { useRequest } from "./useRequest";
import { useVoicePanel } from "./useVoicePanel";
import { enterUtterances, utteranceKeys } from "./utteranceKeys";
import { TopicDialog, TopicList } from "./Topics";
import { ScrollRail } from "./ScrollRail";
import { Header } from "./Header";
import { speakerFilterItems } from "./FindBar";
import type { LiveStatus, ReaderProps } from "./types";

let summaryOpen = true;

interface DocumentProps extends ReaderProps {
  store: DetailStore;
  report(status: LiveStatus): void;
  runId: string;
  detail: TranscriptDetail;
  busy: boolean;
}

export function Document(props: DocumentProps) {
  const lang = useLanguage();
  const { detail, runId } = props;
  const entry = detail.entry;
  const player = useRef<ConversationPlayerHandle>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const text = useRef<HTMLDivElement>(null);
  const findInput = useRef<HTMLInputElement>(null);

  const { blocks, fragments, chunks } = useMemo(() => layoutOf(detail), [detail]);
  const topics = useMemo(() => topicList(detail), [detail]);

  // Only the chunks of the text near the view are drawn (see useChunkWindow); `reveal` draws the
  // chunks of the given segments at once, for whatever needs to find or scroll to them.
  const reading = props.readingStates?.get(runId);
  const chunkOfSegment = useMemo(() => {
    const map = new Map<number, number>();
    chunks.forEach((chunk, c) =>
      chunk.forEach(({ block }) => {
        if (block.kind === "gap") return;
        map.set(block.parent.index, c);
        for (const child of block.children) map.set(child.index, c);
      }),
    );
    return map;
  }, [chunks]);
  // The chunk that holds the open voice panel stays drawn (set below, once the panel is known).
  const [voicePin, setVoicePin] = useState<readonly number[]>([]);
  const win = useChunkWindow({ runId, count: chunks.length, layoutKey: `${blocks.length}:${lang}`, scroller, pinned: voicePin, atTop: !reading?.scrollTop });
  // In event handlers the chunks are drawn at once; in effects with the next render (`later`).
  const reveal = (segments: readonly number[], later = false) => win.reveal(segments.flatMap((s) => chunkOfSegment.get(s) ?? []), later);
  const revealLater = useCallback((segments: readonly number[]) => reveal(segments, true), [chunkOfSegment, win.reveal]); // eslint-disable-line react-hooks/exhaustive-deps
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
  const find = useFind({ segments: detail.segments, onMatches: props.onMatches, setFollow, findInput, text, reveal: revealLater, drawn: win.shown });
  const { findOpen, query, setTypedQuery, queryEpoch, filter, setFilter, setCurrent, matches, counting, currentIndex, matchesBySegment, openFind, closeFind, move, followSpeaker } = find;
  // Where each chunk's matches lie within it (the share of its height), for the scroll rail's markers of
  // the chunks that are not drawn: a match sits in the middle of its utterance's block.
  const chunkMatches = useMemo(
    () =>
      matchesBySegment.size === 0
        ? []
        : chunks.map((chunk) => {
            const seen = new Set<number>();
            return chunk.flatMap(({ block }, k) =>
              block.kind === "gap"
                ? []
                : [block.parent, ...block.children].flatMap((f) => {
                    if (seen.has(f.index)) return [];
                    seen.add(f.index);
                    return (matchesBySegment.get(f.index) ?? []).map((m) => ({ index: m.index, slot: (k + 0.5) / chunk.length }));
                  }),
            );
          }),
    [chunks, matchesBySegment],
  );
  const { report } = props;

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
  useSearchTarget(props.searchTarget, runId, detail.segments, find, setFollow, text);

  // Playback.
  const position = snapshot?.position ?? null;
  const playing = snapshot?.status === "playing";
  const hasMatches = matches.length > 0;
  useEffect(() => report({ hasMatches, playing }), [hasMatches, playing, report]);
  const playingFragments = useMemo(() => {
    if (position === null) return [];
    return fragments.filter((f) => f.start <= position && position < f.end);
  }, [fragments, position]);
  const currentPlaying =
    (preferred && playingFragments.includes(preferred) ? preferred : playingFragments[0]) ?? null;
  useEffect(() => {
    if (!follow || !playing || !currentPlaying) return;
    const element = text.current?.querySelector(`[data-fragment="${fragmentId(currentPlaying)}"]`);
    if (element) element.scrollIntoView({ block: "nearest" });
    else revealLater([currentPlaying.index]);
  }, [currentPlaying, follow, playing, win.shown]); // eslint-disable-line react-hooks/exhaustive-deps

  // Whether the player's timeline has audio at a time; follows the player's clips.
  const [playable, setPlayable] = useState<(at: number) => boolean>(() => () => false);
  const seenClips = useRef<unknown>(null);
  const syncPlayable = (range: PlayerRange) => {
    if (range.clips === seenClips.current) return;
    seenClips.current = range.clips;
    const clips = range.clips;
    // Every utterance is drawn again with it: as a transition, in slices that leave the page responsive.
    queueMicrotask(() => startTransition(() => setPlayable(() => (at: number) => clips.some((clip) => clip.start <= at && at < clip.end))));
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
    reveal([target.index]);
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
    reveal([index]);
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
  // On mounting, the place it was restored to stands without reading the page's layout back (a scroll
  // from here on records its own).
  const recorded = useRef(false);
  useEffect(() => {
    const top = recorded.current ? (scroller.current?.scrollTop ?? 0) : (reading?.scrollTop ?? 0);
    recorded.current = true;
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
  // Only the open find bar lists the speakers.
  const speakerItems = useMemo(() => (findOpen ? speakerFilterItems(detail.segments, runId, sourceOf) : []), [findOpen, detail.segments, runId, sourceOf]);

  const onPosition = useCallback(
    (next: Snapshot) => {
      setSnapshot(next);
      props.onPlayerStatus?.(runId, next.status);
    },
    [runId], // eslint-disable-line react-hooks/exhaustive-deps
  );

  // The inline voice registration panel (see useVoicePanel).
  const { voice, setVoice, voiceCandidate, closeVoice, holdsVoice } = useVoicePanel({
    request: props.voiceRequest && props.voiceRequest.runId === runId ? props.voiceRequest : null,
    runId,
    scroller,
    text,
    onOpen: () => player.current?.pause(),
    onClose: props.onVoicePanelClose,
  });

  // The utterances change only with what they show: the workspace and the player redrawing the
  // document (polls, status, scrolling) leave them alone.
  const playingId = currentPlaying ? fragmentId(currentPlaying) : null;
  const highlightId = highlight ? fragmentId(highlight) : null;
  const voiceChunk = voice ? chunks.findIndex((chunk) => chunk.some(({ block }) => holdsVoice(block))) : -1;
  // Only a change of the pin draws the document again (not its mounting, where nothing is pinned).
  useEffect(() => {
    if (voiceChunk < 0 ? voicePin.length > 0 : voicePin.length !== 1 || voicePin[0] !== voiceChunk) setVoicePin(voiceChunk >= 0 ? [voiceChunk] : []);
  }, [voiceChunk]); // eslint-disable-line react-hooks/exhaustive-deps
  const utterances = useMemo(
    () =>
      chunks.map((chunk, c) =>
        !win.shown.has(c) && c !== voiceChunk ? (
          <div key={c} ref={win.observe(c)} data-chunk={c} data-placeholder="" className="reader-chunk reader-chunk-placeholder" style={{ height: win.placeholderHeight(c, chunk.length) }} />
        ) : (
        // While the document opens, the first chunk holds its first blocks in the room of all of them.
        <div
          key={c}
          ref={win.observe(c)}
          data-chunk={c}
          className="reader-chunk"
          {...(c === 0 && win.firstBlocks !== null && win.firstBlocks < chunk.length ? { "data-partial": "", style: { minHeight: win.placeholderHeight(c, chunk.length) } } : {})}
        >
          {(c === 0 && win.firstBlocks !== null ? chunk.slice(0, win.firstBlocks) : chunk).map(({ block, i }) => (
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
        ),
      ),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [chunks, win.shown, win.firstBlocks, voiceChunk, runId, lang, sourceOf, matchesBySegment, currentIndex, playingId, highlightId, playable, playFrom, props.renderSpeakerName, followSpeaker, voice, voiceCandidate, closeVoice, entry.calendar_event],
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
              key={queryEpoch}
              input={findInput}
              query={query}
              setQuery={(value) => {
                setTypedQuery(value);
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
              counting={counting}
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
                if (event.key === "Home") win.reveal([0]);
                if (event.key === "End") win.reveal([chunks.length - 1]);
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
          <ScrollRail scroller={scroller} text={text} drawn={win.shown} matches={matches} chunkMatches={chunkMatches} current={currentIndex} onInteract={stopFollow} onChoose={(index) => setCurrent(index)} />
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
            if (target) reveal([target.index]);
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


const knownSourceNames = new Map<string, string>();

// Display names of the conversation's sources, through the shared source naming.
function useSourceNames(segments: readonly Segment[], files: readonly { source: string }[]): { lookup(key: string): string; probes: ReactNode } {
  const keys = useMemo(() => [...new Set([...segments, ...files].map((s) => s.source))].sort().join("\n"), [segments, files]);
  // Names already seen start out known, so that a conversation opened again is drawn once, not again
  // when its sources have been named.
  const [names, setNames] = useState<Record<string, string>>(() => Object.fromEntries(keys.split("\n").flatMap((key) => (knownSourceNames.has(key) ? [[key, knownSourceNames.get(key)!]] : []))));
  const lookup = useCallback((key: string) => names[key] ?? key, [names]);
  const probes = (keys === "" ? [] : keys.split("\n")).map((key) => (
    <SourceNameProbe
      key={key}
      source={key}
      onName={(name) => {
        knownSourceNames.set(key, name);
        // The utterances drawn again with the names, in slices that leave the page responsive.
        startTransition(() => setNames((old) => (old[key] === name ? old : { ...old, [key]: name })));
      }}
    />
  ));
  return { lookup, probes };
}

function SourceNameProbe({ source, onName }: { source: string; onName(name: string): void }) {
  const { name } = useSourceName(source);
  useEffect(() => onName(name), [name]); // eslint-disable-line react-hooks/exhaustive-deps
  return null;
}
