// Suggested time ranges of the continuous recording: stretches where a source had speech or
// application audio, offered as ranges for a new transcription.
import { sourceKey } from "../shared/sources";
import type { SuggestionsReply } from "../native/wire/timeline";
export type { RangeSuggestion, SuggestionsReply } from "../native/wire/timeline";

export interface SuggestedRange {
  start: number;
  end: number;
  // Source keys, in the order first found.
  sources: string[];
}

// The newest `limit` ranges, newest first. Sources that suggested the very same range share one entry;
// empty or reversed ranges are left out.
export function suggestedRanges(reply: SuggestionsReply, limit: number): SuggestedRange[] {
  const byRange = new Map<string, SuggestedRange>();
  for (const suggestion of reply.candidates ?? []) {
    const { start_unix_ms: start, end_unix_ms: end } = suggestion;
    if (!Number.isFinite(start) || !Number.isFinite(end) || end <= start) continue;
    const key = `${start}:${end}`;
    const range = byRange.get(key) ?? { start, end, sources: [] };
    const source = sourceKey(suggestion.source);
    if (!range.sources.includes(source)) range.sources.push(source);
    byRange.set(key, range);
  }
  return [...byRange.values()].sort((a, b) => b.start - a.start || b.end - a.end).slice(0, limit);
}
