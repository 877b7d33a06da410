// Pure rules of the workspace: list rows and shortcut numbers, deep links, command shortcuts, and the
// hits and context blocks of the search of all transcripts.
import type { Shortcut } from "../shared/shortcuts";
import { queryRanges, queryWords, type Range } from "../shared/words";

// The run a job works on.
export function jobRun(job: Job): string | null {
  if (job.input.kind === "retry" || job.input.kind === "relabel") return job.input.run_id ?? null;
  return job.progress?.run_id ?? null;
}

// Running jobs that make a new transcript (relabels and retries work on an existing one).
export function activeTranscriptions(jobs: readonly Job[]): Job[] {
  return jobs.filter((job) => job.state === "running" && job.input.kind !== "relabel" && job.input.kind !== "retry");
}

// The list rows: every entry except the runs an active transcription works on.
export function listedRows(entries: readonly TranscriptEntry[], jobs: readonly Job[]): TranscriptEntry[] {
  const busy = new Set(activeTranscriptions(jobs).map(jobRun).filter((run): run is string => run !== null));
  return entries.filter((entry) => !busy.has(entry.run_id));
}

// A refreshed list that keeps the previous entry objects where nothing in them changed, so that
// rows of unchanged conversations are not drawn again on every refresh.
export function keepUnchanged(previous: readonly TranscriptEntry[], next: TranscriptEntry[]): TranscriptEntry[] {
  if (previous.length === 0) return next;
  const before = new Map(previous.map((entry) => [entry.run_id, entry]));
  let same = previous.length === next.length;
  const merged = next.map((entry, index) => {
    const old = before.get(entry.run_id);
    const kept = old !== undefined && JSON.stringify(old) === JSON.stringify(entry) ? old : entry;
    if (kept !== previous[index]) same = false;
    return kept;
  });
  return same ? (previous as TranscriptEntry[]) : merged;
}

// Shortcut numbers 1..10 (10 shows as 0): listed runs of active transcriptions first, then the list.
export function shortcutOrder(entries: readonly TranscriptEntry[], jobs: readonly Job[]): string[] {
  const listed = new Set(entries.map((entry) => entry.run_id));
  const order: string[] = [];
  for (const job of activeTranscriptions(jobs)) {
    const run = jobRun(job);
    if (run !== null && listed.has(run) && !order.includes(run)) order.push(run);
  }
  for (const entry of listedRows(entries, jobs)) order.push(entry.run_id);
  return order.slice(0, 10);
}

// ---- command shortcuts (Ctrl stands for the Command key here) ----

export type { Shortcut } from "../shared/shortcuts";
export { shortcutAria, shortcutText } from "../shared/shortcuts";
import { shortcutCodes } from "../shared/shortcuts";
import type { TranscriptEntry, Job, SearchSegment, SearchResult } from "../native/wire/library";
export type { CalendarRef, TranscriptionFailure, TranscriptEntry, JobInput, Job, SearchSegment, SearchConversation, SearchSpeaker, SearchResult } from "../native/wire/library";

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// Ctrl (the command key) down, Meta up, Alt and Shift exactly as asked, and the key's character (or, with Option,
// the letter's physical key) equal to the shortcut's key ignoring case.
export function matchesShortcut(event: KeyLike, shortcut: Shortcut): boolean {
  if (!event.ctrlKey || event.metaKey) return false;
  if (event.altKey !== Boolean(shortcut.option) || event.shiftKey !== Boolean(shortcut.shift)) return false;
  if (event.key.toLowerCase() === shortcut.key.toLowerCase()) return true;
  if (!shortcut.option) return false;
  if (/^[a-z]$/i.test(shortcut.key)) return event.code === `Key${shortcut.key.toUpperCase()}`;
  return shortcutCodes[shortcut.key] !== undefined && event.code === shortcutCodes[shortcut.key];
}

// ---- search of all transcripts ----

export interface Hit {
  conversation: number;
  segment: number; // position in the conversation's `segments`
  offset: number;
}

// Start offsets of the query's occurrences in a text (merged ranges); [0] for a blank query.
export function occurrenceStarts(text: string, query: string): number[] {
  if (queryWords(query).length === 0) return [0];
  return queryRanges(text, query).map((range) => range[0]);
}

export function searchHits(result: SearchResult, query: string): Hit[] {
  const hits: Hit[] = [];
  result.conversations.forEach((conversation, c) => {
    for (const index of conversation.matched_indices) {
      const s = conversation.segments.findIndex((segment) => segment.index === index);
      if (s < 0) continue;
      for (const offset of occurrenceStarts(conversation.segments[s].text, query)) hits.push({ conversation: c, segment: s, offset });
    }
  });
  return hits;
}

// Wraps a text at any character, keeping white space: each line is the longest run that fits `width`.
export function wrapText(text: string, width: number, measure: (text: string) => number): Range[] {
  const lines: Range[] = [];
  let start = 0;
  if (text === "") return [[0, 0]];
  while (start < text.length) {
    let low = start + 1;
    let high = text.length;
    // Longest end in [start+1, length] with measure(text[start, end)) <= width; at least one character.
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (measure(text.slice(start, mid)) <= width) low = mid;
      else high = mid - 1;
    }
    let end = low;
    // Never split a surrogate pair.
    if (end < text.length && /[\uD800-\uDBFF]/.test(text[end - 1]) && end - start > 1) end--;
    lines.push([start, end]);
    start = end;
  }
  return lines;
}

export interface Line {
  segment: number; // position in `segments`
  index: number; // the segment's transcript index
  start: number;
  end: number;
}

export interface Block {
  first: number; // line positions, inclusive
  last: number;
}

// A line is a hit line when one of its segment's query occurrences overlaps it (with a query), or when
// its segment is matched (without one).
export function hitLines(lines: readonly Line[], segments: readonly SearchSegment[], matched: ReadonlySet<number>, query: string): boolean[] {
  const blank = queryWords(query).length === 0;
  const ranges = segments.map((segment) => (matched.has(segment.index) && !blank ? queryRanges(segment.text, query) : []));
  return lines.map((line) => {
    const segment = segments[line.segment];
    if (!matched.has(segment.index)) return false;
    if (blank) return true;
    return ranges[line.segment].some(([a, b]) => a < line.end && b > line.start);
  });
}

// One line of context either side of every hit line, within neighbouring utterances; nearby blocks merge.
export function contextBlocks(lines: readonly Line[], hits: readonly boolean[]): Block[] {
  const blocks: Block[] = [];
  lines.forEach((line, i) => {
    if (!hits[i]) return;
    const first = i > 0 && line.index - lines[i - 1].index <= 1 ? i - 1 : i;
    const last = i + 1 < lines.length && lines[i + 1].index - line.index <= 1 ? i + 1 : i;
    const previous = blocks[blocks.length - 1];
    if (previous && first <= previous.last + 1 && Math.abs(lines[first].index - lines[previous.last].index) <= 1) {
      previous.last = Math.max(previous.last, last);
    } else {
      blocks.push({ first, last });
    }
  });
  return blocks;
}

// Widens a block to the whole of its first and last utterances.
export function widenBlock(lines: readonly Line[], block: Block): Block {
  let { first, last } = block;
  while (first > 0 && lines[first - 1].segment === lines[block.first].segment) first--;
  while (last + 1 < lines.length && lines[last + 1].segment === lines[block.last].segment) last++;
  return { first, last };
}

export const blockLineLimit = 8;
