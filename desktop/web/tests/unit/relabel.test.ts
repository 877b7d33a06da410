import { describe, expect, test } from "vitest";
import { setLanguage } from "../../src/i18n";
import {
  enabledChoices,
  matchPercent,
  canReviewIdentification,
  identified,
  orderByMatches,
  savedCandidatesText,
  fromAudioFile,
  processingLines,
  relabelEffectText,
  relabelStartError,
  retryErrorText,
  retryIntro,
  summaryIntro,
  termError,
  TermSaver,
  type RerunDetail,
  type SavedGlossary,
  type SourceSettings,
} from "../../src/relabel/model";
import { relabelFailureText, relabelOperation, relabelRequest, savedHandling } from "../../src/relabel/handling";

setLanguage("en");

const detail = (patch: Partial<RerunDetail> = {}, entry: Partial<RerunDetail["entry"]> = {}): RerunDetail => ({
  has_final_transcript: true,
  processing: {},
  relabel_sources: ["microphone"],
  entry: { run_id: "r1", ...entry },
  ...patch,
});

describe("rerun choices", () => {
  test.each([
    ["all open", detail(), false, { speakers: true, summary: true, retry: false }],
    ["blocked closes every choice", detail({}, { transcription_failure: { retryable: true } }), true, { speakers: false, summary: false, retry: false }],
    ["no saved audio", detail({ relabel_sources: [] }), false, { speakers: false, summary: true, retry: false }],
    ["failure: retry only when retryable, never summary", detail({}, { transcription_failure: { retryable: true } }), false, { speakers: true, summary: false, retry: true }],
    ["failure not retryable", detail({}, { transcription_failure: { retryable: false } }), false, { speakers: true, summary: false, retry: false }],
    ["no final transcript", detail({ has_final_transcript: false }), false, { speakers: true, summary: false, retry: false }],
  ])("%s", (_name, given, blocked, expected) => {
    expect(enabledChoices(given, blocked)).toEqual(expected);
  });

  test("a file source anywhere hides the conversation type", () => {
    expect(fromAudioFile(detail())).toBe(false);
    expect(fromAudioFile(detail({ sources: [{ source: "file" }] }))).toBe(true);
    expect(fromAudioFile(detail({ source_settings: [{ source: "file" }] }))).toBe(true);
    expect(fromAudioFile(detail({ relabel_sources: ["file"] }))).toBe(true);
  });
});

// The engine's record of a source's identification ({mode: ...}; the resolved one is left out when it is
// everyone), a plain flag, or nothing known.
describe("saved identification", () => {
  const names = (id: string) => ({ bo: "Bo" })[id] ?? id;
  test.each([
    ["the engine's all, no resolved identification", { speaker_identification: { mode: "all" }, resolved_identification: null }, true, "All registered speakers"],
    ["the engine's selection with its resolved one", { speaker_identification: { mode: "selected", additional_speakers: ["bo"] }, resolved_identification: { mode: "selected", speakers: ["bo"] } }, true, "Bo"],
    ["a plain flag with a resolved all", { speaker_identification: true, resolved_identification: { mode: "all" } }, true, "All registered speakers"],
    ["null: not known", { speaker_identification: null, resolved_identification: null }, false, "Not recorded"],
    ["a record without a mode", { speaker_identification: {}, resolved_identification: null }, false, "Not recorded"],
  ] as Array<[string, Partial<SourceSettings>, boolean, string]>)("%s", (_name, saved, known, text) => {
    const settings: SourceSettings = { source: "microphone", fixed_speaker: null, ...saved };
    expect(identified(settings)).toBe(known);
    expect(canReviewIdentification(settings)).toBe(known);
    expect(savedCandidatesText(settings, names)).toBe(text);
  });
});

