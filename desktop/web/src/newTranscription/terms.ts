// Terms of a transcription: distinct, trimmed, non-empty texts in entry order.
import type { Glossary } from "../native/wire/transcription";
export type { Glossary } from "../native/wire/transcription";


export function mergeTerms(...lists: string[][]): string[] {
  return [...new Set(lists.flat().map((term) => term.trim()).filter((term) => term !== ""))];
}

// Pasted text split at runs of CR, LF and tab, or null when it holds none (an ordinary paste).
export function pastedTerms(text: string): string[] | null {
  return /[\r\n\t]/.test(text) ? text.split(/[\r\n\t]+/) : null;
}

// A glossary's line in the picker: its first three terms, or null for none.
export function glossaryPreview(glossary: Glossary): string | null {
  return glossary.terms.length === 0 ? null : glossary.terms.slice(0, 3).join(" · ");
}

export const VISIBLE_TERMS = 3;
