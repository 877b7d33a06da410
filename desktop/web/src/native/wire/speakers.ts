// What the speaker registry's commands take and answer.

export interface RegisteredSpeaker {
  id: string;
  display_name: string;
}

export interface OwnVoice {
  id: string | null;
  editable: boolean;
}

export interface SpeakerRegistration {
  id: string;
  display_name: string;
  path: string;
  start_second: number;
  duration_ms: number;
  replace: boolean;
}

export interface CandidateOrigin {
  run_id: string;
  source: string;
  sample_start_in_run_ms: number;
  sample_duration_ms: number;
}

export interface CandidateAnchor {
  capture_index: number;
  default_start_in_run_ms: number;
}

export interface SpeakerCandidate {
  source: string;
  unknown_speaker: string;
  sample_start_in_run_ms: number;
  sample_duration_ms: number;
  adjustable_start_in_run_ms?: number | null;
  adjustable_end_in_run_ms?: number | null;
  preview_path: string;
  text?: string | null;
  capture_index?: number | null;
}

export interface VoiceRegistration {
  origin: CandidateOrigin;
  speaker_id: string;
  available: boolean;
}

export interface CandidateWaveform {
  start_in_run_ms: number;
  end_in_run_ms: number;
  peaks: number[];
}

export interface PersonSummary {
  updating: boolean;
  stale: boolean;
  error: string | null;
  enabled: boolean;
  generated_at_ms: number | null;
  summary: { items: Array<{ section: "about" | "recent" | "changes"; text: string }> } | null;
}

export interface NameProposal {
  suggested_id: string;
  display_name_ja: string;
  display_name_en: string;
  components: { status: "suggested" | "insufficient" | string; japanese_name: boolean; warnings: string[] };
}

export interface PersonDecision {
  speaker_id: string | null;
  deferred_runs: string[];
}

export interface EventParticipant {
  key: string;
  name: string | null;
  email: string | null;
  run_ids: string[];
  // The stored link of this person, as last read.
  decision?: PersonDecision;
}