describe("processing location", () => {
  const tail = "Processing time depends on the amount of content and the processing location.";
  test.each([
    ["retry", { route: { audio: "local", text: "cloud" } }, ["Missing audio sections are processed on this computer.", "The transcript is sent to Zozovezor cloud processing for the summary (usage charges apply)."]],
    ["summary", { route: { audio: "cloud", text: "local" } }, ["No summary is generated: this computer has no on-device summary model."]],
    ["retry", { route: { audio: "byok", text: "byok" } }, ["Missing audio sections are sent to your configured provider (provider charges apply).", "The transcript is sent to your configured provider for the summary (provider charges apply)."]],
    ["retry", { location: "local" }, ["Local processing"]],
    ["summary", { location: "mixed" }, ["The current transcript is sent to the configured provider for generation."]],
    ["retry", { location: "mixed" }, ["Some steps use an external provider. Depending on the saved settings, audio or recovered text may be sent."]],
    ["retry", { location: "cloud" }, ["Missing audio sections are sent for processing, followed by the recovered transcript for generation."]],
  ] as const)("%s with %j", (purpose, access, lines) => {
    expect(processingLines(purpose, detail(), { state: "ready", ...access })).toEqual([...lines, tail]);
  });

  // No on-device summary exists here: the text route says so, in both languages, never that it generates one.
  test("a local summary route says no summary is generated here", () => {
    const line = (lang: "en" | "ja") => {
      setLanguage(lang);
      return processingLines("retry", detail(), { state: "ready", route: { audio: "local", text: "local" } })[1];
    };
    try {
      expect([line("en"), line("ja")]).toEqual([
        "No summary is generated: this computer has no on-device summary model.",
        "このコンピュータには端末内で要約するモデルがないため、要約は生成されません。",
      ]);
    } finally {
      setLanguage("en");
    }
  });

  // The retry's first line says only what happens with its processing: here no title, summary or outline is
  // made, and before the processing is known only what holds either way.
  test.each([
    ["en", { route: { audio: "local", text: "local" } }, "Retry only the missing sections. Recovered text is saved."],
    ["ja", { route: { audio: "cloud", text: "local" } }, "欠落した区間だけを再処理します。回復した本文を保存します。"],
    ["en", { location: "local" }, "Retry only the missing sections. Recovered text is saved."],
    ["en", null, "Retry only the missing sections. Recovered text is saved."],
    ["en", { route: { audio: "local", text: "cloud" } }, "Retry only the missing sections. Recovered text is saved before generating the title, summary and outline."],
    ["ja", { route: { audio: "byok", text: "byok" } }, "欠落した区間だけを再処理します。回復した本文を保存してから、タイトル、要約、アウトラインを生成します。"],
    ["en", { location: "mixed" }, "Retry only the missing sections. Recovered text is saved before generating the title, summary and outline."],
  ] as const)("the retry in %s with %j", (lang, access, text) => {
    setLanguage(lang);
    try {
      expect(retryIntro(access === null ? null : { state: "ready", ...access })).toBe(text);
    } finally {
      setLanguage("en");
    }
  });

  // Regenerating says it cannot be done where the summary would be made here, and what it does elsewhere.
  test.each([
    ["en", { route: { text: "local" } }, "This computer has no on-device summary model, so the title, summary and outline cannot be regenerated here."],
    ["ja", { location: "local" }, "このコンピュータには端末内で要約するモデルがないため、ここではタイトル、要約、アウトラインを作り直せません。"],
    ["en", { route: { text: "cloud" } }, "Regenerate the title, summary and outline from the current transcript. Your display title and edits are kept."],
    ["en", null, "Regenerate the title, summary and outline from the current transcript. Your display title and edits are kept."],
  ] as const)("the summary in %s with %j", (lang, access, text) => {
    setLanguage(lang);
    try {
      expect(summaryIntro(access === null ? null : { state: "ready", ...access })).toBe(text);
    } finally {
      setLanguage("en");
    }
  });

  test("without saved processing the current settings are announced first", () => {
    expect(processingLines("summary", detail({ processing: null }), { state: "ready" })[0]).toBe(
      "The original processing location was not saved. Current settings will be used.",
    );
  });
});

describe("failure texts", () => {
  test.each([
    ["relabel_conditions_changed: plan differs", "The saved conditions changed. Check them before starting again.", true],
    ["login_required", "Cloud processing requires sign-in.", false],
    ["local_preparation_required", "The selected processing needs preparation. Open Prepare this computer to continue.", false],
    ["engine crashed", "Could not start speaker identification. Try again.", false],
  ])("relabel start %s", (error, text, dropPlan) => {
    expect(relabelStartError(error, null)).toEqual({ text, dropPlan });
  });

  test.each([
    ["This candidate already has a transcription running for an overlapping time range.", "An overlapping transcription is running. Wait for it to finish before retrying."],
    ["processing_unavailable", "Could not confirm processing access. Check your connection and try again."],
    ["login_required", "Your session expired. Sign in again."],
    ["Saved audio for failed parts is missing.", "Saved audio for failed parts is missing."],
  ])("retry %s", (error, text) => {
    expect(retryErrorText(error, "expired")).toBe(text);
  });
});

