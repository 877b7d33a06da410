import { defaultSource, type Settings, type SourceSetting } from "./model";
import type { Kind, Listening, Presence, StartPreferences } from "../native/wire/transcription";
export type { Kind, Listening, Presence, SituationPreference, StartPreferences } from "../native/wire/transcription";

// The conversation situation: what kind of conversation it was, how the other side was heard and who
// spoke where. The dialog never edits per-source speaker settings directly; it derives them from here.

export const KINDS: Kind[] = ["online", "in_person", "media", "memo"];
export const KIND_LABELS: Record<Kind, string> = {
  online: "Online conversation",
  in_person: "In-person conversation",
  media: "App audio",
  memo: "Voice memo",
};

export interface Situation {
  version: 2;
  kind: Kind;
  listening: Listening;
  local_presence: Presence;
  applications: string[];
  local_speakers: string[];
  remote_speakers: string[];
  customized_sources: unknown[];
}

export type LocalSlot = "onlineSelf" | "onlineGroup" | "inPerson" | "memo";
export type RemoteSlot = "onlineApp" | "media";

// What the dialog remembers about the user's choices while the situation changes.
export interface SituationMemory {
  edits: { preset: boolean; situation: boolean; localSpeakers: boolean; remoteSpeakers: boolean };
  listeningChosen: boolean;
  localIdentityChosen: boolean;
  speakerHints: string[];
  appHints: string[];
  localGroupHints: string[];
  onlineLocalPresence: Presence | null;
  speakerSelections: Partial<Record<LocalSlot | RemoteSlot, { ids: string[]; edited: boolean }>>;
}

export function emptyMemory(): SituationMemory {
  return {
    edits: { preset: false, situation: false, localSpeakers: false, remoteSpeakers: false },
    listeningChosen: false,
    localIdentityChosen: false,
    speakerHints: [],
    appHints: [],
    localGroupHints: [],
    onlineLocalPresence: null,
    speakerSelections: {},
  };
}

const distinct = (...lists: string[][]) => [...new Set(lists.flat())];

export function situationOf(settings: Settings): Situation | null {
  const s = settings.situation as Situation | undefined;
  return s && typeof s === "object" && KINDS.includes(s.kind) ? s : null;
}

// The microphone carries one known person, the user.
export function singleIdentity(s: Pick<Situation, "kind" | "local_presence">): boolean {
  return s.kind === "memo" || (s.kind === "online" && s.local_presence === "alone");
}

export function localSlot(s: Situation | null): LocalSlot | null {
  if (!s) return null;
  if (s.kind === "online") return s.local_presence === "alone" ? "onlineSelf" : "onlineGroup";
  return s.kind === "in_person" ? "inPerson" : s.kind === "memo" ? "memo" : null;
}

export function remoteSlot(s: Situation | null): RemoteSlot | null {
  return s?.kind === "online" ? "onlineApp" : s?.kind === "media" ? "media" : null;
}

// Derives the source settings from the situation.
export function applySituation(settings: Settings, situation: Situation): Settings {
  const sit: Situation = { ...situation, version: 2, customized_sources: [] };
  const out: Settings = { ...settings, situation: sit };
  const local = sit.local_speakers;
  if (sit.kind === "media") {
    out.microphone = null;
  } else if (sit.kind === "memo" || (sit.kind === "online" && sit.local_presence === "alone" && sit.listening !== "unknown")) {
    out.microphone = local.length > 0 ? { mode: "fixed", speaker_id: local[0] } : { mode: "plain" };
  } else {
    out.microphone = defaultSource(singleIdentity(sit) ? local.slice(0, 1) : local);
  }
  out.applications =
    sit.kind === "online" || sit.kind === "media" ? sit.applications.map((bundle_id) => ({ bundle_id, speaker: defaultSource(sit.remote_speakers) })) : [];
  if (sit.kind === "online" && sit.listening === "speakers" && out.microphone !== null) {
    out.microphone_echo_cancellation = { reference_applications: [...sit.applications] };
  } else {
    delete out.microphone_echo_cancellation;
  }
  return out;
}

// Settings carrying a situation are re-derived from it; others stay as they are.
export function rederive(settings: Settings): Settings {
  const s = situationOf(settings);
  return s ? applySituation(settings, s) : settings;
}

function identification(source: SourceSetting | null): string[] | null {
  return source?.mode === "diarize" && source.identification.mode === "selected" ? source.identification.additional_speakers : null;
}

