// Shapes and rules of the relabel, speaker-correction and retry views, kept free of React so they
// can be checked as tables.
import { t } from "../i18n";
import { accessFromError, type Access } from "../shared/access";
import { accessStatusText } from "../components/ReadinessButton";
import { errorText } from "../shared/errors";
import type { RelabelTarget, RelabelPlan, RelabelPlanReply, SpeakerMatch } from "../native/wire/relabel";
export type { SpeakerCorrection, Candidates, RelabelTarget, RelabelPlan, RelabelPlanReply, SpeakerMatch } from "../native/wire/relabel";

export interface RegisteredSpeaker {
  id: string;
  display_name?: string | null;
  [field: string]: unknown;
}

export interface SourceSettings {
  source: string;
  // The identification the source was diarized with: the engine's record ({mode: "all"} or {mode:
  // "selected", additional_speakers}), or true; null or absent when it is not known.
  speaker_identification?: boolean | { mode?: string; additional_speakers?: string[] | null } | null;
  resolved_identification?: { mode?: string; speakers?: string[] | null } | null;
  fixed_speaker?: string | null;
}

export interface FailureCapture {
  source: string;
  start_unix_ms: number | null;
  duration_ms: number | null;
}

// The parts of `transcript_detail` these views read.
export interface RerunDetail {
  has_final_transcript?: boolean;
  processing?: unknown;
  relabel_sources?: string[] | null;
  source_settings?: SourceSettings[] | null;
  corrections?: Array<{ version?: number; applied_to?: Array<{ source: string }> | null }> | null;
  start_conditions?: { version?: number; situation?: { kind?: string } | null } | null;
  sources?: Array<string | { source?: string }> | null;
  entry: {
    run_id: string;
    title?: string | null;
    status?: string;
    started_at_unix_ms?: number | null;
    duration_ms?: number | null;
    speaker_display_names?: Record<string, string> | null;
    transcription_failure?: { retryable?: boolean; reason?: string | null; captures?: FailureCapture[] | null } | null;
  };
  [field: string]: unknown;
}

// "handling": new speaker handling for the saved audio (a plain relabel).
export type Purpose = "speakers" | "handling" | "summary" | "retry";

export function isBlockedPlan(reply: RelabelPlanReply): reply is { blocked: string } {
  return typeof (reply as { blocked?: unknown }).blocked === "string";
}

const blockedTexts: Record<string, string> = {
  busy: "This conversation is being processed. Check again when it finishes.",
  incomplete: "Finish transcribing this conversation before identifying speakers again.",
  settings_unknown: "The original speaker settings for this audio could not be restored.",
  fixed_speaker: "This audio was saved with a fixed speaker or without speaker separation.",
  audio_unavailable: "Some of the original audio for this source is missing or unavailable.",
  registration_unavailable: "The voice registered from this audio source is no longer available.",
  candidate_unavailable: "A speaker in the saved candidate list is no longer available.",
};

// Why a relabel plan cannot run; an unknown reason reads like a failed check.
export function blockedText(reason: string): string {
  return t(blockedTexts[reason] ?? "Could not check the saved audio and speaker settings.");
}

export const conditionsChanged = "The saved conditions changed. Check them before starting again.";

// The message of a failed relabel start, and whether the plan must be dropped.
export function relabelStartError(error: unknown, accountState: string | null): { text: string; dropPlan: boolean } {
  const text = errorText(error);
  if (text.includes("relabel_conditions_changed")) return { text: t(conditionsChanged), dropPlan: true };
  const access = accessFromError(text);
  if (access) return { text: accessStatusText({ state: access }, accountState) ?? text, dropPlan: false };
  return { text: t("Could not start speaker identification. Try again."), dropPlan: false };
}

// The message of a failed retry start, as stored for the run.
export function retryErrorText(error: unknown, accountState: string | null): string {
  const text = errorText(error);
  if (text.includes("This candidate already has a transcription running for an overlapping time range.")) {
    return t("An overlapping transcription is running. Wait for it to finish before retrying.");
  }
  const access = accessFromError(text);
  if (access) return accessStatusText({ state: access }, accountState) ?? text;
  return text;
}

function sourceName(item: string | { source?: string }): string | undefined {
  return typeof item === "string" ? item : item.source;
}

// A conversation imported from an audio file has no saved conversation type to show.
export function fromAudioFile(detail: RerunDetail): boolean {
  const names = [
    ...(detail.sources ?? []).map(sourceName),
    ...(detail.source_settings ?? []).map((settings) => settings.source),
    ...(detail.relabel_sources ?? []),
  ];
  return names.includes("file");
}

const situations: Record<string, string> = {
  online: "Online conversation",
  in_person: "In-person conversation",
  media: "App audio",
  memo: "Voice memo",
};

export function situationText(detail: RerunDetail): string {
  const conditions = detail.start_conditions;
  const kind = conditions?.version === 1 ? conditions.situation?.kind : undefined;
  return t(situations[kind ?? ""] ?? "Not recorded");
}

export function hasFailure(detail: RerunDetail): boolean {
  return Boolean(detail.entry.transcription_failure);
}

