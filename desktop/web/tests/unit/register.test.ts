import { describe, expect, test } from "vitest";
import { alternativesOf, excerpt, offeredVoices } from "../../src/relabel/voice";
import { linkedDestination, occurrence, suggestionsOffered, transcriptText } from "../../src/relabel/terms";
import type { Segment } from "../../src/reader/model";
import type { SpeakerCandidate, VoiceRegistration } from "../../src/native/facade/speakers";

const S = 1_000_000;
const seg = (speaker_id: string, from: number, to: number, text: string, extra: Partial<Segment> = {}): Segment => ({
  speaker_id,
  speaker_display_name: speaker_id,
  source: "microphone",
  start_ms: S + from,
  end_ms: S + to,
  text,
  diarization: { speaker_scope: "scope-1", single_turn: false },
  ...extra,
});
const cand = (unknown: string, start: number, extra: Partial<SpeakerCandidate> = {}): SpeakerCandidate => ({
  source: "microphone",
  unknown_speaker: unknown,
  sample_start_in_run_ms: start,
  sample_duration_ms: 6000,
  preview_path: `/tmp/${unknown}-${start}.wav`,
  ...extra,
});
const reg = (start: number, duration = 6000, source = "microphone"): VoiceRegistration => ({
  origin: { run_id: "r", source, sample_start_in_run_ms: start, sample_duration_ms: duration },
  speaker_id: "x",
  available: true,
});

const segments = [
  seg("UNKNOWN_1", 0, 20_000, "first speaker talks for a long while"),
  seg("UNKNOWN_2", 20_000, 30_000, "second speaker"),
  seg("sp-known", 30_000, 40_000, "a registered voice"),
  seg("UNKNOWN_1", 40_000, 60_000, "first speaker again", { speaker_assignment: "manual" }),
  seg("UNKNOWN_1", 60_000, 80_000, "first speaker once more"),
];

describe("offered voices", () => {
  test.each([
    ["a sample inside its unknown utterance", [cand("UNKNOWN_1", 1000)], [], [0]],
    ["a sample that spills out of its utterance", [cand("UNKNOWN_2", 25_000)], [], []],
    ["a sample of a registered speaker's utterance", [cand("sp-known", 31_000)], [], []],
    ["an utterance corrected by hand", [cand("UNKNOWN_1", 41_000)], [], []],
    ["the same unknown speaker, another utterance", [cand("UNKNOWN_1", 61_000)], [], [4]],
    ["a registration inside the same utterance", [cand("UNKNOWN_1", 1000)], [reg(10_000)], []],
    ["a registration in another utterance", [cand("UNKNOWN_1", 1000)], [reg(61_000)], [0]],
    ["a registration of the same range on another source", [cand("UNKNOWN_1", 1000)], [reg(1000, 6000, "application:x")], [0]],
  ])("%s", (_name, candidates, registrations, indices) => {
    expect(offeredVoices(segments, candidates, registrations, S).map((v) => v.index)).toEqual(indices);
  });

  test("without a run start nothing can be placed", () => {
    expect(offeredVoices(segments, [cand("UNKNOWN_1", 1000)], [], null)).toEqual([]);
  });

  test("the range reads in minutes and seconds and the bounds are kept inside the utterance", () => {
    const [voice] = offeredVoices(segments, [cand("UNKNOWN_1", 62_000, { adjustable_start_in_run_ms: 55_000, adjustable_end_in_run_ms: 90_000 })], [], S);
    expect(voice.range).toBe("01:02–01:08");
    expect([voice.candidate.adjustable_start_in_run_ms, voice.candidate.adjustable_end_in_run_ms]).toEqual([60_000, 80_000]);
  });

  test("alternatives share source, unknown speaker and a non-blank scope", () => {
    const offered = offeredVoices(segments, [cand("UNKNOWN_1", 1000), cand("UNKNOWN_2", 21_000, { sample_duration_ms: 3000 }), cand("UNKNOWN_1", 61_000)], [], S);
    expect(alternativesOf(offered, offered[0]).map((v) => v.index)).toEqual([0, 4]);
    const scopeless = offeredVoices(
      segments.map((s) => ({ ...s, diarization: { speaker_scope: " ", single_turn: false } })),
      [cand("UNKNOWN_1", 1000), cand("UNKNOWN_1", 61_000)],
      [],
      S,
    );
    expect(alternativesOf(scopeless, scopeless[1]).map((v) => v.index)).toEqual([4]);
  });
});

