// The situation state of the new-transcription dialog: the user's choices, the own speaker, the start
// preferences remembered per kind and the calendar suggestions for a calendar-based candidate.
import { useCallback, useEffect, useRef, useState } from "react";
import { useFacade } from "../native/FacadeContext";
import { errorText } from "../shared/errors";
import { processingAccessChanged, useWindowEvent } from "../shared/windowEvents";
import type { CandidateChoice, InputMode, Settings } from "./model";
import {
  applySituation,
  changeSituation,
  emptyMemory,
  mergeChanges,
  mergeStatus,
  mergeSuggestion,
  rememberSituation,
  singleIdentity,
  situationOf,
  type Kind,
  type Situation,
  type SituationMemory,
  type SituationPatch,
  type StartPreferences,
  type SuggestionStatus,
} from "./situation";
import { useLatestRequest } from "../shared/useLatestRequest";

const SUGGESTION_DEBOUNCE_MS = 350;
const FRESH_MS = 1400;

export interface SituationArgs {
  settings: Settings;
  setSettings(update: (settings: Settings) => Settings): void;
  inputMode: InputMode;
  range: { start: number; end: number; valid: boolean };
  candidate: CandidateChoice | null;
  fromJob: boolean;
  fromDraft: boolean;
  starting: boolean;
  started: boolean;
  dragging: boolean;
  bootstrap: { speakers?: Array<{ id: string; display_name: string }>; start_preferences?: StartPreferences | null } | null;
  recordedApps: string[];
  // What an earlier opening of the same form left (the workspace's draft).
  restored?: SituationDraft | null;
}

// The part of the form's draft this state keeps: the user's choices and speaker memories, and the
// outcome of the calendar suggestions (a settled outcome is not asked for again).
export interface SituationDraft {
  memory: SituationMemory;
  calendarSpeakers: string[];
  feedback: Feedback | null;
  status: SuggestionStatus;
  done: boolean;
}

const SETTLED: SuggestionStatus[] = ["applied", "unchanged", "edited"];

export interface Feedback {
  before: Settings;
  after: Settings;
}

