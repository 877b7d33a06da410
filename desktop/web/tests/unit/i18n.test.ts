import { expect, test } from "vitest";
import { fill, setLanguage, t } from "../../src/i18n";

test.each([
  ["{0} of {1}", ["a", "b"], "a of b"],
  ["{1} then {0}", ["a", "b"], "b then a"],
  ["left {2} in place", ["a"], "left {2} in place"],
  ["no placeholders", [], "no placeholders"],
])("fill(%s)", (template, args, expected) => {
  expect(fill(template, args)).toBe(expected);
});

test("a missing key is an error, a known key follows the language", () => {
  expect(() => t("no such text anywhere")).toThrow();
  setLanguage("en");
  expect(t("Zozovezor")).toBe("Zozovezor");
  setLanguage("ja");
});

// Japanese forms that once drifted from the product's wording.
test.each([
  ["Stop transcription", "文字起こしを中止"],
  ["Recording continues. Any text already saved will remain.", "録音は止まりません。保存済みの本文は残ります。"],
  ["Review time and settings", "時間・設定へ"],
  ["Manually corrected", "手動修正"],
  ["Identification scope", "照合範囲"],
  ["Retry connection details", "接続方式を再確認"],
  ["WAV audio", "WAV音声"],
  ["Recording: {0}", "{0}の録音"],
])("%s reads %s in Japanese", (key, ja) => {
  setLanguage("ja");
  expect(t(key)).toBe(ja);
});
