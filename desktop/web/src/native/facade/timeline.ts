// Recording timeline and new-transcription commands.
import { invoke } from "../contract";
import type { CandidatesReply, LocalDraft, SuggestionsReply, WaveformClip } from "../wire/timeline";
import { coverageReport, type CoverageReport, type EstimateQuantities, type EstimateRequest, type ReferenceRates, type Settings, type StartArguments } from "../wire/transcription";
import type { RecordingPreview, Bootstrap, RecorderStatus } from "../wire/timeline";
import { startedJob } from "../wire/jobs";
export type { RecordingPreview, Bootstrap, RecorderStatus } from "../wire/timeline";

export interface TimelineMethods {
  recordingWaveforms(startMs: number, endMs: number, sources: string[]): Promise<WaveformClip[]>;
  recordingPreview(source: string, atMs: number): Promise<RecordingPreview>;
  localDrafts(startMs: number, endMs: number): Promise<{ items: LocalDraft[]; truncated?: boolean }>;
  coverage(request: Record<string, unknown>): Promise<CoverageReport>;
  recordedSources(startMs: number, endMs: number): Promise<Array<{ source: { source: string; bundle_id?: string }; display_name?: string }>>;
  bootstrap(): Promise<Bootstrap>;
  transcriptionReadiness(settings: Settings): Promise<{ state: string }>;
  // Where these settings would be processed: `location` ("local", "cloud" or "mixed") and the
  // profile's `default_location`.
  transcriptionProcessing(settings: Settings): Promise<{ location?: string; default_location?: string }>;
  recorderStatus(): Promise<RecorderStatus>;
  startTranscription(args: StartArguments): Promise<{ id: string; [field: string]: unknown }>;
  conversationCandidates(): Promise<CandidatesReply>;
  // Suggested ranges of the retained recording (with the conversation candidates on a calendar connection).
  recordingSuggestions(): Promise<SuggestionsReply>;
  billingReferenceRates(): Promise<ReferenceRates>;
  transcriptionEstimate(request: EstimateRequest, refine: boolean): Promise<EstimateQuantities>;
  dismissConversationCandidate(id: string, dismissed: boolean): Promise<unknown>;
}

export const methods: TimelineMethods = {
  recordingWaveforms: (startMs, endMs, sources) => invoke("recording_waveforms", { startMs, endMs, sources }),
  recordingPreview: (source, atMs) => invoke("recording_preview", { source, atMs }),
  localDrafts: (startMs, endMs) =>
    invoke("local_drafts", { action: "list", startMs, endMs }) as Promise<{ items: LocalDraft[]; truncated?: boolean }>,
  coverage: (request) => invoke("coverage", { request }).then(coverageReport),
  recordedSources: (startMs, endMs) => invoke("recorded_sources", { startMs, endMs }),
  bootstrap: () => invoke("bootstrap"),
  transcriptionReadiness: (settings) => invoke("transcription_readiness", { settings }),
  transcriptionProcessing: (settings) => invoke("transcription_processing", { settings }) as Promise<{ location?: string; default_location?: string }>,
  recorderStatus: () => invoke("recorder_control", { action: "status" }) as Promise<RecorderStatus>,
  conversationCandidates: () => invoke("conversation_candidates"),
  recordingSuggestions: () => invoke("recording_suggestions"),
  billingReferenceRates: () => invoke("billing_reference_rates"),
  transcriptionEstimate: (request, refine) => invoke("transcription_estimate", { request, refine }),
  dismissConversationCandidate: (id, dismissed) => invoke("dismiss_conversation_candidate", { id, dismissed }),
  startTranscription: ({ request, candidate, reuseCandidate }) =>
    invoke(
      "start_transcription",
      candidate === undefined ? { request } : { request, candidate, reuseCandidate },
    ).then(startedJob),
};
