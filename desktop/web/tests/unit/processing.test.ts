import { describe, expect, test } from "vitest";
import { defaultSettings, type Settings } from "../../src/newTranscription/model";
import { cloudChoiceLabel, liteAvailability, processingModeLabel, presetModified, presetSettings, processingModeOf, replacePreset, type Preset } from "../../src/newTranscription/processing";
import { dictionary } from "../../src/i18n";
import { calendarNotice } from "../../src/timeline/candidates";
import { keepAfterFailure, PREVIEW_CACHE_LIMIT, PreviewCache } from "../../src/timeline/previewCache";
import type { BoundaryPoint } from "../../src/timeline/boundary";

describe("processing mode and Lite", () => {
  // Users see the settings' name of a mode, never its internal value; an unknown mode stays unnamed.
  test.each([
    ["cloud", "Zozovezor cloud", "Zozovezorクラウド"],
    ["byok", "Your API keys (BYOK)", "自分のAPIキー（BYOK）"],
    ["other", null, null],
    [null, null, null],
  ] as const)("mode %s is labelled %s", (mode, en, ja) => {
    const key = processingModeLabel(mode);
    expect(key === null ? null : dictionary.get(key)?.en).toBe(en);
    expect(key === null ? null : dictionary.get(key)?.ja).toBe(ja);
  });

  test.each([
    [{ processing_mode: "byok" }, "byok"],
    [{ processing_mode: "cloud", managed: false }, "cloud"],
    [{ processing_mode: null, managed: true }, "cloud"],
    [{ managed: false }, null],
    [{ processing_mode: "other", managed: false }, null],
    [null, null],
  ] as const)("desktop settings %j give mode %s", (reply, mode) => {
    expect(processingModeOf(reply)).toBe(mode);
  });

  test.each([
    ["hosted cloud, Japanese", "cloud", ["quality", "lite_ja"], "ja", { offered: true, usable: true }],
    ["hosted cloud, automatic", "cloud", ["lite_ja"], "auto", { offered: true, usable: true }],
    ["hosted cloud, English", "cloud", ["quality", "lite_ja"], "en", { offered: true, usable: false }],
    ["rates without Lite", "cloud", ["quality"], "ja", { offered: false, usable: false }],
    ["rates not read", "cloud", null, "ja", { offered: false, usable: false }],
    ["own keys", "byok", ["lite_ja"], "ja", { offered: false, usable: false }],
  ] as const)("%s", (_name, mode, modes, language, expected) => {
    expect(liteAvailability({ mode, cloudAsrModes: modes, transcriptionLanguage: language })).toEqual(expected);
  });

  test.each([
    [false, false, "Cloud processing"],
    [true, false, "Cloud · High quality"],
    [true, true, "Cloud · Lite (Japanese)"],
  ])("cloud label with Lite shown %s and chosen %s", (shown, lite, label) => {
    expect(cloudChoiceLabel(shown, lite)).toBe(label);
  });
});

describe("presets", () => {
  const saved: Preset = { id: "p1", name: "Weekly", settings: { ...defaultSettings(), keywords: ["alpha"], processing_location: "cloud" } };

  test("a preset's own location wins; another value takes the current one", () => {
    expect(presetSettings(saved, "local").processing_location).toBe("cloud");
    const odd: Preset = { ...saved, settings: { ...saved.settings, processing_location: "default" } };
    expect(presetSettings(odd, "local").processing_location).toBe("local");
    // A copy: editing the form never edits the listed preset.
    presetSettings(saved, "local").keywords.push("beta");
    expect(saved.settings.keywords).toEqual(["alpha"]);
  });

  test.each<[string, Settings, boolean]>([
    ["same settings, keys in another order", { processing_location: "cloud", keywords: ["alpha"], applications: [], microphone: defaultSettings().microphone, pipeline: "default" }, false],
    ["missing cloud mode reads as quality", { ...saved.settings, cloud_asr_mode: "quality" }, false],
    ["Lite chosen", { ...saved.settings, cloud_asr_mode: "lite_ja" }, true],
    ["a term more", { ...saved.settings, keywords: ["alpha", "beta"] }, true],
    ["terms removed", { ...saved.settings, keywords: [] }, true],
    ["location changed", { ...saved.settings, processing_location: "local" }, true],
  ])("modified: %s", (_name, effective, modified) => {
    expect(presetModified(saved, effective)).toBe(modified);
  });

  test("a saved preset replaces its entry, or joins the list", () => {
    const other: Preset = { id: "p2", name: "Other", settings: defaultSettings() };
    const renamed = { ...saved, name: "Weekly sync" };
    expect(replacePreset([saved, other], renamed).map((p) => p.name)).toEqual(["Weekly sync", "Other"]);
    expect(replacePreset([other], saved).map((p) => p.id)).toEqual(["p2", "p1"]);
  });
});

