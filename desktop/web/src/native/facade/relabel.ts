// Commands that change a saved conversation after its transcription: speaker correction, speaker
// relabelling with a new speaker mode or against registered voices, retry of failed parts and saving
// a term to a glossary.
import { invoke } from "../contract";
import type { Job } from "../wire/jobs";
import type { RelabelPlanReply, RelabelRequest, RelabelTarget, SpeakerCorrection, SpeakerMatch } from "../wire/relabel";

export interface RelabelMethods {
  correctSpeaker(id: string, correction: SpeakerCorrection): Promise<{ summary_error?: string | null }>;
  // The registered voices that match the speaker of one saved utterance, best first; with `savedOnly`
  // only the matches stored at transcription time (no audio is read).
  speakerMatches(
    id: string,
    target: { source: string; start_ms: number; end_ms: number; previous_speaker_id: string },
    savedOnly: boolean,
  ): Promise<{ entries?: SpeakerMatch[] | null }>;
  registeredRelabelPlan(runId: string, target: RelabelTarget): Promise<RelabelPlanReply>;
  startRegisteredRelabel(runId: string, target: RelabelTarget, plan: unknown): Promise<Job>;
  // Labels the speakers of a saved conversation again with new speaker handling per kind of audio.
  startRelabel(request: RelabelRequest): Promise<Job>;
  retryTranscription(id: string): Promise<Job>;
  addGlossaryTerm(record: {
    requestId: string;
    id: string | null;
    name: string;
    term: string;
    eventKey: string | null;
    eventTitle: string | null;
  }): Promise<{ id: string; name: string; [field: string]: unknown }>;
  glossaryAdditionResult(requestId: string): Promise<{ id: string; name: string; [field: string]: unknown } | null>;
}

export const methods: RelabelMethods = {
  correctSpeaker: (id, correction) => invoke("correct_speaker", { id, correction, singleUtterance: true }),
  speakerMatches: (id, target, savedOnly) => invoke("speaker_matches", savedOnly ? { id, target, savedOnly } : { id, target }),
  registeredRelabelPlan: (runId, target) => invoke("registered_relabel_plan", { runId, target }),
  startRegisteredRelabel: (runId, target, plan) => invoke("start_registered_relabel", { runId, target, plan }),
  startRelabel: (request) => invoke("start_relabel", { request }),
  retryTranscription: (id) => invoke("retry_transcription", { id }),
  addGlossaryTerm: (record) => invoke("add_glossary_term", { ...record }),
  glossaryAdditionResult: (requestId) => invoke("glossary_addition_result", { requestId }),
};
