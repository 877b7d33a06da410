// Rules of the term registration of a finished conversation: its text, where a suggested term occurs
// and in which utterance, the glossaries linked to its calendar event, and when suggestions are offered.
import type { Segment } from "../reader/model";
import type { Glossary } from "../newTranscription/terms";

export const maxSuggestionBytes = 60000;

// The texts of all segments joined by line breaks; empty without a final transcript.
export function transcriptText(detail: { has_final_transcript?: boolean; segments?: readonly Segment[] } | null): string {
  if (!detail?.has_final_transcript) return "";
  return (detail.segments ?? []).map((s) => s.text).join("\n");
}

export interface Occurrence {
  before: string;
  match: string;
  after: string;
  // The index of the utterance that holds the whole occurrence, or null.
  utterance: number | null;
}

// The first occurrence of `original` with up to 80 characters either side.
export function occurrence(text: string, original: string, segments: readonly Segment[]): Occurrence | null {
  if (original === "") return null;
  const at = text.indexOf(original);
  if (at < 0) return null;
  const end = at + original.length;
  let offset = 0;
  let utterance: number | null = null;
  for (let i = 0; i < segments.length; i++) {
    const next = offset + segments[i].text.length;
    if (at >= offset && end <= next) {
      utterance = i;
      break;
    }
    offset = next + 1;
  }
  return { before: text.slice(Math.max(0, at - 80), at), match: original, after: text.slice(end, end + 80), utterance };
}

// The event's glossaries that are also in the list; a single one is the destination, several make a
// choice required.
export function linkedDestination(eventGlossaries: readonly Glossary[] | null, all: readonly Glossary[]): { linked: string[]; destination: Glossary | null; choiceRequired: boolean } {
  const linked = (eventGlossaries ?? []).filter((g) => all.some((x) => x.id === g.id)).map((g) => g.id);
  const destination = linked.length === 1 ? (all.find((g) => g.id === linked[0]) ?? null) : null;
  return { linked, destination, choiceRequired: linked.length > 1 };
}

// "Register term" is offered for a cloud transcription made with your own keys or with the hosted
// cloud in a mode other than Lite.
export function termRegistrationOffered(p: { transcription_provider?: string | null; processing_mode?: string | null; cloud_asr_mode?: string | null } | null | undefined): boolean {
  return p?.transcription_provider === "cloud" && (p.processing_mode === "byok" || p.cloud_asr_mode !== "lite_ja");
}

export function suggestionsOffered(readiness: string | null, modeKnown: boolean, text: string, fetched: boolean): boolean {
  return (readiness === "ready" || readiness === "login_required") && modeKnown && text !== "" && new TextEncoder().encode(text).length <= maxSuggestionBytes && !fetched;
}
