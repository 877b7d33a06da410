import { describe, expect, test } from "vitest";
import { defaultSettings, defaultSource, type Settings, type SourceSetting } from "../../src/newTranscription/model";
import {
  applySituation,
  changeSituation,
  emptyMemory,
  mergeStatus,
  mergeSuggestion,
  rememberSituation,
  situationOf,
  validateSource,
  type Situation,
  type SituationContext,
  type StartPreferences,
} from "../../src/newTranscription/situation";
import { mergeTerms, pastedTerms } from "../../src/newTranscription/terms";

const ME = "spk-me";
const sit = (patch: Partial<Situation>): Situation => ({
  version: 2,
  kind: "online",
  listening: "headphones",
  local_presence: "alone",
  applications: ["us.zoom.xos"],
  local_speakers: [ME],
  remote_speakers: ["spk-a"],
  customized_sources: [],
  ...patch,
});
const diarize = (ids: string[]) => defaultSource(ids);

describe("a situation maps to source settings", () => {
  test.each<[string, Partial<Situation>, SourceSetting | null, string[], boolean]>([
    ["online, alone, headphones: the mic is fixed to the user", {}, { mode: "fixed", speaker_id: ME }, ["us.zoom.xos"], false],
    ["online, alone, not sure: the mic diarizes with the user alone", { listening: "unknown" }, diarize([ME]), ["us.zoom.xos"], false],
    ["online, alone, no name: the mic is plain", { local_speakers: [] }, { mode: "plain" }, ["us.zoom.xos"], false],
    ["online, group, loudspeakers: diarized mic with echo reduction", { local_presence: "group", listening: "speakers", local_speakers: ["a", "b"] }, diarize(["a", "b"]), ["us.zoom.xos"], true],
    ["in person: no applications", { kind: "in_person", local_speakers: ["a", "b"] }, diarize(["a", "b"]), [], false],
    ["media: no microphone and no echo reduction", { kind: "media", listening: "speakers" }, null, ["us.zoom.xos"], false],
    ["memo: fixed to its one person", { kind: "memo" }, { mode: "fixed", speaker_id: ME }, [], false],
  ])("%s", (_name, patch, microphone, apps, echo) => {
    const out = applySituation({ ...defaultSettings(), keywords: ["k"] }, sit(patch));
    expect(out.microphone).toEqual(microphone);
    expect(out.applications.map((a) => a.bundle_id)).toEqual(apps);
    for (const a of out.applications) expect(a.speaker).toEqual(diarize(sit(patch).remote_speakers));
    expect(out.microphone_echo_cancellation).toEqual(echo ? { reference_applications: ["us.zoom.xos"] } : undefined);
    expect(out.keywords).toEqual(["k"]);
    expect((out.situation as Situation).customized_sources).toEqual([]);
  });

  test("loudspeakers with every application unchecked leave echo reduction without a reference", () => {
    const out = applySituation(defaultSettings(), sit({ listening: "speakers", applications: [] }));
    expect(out.microphone_echo_cancellation).toEqual({ reference_applications: [] });
  });
});

describe("changing the situation", () => {
  const prefs: StartPreferences = { last_kind: null, situations: {} };
  const ctx: SituationContext = { preferences: prefs, own: ME, recordedApps: ["us.zoom.xos"] };

  test("the first kind on plain settings takes the only recorded application and the own speaker", () => {
    const { settings, save } = changeSituation(defaultSettings(), emptyMemory(), "online", {}, ctx);
    expect(situationOf(settings)).toMatchObject({ kind: "online", listening: "headphones", local_presence: "alone", applications: ["us.zoom.xos"], local_speakers: [ME] });
    expect(settings.microphone).toEqual({ mode: "fixed", speaker_id: ME });
    expect(save?.kind).toBe("online");
  });

  test("two people chosen in person come back after a detour through online", () => {
    let s: Settings = defaultSettings();
    let m = emptyMemory();
    const step = (kind: Situation["kind"], patch = {}) => {
      const r = changeSituation(s, m, kind, patch, ctx);
      s = r.settings;
      m = r.memory;
    };
    step("in_person");
    step("in_person", { local_speakers: ["a", "b"] });
    step("online");
    expect(situationOf(s)?.local_speakers).toEqual([ME]);
    step("in_person");
    expect(situationOf(s)?.local_speakers).toEqual(["a", "b"]);
    expect(m.edits.localSpeakers).toBe(true);
  });

  test("choosing media removes the microphone; a stored preference sets the new kind's conditions", () => {
    const stored: StartPreferences = { last_kind: "media", situations: { media: { listening: "headphones", local_presence: "alone", applications: ["com.apple.Safari"], own_speaker_id: null } } };
    const r = changeSituation(applySituation(defaultSettings(), sit({})), emptyMemory(), "media", {}, { ...ctx, preferences: stored });
    expect(r.settings.microphone).toBeNull();
    expect(r.settings.applications.map((a) => a.bundle_id)).toEqual(["com.apple.Safari"]);
    expect(r.memory.localIdentityChosen).toBe(true);
  });

  test("a change of speakers alone is not remembered, except the name of a single-identity situation", () => {
    const online = applySituation(defaultSettings(), sit({ local_presence: "group", local_speakers: [] }));
    expect(changeSituation(online, emptyMemory(), "online", { remote_speakers: ["x"] }, ctx).save).toBeNull();
    const memo = applySituation(defaultSettings(), sit({ kind: "memo", local_speakers: [] }));
    expect(changeSituation(memo, emptyMemory(), "memo", { local_speakers: ["x"] }, ctx).save?.local_speakers).toEqual(["x"]);
  });

  test.each<[string, Situation, string | null]>([
    ["memo with no name writes a null own speaker", sit({ kind: "memo", local_speakers: [] }), null],
    ["in person keeps the kind's earlier own speaker", sit({ kind: "in_person", local_speakers: ["a", "b"] }), "spk-old"],
  ])("remembering: %s", (_name, situation, own) => {
    const before: StartPreferences = {
      last_kind: "online",
      situations: { memo: { listening: "headphones", local_presence: "alone", applications: [], own_speaker_id: "spk-old" }, in_person: { listening: "headphones", local_presence: "alone", applications: [], own_speaker_id: "spk-old" } },
    };
    const after = rememberSituation(before, situation);
    expect(after.last_kind).toBe(situation.kind);
    expect(after.situations[situation.kind]?.own_speaker_id).toBe(own);
  });
});