describe("calendar availability notice", () => {
  test.each([
    ["checking", false, "pending", "Checking calendar availability…"],
    ["waiting", false, "pending", "Rechecking calendar availability. Calendar candidates may be incomplete."],
    ["reconnect", false, "connect", "Google Calendar needs to be reconnected"],
    ["selection", false, "calendars", "Review your Google Calendar selection"],
    ["unavailable", false, "check", "Could not confirm calendar candidates"],
    ["ready", true, "check", "Could not confirm calendar candidates"],
    ["ready", false, null, null],
    ["unused", true, null, null],
  ] as const)("%s (calendar warning %s)", (state, warned, kind, text) => {
    const notice = calendarNotice(state, warned);
    if (kind === null) expect(notice).toBeNull();
    else if (kind === "pending") expect(notice).toEqual({ kind: "pending", text });
    else expect(notice).toMatchObject({ kind: "notice", action: kind, title: text });
  });
});

describe("preview cache", () => {
  const deferred = <T,>() => {
    let resolve!: (v: T) => void;
    let reject!: (e: unknown) => void;
    const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
    return { promise, resolve, reject };
  };

  test("a pending load is joined, a result is reused unless forced", async () => {
    const cache = new PreviewCache<string>();
    const first = deferred<string>();
    let calls = 0;
    const loader = () => (calls++, first.promise);
    const a = cache.load("k", loader);
    const b = cache.load("k", loader);
    first.resolve("one");
    expect(await a).toBe("one");
    expect(await b).toBe("one");
    expect(calls).toBe(1);
    expect(await cache.load("k", () => Promise.resolve("two"))).toBe("one");
    expect(await cache.load("k", () => Promise.resolve("two"), true)).toBe("two");
  });

  test("a failed load keeps the previous result, and leaves no entry without one", async () => {
    const cache = new PreviewCache<string>();
    await cache.load("k", () => Promise.resolve("good"));
    await expect(cache.load("k", () => Promise.reject(new Error("down")), true)).rejects.toThrow("down");
    expect(cache.result("k")).toBe("good");
    await expect(cache.load("new", () => Promise.reject(new Error("down")))).rejects.toThrow("down");
    expect(cache.sizes.drafts).toBe(1);
    // After a failure the next load asks again.
    expect(await cache.load("new", () => Promise.resolve("later"))).toBe("later");
  });

  test("each map holds at most 100 entries and drops the oldest first", async () => {
    const cache = new PreviewCache<number>();
    for (let i = 0; i <= PREVIEW_CACHE_LIMIT; i++) {
      await cache.load(`d${i}`, () => Promise.resolve(i));
      cache.storePoints(`r${i}`, { points: [], statuses: [], failed: false, truncated: false });
    }
    expect(cache.sizes).toEqual({ drafts: 100, points: 100 });
    expect(cache.result("d0")).toBeUndefined();
    expect(cache.result("d1")).toBe(1);
    expect(cache.points("r0")).toBeUndefined();
    expect(cache.points("r100")).toBeDefined();
  });

  test("after a failed window, earlier points of the failed kind in it are kept once", () => {
    const p = (start: number, end: number, text: string): BoundaryPoint => ({ start_ms: start, end_ms: end, text, available: true }) as BoundaryPoint;
    const fresh = [p(100, 110, "new text"), p(500, 510, "")];
    const earlier = [p(100, 110, "new text"), p(120, 130, "old text"), p(140, 150, ""), p(600, 610, "far text")];
    const failed = [{ window: { start: 0, end: 200 }, drafts: true, clips: false }];
    // Drafts failed in [0, 200): the old text point comes back, the audio point there does not, and
    // nothing outside the window does.
    expect(keepAfterFailure(fresh, earlier, failed).map((x) => x.text)).toEqual(["new text", "old text", ""]);
    expect(keepAfterFailure(fresh, earlier, [{ window: { start: 0, end: 200 }, drafts: false, clips: true }]).map((x) => [x.start_ms, x.text])).toEqual([
      [100, "new text"],
      [140, ""],
      [500, ""],
    ]);
  });
});
