// The term registration state of each conversation, kept for the window.
import type { TermCandidate } from "../native/facade/glossary";
import type { TermSaver } from "./model";

// The registration state of one conversation, kept for the window: a second opening continues with the
// same suggestions, drafts and pending save.
export interface TermState {
  transcript: string;
  candidates: TermCandidate[] | null;
  done: Set<string>;
  drafts: Map<string, string>;
  saver: TermSaver | null;
  generation: number;
  pending: boolean;
  queryError: boolean;
  linked: string[] | null;
  destination: { id: string | null; name: string } | null;
  choiceRequired: boolean;
}
const states = new Map<string, TermState>();

export function stateOf(key: string): TermState {
  let state = states.get(key);
  if (!state) {
    state = { transcript: "", candidates: null, done: new Set(), drafts: new Map(), saver: null, generation: 0, pending: false, queryError: false, linked: null, destination: null, choiceRequired: false };
    states.set(key, state);
  }
  return state;
}

// A closed dialog drops a pending suggestion request: its late reply is ignored and the next opening
// offers to try again.
export function abandonSuggestions(scope: string, runId: string): void {
  const state = states.get(`${scope}\u0000${runId}`);
  if (state?.pending) {
    state.generation += 1;
    state.pending = false;
    state.queryError = true;
  }
}
