// The range review: the audio and local-draft text around both edges of a range, with an adjuster that
// snaps the edges to utterances or audio, steps them, undoes, and plays up to ten seconds at each edge.
import { useEffect, useRef, useState } from "react";
import { Button } from "../components/Button";
import { PendingStatus } from "../components/Status";
import { useFacade } from "../native/FacadeContext";
import { dateClockText } from "../shared/format";
import { t, useLanguage } from "../i18n";
import {
  boundaryPoints,
  loadingWindow,
  neighbour,
  previewPoint,
  previewSpan,
  snapRange,
  type BoundaryPoint,
  type Edge,
  type Range,
  type WaveformClip,
} from "./boundary";
import { containsTime, mixedPreview, PreviewError } from "./previewMix";
import { draftStatusKey, shownLine, type LocalDraft } from "./draftLines";
import { keepAfterFailure, PreviewCache, rangeKey, type PointSet } from "./previewCache";
import { useLatestRequest } from "../shared/useLatestRequest";
import { inTopmostContext } from "../shared/digits";

type DraftsReply = { items: LocalDraft[]; truncated?: boolean };
export type ReviewCache = PreviewCache<DraftsReply>;

export interface RangeReviewProps {
  start: number;
  end: number;
  sources: string[]; // source keys
  disabled?: boolean;
  onRangeChange(range: Range): void;
  initialRange: Range;
  onClose?(): void;
  // Shared by the reviews of one candidates dialog; a review without one keeps its own.
  cache?: ReviewCache;
  // The review is all of its own dialog: once it has loaded, focus moves from the dialog's box to the
  // first play button it can.
  ownDialog?: boolean;
}

const arrows = ["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"];
// Ctrl with these letters moves as the arrows do (the list keys of the Emacs family).
const emacsArrows: Record<string, string> = { b: "ArrowLeft", f: "ArrowRight", p: "ArrowUp", n: "ArrowDown" };

function enabledButtons(root: Element): HTMLButtonElement[] {
  return [...root.querySelectorAll<HTMLButtonElement>("button")].filter((b) => !b.disabled && b.getAttribute("aria-disabled") !== "true");
}

// The arrow a key press moves by inside the review, or null when the review leaves it alone.
export function reviewArrow(event: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean; isComposing: boolean }): string | null {
  if (event.metaKey || event.altKey || event.shiftKey || event.isComposing) return null;
  const key = event.ctrlKey ? emacsArrows[event.key.toLowerCase()] : event.key;
  return key !== undefined && arrows.includes(key) ? key : null;
}

// In a row, ArrowUp and ArrowDown go to the start or the end row's play button (its first enabled button
// when it cannot play), ArrowLeft and ArrowRight to the row's previous or next enabled button; elsewhere in
// the review ArrowUp and ArrowDown go through all its enabled buttons. Returns whether focus moved.
function moveFocus(review: HTMLElement, from: HTMLElement, key: string): boolean {
  const button = from.closest("button");
  const row = from.closest<HTMLElement>(".review-row");
  let target: HTMLElement | undefined;
  if (row && (key === "ArrowUp" || key === "ArrowDown")) {
    const edgeRow = review.querySelector<HTMLElement>(`.review-row[data-edge="${key === "ArrowUp" ? "start" : "end"}"]`);
    const buttons = edgeRow ? enabledButtons(edgeRow) : [];
    target = buttons.find((b) => b.hasAttribute("data-play")) ?? buttons[0];
  } else if (row) {
    const buttons = enabledButtons(row);
    const at = button ? buttons.indexOf(button) : -1;
    if (at >= 0) target = buttons[at + (key === "ArrowRight" ? 1 : -1)];
  } else if (key === "ArrowUp" || key === "ArrowDown") {
    const buttons = enabledButtons(review);
    const at = button ? buttons.indexOf(button) : -1;
    target = at >= 0 ? buttons[at + (key === "ArrowDown" ? 1 : -1)] : buttons[key === "ArrowDown" ? 0 : buttons.length - 1];
  }
  if (!target || target === button) return false;
  target.focus();
  return true;
}

const LOAD_DELAY_MS = 120;
const OUTSIDE_CHANGE_MS = 1000;

