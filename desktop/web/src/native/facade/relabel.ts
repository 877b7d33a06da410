// Commands that change a saved conversation after its transcription: speaker correction, speaker
// relabelling against registered voices, retry of failed parts and saving a term to a glossary.
import { invoke } from "../bridge";
import type { Facade } from "../facade";
import type { Job } from "../../actions/jobs";
import type { RelabelPlanReply, RelabelTarget, SpeakerCorrection } from "../../relabel/model";

declare module "../facade" {
  interface Facade {
    correctSpeaker?(id: string, correction: SpeakerCorrection): Promise<{ summary_error?: string | null }>;
    registeredRelabelPlan?(runId: string, target: RelabelTarget): Promise<RelabelPlanReply>;
    startRegisteredRelabel?(runId: string, target: RelabelTarget, plan: unknown): Promise<Job>;
    retryTranscription?(id: string): Promise<Job>;
    addGlossaryTerm?(record: {
      requestId: string;
      id: string | null;
      name: string;
      term: string;
      eventKey: string | null;
      eventTitle: string | null;
    }): Promise<{ id: string; name: string; [field: string]: unknown }>;
    glossaryAdditionResult?(requestId: string): Promise<{ id: string; name: string; [field: string]: unknown } | null>;
  }
}

export const methods: Partial<Facade> = {
  correctSpeaker: (id, correction) => invoke("correct_speaker", { id, correction, singleUtterance: true }),
  registeredRelabelPlan: (runId, target) => invoke("registered_relabel_plan", { runId, target }),
  startRegisteredRelabel: (runId, target, plan) => invoke("start_registered_relabel", { runId, target, plan }),
  retryTranscription: (id) => invoke("retry_transcription", { id }),
  addGlossaryTerm: (record) => invoke("add_glossary_term", { ...record }),
  glossaryAdditionResult: (requestId) => invoke("glossary_addition_result", { requestId }),
};
