// Which voices of a finished conversation can be registered for next time: each speaker candidate
// tied to the unknown utterance it was cut from, its range, its excerpt and its alternatives.
import type { Anchor, Segment } from "../reader/model";
import type { SpeakerCandidate, VoiceRegistration } from "../native/facade/speakers";
import { minuteSecondText } from "../shared/format";

export interface OfferedVoice {
  candidate: SpeakerCandidate;
  // The utterance's index among the detail's segments.
  index: number;
  segment: Segment;
  // Start and end, seconds from the run start, as minutes:seconds.
  range: string;
}

const unknownId = /^UNKNOWN(_\d+)?$/;

// The candidates that can still be registered, each with its utterance; `runStart` is the run's start
// (wall-clock ms) or null when unknown, in which case nothing can be placed.
export function offeredVoices(
  segments: readonly Segment[],
  candidates: readonly SpeakerCandidate[],
  registrations: readonly VoiceRegistration[],
  runStart: number | null,
): OfferedVoice[] {
  if (runStart === null) return [];
  const offered: OfferedVoice[] = [];
  for (const candidate of candidates) {
    const a = runStart + candidate.sample_start_in_run_ms;
    const b = a + candidate.sample_duration_ms;
    const index = segments.findIndex(
      (s) =>
        unknownId.test(s.speaker_id) &&
        !s.speaker_assignment &&
        s.source === candidate.source &&
        s.speaker_id === candidate.unknown_speaker &&
        s.start_ms <= a &&
        b <= s.end_ms,
    );
    if (index < 0) continue;
    const segment = segments[index];
    const taken = registrations.some((r) => {
      const o = r.origin;
      if (o.source !== candidate.source) return false;
      if (o.sample_start_in_run_ms === candidate.sample_start_in_run_ms && o.sample_duration_ms === candidate.sample_duration_ms) return true;
      const start = runStart + o.sample_start_in_run_ms;
      return segment.start_ms <= start && start + o.sample_duration_ms <= segment.end_ms;
    });
    if (taken) continue;
    const clamped = { ...candidate };
    if (typeof candidate.adjustable_start_in_run_ms === "number" && typeof candidate.adjustable_end_in_run_ms === "number") {
      clamped.adjustable_start_in_run_ms = Math.max(candidate.adjustable_start_in_run_ms, segment.start_ms - runStart);
      clamped.adjustable_end_in_run_ms = Math.min(candidate.adjustable_end_in_run_ms, segment.end_ms - runStart);
    }
    offered.push({
      candidate: clamped,
      index,
      segment,
      range: `${minuteSecondText(candidate.sample_start_in_run_ms / 1000)}–${minuteSecondText((candidate.sample_start_in_run_ms + candidate.sample_duration_ms) / 1000)}`,
    });
  }
  return offered;
}

// The voices that may stand in for `chosen`: same source, same unknown speaker, same non-blank scope.
export function alternativesOf(offered: readonly OfferedVoice[], chosen: OfferedVoice): OfferedVoice[] {
  const scope = chosen.segment.diarization?.speaker_scope ?? "";
  const same = offered.filter(
    (voice) =>
      voice.segment.source === chosen.segment.source &&
      voice.segment.speaker_id === chosen.segment.speaker_id &&
      scope.trim() !== "" &&
      (voice.segment.diarization?.speaker_scope ?? "") === scope,
  );
  return same.includes(chosen) ? same : [chosen];
}

export interface ExcerptPiece {
  text: string;
  highlight: boolean;
}

const letterOrDigit = /[\p{L}\p{N}]/u;
const encoder = new TextEncoder();
const decoder = new TextDecoder();

function verifiedAnchors(segment: Segment): Anchor[] | null {
  const fixed = segment.fixed_speech;
  const list = fixed?.anchors && fixed.anchors.length > 0 ? fixed.anchors : Array.isArray(fixed?.parts) ? (fixed.parts as Anchor[]) : [];
  if (list.length === 0) return null;
  const bytes = encoder.encode(segment.text);
  const boundary = (at: number) => at === bytes.length || (at >= 0 && at < bytes.length && (bytes[at] & 0xc0) !== 0x80);
  let byteEnd = 0;
  let timeEnd = segment.start_ms;
  for (const anchor of list) {
    const { start_byte: sb, end_byte: eb, start_ms: sm, end_ms: em } = anchor;
    if (![sb, eb, sm, em].every(Number.isSafeInteger)) return null;
    if (sb < byteEnd || eb <= sb || eb > bytes.length || !boundary(sb) || !boundary(eb)) return null;
    if (sm < timeEnd || em <= sm || em > segment.end_ms) return null;
    byteEnd = eb;
    timeEnd = em;
  }
  return list;
}

function shortened(text: string, fromEnd: boolean): string {
  const chars = [...text];
  if (chars.length <= 64) return text;
  return fromEnd ? `…${chars.slice(-64).join("")}` : `${chars.slice(0, 64).join("")}…`;
}

// The part of the utterance the candidate's sample covers, as pieces with the heard part highlighted.
export function excerpt(voice: { candidate: SpeakerCandidate; segment: Segment }, runStart: number): ExcerptPiece[] {
  const { candidate, segment } = voice;
  const a = runStart + candidate.sample_start_in_run_ms;
  const b = a + candidate.sample_duration_ms;
  if (a === segment.start_ms && b === segment.end_ms && segment.text.trim() !== "") return [{ text: segment.text, highlight: true }];
  const anchors = verifiedAnchors(segment);
  const pieces: ExcerptPiece[] = [];
  let highlighted = false;
  if (anchors) {
    const bytes = encoder.encode(segment.text);
    let shown = 0;
    for (const anchor of anchors) {
      if (!anchor.bounds_verified || anchor.start_ms < a - 3000 || anchor.end_ms > b + 3000) continue;
      const between = decoder.decode(bytes.slice(shown, anchor.start_byte));
      if (between !== "") pieces.push({ text: letterOrDigit.test(between) ? "…" : between, highlight: false });
      const inside = anchor.start_ms >= a && anchor.end_ms <= b;
      pieces.push({ text: decoder.decode(bytes.slice(anchor.start_byte, anchor.end_byte)), highlight: inside });
      highlighted ||= inside;
      shown = anchor.end_byte;
    }
    if (highlighted) {
      const rest = decoder.decode(bytes.slice(shown));
      const first = rest.search(letterOrDigit);
      if (first >= 0) pieces.push({ text: `${rest.slice(0, first)}…`, highlight: false });
      else if (rest !== "") pieces.push({ text: rest, highlight: false });
      return pieces;
    }
  }
  const text = candidate.text?.trim() ? candidate.text : segment.text.trim() ? segment.text : candidate.unknown_speaker;
  return [{ text: shortened(text, b === segment.end_ms && a > segment.start_ms), highlight: false }];
}
