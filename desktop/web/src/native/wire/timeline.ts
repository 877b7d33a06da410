// What the recording timeline's commands answer: waveforms, drafts, candidates and suggested ranges.
import type { SourceRecord } from "./sources";
import type { Settings } from "./transcription";

export interface WaveformClip {
  source: string;
  start_unix_ms: number;
  end_unix_ms: number;
  peaks: number[];
}

export interface DraftSegment {
  start_ms: number;
  end_ms: number;
  text: string;
}

export interface LocalDraft {
  id: number;
  source: string;
  status: string;
  audio_available: boolean;
  segments: DraftSegment[];
}

export type CandidateBasis = "calendar" | "calendar_activity" | "audio_activity";

export interface ConversationCandidate {
  id: string;
  title: string | null;
  start_ms: number;
  end_ms: number;
  basis: CandidateBasis | string;
  provisional: boolean;
  sources: SourceRecord[];
}

export interface UsageRange {
  start_unix_ms: number;
  end_unix_ms: number;
}

export interface CandidateUsage {
  completed: UsageRange[];
  running: UsageRange[];
}

export interface CandidatesReply {
  candidates: ConversationCandidate[];
  usage?: Record<string, CandidateUsage>;
  warning?: string | null;
}

export interface RangeSuggestion {
  kind: string;
  source: SourceRecord;
  start_unix_ms: number;
  end_unix_ms: number;
  activity_range?: { start_unix_ms: number; end_unix_ms: number } | null;
}

export interface SuggestionsReply {
  analyzed_range?: { start_unix_ms: number; end_unix_ms: number };
  candidates?: RangeSuggestion[] | null;
  [field: string]: unknown;
}

export interface RecordingPreview {
  start_ms: number;
  end_ms: number;
  bytes: number[];
}

export interface Bootstrap {
  presets?: Array<{ id: string; name: string; settings: Settings }>;
  default_pipeline?: string;
  last_cloud_asr_mode?: string | null;
  last_started_processing_location?: string | null;
  initial_processing_location?: string | null;
  transcription_max_duration_seconds?: number | null;
  recording_reference_root?: string | null;
  [field: string]: unknown;
}

export interface RecorderStatus {
  status: {
    state: string;
    sources?: Array<{ source: { source: string; bundle_id?: string }; state: { kind: string }; latest_finalized_unix_ms?: number }>;
  };
}
