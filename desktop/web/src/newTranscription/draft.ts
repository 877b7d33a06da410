// The form's starting values: from a job run again, a chosen file, a candidate, or the draft the
// workspace keeps between openings.
import { useEffect } from "react";
import type { TermsState } from "./TermsEditor";
import type { Feedback, SituationDraft } from "./useSituation";
import type { SituationMemory, SuggestionStatus } from "./situation";
import { defaultSettings, formatLocal, type CandidateChoice, type InputMode, type Settings } from "./model";

// The form state the workspace keeps between openings. The situation memory, suggestion outcome, term
// and preset fields are optional: a draft without them starts those parts afresh.
export interface NewTranscriptionDraft {
  inputMode: InputMode;
  start: string;
  end: string;
  file: string;
  recordedAt: string;
  settings: Settings;
  candidate: CandidateChoice | null;
  termInput?: string;
  termSources?: TermsState["sources"];
  termsResolved?: boolean;
  candidateEdits?: SituationMemory["edits"];
  candidateSettingsEdited?: boolean;
  candidateSettingsDone?: boolean;
  calendarSpeakers?: string[];
  speakerSelections?: SituationMemory["speakerSelections"];
  speakerHints?: string[];
  localGroupHints?: string[];
  onlineLocalPresence?: SituationMemory["onlineLocalPresence"];
  appHints?: string[];
  suggestionResults?: { speakers: boolean; sources: boolean; edited: boolean } | null;
  candidateFeedback?: Feedback | null;
  suggestionStatus?: SuggestionStatus;
  listeningChosen?: boolean;
  localIdentityChosen?: boolean;
  presetId?: string;
  saveOpen?: boolean;
  presetName?: string;
}

// The situation part of a kept draft, when it carries one.
export function restoredSituation(draft: NewTranscriptionDraft | null): SituationDraft | null {
  if (!draft?.candidateEdits) return null;
  return {
    memory: {
      edits: draft.candidateEdits,
      listeningChosen: !!draft.listeningChosen,
      localIdentityChosen: !!draft.localIdentityChosen,
      speakerHints: draft.speakerHints ?? [],
      appHints: draft.appHints ?? [],
      localGroupHints: draft.localGroupHints ?? [],
      onlineLocalPresence: draft.onlineLocalPresence ?? null,
      speakerSelections: draft.speakerSelections ?? {},
    },
    calendarSpeakers: draft.calendarSpeakers ?? [],
    feedback: draft.candidateFeedback ?? null,
    status: draft.suggestionStatus ?? "",
    done: !!draft.candidateSettingsDone,
  };
}

// Where the form takes its first values from.
export interface FormOrigin {
  // A job to run again: its recorded request when there is one, else its input.
  initialJob?: { id: string; request?: { input: unknown; settings: Settings }; input?: unknown } | null;
  // A chosen file path: the dialog opens in file mode.
  initialFile?: string | null;
  // A candidate choice from the candidates dialog.
  candidate?: CandidateChoice | null;
  draft?: NewTranscriptionDraft | null;
}

function minuteFloor(ms: number): number {
  return Math.floor(ms / 60000) * 60000;
}

export interface InitialForm {
  inputMode: InputMode;
  start: string;
  end: string;
  file: string;
  recordedAt: string;
  settings: Settings;
  candidate: CandidateChoice | null;
  fromJobWithoutRequest: boolean;
  draft: NewTranscriptionDraft | null;
}

export function initialForm(p: FormOrigin, now: number): InitialForm {
  const job = p.initialJob ?? null;
  const draft = job ? null : p.draft && (!p.candidate || p.draft.candidate?.id === p.candidate.id) ? p.draft : null;
  const candidate = job ? null : p.candidate ?? draft?.candidate ?? null;
  const jobInput = (job?.request?.input ?? job?.input ?? null) as
    | { kind: "recording"; start_ms: number; end_ms: number }
    | { kind: "file"; path: string; recorded_at: string }
    | null;
  const inputMode: InputMode = p.initialFile ? "file" : p.candidate ? "recording" : draft?.inputMode ?? (jobInput?.kind === "file" ? "file" : "recording");
  let start = formatLocal(minuteFloor(now - 30 * 60000));
  let end = formatLocal(minuteFloor(now));
  if (p.candidate && p.candidate.id !== draft?.candidate?.id) {
    start = formatLocal(Math.floor(p.candidate.start_ms / 1000) * 1000);
    end = formatLocal(Math.min(Math.ceil(p.candidate.end_ms / 1000) * 1000, Math.floor(now / 1000) * 1000));
  } else if (draft) {
    start = draft.start;
    end = draft.end;
  } else if (jobInput?.kind === "recording") {
    start = formatLocal(jobInput.start_ms, true);
    end = formatLocal(jobInput.end_ms, true);
  }
  const file = p.initialFile ?? draft?.file ?? (jobInput?.kind === "file" ? jobInput.path : "");
  const recordedAt = draft?.recordedAt ?? (jobInput?.kind === "file" ? formatLocal(Date.parse(jobInput.recorded_at), true) : "");
  const settings = job?.request?.settings ? structuredClone(job.request.settings) : draft?.settings ?? defaultSettings();
  return { inputMode, start, end, file, recordedAt, settings, candidate, fromJobWithoutRequest: !!job && !job.request, draft };
}

// The form as the workspace keeps it, handed on at every change.
export function useKeptDraft(
  onDraftChange: ((draft: NewTranscriptionDraft) => void) | null,
  form: Pick<NewTranscriptionDraft, "inputMode" | "start" | "end" | "file" | "recordedAt" | "settings" | "candidate" | "presetId" | "saveOpen" | "presetName"> & {
    terms: TermsState;
    situation: SituationDraft;
    changes: { speakers: boolean; sources: boolean };
  },
): void {
  const { inputMode, start, end, file, recordedAt, settings, candidate, terms, presetId, saveOpen, presetName } = form;
  const sd = form.situation;
  useEffect(() => {
    if (!onDraftChange) return;
    const m = sd.memory;
    const edited = Object.values(m.edits).some(Boolean);
    const results = sd.feedback ? { ...form.changes, edited } : null;
    onDraftChange({
      inputMode,
      start,
      end,
      file,
      recordedAt,
      settings,
      candidate,
      termInput: terms.input,
      termSources: terms.sources,
      termsResolved: terms.resolved,
      candidateEdits: m.edits,
      candidateSettingsEdited: edited,
      candidateSettingsDone: sd.done,
      calendarSpeakers: sd.calendarSpeakers,
      speakerSelections: m.speakerSelections,
      speakerHints: m.speakerHints,
      localGroupHints: m.localGroupHints,
      onlineLocalPresence: m.onlineLocalPresence,
      appHints: m.appHints,
      suggestionResults: results,
      candidateFeedback: sd.feedback,
      suggestionStatus: sd.status,
      listeningChosen: m.listeningChosen,
      localIdentityChosen: m.localIdentityChosen,
      presetId,
      saveOpen,
      presetName,
    });
  }, [inputMode, start, end, file, recordedAt, settings, candidate, terms, sd.memory, sd.calendarSpeakers, sd.feedback, sd.status, sd.done, presetId, saveOpen, presetName]); // eslint-disable-line react-hooks/exhaustive-deps
}
