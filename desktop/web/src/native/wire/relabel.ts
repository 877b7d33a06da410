// What the commands that change a saved conversation take and answer: corrections, relabel targets and plans, voice matches.
import type { SourceSetting } from "./transcription";

export interface SpeakerCorrection {
  source: string;
  start_ms: number;
  end_ms: number;
  previous_speaker_id: string;
  speaker_id: string;
}

export type Candidates = { mode: "all" } | { mode: "selected"; speakers: string[] };

export type RelabelTarget = { source: string; candidates: Candidates } | { source: string; speaker_id: string };

export interface RelabelPlan {
  target: { candidates: Candidates; speaker_name?: string | null; audio_duration_ms?: number | null };
  method?: string;
  processing?: string;
  [field: string]: unknown;
}

export type RelabelPlanReply = { blocked: string } | RelabelPlan;

// One registered voice that matches an utterance's speaker (`speaker_matches` entries): cosine score 0..1.
export interface SpeakerMatch {
  speaker_id: string;
  score: number;
}

export interface RelabelRequest {
  run_id: string;
  microphone: SourceSetting | null;
  application: SourceSetting | null;
}