test("relabel effect names the registered voice by the plan's name", () => {
  const names = (id: string) => ({ s1: "Aiko" })[id] ?? id;
  const join = (items: string[]) => items.join(" and ");
  const plan = (candidates: unknown) => ({ target: { candidates, speaker_name: "Ben" } }) as never;
  expect(relabelEffectText({ source: "microphone", speaker_id: "s2" }, plan({ mode: "all" }), names, join)).toBe("Match all registered speakers, including Ben.");
  expect(relabelEffectText({ source: "microphone", candidates: { mode: "all" } }, plan({ mode: "all" }), names, join)).toBe("Match all registered speakers");
  expect(relabelEffectText({ source: "microphone", speaker_id: "s2" }, plan({ mode: "selected", speakers: ["s1", "s2", "s9"] }), names, join)).toBe(
    "Match these speakers: Aiko and Ben and s9",
  );
});

test.each([
  ["", "Enter a term to register."],
  ["  ", "Enter a term to register."],
  ["a<b", "A term cannot contain angle brackets or line breaks."],
  ["a>b", "A term cannot contain angle brackets or line breaks."],
  ["two\nlines", "A term cannot contain angle brackets or line breaks."],
  ["cr\r", "A term cannot contain angle brackets or line breaks."],
  ["Kubernetes", null],
])("term %j", (term, error) => {
  expect(termError(term)).toBe(error);
});

describe("term save", () => {
  // A glossary store that adds a term once per request id, and can lose its reply.
  function store() {
    const added = new Map<string, SavedGlossary>();
    const calls: string[] = [];
    let loseReply = 0;
    let resultFails = 0;
    return {
      added,
      calls,
      loseNextReplies: (n: number) => (loseReply = n),
      failNextResults: (n: number) => (resultFails = n),
      backend: {
        async addGlossaryTerm(record: { requestId: string; name: string; term: string }) {
          calls.push(`add ${record.requestId} ${record.term}`);
          if (!added.has(record.requestId)) added.set(record.requestId, { id: "g1", name: record.name });
          if (loseReply > 0) {
            loseReply--;
            throw "connection lost";
          }
          return added.get(record.requestId)!;
        },
        async glossaryAdditionResult(requestId: string) {
          calls.push(`result ${requestId}`);
          if (resultFails > 0) {
            resultFails--;
            throw "connection lost";
          }
          return added.get(requestId) ?? null;
        },
      },
    };
  }
  const input = { id: null, name: " Team ", term: " Kubernetes ", event: null };

  test("a lost reply is confirmed by its request id and counts as saved", async () => {
    const s = store();
    s.loseNextReplies(1);
    const saver = new TermSaver(s.backend, () => "req-1");
    const outcome = await saver.save(input);
    expect(outcome).toMatchObject({ kind: "saved", glossary: { id: "g1" }, record: { name: "Team", term: "Kubernetes", requestId: "req-1" } });
    expect(s.added.size).toBe(1);
  });

  test("an unconfirmed save is resent with the same request id and original input", async () => {
    const s = store();
    s.loseNextReplies(1);
    s.failNextResults(1);
    let n = 0;
    const saver = new TermSaver(s.backend, () => `req-${++n}`);
    expect(await saver.save(input)).toMatchObject({ kind: "unconfirmed" });
    expect(saver.pending?.requestId).toBe("req-1");
    // The user edited the field meanwhile: the held record still wins.
    expect(await saver.save({ ...input, term: "Other" })).toMatchObject({ kind: "saved", record: { term: "Kubernetes" } });
    expect(s.calls).toEqual(["add req-1 Kubernetes", "result req-1", "add req-1 Kubernetes"]);
    expect(s.added.size).toBe(1);
    expect(saver.pending).toBeNull();
  });

  test("a failure the store never saw discards the record; the next save is a new request", async () => {
    let n = 0;
    const saver = new TermSaver(
      {
        addGlossaryTerm: async () => {
          throw "duplicate glossary name";
        },
        glossaryAdditionResult: async () => null,
      },
      () => `req-${++n}`,
    );
    expect(await saver.save(input)).toEqual({ kind: "failed", text: "The term was not saved. Check the glossary name and input, then try again." });
    expect(saver.pending).toBeNull();
    await saver.save(input);
    expect(n).toBe(2);
  });

  test("a second press while saving is ignored", async () => {
    const s = store();
    const saver = new TermSaver(s.backend, () => "req-1");
    const [first, second] = await Promise.all([saver.save(input), saver.save(input)]);
    expect(first).toMatchObject({ kind: "saved" });
    expect(second).toBeNull();
    expect(s.calls).toEqual(["add req-1 Kubernetes"]);
  });
});

