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
