// The search of all transcripts: debounced, superseding requests; a speaker filter; hits in context
// with match navigation; and the opening of a hit in the reader.
import { forwardRef, useCallback, useEffect, useId, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState } from "react";
import { t, useLanguage } from "../i18n";
import { Button, LoadingWave } from "../components/Button";
import { SingleSelectPicker } from "../components/SingleSelectPicker";
import { SpeakerBadge } from "../components/SpeakerBadge";
import type { Facade } from "../native/facade";
import type { SearchFilter } from "../native/facade/library";
import { clockText, dateTimeText } from "../shared/format";
import { queryRanges, queryWords } from "../shared/words";
import { useWindowEvent } from "../shared/windowEvents";
import {
  blockLineLimit,
  contextBlocks,
  hitLines,
  occurrenceStarts,
  searchHits,
  widenBlock,
  wrapText,
  type Hit,
  type Line,
  type SearchConversation,
  type SearchResult,
  type SearchSpeaker,
} from "./model";
import { useLatestRequest } from "../shared/useLatestRequest";

export const searchDebounceMs = 250;
export const resultFont = "15px -apple-system, BlinkMacSystemFont, sans-serif";

export interface SearchOpenTarget {
  runId: string;
  segment: unknown;
  index: number;
  offset: number;
  query: string;
}

export interface SearchPanelHandle {
  move(step: 1 | -1): void;
}

export interface SearchPanelProps {
  facade: Facade;
  shown: boolean;
  query: string;
  filter: SearchSpeaker | null;
  onFilter(filter: SearchSpeaker | null): void;
  revision: number;
  listVersion: unknown;
  onOpen(target: SearchOpenTarget): void;
  onClose(): void;
  focusField(): void;
}

const matchCount = (n: number) => (n === 1 ? t("1 match") : t("{0} matches", n));
const conversationCount = (n: number) => (n === 1 ? t("1 conversation") : t("{0} conversations", n));

const speakerKey = (speaker: SearchSpeaker) => JSON.stringify([speaker.speaker_id, speaker.source, speaker.run_id]);

let canvas: CanvasRenderingContext2D | null = null;
function measure(text: string): number {
  canvas ??= document.createElement("canvas").getContext("2d");
  if (!canvas) return text.length * 8;
  canvas.font = resultFont;
  return canvas.measureText(text).width;
}

interface DetailSegment {
  text?: string;
  start_ms?: number;
  end_ms?: number;
  source?: string;
}

