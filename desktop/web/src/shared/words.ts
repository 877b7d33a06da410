// Word matching, match scores and ranking for filters and pickers.
import { localeTag } from "../i18n";

export type Range = [start: number, end: number];

export function normalise(text: string): string {
  return text.normalize("NFKC").toLocaleLowerCase(localeTag());
}

// The query's words as typed: split on white space, without empty parts or repeats.
export function queryWords(query: string): string[] {
  return [...new Set(query.split(/\s+/u).filter((word) => word !== ""))];
}

// True when every normalised word of the query occurs in the normalised text.
export function matchesAll(text: string, query: string): boolean {
  const haystack = normalise(text);
  return queryWords(query).every((word) => haystack.includes(normalise(word)));
}

function lowerAscii(text: string): string {
  return text.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// Occurrences of one word in the shown text, as [start, end) code-unit ranges.
export function wordRanges(text: string, word: string, mode: "plain" | "pattern" = "plain"): Range[] {
  if (word === "") return [];
  return mode === "pattern" ? patternRanges(text, wordPattern(word)) : plainRanges(text, lowerAscii(word));
}

function wordPattern(word: string): RegExp {
  return new RegExp(escapeRegExp(word), "giu");
}

function patternRanges(text: string, pattern: RegExp): Range[] {
  const ranges: Range[] = [];
  for (const match of text.matchAll(pattern)) {
    if (match[0].length > 0) ranges.push([match.index, match.index + match[0].length]);
  }
  return ranges;
}

function plainRanges(text: string, needle: string): Range[] {
  const ranges: Range[] = [];
  const hay = lowerAscii(text);
  for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + needle.length)) {
    ranges.push([at, at + needle.length]);
  }
  return ranges;
}

// Highlight ranges for a query: none unless every word occurs; sorted and merged where they overlap.
export function queryRanges(text: string, query: string, mode: "plain" | "pattern" = "plain"): Range[] {
  return queryMatcher(query, mode)(text);
}

// `queryRanges` of one query for many texts, each word's pattern made once.
export function queryMatcher(query: string, mode: "plain" | "pattern" = "plain"): (text: string) => Range[] {
  const words = queryWords(query);
  const find = words.map((word): ((text: string) => Range[]) => {
    if (mode === "pattern") {
      const pattern = wordPattern(word);
      return (text) => patternRanges(text, pattern);
    }
    const needle = lowerAscii(word);
    return (text) => plainRanges(text, needle);
  });
  return (text) => {
    if (find.length === 0) return [];
    const all: Range[] = [];
    for (const ranges of find) {
      const found = ranges(text);
      if (found.length === 0) return [];
      for (const range of found) all.push(range);
    }
    all.sort((a, b) => a[0] - b[0] || b[1] - b[0] - (a[1] - a[0]));
    const merged: Range[] = [];
    for (const range of all) {
      const last = merged[merged.length - 1];
      if (last && range[0] < last[1]) last[1] = Math.max(last[1], range[1]);
      else merged.push([range[0], range[1]]);
    }
    return merged;
  };
}

// Score of normalised word `w` in normalised text `t`, or null when it does not match at all.
// Lengths count characters (code points), not code units.
export function matchScore(w: string, t: string): number | null {
  const word = [...w];
  const text = [...t];
  if (word.length === 0) return null;
  if (t === w) return 4;
  if (t.startsWith(w)) return 3 + word.length / text.length;
  const unitIndex = t.indexOf(w);
  if (unitIndex >= 0) {
    const a = [...t.slice(0, unitIndex)].length;
    return 2 + 1 / (1 + a + text.length - word.length);
  }
  let best: number | null = null;
  const last = word[word.length - 1];
  for (let end = 0; end < text.length; end++) {
    if (text[end] !== last) continue;
    // Walk back from `end` to find the latest start from which the word occurs in order.
    let k = word.length - 2;
    let start = end;
    for (let i = end - 1; i >= 0 && k >= 0; i--) {
      if (text[i] === word[k]) {
        k--;
        start = i;
      }
    }
    if (k >= 0) continue;
    const gaps = end - start + 1 - word.length;
    const value = 1 / (1 + gaps + start / (text.length + 1));
    if (best === null || value > best) best = value;
  }
  return best === null ? null : 1 + best;
}

export interface RankItem {
  id: string;
  displayName: string;
  searchText?: string;
}

// Orders items by how well they match every word of the query; items missing a word are dropped.
export function rankItems<T extends RankItem>(items: readonly T[], query: string): T[] {
  const words = queryWords(query).map(normalise);
  const unique = [...new Set(words)];
  if (unique.length === 0) return [...items];
  const scored: Array<{ item: T; total: number; order: number }> = [];
  items.forEach((item, order) => {
    const name = normalise(item.displayName);
    const id = normalise(item.id);
    const extra = item.searchText === undefined ? undefined : normalise(item.searchText);
    let total = 0;
    for (const word of unique) {
      const byName = matchScore(word, name);
      if (byName !== null) {
        total += byName + 4;
        continue;
      }
      const byId = matchScore(word, id);
      const byText = extra === undefined ? null : matchScore(word, extra);
      if (byId === null && byText === null) return;
      total += Math.max(byId ?? -Infinity, byText ?? -Infinity);
    }
    scored.push({ item, total, order });
  });
  scored.sort((a, b) => b.total - a.total || a.order - b.order);
  return scored.map((entry) => entry.item);
}