// A first situation for settings that have none.
export function situationForSettings(settings: Settings, kind: Kind, recordedApps: string[], own: string | null): Situation {
  const apps = settings.applications.map((a) => a.bundle_id);
  const appIds = settings.applications.map((a) => identification(a.speaker)).filter((ids): ids is string[] => ids !== null);
  const micIds = identification(settings.microphone) ?? [];
  let remote = appIds.length > 0 ? distinct(...appIds) : micIds;
  if (kind === "online" && own) remote = remote.filter((id) => id !== own);
  return {
    version: 2,
    kind,
    listening: "headphones",
    local_presence: "alone",
    applications: apps.length > 0 ? apps : recordedApps.length === 1 ? [...recordedApps] : [],
    local_speakers: kind === "in_person" ? distinct(micIds, ...appIds) : [],
    remote_speakers: remote,
    customized_sources: [],
  };
}

export interface SituationPatch {
  listening?: Listening;
  local_presence?: Presence;
  applications?: string[];
  local_speakers?: string[];
  remote_speakers?: string[];
}

export interface SituationContext {
  preferences: StartPreferences | null;
  own: string | null; // the own speaker when known and registered
  recordedApps: string[];
}

export interface SituationChange {
  settings: Settings;
  memory: SituationMemory;
  // The situation to remember for next time, or null when the change is not remembered.
  save: Situation | null;
}

// Changes the situation to kind `kind` with an optional patch, carrying speakers over.
export function changeSituation(settings: Settings, memory: SituationMemory, kind: Kind, patch: SituationPatch, ctx: SituationContext): SituationChange {
  const m: SituationMemory = structuredClone(memory);
  m.edits.situation = true;
  if (patch.listening !== undefined) m.listeningChosen = true;
  if (patch.local_speakers !== undefined) m.localIdentityChosen = true;

  const current = situationOf(settings);
  if (current) {
    if (current.kind === "online") {
      m.onlineLocalPresence = current.local_presence;
      if (!singleIdentity(current)) m.localGroupHints = [...current.local_speakers];
    }
    if (current.kind !== "memo") {
      const local = current.kind === "media" ? [] : current.local_speakers;
      const remote = current.kind === "online" || current.kind === "media" ? current.remote_speakers : [];
      m.speakerHints = distinct(local, remote);
      m.appHints = [...(current.kind === "in_person" ? current.local_speakers : current.remote_speakers)];
    }
  }

  const base: Situation = current ? structuredClone(current) : situationForSettings(settings, kind, ctx.recordedApps, ctx.own);
  const kindChanged = current?.kind !== kind;
  const pref = ctx.preferences?.situations[kind];
  let next: Situation = { ...base, kind };
  if (kindChanged) {
    if (pref) {
      next.listening = pref.listening;
      next.local_presence = pref.local_presence;
      next.applications = [...pref.applications];
      if (singleIdentity(next)) next.local_speakers = pref.own_speaker_id ? [pref.own_speaker_id] : [];
      m.localIdentityChosen = true;
    } else {
      next.listening = "headphones";
      next.local_presence = kind === "online" ? m.onlineLocalPresence ?? "alone" : "alone";
      if (kind === "memo" || kind === "online") next.local_speakers = ctx.own ? [ctx.own] : [];
      m.localIdentityChosen = false;
    }
  }

  next = { ...next, ...patch };
  if (patch.local_presence === "alone" && base.local_presence !== "alone") {
    const id = pref ? pref.own_speaker_id : ctx.own;
    next.local_speakers = id ? [id] : [];
    m.localIdentityChosen = true;
  }
  if (singleIdentity(next) && next.local_speakers.length > 1) next.local_speakers = [];

  if (kindChanged) {
    if (kind === "in_person") next.local_speakers = current ? [...m.speakerHints] : distinct(next.local_speakers, m.speakerHints);
    if (kind === "online" || kind === "media") {
      let remote = current ? [...m.appHints] : distinct(next.remote_speakers, m.appHints);
      if (kind === "online" && ctx.own) remote = remote.filter((id) => id !== ctx.own);
      next.remote_speakers = remote;
    }
  } else if (patch.local_presence !== undefined && !singleIdentity(next)) {
    next.local_speakers = distinct(next.local_speakers, m.localGroupHints);
  }

  // Each speaker field remembers its selection per slot, so going back restores it.
  const fields = [
    { slot: localSlot, key: "local_speakers", flag: "localSpeakers" },
    { slot: remoteSlot, key: "remote_speakers", flag: "remoteSpeakers" },
  ] as const;
  for (const f of fields) {
    const oldSlot = f.slot(current);
    const newSlot = f.slot(next);
    if (oldSlot === newSlot) continue;
    if (oldSlot && current && (m.edits[f.flag] || kindChanged)) m.speakerSelections[oldSlot] = { ids: [...current[f.key]], edited: m.edits[f.flag] };
    const stored = newSlot ? m.speakerSelections[newSlot] : undefined;
    if (stored) {
      next[f.key] = [...stored.ids];
      m.edits[f.flag] = stored.edited;
    } else {
      m.edits[f.flag] = false;
    }
  }
  if (patch.local_speakers !== undefined) m.edits.localSpeakers = true;
  if (patch.remote_speakers !== undefined) m.edits.remoteSpeakers = true;

  const onlySpeakers = Object.keys(patch).length > 0 && Object.keys(patch).every((k) => k === "local_speakers" || k === "remote_speakers") && !kindChanged;
  const save = !onlySpeakers || (singleIdentity(next) && patch.local_speakers !== undefined) ? next : null;
  return { settings: applySituation(settings, next), memory: m, save };
}

