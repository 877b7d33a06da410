import { afterEach, describe, expect, test } from "vitest";
import { matchesAll, matchScore, queryRanges, queryWords, rankItems, wordRanges } from "../../src/shared/words";
import { setLanguage } from "../../src/i18n";

afterEach(() => setLanguage("ja"));

describe("word matching", () => {
  test.each([
    ["every word, any order", "Weekly design review", "review DESIGN", true],
    ["one word missing", "Weekly design review", "review budget", false],
    ["full-width letters fold by NFKC", "ＡＰＩ設計レビュー", "api 設計", true],
    ["half-width katakana fold by NFKC", "ﾐｰﾃｨﾝｸﾞ議事録", "ミーティング", true],
    ["empty query matches", "anything", "   ", true],
  ])("%s", (_name, text, query, expected) => {
    expect(matchesAll(text, query)).toBe(expected);
  });

  test("words drop empty parts and repeats", () => {
    expect(queryWords("  a  b a\tb c ")).toEqual(["a", "b", "c"]);
  });

  test.each<[string, string, string, "plain" | "pattern", Array<[number, number]>]>([
    ["plain mode folds A-Z only, left to right without overlap", "aaaa AAA", "aa", "plain", [[0, 2], [2, 4], [5, 7]]],
    ["plain mode does not fold non-ASCII case", "ÉCOLE école", "é", "plain", [[6, 7]]],
    ["pattern mode treats the word literally and folds Unicode case", "a.b A.B axb", "a.b", "pattern", [[0, 3], [4, 7]]],
  ])("occurrences: %s", (_name, text, word, mode, expected) => {
    expect(wordRanges(text, word, mode)).toEqual(expected);
  });

  test.each<[string, string, string, Array<[number, number]>]>([
    ["no ranges at all when one word is missing", "design review", "design budget", []],
    ["overlapping ranges merge, sorted by start", "abcdef", "cde bcd ef", [[1, 6]]],
    ["adjacent ranges stay apart", "abcd", "ab cd", [[0, 2], [2, 4]]],
    ["longer first on equal start, merged", "abcd", "ab abc", [[0, 3]]],
  ])("ranges: %s", (_name, text, query, expected) => {
    expect(queryRanges(text, query)).toEqual(expected);
  });
});

describe("match score", () => {
  test.each<[string, string, number | null]>([
    ["abc", "abc", 4],
    ["ab", "abcd", 3 + 2 / 4],
    ["cd", "abcd", 2 + 1 / (1 + 2 + 4 - 2)],
    // subsequence: latest start for the end at index 4 is 2 ("a" at 2), span 3, gaps 1
    ["ab", "xxaxb", 1 + 1 / (1 + 1 + 2 / 6)],
    ["ba", "abc", null],
    ["", "abc", null],
  ])("score(%s in %s)", (word, text, expected) => {
    const score = matchScore(word, text);
    if (expected === null) expect(score).toBeNull();
    else expect(score).toBeCloseTo(expected, 12);
  });

  test("the subsequence score takes the best end position", () => {
    // "c" ends at 3 (a at 1: gaps 1) and at 6 (a at 1: gaps 4); the tighter one wins.
    expect(matchScore("ac", "xabcxxc")).toBeCloseTo(1 + 1 / (1 + 1 + 1 / 8), 12);
  });

  test("lengths count characters, not UTF-16 units", () => {
    expect(matchScore("𝒜", "𝒜b")).toBeCloseTo(3 + 1 / 2, 12);
  });
});

describe("ranking", () => {
  const items = [
    { id: "u-tanaka", displayName: "田中 太郎" },
    { id: "u-smith", displayName: "Anna Smith", searchText: "sales" },
    { id: "smith-2", displayName: "Bob" },
    { id: "u-other", displayName: "Other" },
  ];

  test("without words the order is kept", () => {
    expect(rankItems(items, "   ").map((item) => item.id)).toEqual(["u-tanaka", "u-smith", "smith-2", "u-other"]);
  });

  test("a name match outranks an id match, items without a word are dropped", () => {
    expect(rankItems(items, "smith").map((item) => item.id)).toEqual(["u-smith", "smith-2"]);
  });

  test("search text counts like the id; a repeated word counts once", () => {
    expect(rankItems(items, "sales").map((item) => item.id)).toEqual(["u-smith"]);
    const once = rankItems(items, "smith");
    const twice = rankItems(items, "smith smith");
    expect(twice).toEqual(once);
  });

  test("equal totals keep the input order", () => {
    const same = [
      { id: "b", displayName: "Team" },
      { id: "a", displayName: "Team" },
    ];
    expect(rankItems(same, "team").map((item) => item.id)).toEqual(["b", "a"]);
  });
});
