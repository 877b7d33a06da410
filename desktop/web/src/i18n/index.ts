// The text dictionary and the display language. Each area of the interface keeps its own table in
// `texts/<area>.ts` (exporting `texts`); they are merged here into one dictionary. Keys are the English
// text unless a symbolic key reads better; every entry has both forms, and "{0}", "{1}"... are filled
// from one argument list in either language.
import { useSyncExternalStore } from "react";

export type Language = "ja" | "en";
export interface Entry {
  ja: string;
  en: string;
}
export type Texts = Record<string, Entry>;

const modules = import.meta.glob<{ texts: Texts }>("./texts/*.ts", { eager: true });

// The tables are merged one file at a time: `mergeTexts` does it a file per task at start-up, and
// whatever is still left is merged at once when a text is looked up before it is done.
const merged = new Map<string, Entry>();
const unmerged = Object.entries(modules);

function mergeNext(): void {
  const [file, module] = unmerged.shift()!;
  for (const [key, entry] of Object.entries(module.texts)) {
    const known = merged.get(key);
    if (known && (known.ja !== entry.ja || known.en !== entry.en)) {
      throw new Error(`Text "${key}" has two different forms (${file})`);
    }
    merged.set(key, entry);
  }
}

function all(): ReadonlyMap<string, Entry> {
  while (unmerged.length > 0) mergeNext();
  return merged;
}

export async function mergeTexts(between: () => Promise<void>): Promise<void> {
  while (unmerged.length > 0) {
    await between();
    if (unmerged.length > 0) mergeNext();
  }
}

class Dictionary implements ReadonlyMap<string, Entry> {
  get size() {
    return all().size;
  }
  get(key: string) {
    return all().get(key);
  }
  has(key: string) {
    return all().has(key);
  }
  forEach(each: (value: Entry, key: string, map: ReadonlyMap<string, Entry>) => void, self?: unknown) {
    all().forEach((value, key) => each.call(self, value, key, this));
  }
  keys() {
    return all().keys();
  }
  values() {
    return all().values();
  }
  entries() {
    return all().entries();
  }
  [Symbol.iterator]() {
    return all().entries();
  }
}

export const dictionary: ReadonlyMap<string, Entry> = new Dictionary();

let current: Language = "ja";
const subscribers = new Set<() => void>();

export function language(): Language {
  return current;
}

export function localeTag(lang: Language = current): string {
  return lang === "ja" ? "ja-JP" : "en-US";
}

export function setLanguage(next: Language): void {
  if (next === current) return;
  current = next;
  if (typeof document !== "undefined") document.documentElement.lang = next;
  for (const notify of [...subscribers]) notify();
}

export function subscribeLanguage(notify: () => void): () => void {
  subscribers.add(notify);
  return () => subscribers.delete(notify);
}

export function fill(template: string, args: ReadonlyArray<unknown>): string {
  return template.replace(/\{(\d+)\}/g, (whole, index: string) => {
    const n = Number(index);
    return n < args.length ? String(args[n]) : whole;
  });
}

// Translates `key` into the current language. A missing key is a programming error.
export function t(key: string, ...args: unknown[]): string {
  const entry = merged.get(key) ?? all().get(key);
  if (!entry) throw new Error(`Missing text: ${key}`);
  return fill(entry[current], args);
}

// Re-renders the calling view when the language changes; returns the current language.
export function useLanguage(): Language {
  return useSyncExternalStore(subscribeLanguage, language, language);
}
