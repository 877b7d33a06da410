// What the new-transcription commands take and answer: run settings, the start request, coverage.
import { replyChecks } from "./replyError";

export type SourceSetting =
  | { mode: "plain" }
  | { mode: "fixed"; speaker_id: string }
  | {
      mode: "diarize";
      identification: { mode: "all" } | { mode: "selected"; additional_speakers: string[] };
      max_speakers: number | null;
      output_filter: { mode: "all" } | { mode: "include" | "exclude"; speakers: string[] };
    };

export interface Settings {
  pipeline: string;
  keywords: string[];
  microphone: SourceSetting | null;
  applications: Array<{ bundle_id: string; speaker: SourceSetting }>;
  microphone_echo_cancellation?: { reference_applications: string[] };
  situation?: unknown;
  processing_location?: string;
  cloud_asr_mode?: string;
}

export interface CandidateChoice {
  id: string;
  title?: string | null;
  start_ms: number;
  end_ms: number;
  basis: string;
  provisional?: boolean;
  sources?: unknown[];
  reuse?: boolean;
}

export interface StartArguments {
  request: {
    input: { kind: "recording"; start_ms: number; end_ms: number } | { kind: "file"; path: string; recorded_at: string };
    settings: Settings;
    language_overrides?: { transcription_language: "ja" };
  };
  candidate?: CandidateChoice;
  reuseCandidate?: boolean;
}

export interface CoverageReport {
  requested_range: { start_unix_ms: number; end_unix_ms: number };
  sources: Array<{
    source: { source: "microphone" | "application"; bundle_id?: string };
    intervals: Array<{ start_unix_ms: number; end_unix_ms: number; state: { kind: "covered" | "gap"; detail?: string } }>;
  }>;
  default_output_listening?: string;
}

// The coverage reply as the views read it, checked: a reply that lacks a field or holds one of another
// type fails with a ReplyError naming that field (the request's error, with the field in its details),
// instead of failing later in a view that reads it.
export function coverageReport(value: unknown): CoverageReport {
  const { fail, object, number, list } = replyChecks("Recording availability could not be read. Try again.", "The coverage reply is incomplete");
  const reply = object(value, "the reply");
  const range = object(reply.requested_range, "requested_range");
  number(range.start_unix_ms, "requested_range.start_unix_ms");
  number(range.end_unix_ms, "requested_range.end_unix_ms");
  list(reply.sources, "sources").forEach((entry, i) => {
    const source = object(entry, `sources[${i}]`);
    if (typeof object(source.source, `sources[${i}].source`).source !== "string") fail(`sources[${i}].source.source`);
    list(source.intervals, `sources[${i}].intervals`).forEach((interval, j) => {
      const at = `sources[${i}].intervals[${j}]`;
      const fields = object(interval, at);
      number(fields.start_unix_ms, `${at}.start_unix_ms`);
      number(fields.end_unix_ms, `${at}.end_unix_ms`);
      if (typeof object(fields.state, `${at}.state`).kind !== "string") fail(`${at}.state.kind`);
    });
  });
  if (reply.default_output_listening !== undefined && reply.default_output_listening !== null && typeof reply.default_output_listening !== "string") fail("default_output_listening");
  return value as CoverageReport;
}

export interface EstimateQuantities {
  asr_ms: number;
  diarization_ms: number;
  basis: string;
  assumptions: string[];
}

export interface ReferenceRates {
  enabled: boolean;
  currency: string;
  rates?: Array<{ operation: string; cloud_asr_mode?: string | null; nanos_per_minute: number }>;
  // Cloud recognition modes the service offers ("quality", "lite_ja").
  cloud_asr_modes?: string[];
}

export type EstimateInput = { kind: "recording"; start_ms: number; end_ms: number } | { kind: "file"; path: string; recorded_at: string };

export interface EstimateRequest {
  input: EstimateInput;
  settings: Settings;
}

export type Kind = "online" | "in_person" | "media" | "memo";

export type Listening = "headphones" | "speakers" | "unknown";

export type Presence = "alone" | "group" | "unknown";

export interface SituationPreference {
  listening: Listening;
  local_presence: Presence;
  applications: string[];
  own_speaker_id: string | null;
}

export interface StartPreferences {
  last_kind: Kind | null;
  situations: Partial<Record<Kind, SituationPreference>>;
}

export interface Glossary {
  id: string;
  name: string;
  terms: string[];
}

export interface Preset {
  id: string;
  name: string;
  settings: Settings;
}

export interface TermCandidate {
  original: string;
  suggestion: string;
}
