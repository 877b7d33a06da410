// Conversation situation, calendar suggestion and glossary commands of the new-transcription dialog
// (the own speaker comes from the speakers facade).
import { invoke } from "../bridge";
import type { Facade } from "../facade";
import type { CandidateChoice, Settings } from "../../newTranscription/model";
import type { StartPreferences } from "../../newTranscription/situation";
import type { Glossary } from "../../newTranscription/terms";

declare module "../facade" {
  interface Facade {
    saveStartPreferences?(preferences: StartPreferences): Promise<unknown>;
    candidateSettings?(
      candidate: CandidateChoice,
      settings: Settings,
      ownSpeakerId: string | null,
      range?: { start_unix_ms: number; end_unix_ms: number },
    ): Promise<{ settings: Settings; matched_speakers?: string[] }>;
    eventGlossaries?(eventKey: string, title: string | null, ids: string[] | null): Promise<Glossary[] | null>;
    listGlossaries?(): Promise<Glossary[]>;
  }
}

export const methods: Partial<Facade> = {
  saveStartPreferences: (preferences) => invoke("save_start_preferences", { preferences }),
  candidateSettings: (candidate, settings, ownSpeakerId, range) =>
    invoke("candidate_settings", range ? { candidate, settings, ownSpeakerId, range } : { candidate, settings, ownSpeakerId }),
  eventGlossaries: (eventKey, title, ids) => invoke("event_glossaries", { eventKey, title, ids }),
  listGlossaries: () => invoke("list_glossaries"),
};