// The start preferences after remembering `situation`.
export function rememberSituation(prefs: StartPreferences, situation: Situation): StartPreferences {
  const previous = prefs.situations[situation.kind];
  return {
    last_kind: situation.kind,
    situations: {
      ...prefs.situations,
      [situation.kind]: {
        listening: situation.listening,
        local_presence: situation.local_presence,
        applications: [...situation.applications],
        own_speaker_id: singleIdentity(situation) ? situation.local_speakers[0] ?? null : previous?.own_speaker_id ?? null,
      },
    },
  };
}

// The message for the first fault of a source setting, or null.
export function validateSource(source: SourceSetting | null, registered: string[]): string | null {
  if (!source || source.mode === "plain") return null;
  const unregistered = "Some saved speakers are no longer registered. Update the speaker selection.";
  const known = (ids: string[]) => ids.every((id) => registered.includes(id));
  if (source.mode === "fixed") {
    if (!source.speaker_id) return "Select a fixed speaker.";
    return known([source.speaker_id]) ? null : unregistered;
  }
  if (source.identification.mode === "selected" && !known(source.identification.additional_speakers)) return unregistered;
  if (source.output_filter.mode !== "all") {
    if (!known(source.output_filter.speakers)) return unregistered;
    if (source.output_filter.speakers.length === 0) return "Select speakers for the output filter.";
  }
  const max = source.max_speakers;
  if (max !== null && !(Number.isInteger(max) && max > 0)) return "Maximum speakers must be a positive integer.";
  return null;
}

// Canonical JSON text: sorted keys, a missing cloud mode read as "quality" and a missing location as "default".
export function settingsText(settings: Settings): string {
  const sort = (v: unknown): unknown =>
    Array.isArray(v)
      ? v.map(sort)
      : v && typeof v === "object"
        ? Object.fromEntries(
            Object.keys(v as object)
              .sort()
              .map((k) => [k, sort((v as Record<string, unknown>)[k])]),
          )
        : v;
  return JSON.stringify(sort({ ...settings, cloud_asr_mode: settings.cloud_asr_mode ?? "quality", processing_location: settings.processing_location ?? "default" }));
}

export interface MergeInput {
  current: Settings;
  suggested: Settings;
  matched: string[];
  edits: SituationMemory["edits"];
  own: string | null;
}