describe("calendar suggestions merge into what the user edited", () => {
  const suggested = applySituation(defaultSettings(), sit({ local_presence: "group", local_speakers: [], remote_speakers: ["a", "b"] }));
  const none = emptyMemory().edits;

  test("an untouched form takes the suggested situation and keeps its own keywords and location", () => {
    const current: Settings = { ...defaultSettings(), keywords: ["k"], processing_location: "cloud" };
    const merged = mergeSuggestion({ current, suggested, matched: ["a", "b"], edits: none, own: ME });
    expect(situationOf(merged)?.kind).toBe("online");
    expect(merged.keywords).toEqual(["k"]);
    expect(merged.processing_location).toBe("cloud");
    expect(mergeStatus(current, merged, none)).toBe("applied");
  });

  test("an in-person choice stays and gains the matched people", () => {
    const current = applySituation(defaultSettings(), sit({ kind: "in_person", local_speakers: [] }));
    const edits = { ...none, situation: true };
    const merged = mergeSuggestion({ current, suggested, matched: ["a", "b"], edits, own: null });
    expect(situationOf(merged)).toMatchObject({ kind: "in_person", local_speakers: ["a", "b"] });
    expect(merged.microphone).toEqual(diarize(["a", "b"]));
  });

  test("a chosen preset keeps the settings; the status says the edits were kept", () => {
    const current = applySituation(defaultSettings(), sit({ kind: "memo" }));
    const edits = { ...none, preset: true };
    const merged = mergeSuggestion({ current, suggested, matched: ["a"], edits, own: ME });
    expect(merged).toEqual(current);
    expect(mergeStatus(current, merged, edits)).toBe("edited");
  });

  test("edited settings without a situation only narrow identification to the matched speakers", () => {
    const current = { ...defaultSettings(), applications: [{ bundle_id: "x", speaker: { mode: "fixed", speaker_id: "s" } as SourceSetting }] };
    const merged = mergeSuggestion({ current, suggested, matched: ["a"], edits: { ...none, situation: true }, own: null });
    expect(merged.microphone).toEqual(diarize(["a"]));
    expect(merged.applications).toEqual(current.applications);
  });
});

describe("source validation", () => {
  const registered = ["a", "b"];
  const filtered = (speakers: string[]): SourceSetting => ({ ...diarize([]), output_filter: { mode: "include", speakers } }) as SourceSetting;
  test.each<[string, SourceSetting, string | null]>([
    ["plain", { mode: "plain" }, null],
    ["fixed without a speaker", { mode: "fixed", speaker_id: "" }, "Select a fixed speaker."],
    ["fixed to a removed speaker", { mode: "fixed", speaker_id: "gone" }, "Some saved speakers are no longer registered. Update the speaker selection."],
    ["identification with a removed speaker", diarize(["a", "gone"]), "Some saved speakers are no longer registered. Update the speaker selection."],
    ["an empty output filter", filtered([]), "Select speakers for the output filter."],
    ["a filter with a removed speaker", filtered(["gone"]), "Some saved speakers are no longer registered. Update the speaker selection."],
    ["zero maximum speakers", { ...diarize(["a"]), max_speakers: 0 } as SourceSetting, "Maximum speakers must be a positive integer."],
    ["a fractional maximum", { ...diarize(["a"]), max_speakers: 1.5 } as SourceSetting, "Maximum speakers must be a positive integer."],
    ["a valid filter and maximum", { ...filtered(["b"]), max_speakers: 3 } as SourceSetting, null],
  ])("%s", (_name, source, message) => {
    expect(validateSource(source, registered)).toBe(message);
  });
});

describe("terms", () => {
  test("a pasted list and the typed term join once each, in order", () => {
    const pieces = pastedTerms("alpha\r\n\r\nbeta\nalpha")!;
    expect(mergeTerms([], ["gamma"], pieces)).toEqual(["gamma", "alpha", "beta"]);
  });
  test("a paste without line breaks or tabs is an ordinary paste", () => {
    expect(pastedTerms("alpha beta")).toBeNull();
    expect(pastedTerms("a\tb")).toEqual(["a", "b"]);
  });
});
