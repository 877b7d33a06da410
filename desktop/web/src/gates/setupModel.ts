// First-run setup: the answers, their defaults, the resume check and the local preparation status texts.
import { t } from "../i18n";
import type { SourceEntry } from "../shared/sources";
import type { LocalStatus } from "../native/wire/setup";
export type { Component, LocalStatus } from "../native/wire/setup";

export type Location = "local" | "cloud";
export type ConversationLanguage = "ja" | "en" | "auto";

export interface SetupAnswers {
  next: number;
  location: Location;
  language: ConversationLanguage;
  sources: SourceEntry[];
  login: boolean;
  drafts: boolean;
  retention_hours: number;
  calendar: boolean;
  complete: boolean;
  loginPending?: boolean;
}

export const lastStep = 8;
export const maxRetentionHours = 720;

// The microphone entry, named in the language the window shows (the recording agent shows the saved names).
export function defaultMicrophone(): SourceEntry {
  return { source: { source: "microphone" }, display_name: t("Microphone"), enabled: true };
}

const locations: readonly Location[] = ["local", "cloud"];
const languages: readonly ConversationLanguage[] = ["ja", "en", "auto"];

function isSourceEntry(value: unknown): value is SourceEntry {
  if (!value || typeof value !== "object") return false;
  const entry = value as Partial<SourceEntry>;
  return Boolean(entry.source && typeof entry.source === "object" && typeof entry.source.source === "string") && typeof entry.display_name === "string";
}

// The defaults overlaid by a stored state; fields of the wrong kind keep their default. The
// conversation language defaults to `defaultLanguage` (the interface's), else Japanese.
export function answersFrom(stored: Record<string, unknown> | null | undefined, defaultLanguage?: string): SetupAnswers {
  const s = stored ?? {};
  const language = languages.includes(defaultLanguage as ConversationLanguage) ? (defaultLanguage as ConversationLanguage) : "ja";
  const flag = (value: unknown, fallback: boolean) => (typeof value === "boolean" ? value : fallback);
  let retention = 168;
  if (typeof s.retention_hours === "number" && Number.isFinite(s.retention_hours)) retention = s.retention_hours;
  else if (typeof s.days === "number" && Number.isFinite(s.days)) retention = s.days * 24;
  const next = typeof s.next === "number" && Number.isInteger(s.next) ? Math.min(Math.max(s.next, 0), lastStep) : 0;
  const answers: SetupAnswers = {
    next,
    location: locations.includes(s.location as Location) ? (s.location as Location) : "local",
    language: languages.includes(s.language as ConversationLanguage) ? (s.language as ConversationLanguage) : language,
    sources: Array.isArray(s.sources) && s.sources.every(isSourceEntry) ? (s.sources as SourceEntry[]) : [defaultMicrophone()],
    login: flag(s.login, true),
    drafts: flag(s.drafts, true),
    retention_hours: retention,
    calendar: flag(s.calendar, true),
    complete: flag(s.complete, false),
  };
  if (typeof s.loginPending === "boolean") answers.loginPending = s.loginPending;
  return answers;
}

export function validRetention(hours: number): boolean {
  return Number.isInteger(hours) && hours >= 1 && hours <= maxRetentionHours;
}

export function needsDownload(status: LocalStatus | null | undefined): boolean {
  if (!status) return false;
  return (
    status.speech?.state === "download_required" ||
    status.diarization?.reason === "prepare_runtime" ||
    status.identification?.reason === "prepare_runtime"
  );
}

export function statusError(status: LocalStatus | null | undefined): string | null {
  return status?.error ? String(status.error) : null;
}

// True when step 2 must be confirmed again for this Mac.
export function localNeedsStep2(status: LocalStatus | null | undefined): boolean {
  if (!status) return true;
  return !status.running && (statusError(status) !== null || needsDownload(status));
}

export interface ResumeFacts {
  signedIn: () => Promise<boolean>;
  // Absent when the local status is not checked (the final check before saving).
  localStatus?: (language: ConversationLanguage) => Promise<LocalStatus | null>;
  calendarReady: () => Promise<boolean>;
}

