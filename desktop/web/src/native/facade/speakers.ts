// The registry of known voices: speakers, the own voice, samples, registration from WAV files and from
// voice candidates of saved conversations, person summaries and name suggestions.
import { invoke } from "../bridge";
import type { Facade } from "../facade";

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

declare module "../facade" {
  interface Facade {
    ownSpeaker?(): Promise<OwnVoice>;
    saveOwnSpeaker?(id: string | null): Promise<void>;
    renameSpeaker?(id: string, name: string): Promise<void>;
    removeSpeaker?(id: string): Promise<void>;
    speakerAudio?(id: string): Promise<number[]>;
    saveSpeaker?(request: SpeakerRegistration): Promise<void>;
    previewSpeakerAudio?(path: string, startSecond: number, durationMs: number): Promise<number[]>;
    speakerCandidates?(runId: string): Promise<{ entries: SpeakerCandidate[] }>;
    speakerSummary?(id: string): Promise<PersonSummary>;
    speakerNameProposal?(name: string, email: string | null): Promise<NameProposal>;
    speakerPeople?(): Promise<{ entries: EventParticipant[] }>;
    // Links a calendar person to a registered speaker (or unlinks, or defers), guarded by the decision shown.
    updateSpeakerPerson?(request: { key: string; expected: PersonDecision; speaker_id: string | null; defer: boolean }): Promise<void>;
    speakerProcessingMode?(): Promise<string>;
    voiceRegistrations?(runId: string): Promise<VoiceRegistration[]>;
    registerVoiceCandidate?(request: {
      speaker_id?: string;
      display_name: string;
      origin: CandidateOrigin;
      anchor?: CandidateAnchor;
    }): Promise<{ speaker_id: string }>;
    previewVoiceCandidate?(origin: CandidateOrigin, anchor: CandidateAnchor | null): Promise<number[]>;
    voiceCandidateWaveform?(origin: CandidateOrigin, anchor: CandidateAnchor | null): Promise<CandidateWaveform>;
    revealCandidateAudio?(runId: string, path: string): Promise<void>;
    speakerIdentificationState?(): Promise<string | null>;
  }
}

const withAnchor = (origin: CandidateOrigin, anchor: CandidateAnchor | null) => (anchor ? { origin, anchor } : { origin });

export const methods: Partial<Facade> = {
  ownSpeaker: () => invoke("own_speaker"),
  saveOwnSpeaker: (id) => invoke("save_own_speaker", { id }),
  renameSpeaker: (id, name) => invoke("rename_speaker", { id, name }),
  removeSpeaker: (id) => invoke("remove_speaker", { id }),
  speakerAudio: (id) => invoke("speaker_audio", { id }),
  saveSpeaker: (request) => invoke("save_speaker", { request }),
  previewSpeakerAudio: (path, startSecond, durationMs) => invoke("preview_speaker_audio", { path, startSecond, durationMs }),
  speakerCandidates: (runId) => invoke("speaker_candidates", { id: runId }),
  speakerSummary: (id) => invoke("speaker_summary", { id, action: "show" }),
  speakerNameProposal: (name, email) => invoke("speaker_name_proposal", { input: { name, email } }),
  speakerPeople: () => invoke("speaker_people"),
  updateSpeakerPerson: (request) => invoke("update_speaker_person", { request }),
  async speakerProcessingMode() {
    const settings = await invoke<{ processing_mode?: string | null }>("desktop_settings");
    return settings?.processing_mode ?? "cloud";
  },
  voiceRegistrations: (runId) => invoke("voice_registrations", { id: runId }),
  registerVoiceCandidate: (request) => invoke("register_voice_candidate", { request }),
  previewVoiceCandidate: (origin, anchor) => invoke("preview_voice_candidate", withAnchor(origin, anchor)),
  voiceCandidateWaveform: (origin, anchor) => invoke("voice_candidate_waveform", withAnchor(origin, anchor)),
  revealCandidateAudio: (runId, path) => invoke("audio_file_action", { id: runId, target: { kind: "candidate", path }, action: "reveal" }),
  async speakerIdentificationState() {
    const status = await invoke<{ identification?: { state?: string } }>("local_model_status");
    return status?.identification?.state ?? null;
  },
};