export function RangeReview({ start, end, sources, disabled = false, onRangeChange, initialRange, onClose, cache: shared, ownDialog = false }: RangeReviewProps) {
  useLanguage();
  const facade = useFacade();
  const [own] = useState(() => new PreviewCache<DraftsReply>());
  const cache = shared ?? own;
  // Points this cache already holds for the range show at once, and are not snapped again.
  const [set, setSet] = useState<PointSet | null>(() => cache.points(rangeKey(start, end, sources)) ?? null);
  // The key (range, sources, refresh) whose load finished last; any other key counts as loading, so the
  // view reads busy from the very render in which its range changed.
  const [loadedKey, setLoadedKey] = useState<string | null>(null);
  const [refresh, setRefresh] = useState(0);
  const refreshing = useRef(false);
  const applied = useRef<Set<string>>(new Set());
  const snapBasis = useRef<{ range: Range; sources: string } | null>(null);
  const sequence = useLatestRequest();
  const [playing, setPlaying] = useState<{ edge: Edge; startedAt: number; span: Range; loading: boolean; elapsed: number } | null>(null);
  const previewSeq = useLatestRequest();
  const [previewError, setPreviewError] = useState(false);
  const audio = useRef<HTMLAudioElement | null>(null);
  const objectUrl = useRef<string | null>(null);
  const sourcesKey = sources.join("|");
  const range = { start, end };
  const loadKey = `${start}:${end}:${sourcesKey}:${refresh}`;
  const loading = loadedKey !== loadKey;

  const stopPreview = () => {
    previewSeq.drop();
    audio.current?.pause();
    audio.current = null;
    if (objectUrl.current) URL.revokeObjectURL(objectUrl.current);
    objectUrl.current = null;
    setPlaying(null);
  };
  useEffect(() => stopPreview, [start, end, sourcesKey, disabled]);

  const refreshDrafts = () => {
    stopPreview();
    refreshing.current = true;
    setRefresh((n) => n + 1);
  };

  // Ctrl+R refreshes the drafts wherever focus is in the dialog that holds the review (or in the
  // review itself when it stands alone), unless a popup or a later dialog is over it.
  const section = useRef<HTMLElement>(null);
  const refreshKey = useRef<() => void>(() => undefined);
  refreshKey.current = () => {
    if (!disabled) refreshDrafts();
  };
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.defaultPrevented || event.repeat || event.isComposing || !event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) return;
      if (event.key.toLowerCase() !== "r") return;
      const region = section.current;
      if (!region || !inTopmostContext(region)) return;
      const scope = region.closest('[role="dialog"]') ?? region;
      const target = event.target as Node | null;
      if (!target || !(scope.contains(target) || target === document.body)) return;
      event.preventDefault();
      refreshKey.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const apply = (next: Range) => {
    applied.current.add(`${next.start}:${next.end}`);
    snapBasis.current = { range: next, sources: sourcesKey };
    onRangeChange(next);
  };
  if (snapBasis.current === null && set) snapBasis.current = { range: { start, end }, sources: sourcesKey };

  useEffect(() => {
    const seq = sequence.begin();
    const forced = refreshing.current;
    const key = loadKey;
    const timer = setTimeout(async () => {
      const windows = [loadingWindow(start), loadingWindow(end)];
      const results = await Promise.all(
        windows.map(async (w) => {
          const key = JSON.stringify(["boundary", w.start, w.end]);
          const [drafts, clips] = await Promise.allSettled([
            cache.load(key, () => facade.localDrafts(w.start, w.end), forced),
            facade.recordingWaveforms(w.start, w.end, sources),
          ]);
          return { w, key, drafts, clips };
        }),
      );
      if (!seq()) return;
      const drafts = new Map<number, LocalDraft>();
      const clips = new Map<string, WaveformClip>();
      let failed = false;
      let truncated = false;
      const failures: Array<{ window: Range; drafts: boolean; clips: boolean }> = [];
      for (const { w, key: draftsKey, drafts: d, clips: c } of results) {
        // Failed drafts fall back to the last good result of their window.
        const reply = d.status === "fulfilled" ? d.value : cache.result(draftsKey);
        if (reply) {
          truncated ||= reply.truncated === true;
          for (const item of reply.items) drafts.set(item.id, item);
        }
        if (d.status === "rejected" || c.status === "rejected") {
          failed = true;
          failures.push({ window: w, drafts: d.status === "rejected", clips: c.status === "rejected" });
        }
        if (c.status === "fulfilled") {
          for (const clip of c.value) {
            const cut = { ...clip, start_unix_ms: Math.max(clip.start_unix_ms, w.start), end_unix_ms: Math.min(clip.end_unix_ms, w.end) };
            if (cut.end_unix_ms > cut.start_unix_ms) clips.set(`${clip.source}:${cut.start_unix_ms}`, cut);
          }
        }
      }
      const included = new Set(sources);
      const rk = rangeKey(start, end, sources);
      const earlier = cache.points(rk);
      let points = boundaryPoints([...drafts.values()], [...clips.values()], included);
      if (failures.length > 0 && earlier) points = keepAfterFailure(points, earlier.points, failures);
      const statuses = [...new Set([...drafts.values()].filter((d) => included.has(d.source) && d.status !== "ready").map((d) => d.status))];
      refreshing.current = false;
      const next = { points, statuses, failed, truncated };
      cache.storePoints(rk, next);
      setSet(next);
      setLoadedKey(key);
      // Snap on the first load and after an outside change of a second or more, or new sources.
      const basis = snapBasis.current;
      const own = applied.current.has(`${start}:${end}`);
      const outside =
        !basis ||
        basis.sources !== sourcesKey ||
        (!own && (Math.abs(basis.range.start - start) >= OUTSIDE_CHANGE_MS || Math.abs(basis.range.end - end) >= OUTSIDE_CHANGE_MS));
      if (outside) {
        snapBasis.current = { range: { start, end }, sources: sourcesKey };
        const snapped = snapRange(points, { start, end });
        if (snapped) {
          cache.storePoints(rangeKey(snapped.start, snapped.end, sources), next);
          apply(snapped);
        }
      }
    }, forced ? 0 : LOAD_DELAY_MS);
    return () => clearTimeout(timer);
  }, [facade, start, end, sourcesKey, refresh]);

  const step = (edge: Edge, direction: -1 | 1) => {
    if (!set || loading || disabled) return;
    const n = neighbour(set.points, edge, direction, range);
    if (!n) return;
    stopPreview();
    apply(edge === "start" ? { start: n.start_ms, end } : { start, end: n.end_ms });
  };

  const play = async (edge: Edge, point: BoundaryPoint) => {
    const wasThis = playing?.edge === edge;
    stopPreview();
    if (wasThis) return;
    const span = previewSpan(point, range);
    const seq = previewSeq.begin();
    setPlaying({ edge, startedAt: span.start, span, loading: true, elapsed: 0 });
    setPreviewError(false);
    try {
      let reply: { start_ms: number; end_ms: number; bytes: ArrayLike<number> };
      if (sources.length > 1) {
        reply = await mixedPreview(facade, sources, span);
      } else {
        reply = await facade.recordingPreview(sources[0] ?? point.source ?? "microphone", span.start);
        if (!containsTime(reply, span.start)) throw new PreviewError("Preview does not contain requested time");
      }
      if (!seq()) return;
      const url = URL.createObjectURL(new Blob([new Uint8Array(reply.bytes)], { type: "audio/wav" }));
      objectUrl.current = url;
      const element = new Audio(url);
      element.setAttribute("aria-label", t("Range preview audio"));
      audio.current = element;
      element.currentTime = (span.start - reply.start_ms) / 1000;
      const stopAt = (span.end - reply.start_ms) / 1000;
      element.ontimeupdate = () => {
        if (element.currentTime >= stopAt) stopPreview();
        else {
          const elapsed = Math.max(0, Math.floor(element.currentTime - (span.start - reply.start_ms) / 1000));
          setPlaying((current) => (current && current.elapsed !== elapsed ? { ...current, elapsed } : current));
        }
      };
      element.onended = stopPreview;
      element.onerror = () => {
        stopPreview();
        setPreviewError(true);
      };
      await element.play();
      if (!seq()) return;
      setPlaying({ edge, startedAt: span.start, span, loading: false, elapsed: 0 });
    } catch {
      if (!seq()) return;
      stopPreview();
      setPreviewError(true);
    }
  };

  const row = (edge: Edge) => {
    const label = t(edge === "start" ? "Start" : "End");
    const point = set ? previewPoint(set.points, edge, range) : null;
    const earlier = set && !loading ? neighbour(set.points, edge, -1, range) : null;
    const later = set && !loading ? neighbour(set.points, edge, 1, range) : null;
    const isPlaying = playing?.edge === edge;
    return (
      <div className="review-row" data-edge={edge} role="group" aria-label={label}>
        <Button
          variant="secondary"
          data-play
          isDisabled={disabled || !point}
          aria-label={isPlaying ? t("Stop preview") : point?.text ? t("Play from {0}", dateClockText(point.start_ms)) : t("Listen here")}
          onPress={() => point && void play(edge, point)}
        >
          {isPlaying ? "■" : "▶"}
        </Button>
        <strong className="review-edge">{label}</strong>
        <span className="review-time">{dateClockText(range[edge])}</span>
        {/* Each name starts with the visible word, so that a speech user can say it, and then tells the move. */}
        <Button variant="secondary" isDisabled={disabled || !earlier} aria-label={`${t("Previous")}: ${t("Move {0} earlier", label)}`} onPress={() => step(edge, -1)}>
          {t("Previous")}
        </Button>
        <Button variant="secondary" isDisabled={disabled || !later} aria-label={`${t("Next")}: ${t("Move {0} later", label)}`} onPress={() => step(edge, 1)}>
          {t("Next")}
        </Button>
        <div className="review-text">
          {point ? (
            <>
              <span>{point.text ? shownLine(point.text) : t("Audio available · no draft text")}</span>
              {point.text ? <span className="muted"> {t("Draft near this time · {0}", dateClockText(point.start_ms))}</span> : null}
              {!point.available ? <span className="muted"> {t("Original audio missing or expired")}</span> : null}
            </>
          ) : (
            <span className="muted">{t("No audio or drafts found nearby.")}</span>
          )}
          {isPlaying ? (
            <span className="muted review-playing">
              {playing.loading ? t("Loading…") : `${t("Playing")} · ${dateClockText(playing.startedAt)} · ${playing.elapsed} / ${Math.ceil((playing.span.end - playing.span.start) / 1000)} s`}
            </span>
          ) : null}
        </div>
      </div>
    );
  };

  // The review's own dialog, once loaded and holding focus itself, hands it to the first play button.
  const focusedOnce = useRef(false);
  useEffect(() => {
    const region = section.current;
    if (!ownDialog || loading || focusedOnce.current || !region) return;
    const dialog = region.closest('[role="dialog"]');
    if (!dialog || document.activeElement !== dialog) return;
    focusedOnce.current = true;
    const rows = [...region.querySelectorAll(".review-row")].flatMap(enabledButtons);
    (rows.find((b) => b.hasAttribute("data-play")) ?? rows[0])?.focus();
  });

  const onKeyDown = (event: React.KeyboardEvent<HTMLElement>) => {
    const { key: pressed, ctrlKey, metaKey, altKey, shiftKey } = event;
    const key = reviewArrow({ key: pressed, ctrlKey, metaKey, altKey, shiftKey, isComposing: event.nativeEvent.isComposing });
    if (disabled || key === null || event.defaultPrevented || !section.current) return;
    if ((event.target as HTMLElement).closest("input, textarea, select, [role=combobox], [role=listbox]")) return;
    if (moveFocus(section.current, event.target as HTMLElement, key)) event.preventDefault();
  };

  const changed = start !== initialRange.start || end !== initialRange.end;
  return (
    <section ref={section} className="range-review" aria-label={t(ownDialog ? "Review range boundaries" : "Audio and draft review")} aria-busy={loading || undefined} onKeyDown={onKeyDown}>
      <div className="review-header">
        <h3>{t("Adjust conversation range")}</h3>
        {onClose ? (
          <Button variant="icon" aria-label={t("Close preview")} onPress={onClose}>
            ×
          </Button>
        ) : null}
      </div>
      <p className="muted">{t("Moving back or forward also changes the selected time.")}</p>
      {set?.failed ? <p className="muted">{t("Some preview data could not be loaded. Retry or set times manually.")}</p> : null}
      {set?.statuses.map((status) => (draftStatusKey(status) ? <p key={status} className="muted">{t(draftStatusKey(status)!)}</p> : null))}
      {set?.truncated ? <p className="muted">{t("Some older intervals are omitted because there are too many drafts.")}</p> : null}
      <PendingStatus pending={loading}>{t("Loading drafts…")}</PendingStatus>
      {previewError ? (
        <p className="muted">{t("Audio is unavailable at this time: it may be missing, expired, or still recording. You can still set times manually.")}</p>
      ) : null}
      {row("start")}
      {row("end")}
      <div className="review-actions">
        <Button
          variant="link"
          isDisabled={disabled}
          pending={loading && refreshing.current}
          pendingLabel={t("Refreshing drafts…")}
          onPress={refreshDrafts}
        >
          {t("Refresh drafts")}
        </Button>
        {changed ? (
          <Button
            variant="link"
            isDisabled={disabled}
            onPress={() => {
              stopPreview();
              apply(initialRange);
            }}
          >
            {t("Undo range changes")}
          </Button>
        ) : null}
      </div>
    </section>
  );
}
