// Glossaries edited after a transcription: saving a whole glossary and asking a language model for
// terms the transcript likely got wrong.
import { invoke } from "../contract";
import type { Glossary, TermCandidate } from "../wire/transcription";
export type { TermCandidate } from "../wire/transcription";

export interface GlossaryMethods {
  saveGlossary(name: string, terms: string[], id: string | null): Promise<Glossary>;
  termSuggestions(transcript: string, requestId: string): Promise<{ candidates: TermCandidate[] }>;
}

export const methods: GlossaryMethods = {
  saveGlossary: (name, terms, id) => invoke("save_glossary", { name, terms, id }),
  termSuggestions: (transcript, requestId) => invoke("term_suggestions", { input: { transcript, request_id: requestId } }),
};
