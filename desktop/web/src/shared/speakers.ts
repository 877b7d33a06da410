// Speaker badges: stable colours and letters per speaker, kept across restarts in local storage.
import { localeTag, t } from "../i18n";

const storagePrefix = "zozovezor.speaker-appearance.v1:";
const scopes = new Map<string, Map<string, number>>();

function readScope(scope: string): Map<string, number> {
  const known = new Map<string, number>();
  try {
    const raw = localStorage.getItem(storagePrefix + scope);
    const parsed: unknown = raw === null ? [] : JSON.parse(raw);
    if (Array.isArray(parsed)) {
      for (const pair of parsed) {
        if (
          Array.isArray(pair) &&
          pair.length === 2 &&
          typeof pair[0] === "string" &&
          Number.isSafeInteger(pair[1]) &&
          pair[1] >= 0
        ) {
          known.set(pair[0], pair[1]);
        }
      }
    }
  } catch {
    // An unreadable index starts empty; indices then last for this window only.
  }
  return known;
}

// The index of `key` in `scope`: known keys keep theirs, a new key gets the count of keys before it.
export function appearanceIndex(scope: string, key: string): number {
  let known = scopes.get(scope);
  if (!known) {
    known = readScope(scope);
    scopes.set(scope, known);
  }
  const index = known.get(key);
  if (index !== undefined) return index;
  const next = known.size;
  known.set(key, next);
  try {
    localStorage.setItem(storagePrefix + scope, JSON.stringify([...known]));
  } catch {
    // Ignored: the index still holds for this window.
  }
  return next;
}

// Forgets the in-memory copies (tests simulate a restart with it).
export function resetAppearanceCache(): void {
  scopes.clear();
}

// 0 → "A", 25 → "Z", 26 → "AA", as spreadsheet columns.
export function columnLetters(index: number): string {
  let n = index + 1;
  let letters = "";
  while (n > 0) {
    const rest = (n - 1) % 26;
    letters = String.fromCharCode(65 + rest) + letters;
    n = Math.floor((n - 1) / 26);
  }
  return letters;
}

export interface SpeakerContext {
  runId?: string;
  source?: string;
  speakerScope?: string;
}

export interface BadgeModel {
  tone: string;
  initial: string;
  name: string;
}

export function speakerBadgeModel(id: string, displayName: string, context: SpeakerContext = {}): BadgeModel {
  if (/^UNLABELED(?:_|$)/.test(id)) return { tone: "unknown", initial: "–", name: t("No speaker separation") };
  if (id === "UNKNOWN") return { tone: "unknown", initial: "?", name: t("Unidentified utterances") };
  if (context.runId !== undefined && /^UNKNOWN_[1-9]\d*$/.test(id)) {
    const key = JSON.stringify([context.source ?? null, context.speakerScope ?? null, id]);
    const k = appearanceIndex(`run:${context.runId}`, key);
    const letters = columnLetters(k);
    return { tone: `gray-${k % 4}`, initial: letters, name: t("Speaker {0}", letters) };
  }
  const trimmed = displayName.trim();
  const first = [...trimmed][0];
  return {
    tone: `person-${appearanceIndex("people", id) % 12}`,
    initial: first === undefined ? "?" : first.toLocaleUpperCase(localeTag()),
    name: displayName,
  };
}