export interface Choices {
  speakers: boolean;
  summary: boolean;
  retry: boolean;
}

// Which of the rerun choices can be entered.
export function enabledChoices(detail: RerunDetail, blocked: boolean): Choices {
  const failure = detail.entry.transcription_failure;
  return {
    speakers: !blocked && (detail.relabel_sources ?? []).length > 0,
    summary: !blocked && detail.has_final_transcript === true && !failure,
    retry: !blocked && Boolean(failure?.retryable),
  };
}

// Whether the source's speakers were identified with a known identification.
export function identified(settings: SourceSettings | undefined): boolean {
  const saved = settings?.speaker_identification;
  return saved === true || (typeof saved === "object" && saved !== null && typeof saved.mode === "string");
}

// "Saved candidates" of a source's identification: names, "All registered speakers" or "Not recorded".
// The resolved identification is left out when it is everyone; the saved one then says "all".
export function savedCandidatesText(settings: SourceSettings, names: (id: string) => string): string {
  const recorded = settings.speaker_identification;
  const saved = settings.resolved_identification ?? (typeof recorded === "object" && recorded?.mode === "all" ? { mode: "all" } : null);
  if (saved?.mode === "all") return t("All registered speakers");
  if (saved?.mode === "selected") {
    const ids = saved.speakers ?? [];
    return ids.length > 0 ? ids.map(names).join(", ") : t("None");
  }
  return t("Not recorded");
}

export function correctedSource(detail: RerunDetail, source: string): boolean {
  return (detail.corrections ?? []).some((correction) => correction.version === 1 && (correction.applied_to ?? []).some((item) => item.source === source));
}

// The starting candidate choice for a source: everyone when saved as all, else the saved ids.
export function initialChoice(settings: SourceSettings | undefined): { all: boolean; ids: string[] } {
  const saved = settings?.resolved_identification;
  if (saved?.mode === "selected") return { all: false, ids: [...(saved.speakers ?? [])] };
  return { all: true, ids: [] };
}

export function canReviewIdentification(settings: SourceSettings | undefined): boolean {
  return identified(settings) && (settings!.fixed_speaker == null || settings!.fixed_speaker === "");
}

// The registered speakers with the utterance's voice matches first, best score first (the engine's order
// among equal scores); the others keep the list's order. Matches of unknown speakers and scores that are
// not finite numbers are ignored; a speaker matched twice keeps its best score.
export function orderByMatches<S extends { id: string }>(speakers: readonly S[], matches: readonly SpeakerMatch[]): Array<{ speaker: S; score: number | null }> {
  const best = new Map<string, number>();
  for (const match of matches) {
    if (typeof match?.speaker_id !== "string" || typeof match.score !== "number" || !Number.isFinite(match.score)) continue;
    if (!speakers.some((speaker) => speaker.id === match.speaker_id)) continue;
    if (!best.has(match.speaker_id) || best.get(match.speaker_id)! < match.score) best.set(match.speaker_id, match.score);
  }
  const rank = [...best.keys()];
  const matched = speakers
    .filter((speaker) => best.has(speaker.id))
    .sort((a, b) => best.get(b.id)! - best.get(a.id)! || rank.indexOf(a.id) - rank.indexOf(b.id));
  return [
    ...matched.map((speaker) => ({ speaker, score: best.get(speaker.id)! })),
    ...speakers.filter((speaker) => !best.has(speaker.id)).map((speaker) => ({ speaker, score: null })),
  ];
}

// "87%": a match score as a whole percentage, clamped to 0..100.
export function matchPercent(score: number): string {
  return `${Math.round(Math.min(1, Math.max(0, score)) * 100)}%`;
}

// Whether the title, summary and outline would be made on this computer, which has no model for them.
export function summaryHere(access: Access | null): boolean {
  const route = access?.route as { text?: string } | undefined;
  if (route && typeof route === "object") return route.text === "local";
  return access?.location === "local";
}

// What a retry of failed parts does, as the dialog says it: only what happens with this processing
// (no title, summary or outline where they would be made here), and the part that holds either way
// until the processing is known.
export function retryIntro(access: Access | null): string {
  return access === null || summaryHere(access)
    ? t("Retry only the missing sections. Recovered text is saved.")
    : t("Retry only the missing sections. Recovered text is saved before generating the title, summary and outline.");
}

// What regenerating the summary does, as the dialog says it: where it would be made on this computer,
// which has none, that it cannot be made here.
export function summaryIntro(access: Access | null): string {
  return access !== null && summaryHere(access)
    ? t("This computer has no on-device summary model, so the title, summary and outline cannot be regenerated here.")
    : t("Regenerate the title, summary and outline from the current transcript. Your display title and edits are kept.");
}

