// Conversation situation, calendar suggestion and glossary commands of the new-transcription dialog
// (the own speaker comes from the speakers facade).
import { invoke } from "../contract";
import type { CandidateChoice, Glossary, Settings, StartPreferences } from "../wire/transcription";

export interface SituationMethods {
  saveStartPreferences(preferences: StartPreferences): Promise<unknown>;
  candidateSettings(
    candidate: CandidateChoice,
    settings: Settings,
    ownSpeakerId: string | null,
    range?: { start_unix_ms: number; end_unix_ms: number },
  ): Promise<{ settings: Settings; matched_speakers?: string[] }>;
  eventGlossaries(eventKey: string, title: string | null, ids: string[] | null): Promise<Glossary[] | null>;
  listGlossaries(): Promise<Glossary[]>;
}

export const methods: SituationMethods = {
  saveStartPreferences: (preferences) => invoke("save_start_preferences", { preferences }),
  candidateSettings: (candidate, settings, ownSpeakerId, range) =>
    invoke("candidate_settings", range ? { candidate, settings, ownSpeakerId, range } : { candidate, settings, ownSpeakerId }),
  // The event's title is a string on the native side: an event without a title goes as "".
  eventGlossaries: (eventKey, title, ids) => invoke("event_glossaries", { eventKey, title: title ?? "", ids }),
  listGlossaries: () => invoke("list_glossaries"),
};