// Merges calendar-suggested settings into the current ones; the user's edits always win.
export function mergeSuggestion({ current, suggested, matched, edits, own }: MergeInput): Settings {
  if (edits.preset) return current;
  const mine = situationOf(current);
  const d = edits.situation ? mine : situationOf(suggested);
  let out: Settings;
  if (d) {
    const next: Situation = structuredClone(d);
    if (edits.localSpeakers) next.local_speakers = [...(mine?.local_speakers ?? [])];
    else if (edits.situation) next.local_speakers = singleIdentity(d) ? d.local_speakers : distinct(d.local_speakers, matched, own ? [own] : []);
    if (edits.remoteSpeakers) next.remote_speakers = [...(mine?.remote_speakers ?? [])];
    else if (edits.situation && (d.kind === "online" || d.kind === "media")) next.remote_speakers = distinct(d.remote_speakers, matched).filter((id) => id !== own);
    out = applySituation(current, next);
  } else if (edits.situation) {
    const widen = (s: SourceSetting | null): SourceSetting | null =>
      s?.mode === "diarize" && s.identification.mode === "all" && matched.length > 0 ? { ...s, identification: { mode: "selected", additional_speakers: [...matched] } } : s;
    out = { ...current, microphone: widen(current.microphone), applications: current.applications.map((a) => ({ ...a, speaker: widen(a.speaker)! })) };
  } else {
    out = { ...current, microphone: suggested.microphone, applications: suggested.applications };
    if (suggested.microphone_echo_cancellation) out.microphone_echo_cancellation = suggested.microphone_echo_cancellation;
    else delete out.microphone_echo_cancellation;
  }
  out.keywords = current.keywords;
  if (current.processing_location === undefined) delete out.processing_location;
  else out.processing_location = current.processing_location;
  if (current.cloud_asr_mode === undefined) delete out.cloud_asr_mode;
  else out.cloud_asr_mode = current.cloud_asr_mode;
  return out;
}

export type SuggestionStatus = "" | "checking" | "loading" | "blocked" | "failed" | "edited" | "applied" | "unchanged";

export function mergeStatus(before: Settings, after: Settings, edits: SituationMemory["edits"]): SuggestionStatus {
  if (settingsText(before) !== settingsText(after)) return "applied";
  return Object.values(edits).some(Boolean) ? "edited" : "unchanged";
}

// Whether the merge changed a source field (use and setting of each source) or the speakers.
export function mergeChanges(before: Settings, after: Settings): { sources: boolean; speakers: boolean } {
  const sb = situationOf(before);
  const sa = situationOf(after);
  const sources =
    JSON.stringify([before.microphone, before.applications, before.microphone_echo_cancellation ?? null]) !==
    JSON.stringify([after.microphone, after.applications, after.microphone_echo_cancellation ?? null]);
  const speakers = JSON.stringify([sb?.local_speakers, sb?.remote_speakers]) !== JSON.stringify([sa?.local_speakers, sa?.remote_speakers]);
  return { sources, speakers };
}

export interface SuggestionFacts {
  status: SuggestionStatus;
  signIn: boolean;
  sessionExpired: boolean;
  changedSources: boolean;
  keptEdits: boolean;
}

// The suggestion status line: prefix and text (keys of the text table), or null when empty.
export function suggestionLine(f: SuggestionFacts): { prefix: string; text: string; extra?: string } | null {
  switch (f.status) {
    case "":
    case "failed":
      return null;
    case "checking":
      return { prefix: "Audio sources", text: "Checking automatic suggestions…" };
    case "loading":
      return { prefix: "Audio sources", text: "Checking calendar suggestions. You can edit or start now." };
    case "blocked":
      return {
        prefix: "Automatic suggestions",
        text: !f.signIn
          ? "Automatic suggestions are unavailable. You can configure these settings manually."
          : f.sessionExpired
            ? "Your session expired. Sign in again for automatic suggestions, or configure speakers and audio sources manually."
            : "Automatic suggestions require sign-in. You can choose speakers and audio sources manually.",
      };
    case "edited":
      return { prefix: "Audio sources", text: "Your edits were kept instead of the suggested settings." };
    case "applied":
    case "unchanged": {
      const text = f.changedSources ? "Suggestions from your calendar applied. You can change them." : "No additional settings suggested. You can use the current settings.";
      return { prefix: "Audio sources", text, ...(f.status === "applied" && f.keptEdits ? { extra: "Your manual edits were kept." } : {}) };
    }
  }
}

export function speakerStatus(f: { bootstrapLoading: boolean; ownLoading: boolean; status: SuggestionStatus; changedSpeakers: boolean; keptEdits: boolean }): string | null {
  if (f.bootstrapLoading) return "Loading registered speakers…";
  if (f.ownLoading) return "Checking your speaker identity…";
  switch (f.status) {
    case "checking":
      return "Checking suggestion access…";
    case "loading":
      return "Checking calendar suggestions…";
    case "blocked":
      return "Speaker suggestions unavailable.";
    case "edited":
      return "Your speaker edits were kept.";
    case "applied":
    case "unchanged":
      return f.changedSpeakers ? (f.keptEdits ? "Speaker suggestions applied. Edits kept." : "Speaker suggestions applied.") : "No additional speakers suggested.";
    default:
      return null;
  }
}
