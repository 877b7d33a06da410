// The transcript's display model: cut points inside utterances, interjections nested under the
// utterance they interrupt, find matches, topics and speaker lanes. Pure functions over the detail.
import { queryMatcher, type Range } from "../shared/words";
import type { AudioFileEntry } from "../player/clips";
import type { Alignment } from "../native/wire/reader";
export type { Alignment } from "../native/wire/reader";

export interface Anchor {
  start_byte: number;
  end_byte: number;
  start_ms: number;
  end_ms: number;
  bounds_verified: boolean;
}

export interface Segment {
  speaker_id: string;
  speaker_display_name: string;
  source: string;
  start_ms: number;
  end_ms: number;
  text: string;
  diarization?: { speaker_scope: string; single_turn: boolean } | null;
  fixed_speech?: { bounds_verified: boolean; anchors: Anchor[]; parts?: unknown } | null;
  speech_turn_joined?: boolean;
  speaker_assignment?: string;
}

export interface FailureCapture {
  source: string;
  capture_index: number;
  start_unix_ms: number | null;
  duration_ms: number | null;
  error: string | null;
}

export interface TranscriptionFailure {
  failed: number;
  total: number;
  retryable: boolean;
  reason: string | null;
  captures: FailureCapture[];
}

export interface LibraryEntry {
  run_id: string;
  title: string;
  started_at_unix_ms: number | null;
  duration_ms: number | null;
  status: string;
  calendar_event: { key: string; title: string } | null;
  transcription_failure: TranscriptionFailure | null;
  summary_error: string | null;
  speaker_display_names: Record<string, string>;
}

export interface SourceSetting {
  source: string;
  fixed_speaker: string | null;
  [field: string]: unknown;
}

export interface TranscriptDetail {
  entry: LibraryEntry;
  has_final_transcript: boolean;
  segments: Segment[];
  outline: Array<{ heading: string; start_ms: number }>;
  // null for a run without a summary yet (its summary failed or is still to come)
  summary: string | null;
  audio_files: AudioFileEntry[];
  // The processing choice saved with the run; `summary_provider` "apple" means on this computer.
  processing: { transcription_provider: string; processing_mode: string; cloud_asr_mode: string; summary_provider?: string } | null;
  source_settings: SourceSetting[];
  relabel_sources: unknown[];
  summary_export_pending: boolean;
  display_alignment?: Alignment;
}

const safe = Number.isSafeInteger;

export function validTimes(s: Pick<Segment, "start_ms" | "end_ms">): boolean {
  return safe(s.start_ms) && safe(s.end_ms) && s.start_ms >= 0 && s.end_ms > s.start_ms;
}

export function isNamed(id: string): boolean {
  return id !== "" && !/^(UNKNOWN|UNLABELED)(_|$)/.test(id);
}

function scope(s: Segment): string | null {
  const value = s.diarization?.speaker_scope;
  return typeof value === "string" && value.trim() !== "" ? value : null;
}

export function isScopedUnknown(s: Segment): boolean {
  return /^UNKNOWN_[1-9]\d*$/.test(s.speaker_id) && scope(s) !== null;
}

function identifiable(s: Segment): boolean {
  return isNamed(s.speaker_id) || isScopedUnknown(s);
}

// Tells speakers apart within one conversation.
export function speakerKey(s: Segment): string {
  const id = s.speaker_id;
  const unknown = id === "UNKNOWN" || id.startsWith("UNKNOWN_");
  const key: unknown[] = [id, unknown ? s.source : null];
  if (id.startsWith("UNKNOWN_") && scope(s) !== null) key.push(scope(s));
  return JSON.stringify(key);
}

export function segmentSignature(segments: readonly Segment[]): string {
  return JSON.stringify(segments.map(signatureItem));
}

function signatureItem(s: Segment): [string, number, number, string] {
  return [s.source, s.start_ms, s.end_ms, s.text];
}

// Whether two segment lists have the same signature, without building it.
export function sameSignature(a: readonly Segment[], b: readonly Segment[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (x.source !== y.source || x.start_ms !== y.start_ms || x.end_ms !== y.end_ms || x.text !== y.text) return false;
  }
  return true;
}

