// The registry of known voices: speakers, the own voice, samples, registration from WAV files and from
// voice candidates of saved conversations, person summaries and name suggestions.
import { invoke } from "../contract";
import type { OwnVoice, SpeakerRegistration, CandidateOrigin, CandidateAnchor, SpeakerCandidate, VoiceRegistration, CandidateWaveform, PersonSummary, NameProposal, PersonDecision, EventParticipant } from "../wire/speakers";
export type { RegisteredSpeaker, OwnVoice, SpeakerRegistration, CandidateOrigin, CandidateAnchor, SpeakerCandidate, VoiceRegistration, CandidateWaveform, PersonSummary, NameProposal, PersonDecision, EventParticipant } from "../wire/speakers";

export interface SpeakerMethods {
  ownSpeaker(): Promise<OwnVoice>;
  saveOwnSpeaker(id: string | null): Promise<void>;
  renameSpeaker(id: string, name: string): Promise<void>;
  removeSpeaker(id: string): Promise<void>;
  speakerAudio(id: string): Promise<number[]>;
  saveSpeaker(request: SpeakerRegistration): Promise<void>;
  previewSpeakerAudio(path: string, startSecond: number, durationMs: number): Promise<number[]>;
  speakerCandidates(runId: string): Promise<{ entries: SpeakerCandidate[] }>;
  speakerSummary(id: string): Promise<PersonSummary>;
  speakerNameProposal(name: string, email: string | null): Promise<NameProposal>;
  speakerPeople(): Promise<{ entries: EventParticipant[] }>;
  // Links a calendar person to a registered speaker (or unlinks, or defers), guarded by the decision shown.
  updateSpeakerPerson(request: { key: string; expected: PersonDecision; speaker_id: string | null; defer: boolean }): Promise<void>;
  speakerProcessingMode(): Promise<string>;
  voiceRegistrations(runId: string): Promise<VoiceRegistration[]>;
  registerVoiceCandidate(request: {
    speaker_id?: string;
    display_name: string;
    origin: CandidateOrigin;
    anchor?: CandidateAnchor;
  }): Promise<{ speaker_id: string }>;
  previewVoiceCandidate(origin: CandidateOrigin, anchor: CandidateAnchor | null): Promise<number[]>;
  voiceCandidateWaveform(origin: CandidateOrigin, anchor: CandidateAnchor | null): Promise<CandidateWaveform>;
  revealCandidateAudio(runId: string, path: string): Promise<void>;
  speakerIdentificationState(): Promise<string | null>;
}

const withAnchor = (origin: CandidateOrigin, anchor: CandidateAnchor | null) => (anchor ? { origin, anchor } : { origin });

export const methods: SpeakerMethods = {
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
    const settings = await invoke("desktop_settings");
    return settings?.processing_mode ?? "cloud";
  },
  voiceRegistrations: (runId) => invoke("voice_registrations", { id: runId }),
  registerVoiceCandidate: (request) => invoke("register_voice_candidate", { request }),
  previewVoiceCandidate: (origin, anchor) => invoke("preview_voice_candidate", withAnchor(origin, anchor)),
  voiceCandidateWaveform: (origin, anchor) => invoke("voice_candidate_waveform", withAnchor(origin, anchor)),
  revealCandidateAudio: (runId, path) => invoke("audio_file_action", { id: runId, target: { kind: "candidate", path }, action: "reveal" }),
  async speakerIdentificationState() {
    const status = await invoke("local_model_status");
    return status?.identification?.state ?? null;
  },
};