describe("voice matches in the assign dialog", () => {
  const speakers = [{ id: "a" }, { id: "b" }, { id: "c" }, { id: "d" }];
  const order = (matches: Array<{ speaker_id: string; score: number }>) =>
    orderByMatches(speakers, matches).map(({ speaker, score }) => (score === null ? speaker.id : `${speaker.id}:${score}`));
  test.each([
    ["no matches keep the list's order", [], ["a", "b", "c", "d"]],
    ["matched first, best first, the rest in order", [{ speaker_id: "c", score: 0.5 }, { speaker_id: "b", score: 0.9 }], ["b:0.9", "c:0.5", "a", "d"]],
    ["equal scores keep the engine's order", [{ speaker_id: "d", score: 0.6 }, { speaker_id: "a", score: 0.6 }], ["d:0.6", "a:0.6", "b", "c"]],
    ["unknown speakers and broken scores are ignored", [{ speaker_id: "x", score: 0.99 }, { speaker_id: "b", score: Number.NaN }, { speaker_id: "c", score: "0.7" as unknown as number }], ["a", "b", "c", "d"]],
    ["a speaker matched twice keeps its best score", [{ speaker_id: "b", score: 0.4 }, { speaker_id: "c", score: 0.5 }, { speaker_id: "b", score: 0.8 }], ["b:0.8", "c:0.5", "a", "d"]],
  ])("%s", (_name, matches, expected) => {
    expect(order(matches)).toEqual(expected);
  });

  test.each([
    [0.874, "87%"],
    [1.2, "100%"],
    [-0.1, "0%"],
  ])("score %s reads %s", (score, text) => {
    expect(matchPercent(score)).toBe(text);
  });
});

describe("relabel with a new speaker mode", () => {
  const diarize = { mode: "diarize", identification: { mode: "all" }, max_speakers: null, output_filter: { mode: "all" } };
  const auto = { mode: "automatic", speakerId: null } as const;

  // The engine refuses a request that leaves out a kind of audio the run saved, or names one it did not.
  test.each([
    ["microphone only", ["microphone"], { microphone: auto }, { microphone: diarize, application: null }],
    ["an imported file counts as microphone audio", ["file"], { microphone: { mode: "plain", speakerId: null } }, { microphone: { mode: "plain" }, application: null }],
    [
      "every application shares one setting",
      ["application:com.example.meet", "application:com.example.chat"],
      { application: { mode: "fixed", speakerId: "sp-1" } },
      { microphone: null, application: { mode: "fixed", speaker_id: "sp-1" } },
    ],
    ["both kinds", ["microphone", "application"], { microphone: auto, application: auto }, { microphone: diarize, application: diarize }],
    ["a handling for a kind the run lacks is not sent", ["microphone"], { microphone: auto, application: auto }, { microphone: diarize, application: null }],
    ["a kind without a handling blocks the request", ["microphone", "application:com.example.meet"], { microphone: auto }, null],
    ["a fixed speaker not yet chosen blocks the request", ["microphone"], { microphone: { mode: "fixed", speakerId: null } }, null],
    ["no saved audio", [], { microphone: auto }, null],
    ["unknown saved sources", ["screen"], { microphone: auto }, null],
  ] as const)("%s", (_name, sources, handlings, expected) => {
    const request = relabelRequest("run-1", sources, handlings);
    expect(request).toEqual(expected === null ? null : { run_id: "run-1", ...expected });
  });

  test("the access asked for follows speaker separation", () => {
    expect(relabelOperation(relabelRequest("r", ["microphone", "application"], { microphone: { mode: "fixed", speakerId: "a" }, application: auto }))).toBe("relabel");
    expect(relabelOperation(relabelRequest("r", ["microphone", "application"], { microphone: { mode: "fixed", speakerId: "a" }, application: { mode: "plain", speakerId: null } }))).toBe("relabel_fixed");
  });

  test.each([
    ["a fixed speaker", [{ source: "microphone", fixed_speaker: "sp-1" }], { mode: "fixed", speakerId: "sp-1" }],
    ["saved without speaker separation", [{ source: "microphone", fixed_speaker: "" }], { mode: "plain", speakerId: null }],
    ["saved with identification", [{ source: "microphone", fixed_speaker: null, speaker_identification: true }], auto],
    ["another source's settings do not count", [{ source: "application:x", fixed_speaker: "sp-2" }], auto],
  ] as const)("starts from the saved mode: %s", (_name, settings, expected) => {
    expect(savedHandling(settings, ["microphone"])).toEqual(expected);
  });

  test.each([
    ["Saved audio sources changed. Reopen Relabel and try again.", "Saved audio sources changed. Reopen Relabel and try again."],
    ["processing_login_required", "Cloud processing requires sign-in."],
    ["local_preparation_required", "The selected processing needs preparation. Open Prepare this computer to continue."],
  ])("a failed start %s reads %s", (error, shown) => {
    expect(relabelFailureText(error, null)).toBe(shown);
  });
});