export function useSituation(a: SituationArgs) {
  const facade = useFacade();
  const [memory, setMemory] = useState<SituationMemory>(() => (a.restored?.memory ? structuredClone(a.restored.memory) : emptyMemory()));
  const [own, setOwn] = useState<{ state: "loading" | "failed" | "done"; id: string | null; editable: boolean }>({ state: "loading", id: null, editable: false });
  const [ownTick, setOwnTick] = useState(0);
  const [prefs, setPrefs] = useState<StartPreferences | null>(null);
  const [prefsSave, setPrefsSave] = useState<{ saving: boolean; failed: boolean }>({ saving: false, failed: false });
  const latestPrefs = useRef<StartPreferences | null>(null);
  const saveChain = useRef<Promise<unknown>>(Promise.resolve());
  const saveSeq = useLatestRequest();

  const registered = (a.bootstrap?.speakers ?? []).map((s) => s.id);
  const ownId = own.id && registered.includes(own.id) ? own.id : null;

  // Own speaker.
  useEffect(() => {
    let live = true;
    setOwn((o) => ({ ...o, state: "loading" }));
    facade.ownSpeaker().then(
      (reply) => live && setOwn({ state: "done", id: reply?.id ?? null, editable: !!reply?.editable }),
      () => live && setOwn({ state: "failed", id: null, editable: false }),
    );
    return () => {
      live = false;
    };
  }, [facade, ownTick]);

  // Start preferences: set by the first bootstrap reply, which may also bring back the last kind.
  const bootApplied = useRef(false);
  const memoryRef = useRef(memory);
  memoryRef.current = memory;
  useEffect(() => {
    if (!a.bootstrap || bootApplied.current) return;
    bootApplied.current = true;
    const p = a.bootstrap.start_preferences ?? null;
    setPrefs(p);
    latestPrefs.current = p;
    const kind = p?.last_kind;
    const pref = kind ? p?.situations[kind] : undefined;
    const edited = Object.values(memoryRef.current.edits).some(Boolean);
    if (kind && pref && !a.fromJob && !a.fromDraft && !edited) {
      const situation: Situation = {
        version: 2,
        kind,
        listening: pref.listening,
        local_presence: pref.local_presence,
        applications: [...pref.applications],
        local_speakers: singleIdentity({ kind, local_presence: pref.local_presence }) && pref.own_speaker_id ? [pref.own_speaker_id] : [],
        remote_speakers: [],
        customized_sources: [],
      };
      a.setSettings((s) => applySituation(s, situation));
      setMemory((m) => ({ ...m, localIdentityChosen: true }));
    }
  }, [a.bootstrap]);

  const savePrefs = useCallback(
    (next: StartPreferences) => {
      if (!prefs) return;
      setPrefs(next);
      latestPrefs.current = next;
      const seq = saveSeq.begin();
      setPrefsSave({ saving: true, failed: false });
      // One save after another, so the desktop receives them in order.
      saveChain.current = saveChain.current.then(() =>
        facade.saveStartPreferences(next).then(
          () => seq() && setPrefsSave({ saving: false, failed: false }),
          () => seq() && setPrefsSave({ saving: false, failed: true }),
        ),
      );
    },
    [facade, prefs],
  );
  const retryPrefs = () => latestPrefs.current && savePrefs(latestPrefs.current);

  const situation = situationOf(a.settings);
  const [fresh, setFresh] = useState(false);

  const change = (kind: Kind, patch: SituationPatch = {}) => {
    const result = changeSituation(a.settings, memory, kind, patch, { preferences: prefs, own: ownId, recordedApps: a.recordedApps });
    setMemory(result.memory);
    setFresh(false);
    a.setSettings(() => result.settings);
    if (result.save && prefs) savePrefs(rememberSituation(prefs, result.save));
  };

  // Own-speaker fill: a single-identity situation without a name takes the user's own speaker.
  useEffect(() => {
    if (!ownId || !situation || !singleIdentity(situation) || situation.local_speakers.length > 0) return;
    if (a.started || memory.localIdentityChosen) return;
    const next = { ...situation, local_speakers: [ownId] };
    a.setSettings((s) => applySituation(s, next));
    if (prefs && prefs.last_kind === situation.kind) savePrefs(rememberSituation(prefs, next));
  }, [ownId, situation?.kind, situation?.local_presence, situation?.local_speakers.length, memory.localIdentityChosen, a.started]);

  // Calendar suggestions.
  const [access, setAccess] = useState<{ state: string | null; tick: number }>({ state: null, tick: 0 });
  const askAccess = useCallback(() => setAccess((x) => ({ state: null, tick: x.tick + 1 })), []);
  useWindowEvent(processingAccessChanged, askAccess);
  useWindowEvent("focus", askAccess);
  useEffect(() => facade.subscribeAccountStatus(askAccess), [facade, askAccess]);
  const calendarBased = !!a.candidate && a.candidate.basis !== "audio_activity" && !a.fromJob;
  useEffect(() => {
    if (!calendarBased) return;
    let live = true;
    facade.operationReadiness("candidate", null).then(
      (reply) => live && setAccess((x) => ({ ...x, state: String(reply.state) })),
      () => live && setAccess((x) => ({ ...x, state: "unavailable" })),
    );
    return () => {
      live = false;
    };
  }, [facade, calendarBased, access.tick]);

  const restoredStatus = a.restored && SETTLED.includes(a.restored.status) ? a.restored.status : "";
  const [done, setDone] = useState(() => !!a.restored?.done && restoredStatus !== "");
  const [failed, setFailed] = useState<null | "access" | "call">(null);
  const [blockedFor, setBlockedFor] = useState<{ key: string; signIn: boolean; expired: boolean } | null>(null);
  const [loading, setLoading] = useState(false);
  const [feedback, setFeedback] = useState<Feedback | null>(() => a.restored?.feedback ?? null);
  const [calendarSpeakers, setCalendarSpeakers] = useState<string[]>(() => a.restored?.calendarSpeakers ?? []);
  const [status, setStatus] = useState<SuggestionStatus>(restoredStatus);
  const firstCall = useRef(true);
  const settingsRef = useRef(a.settings);
  settingsRef.current = a.settings;
  const ownRef = useRef(ownId);
  ownRef.current = ownId;

  const eligibleInput = a.inputMode === "recording" && a.range.valid;
  const rangeKey = `${a.range.start}:${a.range.end}`;
  const initialRange = a.candidate ? a.range.start === Math.floor(a.candidate.start_ms / 1000) * 1000 && a.range.end === Math.ceil(a.candidate.end_ms / 1000) * 1000 : true;
  let live: SuggestionStatus = "";
  if (calendarBased && eligibleInput && !done && !failed && !a.started) {
    if (blockedFor?.key === rangeKey) live = "blocked";
    else if (own.state === "loading" || access.state === null) live = "checking";
    else if (access.state === "ready") live = "loading";
    else live = access.state === "unavailable" ? "" : "blocked";
  }
  const run = live === "loading" && !a.dragging && !a.starting && !!a.bootstrap;

  useEffect(() => {
    if (calendarBased && !done && access.state !== null && access.state !== "ready" && access.state === "unavailable" && eligibleInput) setFailed("access");
  }, [access.state, calendarBased, done, eligibleInput]);

  useEffect(() => {
    if (!run || !a.candidate) return;
    let current = true;
    setLoading(true);
    const delay = firstCall.current ? 0 : SUGGESTION_DEBOUNCE_MS;
    const timer = setTimeout(() => {
      firstCall.current = false;
      const C = settingsRef.current;
      const range = initialRange ? undefined : { start_unix_ms: a.range.start, end_unix_ms: a.range.end };
      facade.candidateSettings(a.candidate!, C, ownRef.current, range).then(
        (reply) => {
          if (!current) return;
          const now = settingsRef.current;
          const M = reply.matched_speakers ?? [];
          const edits = memoryRef.current.edits;
          const merged = mergeSuggestion({ current: now, suggested: reply.settings, matched: M, edits, own: ownRef.current });
          const st = mergeStatus(now, merged, edits);
          if (!edits.preset) {
            const O = ownRef.current ? [ownRef.current] : [];
            setMemory((m) => {
              const sel = { ...m.speakerSelections };
              const add = (slot: keyof typeof sel, ids: string[]) => {
                const s = sel[slot];
                if (!s?.edited) sel[slot] = { ids: [...new Set([...(s?.ids ?? []), ...ids])], edited: false };
              };
              (["inPerson", "onlineGroup"] as const).forEach((slot) => add(slot, [...M, ...O]));
              (["onlineApp", "media"] as const).forEach((slot) => add(slot, M.filter((id) => !O.includes(id))));
              return { ...m, speakerHints: [...new Set([...m.speakerHints, ...M])], appHints: [...new Set([...m.appHints, ...M])], speakerSelections: sel };
            });
            setCalendarSpeakers(M);
          }
          a.setSettings(() => merged);
          setFeedback({ before: now, after: merged });
          setStatus(st);
          setDone(true);
          setLoading(false);
          setFresh(true);
        },
        (error) => {
          if (!current) return;
          setLoading(false);
          const text = errorText(error);
          if (text.includes("login_required") || text.includes("local_preparation_required")) {
            setBlockedFor({ key: rangeKey, signIn: text.includes("login_required"), expired: text.includes("expired") });
          } else {
            setFailed("call");
          }
        },
      );
    }, delay);
    return () => {
      current = false;
      clearTimeout(timer);
      setLoading(false);
    };
  }, [run, rangeKey, a.inputMode, a.dragging, a.starting]);

  useEffect(() => {
    if (!fresh) return;
    const timer = setTimeout(() => setFresh(false), FRESH_MS);
    return () => clearTimeout(timer);
  }, [fresh]);

  // A chosen preset: its settings are the user's, so calendar suggestions no longer change them; the
  // earlier suggestion feedback and the remembered speakers go.
  const choosePreset = () => {
    setMemory((m) => ({ ...emptyMemory(), edits: { ...m.edits, preset: true }, listeningChosen: true, localIdentityChosen: true }));
    setFeedback(null);
    setCalendarSpeakers([]);
    setFresh(false);
  };

  const retrySuggestions = () => {
    setFailed(null);
    setBlockedFor(null);
    askAccess();
  };

  const suggestionStatus: SuggestionStatus = done ? status : failed ? "failed" : live;
  const draft: SituationDraft = { memory, calendarSpeakers, feedback, status: SETTLED.includes(suggestionStatus) ? suggestionStatus : "", done };
  const changes = feedback ? mergeChanges(feedback.before, feedback.after) : { sources: false, speakers: false };

  return {
    memory,
    setMemory,
    situation,
    change,
    own,
    ownId,
    retryOwn: () => setOwnTick((n) => n + 1),
    prefs,
    prefsSave,
    retryPrefs,
    suggestionStatus,
    suggestionLoading: loading,
    suggestionFailed: failed,
    signIn: blockedFor?.signIn ?? access.state === "login_required",
    sessionExpired: blockedFor?.expired ?? false,
    retrySuggestions,
    calendarSpeakers,
    feedback,
    fresh,
    changes,
    registered,
    choosePreset,
    draft,
  };
}

export type SituationState = ReturnType<typeof useSituation>;
