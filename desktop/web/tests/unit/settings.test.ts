// Settings logic as tables: the preparation progress line, the badge and description of a component,
// and what a language choice saves.
import { describe, expect, test } from "vitest";
import { badgeOf, descriptionOf, progressOf } from "../../src/settings/preparation";
import { displayChoice, languagesFrom, mergeSection } from "../../src/settings/LanguageSection";

describe("preparation progress", () => {
  const speech = { state: "download_required" };
  // [case, status, step, text key, percent, sizes]
  const cases: Array<[string, Record<string, unknown>, number | null, string | null, number | null, string | null]> = [
    ["not running", { running: false, phase: "download" }, null, null, null, null],
    ["download with sizes", { running: true, phase: "download", received_bytes: 1_234_567, total_bytes: 10_000_000, speech }, 1, "Downloading processing assets…", 12, "1.2 / 10.0 MB"],
    ["received beyond total is clamped", { running: true, phase: "download", received_bytes: 12, total_bytes: 10, speech }, 1, "Downloading processing assets…", 100, "0.0 / 0.0 MB"],
    ["download without a total", { running: true, phase: "download", received_bytes: 5, total_bytes: 0, speech }, 1, "Downloading processing assets…", null, null],
    ["extract", { running: true, phase: "extract", speech }, 2, "Extracting processing assets…", null, null],
    ["verify", { running: true, phase: "verify", speech }, 3, "Verifying processing assets and inference…", null, null],
    ["another phase", { running: true, phase: "probe", speech }, null, "Checking available features…", null, null],
    ["speech phase shows in its row", { running: true, phase: "speech", speech }, null, null, null, null],
    ["speech preparing shows in its row", { running: true, phase: "download", speech: { state: "preparing" } }, null, null, null, null],
  ];
  test.each(cases)("%s", (_name, status, step, key, percent, sizes) => {
    const view = progressOf(status);
    if (key === null) expect(view).toBeNull();
    else expect(view).toEqual({ step, key, percent, sizes });
  });
});

describe("component rows", () => {
  test.each([
    [{ state: "ready" }, false, "settings.state.ready", "success"],
    [{ state: "preparing" }, false, "Preparing", "warning"],
    [{ state: "odd" }, false, "settings.state.unavailable", "warning"],
    [{ state: "ready" }, true, "settings.state.unconfirmed", "warning"],
    [{ state: "unsupported", reason: "device" }, false, "settings.state.not-here", "warning"],
  ])("badge of %o (read failed: %s)", (component, failed, key, tone) => {
    expect(badgeOf(component, failed)).toEqual({ key, tone });
  });

  test.each([
    [{ state: "download_required", reason: "prepare_runtime" }, false, "Processing assets need download or verification. Start preparation to continue."],
    [{ state: "download_required", reason: "prepare_runtime" }, true, null],
    [{ state: "preparing", reason: "prepare_runtime" }, false, null],
    [{ state: "unavailable" }, false, "Could not check availability. Check again."],
    [{ state: "unavailable", reason: "os" }, false, "This feature requires macOS 26 or later."],
    [{ state: "ready" }, false, null],
  ])("description of %o (inline: %s)", (component, inline, key) => {
    expect(descriptionOf(component, inline)).toBe(key);
  });

  // What this computer cannot do names the roads that work, never a preparation.
  test.each([
    ["speech", { state: "unsupported", reason: "language" }, "Not available on this computer: on-device speech recognition here is English only. Choose English, or use your own API key or Zozovezor cloud processing for this language."],
    ["summary", { state: "unsupported", reason: "device" }, "Not available on this computer: there is no on-device language model here, so summaries are not made on the device. Transcripts are saved without one; use your own API key or Zozovezor cloud processing for summaries."],
    ["speech", { state: "unsupported", reason: "device" }, "Not available on this computer. Use your own API key or Zozovezor cloud processing."],
  ] as const)("description of %s %o", (name, component, key) => {
    expect(descriptionOf(component, false, name)).toBe(key);
  });
});

describe("language choices", () => {
  const loaded = languagesFrom({ display_language: "ja", display_automatic: false, system_language: "en-US", transcription_language: "auto", generation_language: "ja" });
  test.each([
    ["auto follows the Mac", "auto", { display_language: "en", display_automatic: true }],
    ["a language with the Mac's known", "ja", { display_language: "ja", display_automatic: false }],
  ] as const)("%s", (_name, choice, fields) => {
    expect(displayChoice(choice, loaded)).toEqual(fields);
  });

  test("a section saves only its own part over the loaded settings", () => {
    const choice = { ...loaded, display_language: "en" as const, generation_language: "en" as const };
    expect(mergeSection(loaded, choice, "display")).toMatchObject({ display_language: "en", generation_language: "ja" });
    expect(mergeSection(loaded, choice, "transcription")).toMatchObject({ display_language: "ja", generation_language: "en" });
    expect(mergeSection(loaded, choice, "all")).toMatchObject({ display_language: "en", generation_language: "en" });
  });

  test("only an explicit false locks the settings", () => {
    expect(languagesFrom({ display_language: "en" }).editable).toBe(true);
    expect(languagesFrom({ display_language: "en", editable: false }).editable).toBe(false);
  });
});
