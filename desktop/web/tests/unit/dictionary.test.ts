import { expect, test } from "vitest";
import { dictionary } from "../../src/i18n";

// Every area's table: both forms present, and both forms use the same placeholders, so one argument
// list fills either language.
test("every text has both forms with the same placeholders", () => {
  const faults: string[] = [];
  const placeholders = (text: string) => [...text.matchAll(/\{(\d+)\}/g)].map((m) => m[1]).sort().join(",");
  for (const [key, entry] of dictionary) {
    if (!entry.ja || !entry.en) faults.push(`${key}: empty form`);
    else if (placeholders(entry.ja) !== placeholders(entry.en)) faults.push(`${key}: ${entry.ja} / ${entry.en}`);
  }
  expect(faults).toEqual([]);
});

// The system runs on Linux: no shown text speaks of the Mac, macOS or its facilities, in either
// language, and no view draws the Command key's glyph.
test("no text names the Mac, macOS, its menu bar, System Settings, Apple Intelligence, Keychain or Finder", () => {
  const mac = /\bMac\b|Mac(?=[のへでに])|macOS|Keychain|Finder|ログイン項目|menu bar|メニューバー|System Settings|システム設定|Apple Intelligence/i;
  const faults = [...dictionary].filter(([, entry]) => mac.test(entry.en) || mac.test(entry.ja)).map(([key]) => key);
  expect(faults).toEqual([]);
});

test("no view draws the Command key glyph", () => {
  const views = import.meta.glob<string>("../../src/**/*.tsx", { query: "?raw", import: "default", eager: true });
  const faults = Object.entries(views).filter(([, source]) => source.includes("⌘")).map(([file]) => file);
  expect(faults).toEqual([]);
});

// The calendar service keeps one name in Japanese, the one its settings page and connect button show.
test("Japanese texts name the calendar service Google Calendar, never in katakana", () => {
  const faults = [...dictionary].filter(([, entry]) => /Google\s*カレンダー/.test(entry.ja)).map(([key, entry]) => `${key}: ${entry.ja}`);
  expect(faults).toEqual([]);
});
