// The transcript text: utterances with their interjections, gaps between captures, and the marks of
// find matches, drawn in chunks.

import { memo, type ReactNode } from "react";
import { t } from "../i18n";
import { clockFormat } from "../shared/format";
import { type Block, type Fragment, type Match } from "./model";
import type { ReaderProps } from "./types";
import { speakerName } from "./FindBar";
import { timeLabel } from "./times";

// Scrolls an element to the middle of the view.
export function centre(element: Element | null | undefined, smooth = false) {
  element?.scrollIntoView({ block: "center", behavior: smooth ? "smooth" : "instant" });
}

export function fragmentId(f: Fragment): string {
  return `${f.index}:${f.from}`;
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

// The matches of one segment and which of them is current (-1: none).
function segmentMarks(props: BlockViewProps, segment: number): { marks: Array<{ match: Match; index: number }> | undefined; current: number } {
  const marks = props.matchesBySegment.get(segment);
  return { marks, current: marks?.some((m) => m.index === props.currentMatch) ? props.currentMatch : -1 };
}

// A block is drawn again only when what it shows changes: new matches elsewhere in the conversation
// leave it alone.
function sameBlock(a: BlockViewProps, b: BlockViewProps): boolean {
  for (const key of Object.keys(b) as Array<keyof BlockViewProps>) {
    if (key !== "matchesBySegment" && key !== "currentMatch" && a[key] !== b[key]) return false;
  }
  if (b.block.kind === "gap") return true;
  for (const f of [b.block.parent, ...b.block.children]) {
    const x = segmentMarks(a, f.index);
    const y = segmentMarks(b, f.index);
    if (x.current !== y.current || (x.marks?.length ?? 0) !== (y.marks?.length ?? 0)) return false;
    const same = (x.marks ?? []).every((m, i) => {
      const n = y.marks![i];
      return m.index === n.index && m.match.range[0] === n.match.range[0] && m.match.range[1] === n.match.range[1];
    });
    if (!same) return false;
  }
  return true;
}

export const BlockView = memo(function BlockView(props: BlockViewProps) {
  const { block } = props;
  if (block.kind === "gap") return <GapView capture={block.capture} sourceOf={props.sourceOf} lang={props.lang} />;
  const fragment = (f: Fragment, parent: boolean) => {
    const id = fragmentId(f);
    const { marks, current } = segmentMarks(props, f.index);
    return (
      <FragmentView
        key={id}
        fragment={f}
        runId={props.runId}
        lang={props.lang}
        source={props.sourceOf(f.segment.source)}
        marks={marks}
        currentMatch={current}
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
}, sameBlock);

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
