// What the reader draws into the conversation player: topic markers on its timeline and the speakers'
// intervals in lanes.

import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { t } from "../i18n";
import { DialogShell } from "../components/DialogShell";
import { speakerBadgeModel } from "../shared/speakers";
import { type PlayerRange } from "../player/ConversationPlayer";
import { hiddenLanesLabel, placeMarkers, speakerLanes, type Lane, type Segment, type Topic } from "./model";
import { speakerName } from "./FindBar";
import { timeLabel, topicTime } from "./times";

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
    // Measured by the observer, whose first report comes once the page is laid out and before it is
    // drawn (the axis renders at once, still before drawing): mounting the player forces no layout of
    // the page in the task that commits it.
    const observer = new ResizeObserver(() => flushSync(measure));
    observer.observe(el);
    return () => observer.disconnect();
  }, [box]);
  return axis;
}

// One row of topic markers (22 px buttons); markers too close for one row take further rows.
const MARKER_ROW = 25;

export function TopicMarkers(props: { topics: Topic[]; range: PlayerRange; current: Topic | null; lang: string; onGo(topic: Topic): void }) {
  const box = useRef<HTMLDivElement>(null);
  const axis = useTimelineAxis(box);
  const { markers, lanes } = placeMarkers(props.topics, props.range.start, props.range.end, axis.width);
  if (markers.length === 0) return <div ref={box} className="reader-markers" hidden />;
  const height = Math.max(1, lanes) * MARKER_ROW;
  return (
    <div ref={box} className="reader-markers" role="group" aria-label={t("Navigate by topic")} style={{ maxHeight: 4 * MARKER_ROW + 8 }}>
      <div className="reader-markers-canvas" style={{ height, marginLeft: axis.left, width: axis.width }}>
        {markers.map((m) => {
          const time = topicTime(m.topic, props.lang);
          return (
            <button
              key={m.topic.number}
              type="button"
              className="reader-marker"
              data-current={props.current === m.topic || undefined}
              style={{ left: m.x - m.width / 2, top: m.lane * MARKER_ROW, width: m.width }}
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

export function SpeakerIntervals(props: {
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
  // Names beside the lanes while the bar leaves them a column; above them otherwise.
  const stacked = axis.left < 64;
  const lanes = useMemo(() => speakerLanes(props.segments, range.start, range.end), [props.segments, range.start, range.end]);
  const [open, setOpen] = useState(false);
  const [chooser, setChooser] = useState<Lane["turns"] | null>(null);
  // The player's lanes box never gets shorter than the lanes shown before the toggle: each of them
  // shows whole when the player opens; the waveforms below them scroll.
  useLayoutEffect(() => {
    const el = box.current;
    const scroll = el?.closest<HTMLElement>(".player-lanes-scroll");
    if (!el || !scroll || open) return;
    // The observer's first report, once laid out and before drawing, sets it.
    const fit = () => scroll.style.setProperty("--lanes-whole", `${Math.ceil(el.offsetHeight)}px`);
    const observer = new ResizeObserver(fit);
    observer.observe(el);
    return () => observer.disconnect();
  }, [open]);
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
