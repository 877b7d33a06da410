// Rules of the Recording & storage page that do not need a view: the sources' application state,
// the storage estimate, sizes, login-start texts, draft states and draft paragraphs.
import { localeTag, t } from "../../i18n";
import type { Tone } from "../../components/Status";
import type { RecorderReply } from "../../status/recorderStatus";
import type { SourceEntry } from "../../shared/sources";
import { draftStatusTexts } from "../../timeline/draftLines";

export interface SourcesSettings {
  revision: number;
  sources: SourceEntry[];
}

export type ApplicationState = "dirty" | "applied" | "deferred" | "pending" | "unconfirmed";

// `stopped`: the recorder is known to be stopped; `applyFailed`: an apply failed and is still pending.
export function applicationState(input: {
  dirty: boolean;
  savedRevision: number | null;
  recorder: RecorderReply | null;
  stopped: boolean;
  applyFailed: boolean;
}): ApplicationState {
  if (input.dirty) return "dirty";
  const status = input.recorder?.status;
  if (!input.stopped && status) {
    const configuration = status.configuration;
    if (configuration && configuration.applied_revision === input.savedRevision && !configuration.error) return "applied";
  }
  if (input.stopped && !input.applyFailed) return "deferred";
  if (status || input.stopped) return "pending";
  return "unconfirmed";
}

export const applicationBadges: Record<ApplicationState, { key: string; tone: Tone }> = {
  dirty: { key: "Unsaved changes", tone: "warning" },
  applied: { key: "Applied", tone: "success" },
  deferred: { key: "Saved · Next start", tone: "neutral" },
  pending: { key: "Saved · Not applied", tone: "warning" },
  unconfirmed: { key: "Saved · Application unconfirmed", tone: "neutral" },
};

// MB of recording kept for `hours` of retention: 8 recorded hours a day per enabled source.
export function estimatedMegabytes(hours: number, enabledSources: number, compressed: boolean): number {
  return (hours / 24) * 8 * enabledSources * (compressed ? 10.2 : 172.8);
}

// Two significant digits of GB from 1000 MB on, else whole MB.
export function estimateText(megabytes: number): string {
  const number = (value: number) => new Intl.NumberFormat(localeTag(), { maximumFractionDigits: 20 }).format(value);
  if (megabytes >= 1000) return `${number(Number((megabytes / 1000).toPrecision(2)))} GB`;
  return `${number(Math.round(megabytes))} MB`;
}

const oneDecimal = (value: number) =>
  new Intl.NumberFormat(localeTag(), { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(value);

export function mibText(bytes: number): string {
  return oneDecimal(bytes / 1024 ** 2);
}

// The recorder's capacity limit: GiB from 1 GiB on, else MiB, one decimal.
export function capacityText(maxBytes: number | null | undefined): string {
  if (maxBytes === null || maxBytes === undefined || !Number.isFinite(maxBytes)) return t("Storage: Unavailable");
  if (maxBytes >= 1024 ** 3) return `${oneDecimal(maxBytes / 1024 ** 3)} GiB`;
  return `${oneDecimal(maxBytes / 1024 ** 2)} MiB`;
}

// Login start

export interface LoginBadge {
  key: string;
  tone: Tone;
}

export function loginBadge(status: string): LoginBadge {
  switch (status) {
    case "not_registered":
      return { key: "Login: Disabled", tone: "neutral" };
    case "enabled":
      return { key: "Enabled", tone: "active" };
    case "requires_approval":
      return { key: "Needs approval", tone: "warning" };
    case "not_found":
      return { key: "Not registered", tone: "warning" };
    default:
      return { key: "Login: Unavailable", tone: "neutral" };
  }
}

export function loginNote(status: string): string | null {
  if (status === "requires_approval") return "macOS approval required";
  if (status === "not_found") return "Registration not found. Turn on login recording to register.";
  if (status === "unavailable") return "Available in the bundled app";
  return null;
}

export function loginSavedMessage(status: string): string {
  if (status === "requires_approval") return "Allow Zozovezor in macOS Login Items.";
  if (status === "enabled") return "Login start registered. Check recording status in the menu bar.";
  if (status === "not_registered") return "Login start disabled. Current recording is unchanged.";
  return "Check the registration status.";
}

// Local drafts

const draftStates: Record<string, string> = {
  running: "Drafts running",
  processing: "Drafts processing",
  stopping: "Drafts stopping",
  stopped: "Drafts stopped",
  delayed: "Drafts delayed",
  failed: "Drafts need attention",
};

export function draftStateKey(state: string | null | undefined): string {
  return (state && draftStates[state]) || "Draft service unavailable";
}

export function draftStateTone(state: string | null | undefined, failed: boolean): Tone {
  if (failed || state === "failed" || state === "unavailable") return "warning";
  if (state === "running" || state === "processing") return "active";
  return "neutral";
}

// The dictionary key of a draft item's status line, shared with the timeline's draft lines.
export function draftItemStatusKey(status: string): string | null {
  return draftStatusTexts[status] ?? null;
}

export const retryableStatuses: ReadonlySet<string> = new Set(["failed", "empty", "deferred", "missing"]);

export interface DraftSegment {
  start_ms: number;
  end_ms: number;
  text: string;
}

export interface DraftItem {
  id: string | number;
  source: string;
  source_name?: string | null;
  start_ms: number;
  end_ms: number;
  status: string;
  error?: string | null;
  audio_available: boolean;
  audio_start_ms?: number | null;
  segments: DraftSegment[];
}

export interface DraftParagraph {
  start_ms: number;
  end_ms: number;
  text: string;
}

const sentenceEnd = /[。！？.!?]\s*$/u;

// A segment continues the paragraph when it starts within 15 s of its start and 2 s of its end and the
// paragraph has not ended a sentence. Texts join without a separator.
export function draftParagraphs(segments: readonly DraftSegment[]): DraftParagraph[] {
  const paragraphs: DraftParagraph[] = [];
  for (const segment of segments) {
    const last = paragraphs.at(-1);
    if (last && segment.start_ms < last.start_ms + 15_000 && segment.start_ms < last.end_ms + 2_000 && !sentenceEnd.test(last.text)) {
      last.text += segment.text;
      last.end_ms = Math.max(last.end_ms, segment.end_ms);
    } else {
      paragraphs.push({ start_ms: segment.start_ms, end_ms: segment.end_ms, text: segment.text });
    }
  }
  return paragraphs;
}

export function sortDrafts(items: readonly DraftItem[]): DraftItem[] {
  return [...items].sort((a, b) => a.start_ms - b.start_ms || String(a.id).localeCompare(String(b.id), undefined, { numeric: true }));
}

// The name of a draft source: the item's name, "Microphone", or the key without "application:".
export function draftSourceName(item: Pick<DraftItem, "source" | "source_name">): string {
  if (item.source_name) return item.source_name;
  if (item.source === "microphone") return t("Microphone");
  return item.source.startsWith("application:") ? item.source.slice("application:".length) : item.source;
}

// Playback offset in seconds into the draft's audio for a moment of the draft.
export function audioOffset(atMs: number, audioStartMs: number | null | undefined): number {
  return Math.max(0, (atMs - (audioStartMs ?? atMs)) / 1000);
}

export function timeOfDay(unixMs: number): string {
  return new Intl.DateTimeFormat(localeTag(), { hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" }).format(new Date(unixMs));
}