// The step setup starts (or must return) at for these answers.
export async function resumeStep(answers: SetupAnswers, facts: ResumeFacts): Promise<number> {
  if (answers.next > 2) {
    if (answers.location === "cloud") {
      const signedIn = await facts.signedIn().catch(() => false);
      if (!signedIn) return 2;
    } else if (facts.localStatus) {
      const status = await facts.localStatus(answers.language).catch(() => null);
      if (localNeedsStep2(status)) return 2;
    }
  }
  if (answers.next > 6 && !validRetention(answers.retention_hours)) return 6;
  if (answers.next > 7 && answers.calendar) {
    const ready = await facts.calendarReady().catch(() => false);
    if (!ready) return 7;
  }
  return answers.next;
}

// The `next` to save after confirming `step`: changing the location or the language makes the later
// steps unconfirmed again.
export function nextAfter(step: number, savedNext: number, changedBasis: boolean): number {
  if (changedBasis) return step + 1;
  return Math.max(savedNext, step + 1);
}

export type PreparationText =
  | "Check preparation status"
  | "Downloading speaker data"
  | "Extracting speaker data"
  | "Verifying speaker data"
  | "Preparing speech recognition data"
  | "Preparing processing data"
  | "Download required"
  | "Transcription and speaker processing are ready"
  | "Check feature availability"
  | "Checking status";

export function preparationRunning(status: LocalStatus | null, loopRunning: boolean): boolean {
  return Boolean(status?.running) || loopRunning || status?.speech?.state === "preparing";
}

export function preparationText(status: LocalStatus | null, loopRunning: boolean, error: string | null): PreparationText {
  if (error || statusError(status)) return "Check preparation status";
  if (preparationRunning(status, loopRunning)) {
    switch (status?.phase) {
      case "download":
        return "Downloading speaker data";
      case "extract":
        return "Extracting speaker data";
      case "verify":
        return "Verifying speaker data";
      case "speech":
        return "Preparing speech recognition data";
      default:
        return status?.speech?.state === "preparing" ? "Preparing speech recognition data" : "Preparing processing data";
    }
  }
  if (!status) return "Checking status";
  if (needsDownload(status)) return "Download required";
  if (status.speech?.state === "ready" && status.diarization?.state === "ready" && status.identification?.state === "ready") {
    return "Transcription and speaker processing are ready";
  }
  return "Check feature availability";
}

// Whole percent of the running preparation, or null when the phase reports none.
export function preparationPercent(status: LocalStatus | null): number | null {
  if (!status) return null;
  let ratio: number | null = null;
  if (status.phase === "download" && typeof status.received_bytes === "number" && typeof status.total_bytes === "number" && status.total_bytes > 0) {
    ratio = status.received_bytes / status.total_bytes;
  } else if (status.phase === "speech" && typeof status.fraction === "number") {
    ratio = status.fraction;
  }
  if (ratio === null || !Number.isFinite(ratio)) return null;
  return Math.min(100, Math.max(0, Math.floor(ratio * 100)));
}

export interface StepInfo {
  title: string;
  group: number;
}

export const steps: readonly StepInfo[] = [
  { title: "Processing location", group: 0 },
  { title: "Conversation language", group: 0 },
  { title: "Processing setup", group: 0 },
  { title: "Recording sources", group: 1 },
  { title: "Recording at login", group: 2 },
  { title: "Drafts", group: 2 },
  { title: "Retention period", group: 2 },
  { title: "Calendar", group: 3 },
  { title: "Review settings", group: 4 },
];

export const groups: readonly { title: string; first: number }[] = [
  { title: "Processing setup", first: 0 },
  { title: "Sources and permissions", first: 3 },
  { title: "Recording and storage", first: 4 },
  { title: "Calendar", first: 7 },
  { title: "Review settings", first: 8 },
];

// A login registration reply that matches the wanted setting.
export function loginRegistered(wanted: boolean, reply: unknown): boolean {
  return wanted ? reply === "enabled" : reply === "not_registered";
}