// As many as the string's iterator yields (a lone surrogate counts as one), without making a string for each.
export function codePoints(text: string): number {
  let n = text.length;
  for (let i = 0; i + 1 < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit >= 0xd800 && unit <= 0xdbff) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        n--;
        i++;
      }
    }
  }
  return n;
}

export function isShortInterjection(s: Segment): boolean {
  return (
    validTimes(s) &&
    (!s.fixed_speech || s.fixed_speech.bounds_verified === true) &&
    codePoints(s.text) <= 40 &&
    s.end_ms - s.start_ms <= 5000
  );
}

// UTF-8 byte offsets at code-point boundaries, mapped to UTF-16 positions.
function byteBoundaries(text: string): Map<number, number> {
  const map = new Map<number, number>([[0, 0]]);
  let bytes = 0;
  let pos = 0;
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    pos += ch.length;
    map.set(bytes, pos);
  }
  return map;
}

const sentenceEnd = /[。！？!?.]/u;
const letterOrDigit = /[\p{L}\p{N}]/u;
const endsSentence = /[。！？!?.][^\p{L}\p{N}]*$/u;

export interface Cut {
  position: number; // UTF-16 offset into the text
  time: number;
}

// Cut points inside one utterance: the display alignment's when all of them are valid, else the
// points between verified speech anchors separated by a sentence end, else none.
export function cutPoints(s: Segment, alignment: Alignment["segments"][number]["cuts"] | undefined): Cut[] {
  // Most utterances have neither; their text is not walked.
  if (!validTimes(s) || ((!alignment || alignment.length === 0) && (s.fixed_speech?.anchors ?? []).length === 0)) return [];
  const bounds = byteBoundaries(s.text);
  const byteLength = [...bounds.keys()].pop()!;
  if (alignment && alignment.length > 0 && validTimes(s)) {
    const cuts: Cut[] = [];
    let ok = true;
    let prev: { start_byte: number; start_ms: number } | null = null;
    for (const cut of alignment) {
      const position = bounds.get(cut.start_byte);
      if (
        !safe(cut.start_byte) ||
        !safe(cut.start_ms) ||
        position === undefined ||
        !(cut.start_byte > 0 && cut.start_byte < byteLength) ||
        !(cut.start_ms > s.start_ms && cut.start_ms < s.end_ms) ||
        !endsSentence.test(s.text.slice(0, position)) ||
        (prev !== null && (cut.start_byte <= prev.start_byte || cut.start_ms <= prev.start_ms))
      ) {
        ok = false;
        break;
      }
      cuts.push({ position, time: cut.start_ms });
      prev = cut;
    }
    if (ok) return cuts;
  }
  const anchors = s.fixed_speech?.anchors ?? [];
  if (!validTimes(s) || anchors.length === 0) return [];
  let prev: Anchor | null = null;
  for (const a of anchors) {
    const valid =
      a.bounds_verified === true &&
      [a.start_byte, a.end_byte, a.start_ms, a.end_ms].every(safe) &&
      bounds.has(a.start_byte) &&
      bounds.has(a.end_byte) &&
      a.end_byte > a.start_byte &&
      a.start_ms >= s.start_ms &&
      a.end_ms <= s.end_ms &&
      a.end_ms > a.start_ms &&
      (prev === null || (a.start_byte >= prev.end_byte && a.start_ms >= prev.start_ms));
    if (!valid) return [];
    prev = a;
  }
  const cuts: Cut[] = [];
  for (let i = 1; i < anchors.length; i++) {
    const a = anchors[i - 1];
    const b = anchors[i];
    if (a.end_ms > b.start_ms) continue;
    const between = s.text.slice(bounds.get(a.end_byte)!, bounds.get(b.start_byte)!);
    if (sentenceEnd.test(between) && !letterOrDigit.test(between)) {
      cuts.push({ position: bounds.get(b.start_byte)!, time: b.start_ms });
    }
  }
  return cuts;
}

export function fixedSpeakerSources(detail: Pick<TranscriptDetail, "source_settings">): Set<string> {
  return new Set(
    (detail.source_settings ?? []).filter((s) => typeof s.fixed_speaker === "string" && s.fixed_speaker !== "").map((s) => s.source),
  );
}

