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