export const SearchPanel = forwardRef<SearchPanelHandle, SearchPanelProps>(function SearchPanel(
  { facade, shown, query, filter, onFilter, revision, listVersion, onOpen, onClose, focusField },
  handle,
) {
  useLanguage();
  const headingId = useId();
  const [result, setResult] = useState<SearchResult | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [registered, setRegistered] = useState<Set<string> | null>(null);
  const [position, setPosition] = useState(-1);
  const [openError, setOpenError] = useState<string | null>(null);
  const request = useLatestRequest();
  const opening = useLatestRequest();
  const shownJson = useRef("");
  const scroller = useRef<HTMLDivElement>(null);
  const savedScroll = useRef(0);
  const active = shown && (queryWords(query).length > 0 || filter !== null);

  const run = useCallback(async () => {
    if (!active) return;
    const mine = request.begin();
    setBusy(true);
    setError(null);
    const speakers = facade.listSpeakers().then(
      (list) => new Set(list.map((speaker) => speaker.id)),
      () => null,
    );
    const searchFilter: SearchFilter | null = filter ? { speaker: filter.speaker_id, source: filter.source, runId: filter.run_id } : null;
    try {
      const reply = await facade.searchTranscripts(query, searchFilter);
      const ids = speakers ? await speakers : null;
      if (!mine()) return;
      if (ids) {
        setRegistered(ids);
        if (filter && !ids.has(filter.speaker_id)) onFilter(null);
      }
      const json = JSON.stringify(reply);
      if (json !== shownJson.current) {
        shownJson.current = json;
        setResult(reply);
        setPosition(-1);
      }
    } catch (failure) {
      if (mine()) setError(String(failure));
    } finally {
      if (mine()) setBusy(false);
    }
  }, [facade, active, query, filter, onFilter]);

  // A changed query text clears the results and scrolls to the top.
  const previousQuery = useRef(query);
  useLayoutEffect(() => {
    if (previousQuery.current === query) return;
    previousQuery.current = query;
    shownJson.current = "";
    setResult(null);
    setPosition(-1);
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [query]);

  const filterKey = filter ? speakerKey(filter) : "";
  useEffect(() => {
    opening.drop();
    if (!active) {
      request.drop();
      setBusy(false);
      return;
    }
    const timer = window.setTimeout(() => void run(), searchDebounceMs);
    return () => window.clearTimeout(timer);
    // `run` follows query and filter; revision and the list also start a new search.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active, query, filterKey, revision, listVersion]);

  useWindowEvent("focus", () => {
    if (active) void run();
  });

  // Closing cancels a pending opening; the scroll offset comes back when the panel is shown again.
  useLayoutEffect(() => {
    if (!shown) {
      opening.drop();
      return;
    }
    if (scroller.current) scroller.current.scrollTop = savedScroll.current;
  }, [shown]);

  const hits = useMemo(() => (result ? searchHits(result, query) : []), [result, query]);
  const [focusHit, setFocusHit] = useState<{ hit: Hit; sequence: number } | null>(null);

  useImperativeHandle(handle, () => ({ move: moveBy }));

  const open = async (conversation: SearchConversation, segmentPosition: number, offset: number) => {
    if (!shown) return;
    const mine = opening.begin();
    setOpenError(null);
    const segment = conversation.segments[segmentPosition];
    try {
      const detail = (await facade.transcriptDetail(conversation.run_id)) as { segments?: DetailSegment[] } | null;
      if (!mine()) return;
      const segments = detail?.segments ?? [];
      const index = segments.findIndex(
        (candidate) =>
          candidate.source === segment.source && candidate.start_ms === segment.start_ms && candidate.end_ms === segment.end_ms && candidate.text === segment.text,
      );
      if (index < 0) {
        void run();
        return;
      }
      onOpen({ runId: conversation.run_id, segment: segments[index], index, offset, query: queryWords(query).length > 0 ? query : "" });
    } catch {
      if (mine()) setOpenError(t("Could not open search result"));
    }
  };

  // The results column's width, less 1 px (600 px until measured).
  const [width, setWidth] = useState(600);
  const column = useRef<HTMLDivElement>(null);
  const shownAtMount = useRef(shown);
  useLayoutEffect(() => {
    const element = column.current;
    if (!element) return;
    const update = () => setWidth(Math.max(1, element.clientWidth - 1));
    // A hidden panel (as at start-up) is measured by the observer once laid out, so that mounting it
    // forces no layout of the page; a shown one before it is drawn.
    if (shownAtMount.current) update();
    const observer = new ResizeObserver(update);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const speakerItems = useMemo(() => {
    const list = (result?.speakers ?? []).filter((speaker) => speaker.run_id === null && (registered === null || registered.has(speaker.speaker_id)));
    if (filter && !list.some((speaker) => speakerKey(speaker) === speakerKey(filter))) list.push(filter);
    return list;
  }, [result, registered, filter]);

  const status = busy
    ? t("Searching transcripts…")
    : !active
      ? t("Enter words or choose a speaker to search saved transcripts")
      : conversationCount(result?.conversations.length ?? 0);
  const counter = position < 0 ? matchCount(hits.length) : hits.length === 1 ? t("{0} / 1 match", position + 1) : t("{0} / {1} matches", position + 1, hits.length);

  return (
    <section
      className="search-panel"
      hidden={!shown}
      aria-labelledby={headingId}
      onKeyDown={(event) => {
        if (event.key === "Escape" && !event.nativeEvent.isComposing && !event.defaultPrevented) {
          event.preventDefault();
          onClose();
        }
      }}
    >
      {/* The panel takes the reader's place, heading included. */}
      <h1 id={headingId} className="visually-hidden">
        {t("Search all transcripts")}
      </h1>
      <div className="search-controls">
        <div className="search-filter">
          <SingleSelectPicker
            label={t("Find by speaker")}
            items={[
              { id: "", displayName: t("All speakers") },
              ...speakerItems.map((speaker) => ({ id: speakerKey(speaker), displayName: speaker.display_name, description: speaker.speaker_id })),
            ]}
            value={filter ? speakerKey(filter) : ""}
            onChange={(id) => {
              shownJson.current = "";
              setResult(null);
              setPosition(-1);
              if (scroller.current) scroller.current.scrollTop = 0;
              onFilter(id === "" ? null : (speakerItems.find((speaker) => speakerKey(speaker) === id) ?? null));
            }}
          />
        </div>
        <span role="status" className="search-status muted">
          {busy ? <LoadingWave /> : null} {status}
        </span>
        <span className="search-nav">
          <span className="small muted">{counter}</span>
          <Button variant="icon" aria-label={t("Previous match")} isDisabled={busy || hits.length === 0} onPress={() => moveBy(-1)}>
            ↑
          </Button>
          <Button variant="icon" aria-label={t("Next match")} isDisabled={busy || hits.length === 0} onPress={() => moveBy(1)}>
            ↓
          </Button>
        </span>
      </div>
      <p className="small muted">{t("All words in one utterance · One line of context")}</p>
      {error ? (
        <div role="alert" className="notice" data-tone="error">
          <p className="notice-title">{t("Could not search transcripts")}</p>
          <Button
            onPress={() => {
              focusField();
              void run();
            }}
          >
            {t("Retry")}
          </Button>
        </div>
      ) : null}
      {openError ? (
        <p role="alert" className="error-text">
          {openError}
        </p>
      ) : null}
      {result?.has_more ? <p className="notice" data-tone="warning">{t("Showing the first 100 matching utterances. Refine your search for more.")}</p> : null}
      {active && !error && !busy && result && result.conversations.length === 0 ? <p className="muted">{t("No matching transcript text")}</p> : null}
      <div
        ref={scroller}
        className="search-results"
        aria-busy={busy || undefined}
        inert={busy || undefined}
        onScroll={(event) => {
          savedScroll.current = event.currentTarget.scrollTop;
        }}
      >
        <div ref={column} className="search-column">
          {result?.conversations.map((conversation, c) => (
            <ConversationResult
              key={conversation.run_id}
              conversation={conversation}
              position={c}
              query={query}
              width={width}
              focusHit={focusHit && focusHit.hit.conversation === c ? focusHit : null}
              onOpen={(segment, offset) => void open(conversation, segment, offset)}
            />
          ))}
        </div>
      </div>
    </section>
  );

  function moveBy(step: 1 | -1) {
    if (busy || hits.length === 0) return;
    const next = position < 0 ? (step === 1 ? 0 : hits.length - 1) : (position + step + hits.length) % hits.length;
    setPosition(next);
    setFocusHit((current) => ({ hit: hits[next], sequence: (current?.sequence ?? 0) + 1 }));
  }
});

function ConversationResult({
  conversation,
  position,
  query,
  width,
  focusHit,
  onOpen,
}: {
  conversation: SearchConversation;
  position: number;
  query: string;
  width: number;
  focusHit: { hit: Hit; sequence: number } | null;
  onOpen(segment: number, offset: number): void;
}) {
  const blank = queryWords(query).length === 0;
  const matched = useMemo(() => new Set(conversation.matched_indices), [conversation]);
  const lines = useMemo(() => {
    const all: Line[] = [];
    conversation.segments.forEach((segment, s) => {
      for (const [start, end] of wrapText(segment.text, width, measure)) all.push({ segment: s, index: segment.index, start, end });
    });
    return all;
  }, [conversation, width]);
  const ranges = useMemo(
    () => conversation.segments.map((segment) => (matched.has(segment.index) && !blank ? queryRanges(segment.text, query) : [])),
    [conversation, matched, blank, query],
  );
  const blocks = useMemo(() => contextBlocks(lines, hitLines(lines, conversation.segments, matched, query)), [lines, conversation, matched, query]);
  const [expanded, setExpanded] = useState<Set<number>>(new Set());
  const [widened, setWidened] = useState<Set<number>>(new Set());
  const article = useRef<HTMLElement>(null);
  useEffect(() => {
    setExpanded(new Set());
    setWidened(new Set());
  }, [blocks]);

  const total = conversation.segments.reduce((sum, segment, s) => sum + (matched.has(segment.index) ? (blank ? 1 : ranges[s].length) : 0), 0);
  const first = conversation.matched_indices.map((index) => conversation.segments.findIndex((segment) => segment.index === index)).find((s) => s >= 0);

  // The chosen hit: expand its block, then centre and focus its link.
  useEffect(() => {
    if (!focusHit) return;
    const { segment, offset } = focusHit.hit;
    const line = lines.findIndex((candidate) => candidate.segment === segment && candidate.start <= offset && (offset < candidate.end || candidate.end === candidate.start));
    const block = blocks.findIndex((candidate) => candidate.first <= line && line <= candidate.last);
    if (block >= 0 && !expanded.has(block)) setExpanded((current) => new Set(current).add(block));
    requestAnimationFrame(() => {
      const target = article.current?.querySelector<HTMLElement>(`[data-hit="${segment}:${offset}"]`);
      target?.scrollIntoView({ block: "center" });
      target?.focus();
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focusHit]);

  return (
    <article ref={article} className="search-conversation" aria-labelledby={`search-title-${position}`}>
      <header className="search-conversation-header">
        <h2 id={`search-title-${position}`}>{conversation.title || t("Conversation")}</h2>
        <span className="small muted">{matchCount(total)}</span>
        {conversation.started_at_unix_ms !== null ? <span className="small muted">{dateTimeText(conversation.started_at_unix_ms)}</span> : null}
        <Button variant="link" onPress={() => first !== undefined && onOpen(first, occurrenceStarts(conversation.segments[first].text, query)[0] ?? 0)}>
          {t("Open transcript")}
        </Button>
      </header>
      {blocks.map((block, b) => {
        const shown = widened.has(b) ? widenBlock(lines, block) : block;
        const all = shown.last - shown.first + 1;
        const limit = expanded.has(b) || widened.has(b) ? all : Math.min(all, blockLineLimit);
        const hiddenLines = lines.slice(shown.first + limit, shown.last + 1);
        const hiddenMatches = hiddenLines.reduce(
          (sum, line) => sum + ranges[line.segment].filter(([start]) => start >= line.start && start < line.end).length,
          0,
        );
        return (
          <div key={b} className="search-block">
            {shown.first > 0 ? (
              <div className="search-ellipsis" aria-hidden="true">
                ⋯
              </div>
            ) : null}
            {lines.slice(shown.first, shown.first + limit).map((line, i) => {
              const segment = conversation.segments[line.segment];
              const heads = i === 0 || line.start === 0;
              return (
                <div key={line.segment + ":" + line.start} className="search-line">
                  <span className="search-line-meta">
                    {heads ? (
                      <>
                        <time className="small muted">{clockText(segment.start_ms, true)}</time>
                        {/* A run without speaker separation names no speaker: no badge, as in the reader. */}
                        {segment.speaker_id !== "" ? (
                          <SpeakerBadge id={segment.speaker_id} displayName={segment.speaker_display_name} context={{ runId: conversation.run_id, source: segment.source, speakerScope: segment.diarization?.speaker_scope }} nameTitle />
                        ) : null}
                      </>
                    ) : null}
                  </span>
                  <span className="search-line-text">
                    <LineText
                      text={segment.text}
                      line={line}
                      matched={matched.has(segment.index)}
                      blank={blank}
                      ranges={ranges[line.segment]}
                      onOpen={(offset) => onOpen(line.segment, offset)}
                    />
                  </span>
                </div>
              );
            })}
            {shown.last < lines.length - 1 ? (
              <div className="search-ellipsis" aria-hidden="true">
                ⋯
              </div>
            ) : null}
            <div className="search-block-actions">
              {limit < all ? (
                <Button variant="link" onPress={() => setExpanded((current) => new Set(current).add(b))}>
                  {t("Show remaining {0} lines · {1} matches", all - limit, hiddenMatches)}
                </Button>
              ) : null}
              <Button
                variant="link"
                onPress={() =>
                  setWidened((current) => {
                    const next = new Set(current);
                    if (next.has(b)) next.delete(b);
                    else next.add(b);
                    return next;
                  })
                }
              >
                {widened.has(b) ? t("Collapse context") : t("Read surrounding utterances")}
              </Button>
            </div>
          </div>
        );
      })}
    </article>
  );
}

function LineText({
  text,
  line,
  matched,
  blank,
  ranges,
  onOpen,
}: {
  text: string;
  line: Line;
  matched: boolean;
  blank: boolean;
  ranges: ReadonlyArray<[number, number]>;
  onOpen(offset: number): void;
}) {
  const shown = text.slice(line.start, line.end);
  if (!matched) return <>{shown}</>;
  if (blank) {
    return (
      <a href="#" className="search-hit" data-hit={line.start === 0 ? `${line.segment}:0` : undefined} title={t("Open matching utterance")} onClick={(event) => { event.preventDefault(); onOpen(0); }}>
        {shown}
      </a>
    );
  }
  const pieces: React.ReactNode[] = [];
  let at = line.start;
  for (const [start, end] of ranges) {
    if (end <= line.start || start >= line.end) continue;
    const from = Math.max(start, line.start);
    const to = Math.min(end, line.end);
    if (from > at) pieces.push(text.slice(at, from));
    pieces.push(
      <a
        key={from}
        href="#"
        className="search-hit"
        data-hit={from === start ? `${line.segment}:${start}` : undefined}
        title={t("Open matching utterance")}
        onClick={(event) => {
          event.preventDefault();
          onOpen(start);
        }}
      >
        <mark>{text.slice(from, to)}</mark>
      </a>,
    );
    at = to;
  }
  if (at < line.end) pieces.push(text.slice(at, line.end));
  return <>{pieces}</>;
}