function turnVerified(s: Segment, fixed: Set<string>): boolean {
  if (!validTimes(s)) return false;
  if (s.fixed_speech) return s.fixed_speech.bounds_verified === true;
  return !fixed.has(s.source) && scope(s) !== null && s.diarization?.single_turn === true && s.speech_turn_joined !== true;
}

// May `b` be shown as an interjection into `a`?
export function mayInterject(a: Segment, b: Segment, fixed: Set<string>): boolean {
  if (a.speaker_id === b.speaker_id || !identifiable(a) || !identifiable(b)) return false;
  if (a.source !== b.source) return isNamed(a.speaker_id) && isNamed(b.speaker_id);
  if (!turnVerified(a, fixed) || !turnVerified(b, fixed)) return false;
  if (isNamed(a.speaker_id) && isNamed(b.speaker_id)) return true;
  return isScopedUnknown(a) && isScopedUnknown(b) && scope(a) === scope(b);
}

export interface Fragment {
  segment: Segment;
  index: number; // segment index in the detail
  from: number; // text range [from, to)
  to: number;
  start: number;
  end: number;
  whole: boolean; // covers the whole segment
}

export type Block =
  | { kind: "utterance"; parent: Fragment; children: Fragment[] }
  | { kind: "gap"; capture: FailureCapture };

type Item = { place: number; order: number; segment?: number; capture?: FailureCapture };