describe("excerpt", () => {
  const anchored = (anchors: Segment["fixed_speech"]) => seg("UNKNOWN_1", 0, 20_000, "Hello there. Good morning. Bye now.", { fixed_speech: anchors });
  const a = (sb: number, eb: number, sm: number, em: number, verified = true) => ({ start_byte: sb, end_byte: eb, start_ms: S + sm, end_ms: S + em, bounds_verified: verified });

  test("the heard anchors are highlighted and the unheard text becomes an ellipsis", () => {
    const segment = anchored({ bounds_verified: true, anchors: [a(0, 12, 0, 3000), a(13, 26, 8000, 12_000), a(27, 35, 15_000, 20_000)] });
    const pieces = excerpt({ candidate: cand("UNKNOWN_1", 7000), segment }, S);
    expect(pieces).toEqual([
      { text: "…", highlight: false },
      { text: "Good morning.", highlight: true },
      { text: " …", highlight: false },
    ]);
  });

  test("one anchor off a character boundary or out of order discards them all", () => {
    const text = "héllo wörld and more words here";
    const broken = seg("UNKNOWN_1", 0, 20_000, text, { fixed_speech: { bounds_verified: true, anchors: [a(0, 2, 0, 3000), a(3, 8, 8000, 12_000)] } });
    expect(excerpt({ candidate: cand("UNKNOWN_1", 7000), segment: broken }, S)).toEqual([{ text, highlight: false }]);
    const backwards = anchored({ bounds_verified: true, anchors: [a(13, 26, 8000, 12_000), a(0, 12, 0, 3000)] });
    expect(excerpt({ candidate: cand("UNKNOWN_1", 7000, { text: "cand text" }), segment: backwards }, S)).toEqual([{ text: "cand text", highlight: false }]);
  });

  test("a sample covering the whole utterance highlights all of it; long texts are cut to 64 characters", () => {
    const whole = seg("UNKNOWN_1", 0, 6000, "all of it");
    expect(excerpt({ candidate: cand("UNKNOWN_1", 0), segment: whole }, S)).toEqual([{ text: "all of it", highlight: true }]);
    const long = "x".repeat(70) + "END";
    const tail = seg("UNKNOWN_1", 0, 20_000, long);
    expect(excerpt({ candidate: cand("UNKNOWN_1", 14_000), segment: tail }, S)[0].text).toBe(`…${long.slice(-64)}`);
    expect(excerpt({ candidate: cand("UNKNOWN_1", 1000), segment: tail }, S)[0].text).toBe(`${long.slice(0, 64)}…`);
  });
});

describe("term registration rules", () => {
  const lines = [seg("a", 0, 1, "We ship Zozo vezor today."), seg("b", 1, 2, "Then the veto ends.")];
  const detail = { has_final_transcript: true, segments: lines };

  test("an occurrence names the utterance that holds all of it, counting one separator between utterances", () => {
    const text = transcriptText(detail);
    expect(occurrence(text, "veto", lines)?.utterance).toBe(1);
    expect(occurrence(text, "today.\nThen", lines)?.utterance).toBeNull();
    expect(occurrence(text, "missing", lines)).toBeNull();
    expect(transcriptText({ has_final_transcript: false, segments: lines })).toBe("");
  });

  test("context is at most 80 characters either side", () => {
    const long = [seg("a", 0, 1, `${"a".repeat(100)}TERM${"b".repeat(100)}`)];
    const found = occurrence(transcriptText({ has_final_transcript: true, segments: long }), "TERM", long)!;
    expect([found.before.length, found.after.length]).toEqual([80, 80]);
  });

  test.each([
    ["one linked glossary is the destination", [{ id: "g1" }], { linked: ["g1"], destination: "g1", choiceRequired: false }],
    ["two linked glossaries need a choice", [{ id: "g1" }, { id: "g2" }], { linked: ["g1", "g2"], destination: null, choiceRequired: true }],
    ["an event glossary missing from the list is not linked", [{ id: "gone" }], { linked: [], destination: null, choiceRequired: false }],
  ])("%s", (_name, event, expected) => {
    const all = [{ id: "g1", name: "One", terms: [] }, { id: "g2", name: "Two", terms: [] }];
    const found = linkedDestination(event.map((g) => ({ ...g, name: "", terms: [] })), all);
    expect({ ...found, destination: found.destination?.id ?? null }).toEqual(expected);
  });

  test.each([
    ["ready", true, "text", false, true],
    ["login_required", true, "text", false, true],
    ["unavailable", true, "text", false, false],
    ["ready", false, "text", false, false],
    ["ready", true, "", false, false],
    ["ready", true, "text", true, false],
    ["ready", true, "あ".repeat(20_001), false, false],
    ["ready", true, "a".repeat(60_000), false, true],
  ])("suggestions offered for %s, mode known %s", (readiness, modeKnown, text, fetched, offered) => {
    expect(suggestionsOffered(readiness, modeKnown, text, fetched)).toBe(offered);
  });
});
