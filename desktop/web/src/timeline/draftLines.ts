// Local drafts (the recorder's quick on-device text) turned into readable lines of the range review.
import type { LocalDraft } from "../native/wire/timeline";
export type { DraftSegment, LocalDraft } from "../native/wire/timeline";


export interface DraftLine {
  start_ms: number;
  end_ms: number;
  text: string;
  available: boolean;
}

const SENTENCE_END = /[。！？.!?]\s*$/u;
const JOIN_AFTER_START_MS = 15000;
const JOIN_AFTER_END_MS = 2000;
const SHOWN_CHARS = 60;

// Drops the white space between two Japanese characters (Han, Hiragana, Katakana); other runs become one space.
export function normaliseDraftText(text: string): string {
  return text
    .replace(/\s+/gu, " ")
    .replace(/(?<=[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]) (?=[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}])/gu, "")
    .trim();
}

export function draftLines(draft: LocalDraft): DraftLine[] {
  const lines: DraftLine[] = [];
  const segments = [...draft.segments].sort((a, b) => a.start_ms - b.start_ms);
  for (const segment of segments) {
    const last = lines[lines.length - 1];
    if (segment.text.trim() === "") {
      if (last) last.text += segment.text;
      continue;
    }
    if (
      last &&
      segment.start_ms < last.start_ms + JOIN_AFTER_START_MS &&
      segment.start_ms < last.end_ms + JOIN_AFTER_END_MS &&
      !SENTENCE_END.test(last.text)
    ) {
      last.text += " " + segment.text;
      last.end_ms = Math.max(last.end_ms, segment.end_ms);
      continue;
    }
    lines.push({ start_ms: segment.start_ms, end_ms: segment.end_ms, text: segment.text, available: draft.audio_available });
  }
  for (const line of lines) line.text = normaliseDraftText(line.text);
  return lines;
}

// The shown form of a line: at most 60 code points, then an ellipsis.
export function shownLine(text: string): string {
  const points = [...text];
  return points.length > SHOWN_CHARS ? points.slice(0, SHOWN_CHARS).join("") + "…" : text;
}

export const draftStatusTexts: Record<string, string> = {
  pending: "Draft pending",
  silence: "No audio activity detected",
  missing: "Recording missing",
  empty: "No text recognized; not confirmed silence",
  deferred: "Outside automatic catch-up limit",
  failed: "Draft recognition failed",
};

// The dictionary key of a draft status line; a ready draft shows none.
export function draftStatusKey(status: string): string | null {
  if (status === "ready") return null;
  return draftStatusTexts[status] ?? "Draft text is incomplete or not yet available.";
}