// The "Processing location" lines of the summary and retry purposes.
export function processingLines(purpose: "summary" | "retry", detail: RerunDetail, access: Access | null): string[] {
  const lines: string[] = [];
  if (detail.processing == null) lines.push(t("The original processing location was not saved. Current settings will be used."));
  const route = access?.route as { audio?: string; text?: string } | undefined;
  if (route && typeof route === "object") {
    if (purpose === "retry") {
      lines.push(
        route.audio === "local"
          ? t("Missing audio sections are processed on this Mac.")
          : route.audio === "cloud"
            ? t("Missing audio sections are sent to Zozovezor cloud processing (usage charges apply).")
            : t("Missing audio sections are sent to your configured provider (provider charges apply)."),
      );
    }
    lines.push(
      route.text === "local"
        ? t("No summary is generated: this computer has no on-device summary model.")
        : route.text === "cloud"
          ? t("The transcript is sent to Zozovezor cloud processing for the summary (usage charges apply).")
          : t("The transcript is sent to your configured provider for the summary (provider charges apply)."),
    );
  } else if (access?.location !== undefined) {
    if (access.location === "local") lines.push(t("Local processing"));
    else if (purpose === "summary") lines.push(t("The current transcript is sent to the configured provider for generation."));
    else if (access.location === "mixed") lines.push(t("Some steps use an external provider. Depending on the saved settings, audio or recovered text may be sent."));
    else lines.push(t("Missing audio sections are sent for processing, followed by the recovered transcript for generation."));
  }
  lines.push(t("Processing time depends on the amount of content and the processing location."));
  return lines;
}

// "Processing location" of a relabel plan.
export function relabelProcessingText(plan: RelabelPlan): string {
  if (plan.method === "saved_features") return t("Matches saved voice features on this Mac.");
  if (plan.processing === "local") return t("Processes on this Mac. Time depends on the length of the audio.");
  if (plan.processing === "byok") return t("Sends this audio to the configured provider. Time depends on audio length and service availability.");
  return t("Sends this audio for cloud speaker separation. Time depends on audio length and service availability.");
}

// "Effect on this conversation": who is matched.
export function relabelEffectText(target: RelabelTarget, plan: RelabelPlan, names: (id: string) => string, joinList: (items: string[]) => string): string {
  const candidates = plan.target.candidates;
  const registered = "speaker_id" in target ? target.speaker_id : null;
  const speakerName = plan.target.speaker_name ?? registered ?? "";
  if (candidates.mode === "all") {
    return registered === null ? t("Match all registered speakers") : t("Match all registered speakers, including {0}.", speakerName);
  }
  const listed = candidates.speakers.map((id) => (id === registered ? speakerName : names(id)));
  return t("Match these speakers: {0}", joinList(listed));
}

// One save of a term, made once and resent unchanged until its result is known, so a lost reply
// never adds the term twice.
export interface TermSaveRecord {
  requestId: string;
  id: string | null;
  name: string;
  term: string;
  event: { key: string; title: string | null } | null;
}

export interface SavedGlossary {
  id: string;
  name: string;
  [field: string]: unknown;
}

export interface TermSaveBackend {
  addGlossaryTerm(record: { requestId: string; id: string | null; name: string; term: string; eventKey: string | null; eventTitle: string | null }): Promise<SavedGlossary>;
  glossaryAdditionResult(requestId: string): Promise<SavedGlossary | null>;
}

export type TermSaveOutcome =
  | { kind: "saved"; glossary: SavedGlossary; record: TermSaveRecord }
  // The result is unknown; the record is kept and the next attempt resends it.
  | { kind: "unconfirmed"; text: string }
  | { kind: "failed"; text: string };

export function termError(term: string): string | null {
  if (term.trim() === "") return t("Enter a term to register.");
  if (/[<>\r\n]/.test(term)) return t("A term cannot contain angle brackets or line breaks.");
  return null;
}

export class TermSaver {
  private held: TermSaveRecord | null = null;
  private inFlight = false;

  constructor(
    private backend: TermSaveBackend,
    private newId: () => string = () => crypto.randomUUID(),
  ) {}

  get pending(): TermSaveRecord | null {
    return this.held;
  }

  // Saves `input` (or resends the held record, whose input wins); null while a save is in flight.
  async save(input: Omit<TermSaveRecord, "requestId">): Promise<TermSaveOutcome | null> {
    if (this.inFlight) return null;
    this.inFlight = true;
    const record = (this.held ??= { ...input, name: input.name.trim(), term: input.term.trim(), requestId: this.newId() });
    const request = {
      requestId: record.requestId,
      id: record.id,
      name: record.name,
      term: record.term,
      eventKey: record.event?.key ?? null,
      eventTitle: record.event?.title ?? null,
    };
    try {
      const glossary = await this.backend.addGlossaryTerm(request);
      this.held = null;
      return { kind: "saved", glossary, record };
    } catch {
      let confirmed: SavedGlossary | null;
      try {
        confirmed = await this.backend.glossaryAdditionResult(record.requestId);
      } catch {
        return { kind: "unconfirmed", text: t("The save could not be confirmed. Your input is kept. Retry checks the same save without adding it twice.") };
      }
      if (confirmed) {
        this.held = null;
        return { kind: "saved", glossary: confirmed, record };
      }
      this.held = null;
      return { kind: "failed", text: t("The term was not saved. Check the glossary name and input, then try again.") };
    } finally {
      this.inFlight = false;
    }
  }
}