// The conversation as blocks: utterances cut at sentence ends around interjections, short
// interjections nested under the utterance they interrupt, failed captures as gaps.
export function buildBlocks(detail: TranscriptDetail): Block[] {
  const steps = blockSteps(detail);
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

// The same work in steps: it pauses after every `BLOCK_STEP` utterances, so that a long conversation's
// blocks can be worked out over several tasks.
export const BLOCK_STEP = 250;
export function* blockSteps(detail: TranscriptDetail): Generator<void, Block[]> {
  const segments = detail.segments;
  const fixed = fixedSpeakerSources(detail);
  const alignmentCuts = new Map<number, Alignment["segments"][number]["cuts"]>();
  for (const entry of detail.display_alignment?.segments ?? []) alignmentCuts.set(entry.index, entry.cuts);

  const items: Item[] = segments.map((s, i) => ({ place: s.start_ms, order: i, segment: i }));
  (detail.entry.transcription_failure?.captures ?? []).forEach((capture, i) =>
    items.push({ place: capture.start_unix_ms ?? Infinity, order: segments.length + i, capture }),
  );
  items.sort((a, b) => {
    const pa = Number.isFinite(a.place) ? a.place : Infinity;
    const pb = Number.isFinite(b.place) ? b.place : Infinity;
    if (pa !== pb) return pa < pb ? -1 : 1;
    const sa = a.segment !== undefined ? 0 : 1;
    const sb = b.segment !== undefined ? 0 : 1;
    return sa - sb || a.order - b.order;
  });

  const blocks: Block[] = [];
  let batch: number[] = [];
  for (const item of items) {
    if (item.capture) {
      blocks.push(...(yield* groupBatch(detail, batch, item.place, fixed, alignmentCuts)));
      blocks.push({ kind: "gap", capture: item.capture });
      batch = [];
    } else {
      batch.push(item.segment!);
    }
  }
  blocks.push(...(yield* groupBatch(detail, batch, Infinity, fixed, alignmentCuts)));
  return blocks;
}

function* groupBatch(
  detail: TranscriptDetail,
  batch: number[],
  limit: number,
  fixed: Set<string>,
  alignmentCuts: Map<number, Alignment["segments"][number]["cuts"]>,
): Generator<void, Block[]> {
  const segments = detail.segments;
  const fragments: Fragment[] = [];
  // The batch is in order of start time (utterances without valid times last). For each utterance:
  // the next one from the same source, and its own place in the batch.
  const nextSameSource: Array<number | undefined> = new Array(batch.length);
  const lastOfSource = new Map<string, number>();
  for (let at = batch.length - 1; at >= 0; at--) {
    const source = segments[batch[at]].source;
    nextSameSource[at] = lastOfSource.get(source);
    lastOfSource.set(source, batch[at]);
  }
  const place = new Map<number, number>();
  batch.forEach((index, at) => place.set(index, at));
  for (let at = 0; at < batch.length; at++) {
    if (at > 0 && at % BLOCK_STEP === 0) yield;
    const index = batch[at];
    const s = segments[index];
    const next = nextSameSource[at];
    const nextStart = next === undefined ? Infinity : segments[next].start_ms;
    const candidates = identifiable(s)
      ? cutPoints(s, alignmentCuts.get(index)).filter((c) => c.time > s.start_ms && c.time < s.end_ms && c.time < limit && c.time < nextStart)
      : [];
    const chosen: Cut[] = [];
    if (candidates.length > 0) {
      let pending: Cut | null = null;
      let last: Cut = { position: 0, time: s.start_ms };
      const choose = (cut: Cut) => {
        chosen.push(cut);
        last = cut;
      };
      // Only utterances that start later and before this one ends can interject.
      for (let k = at + 1; k < batch.length; k++) {
        const j = batch[k];
        const m = segments[j];
        if (!(m.start_ms < s.end_ms)) break;
        if (!validTimes(m) || !(m.start_ms > s.start_ms && m.start_ms < s.end_ms) || !mayInterject(s, m, fixed)) continue;
        const short = isShortInterjection(m);
        const from = short ? m.end_ms : m.start_ms;
        const p = candidates.find((c) => c.time >= from);
        if (!p) continue;
        if (pending && (p.time - last.time > 30000 || codePoints(s.text.slice(last.position, p.position)) > 180)) {
          choose(pending);
        }
        pending = p;
        if (!short) {
          choose(p);
          pending = null;
        }
      }
      if (pending) choose(pending);
    }
    const cuts = [...new Map(chosen.map((c) => [c.position, c])).values()].sort((a, b) => a.position - b.position);
    const points = [{ position: 0, time: s.start_ms }, ...cuts];
    points.forEach((p, k) => {
      const following = points[k + 1];
      fragments.push({
        segment: s,
        index,
        from: p.position,
        to: following ? following.position : s.text.length,
        start: p.time,
        end: following ? following.time : s.end_ms,
        whole: points.length === 1,
      });
    });
  }
  yield;
  fragments.sort((a, b) => a.start - b.start || a.index - b.index || a.from - b.from);

  const blocks: Array<{ kind: "utterance"; parent: Fragment; children: Fragment[] }> = [];
  for (let k = 0; k < fragments.length; k++) {
    if (k > 0 && k % BLOCK_STEP === 0) yield;
    const x = fragments[k];
    const current = blocks[blocks.length - 1];
    if (current && nests(x, current.parent, segments, batch, place, fixed)) current.children.push(x);
    else blocks.push({ kind: "utterance", parent: x, children: [] });
  }
  return blocks;
}

function nests(x: Fragment, p: Fragment, segments: readonly Segment[], batch: number[], place: Map<number, number>, fixed: Set<string>): boolean {
  const ps = p.segment;
  const xs = x.segment;
  const stable =
    (!fixed.has(ps.source) && !ps.fixed_speech) || ps.fixed_speech?.bounds_verified === true || !p.whole;
  if (!validTimes(ps) || !stable) return false;
  if (!isShortInterjection(xs) || !mayInterject(ps, xs, fixed)) return false;
  const parentChars = codePoints(ps.text.slice(p.from, p.to));
  if (parentChars < 60 || parentChars < 3 * codePoints(xs.text)) return false;
  if (!(x.start > p.start && x.end <= p.end)) return false;
  // The batch is in order of start time: a follower starts no later than a second after it.
  let follower: Segment | undefined;
  for (let k = (place.get(x.index) ?? batch.length) + 1; k < batch.length; k++) {
    const s = segments[batch[k]];
    if (s.start_ms > xs.end_ms + 1000) break;
    if (s.source === xs.source && s.speaker_id === xs.speaker_id && s.start_ms <= xs.end_ms + 1000) {
      follower = s;
      break;
    }
  }
  return !follower || follower.end_ms <= p.end;
}

// Find in transcript.
export interface Match {
  segment: number;
  range: Range; // empty range at 0 for a speaker-only match
}

export function findMatches(segments: readonly Segment[], query: string, filter: string | null): Match[] {
  const scan = new MatchScan(segments, query, filter);
  scan.run(Infinity);
  return scan.matches;
}

// The matches of find, worked out segment by segment in slices of time, so that a long conversation
// answers each key at once: `matches` holds those of the segments scanned so far, in order, and grows
// with each `run` until `done`.
export class MatchScan {
  readonly matches: Match[] = [];
  private next = 0;
  private readonly test: ((s: Segment, i: number) => void) | null;

  constructor(
    readonly segments: readonly Segment[],
    readonly query: string,
    readonly filter: string | null,
  ) {
    const blank = query.trim() === "";
    if (blank && filter === null) {
      this.test = null;
      this.next = segments.length;
      return;
    }
    const ranges = blank ? null : queryMatcher(query, "pattern");
    this.test = (s, i) => {
      if (filter !== null && speakerKey(s) !== filter) return;
      if (ranges === null) {
        this.matches.push({ segment: i, range: [0, 0] });
        return;
      }
      for (const range of ranges(s.text)) this.matches.push({ segment: i, range });
    };
  }

  get done(): boolean {
    return this.next >= this.segments.length;
  }

  // Scans on for about `budgetMs` milliseconds; true when something was found.
  run(budgetMs: number): boolean {
    const before = this.matches.length;
    if (this.test === null) return false;
    const until = performance.now() + budgetMs;
    while (this.next < this.segments.length) {
      const end = Math.min(this.segments.length, this.next + 64);
      for (; this.next < end; this.next++) this.test(this.segments[this.next], this.next);
      if (performance.now() >= until) break;
    }
    return this.matches.length > before;
  }
}

export function matchStatus(matches: number, current: number, active: boolean): { kind: "count" | "none"; text: string } {
  if (matches > 0) return { kind: "count", text: `${(((current % matches) + matches) % matches) + 1} / ${matches}` };
  return active ? { kind: "none", text: "" } : { kind: "count", text: "0 / 0" };
}

// Topics.
export interface Topic {
  number: number; // from 1
  heading: string;
  position: number | null; // wall-clock, null when not navigable
  offset: number; // ms from the conversation start
}

export function topics(detail: Pick<TranscriptDetail, "outline" | "entry">): Topic[] {
  const start = detail.entry.started_at_unix_ms;
  return (detail.outline ?? []).map((item, i) => {
    const navigable = typeof item.start_ms === "number" && Number.isFinite(item.start_ms) && item.start_ms >= 0;
    return {
      number: i + 1,
      heading: item.heading,
      offset: item.start_ms,
      position: navigable && typeof start === "number" ? start + item.start_ms : null,
    };
  });
}

export function currentTopic(list: readonly Topic[], at: number): Topic | null {
  let best: Topic | null = null;
  for (const topic of list) {
    if (topic.position === null || topic.position > at) continue;
    if (best === null || topic.position >= best.position!) best = topic;
  }
  return best;
}

export function elapsedText(ms: number): string {
  const total = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${Math.floor(total / 3600)}:${pad(Math.floor(total / 60) % 60)}:${pad(total % 60)}`;
}

// Topic markers above the player's timeline: lanes so that no two markers overlap.
export interface MarkerPlace {
  topic: Topic;
  fraction: number;
  x: number;
  width: number;
  lane: number;
}

export function placeMarkers(list: readonly Topic[], start: number, end: number, canvasWidth: number): { markers: MarkerPlace[]; lanes: number } {
  const rights: number[] = [];
  const markers: MarkerPlace[] = [];
  if (!(end > start)) return { markers, lanes: 0 };
  for (const topic of list) {
    if (topic.position === null || topic.position < start || topic.position >= end) continue;
    const fraction = (topic.position - start) / (end - start);
    const width = Math.max(24, 8 * String(topic.number).length + 12);
    const x = Math.min(Math.max(fraction * canvasWidth, width / 2), canvasWidth - width / 2);
    let lane = rights.findIndex((right) => right + 6 <= x - width / 2);
    if (lane < 0) {
      lane = rights.length;
      rights.push(0);
    }
    rights[lane] = x + width / 2;
    markers.push({ topic, fraction, x, width, lane });
  }
  return { markers, lanes: rights.length };
}

// Speaker lanes under the player.
export interface Turn {
  segment: Segment;
  index: number;
}

export interface Lane {
  key: string;
  unknown: boolean;
  turns: Turn[];
}

export function speakerLanes(segments: readonly Segment[], start: number, end: number): Lane[] {
  const lanes = new Map<string, Lane>();
  const turns = segments
    .map((segment, index) => ({ segment, index }))
    .filter(({ segment: s }) => s.end_ms > s.start_ms && s.end_ms > start && s.start_ms < end)
    .sort((a, b) => a.segment.start_ms - b.segment.start_ms || a.index - b.index);
  for (const turn of turns) {
    const s = turn.segment;
    const id = s.speaker_id;
    const unknown = id === "" || id === "UNKNOWN" || id.startsWith("UNLABELED");
    const key = unknown ? "unknown" : id.startsWith("UNKNOWN_") ? JSON.stringify([id, s.source, scope(s)]) : JSON.stringify([id]);
    let lane = lanes.get(key);
    if (!lane) {
      lane = { key, unknown, turns: [] };
      lanes.set(key, lane);
    }
    lane.turns.push(turn);
  }
  return [...lanes.values()].sort(
    (a, b) =>
      Number(a.unknown) - Number(b.unknown) ||
      b.turns.length - a.turns.length ||
      a.turns[0].segment.start_ms - b.turns[0].segment.start_ms,
  );
}

// The toggle's label for the lanes beyond the first three, as a text key and its argument.
export function hiddenLanesLabel(hidden: readonly Lane[]): { key: string; count?: number } | null {
  if (hidden.length === 0) return null;
  const named = hidden.filter((lane) => !lane.unknown).length;
  const unknown = hidden.some((lane) => lane.unknown);
  if (named === 0) return { key: "Unknown speaker intervals" };
  if (named === 1) return { key: unknown ? "1 other + unknown" : "1 other" };
  return { key: unknown ? "{0} others + unknown" : "{0} others", count: named };
}

// The fragment shown for a wall-clock position: the one containing it, else the first starting at or
// after it, else the last.
export function fragmentAt(fragments: readonly Fragment[], at: number): Fragment | null {
  return (
    fragments.find((f) => f.start <= at && at < f.end) ?? fragments.find((f) => f.start >= at) ?? fragments[fragments.length - 1] ?? null
  );
}

export function allFragments(blocks: readonly Block[]): Fragment[] {
  const out: Fragment[] = [];
  for (const block of blocks) if (block.kind === "utterance") out.push(block.parent, ...block.children);
  return out;
}

export async function sha256Hex(text: string | Uint8Array<ArrayBuffer>): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", typeof text === "string" ? new TextEncoder().encode(text) : text);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

const SIGNATURE_SLICE = 400;
const signatureKeys = new WeakMap<readonly Segment[], Promise<string>>();

// The SHA-256 of the segment signature (lower-case hex), once per segment list. The text is built and
// encoded a slice of segments at a time, letting other work run between slices, so that a long
// conversation does not hold the page for the whole of it.
export function signatureKey(segments: readonly Segment[]): Promise<string> {
  let key = signatureKeys.get(segments);
  if (!key) {
    key = (async () => {
      const encoder = new TextEncoder();
      const parts: Uint8Array[] = [];
      for (let start = 0; start < segments.length || start === 0; start += SIGNATURE_SLICE) {
        if (start > 0) await new Promise((done) => setTimeout(done, 0));
        const slice = segments.slice(start, start + SIGNATURE_SLICE).map((s) => JSON.stringify(signatureItem(s)));
        const open = start === 0 ? "[" : ",";
        const close = start + SIGNATURE_SLICE >= segments.length ? "]" : "";
        parts.push(encoder.encode(open + slice.join(",") + close));
      }
      const bytes = new Uint8Array(parts.reduce((n, part) => n + part.length, 0));
      let at = 0;
      for (const part of parts) {
        bytes.set(part, at);
        at += part.length;
      }
      return sha256Hex(bytes);
    })();
    signatureKeys.set(segments, key);
  }
  return key;
}
