// Conversation library: the list, jobs, search of all transcripts, deletion and renaming.
import { invoke } from "../contract";
import type { Job, SearchResult, TranscriptEntry } from "../wire/library";

export interface SearchFilter {
  speaker: string;
  source: string | null;
  runId: string | null;
}

export interface LibraryMethods {
  listTranscripts(): Promise<TranscriptEntry[]>;
  currentJobs(): Promise<Job[]>;
  searchTranscripts(query: string, filter: SearchFilter | null): Promise<SearchResult>;
  listSpeakers(): Promise<Array<{ id: string; [field: string]: unknown }>>;
  transcriptDetail(id: string): Promise<unknown>;
  deleteTranscript(id: string): Promise<void>;
  renameTranscript(id: string, title: string): Promise<void>;
}

// The engine titles a conversation it has nothing to name by with a placeholder in the language of its
// summary ("無題", or "Untitled"). The views show their own "Untitled transcript", in the display
// language, for an empty title; the placeholder becomes one here.
const placeholderTitles = new Set(["無題", "Untitled"]);

export function withoutPlaceholder<T extends { title?: string | null; generated_title?: string | null }>(entry: T): T {
  const placeholder = (title: string | null | undefined) => typeof title === "string" && placeholderTitles.has(title.trim());
  if (!placeholder(entry.title) && !placeholder(entry.generated_title)) return entry;
  return {
    ...entry,
    ...(placeholder(entry.title) ? { title: "" } : {}),
    ...(placeholder(entry.generated_title) ? { generated_title: "" } : {}),
  };
}

export const methods: LibraryMethods = {
  listTranscripts: async () => {
    const entries = await invoke("list_transcripts");
    return Array.isArray(entries) ? entries.map(withoutPlaceholder) : entries;
  },
  currentJobs: () => invoke("current_jobs"),
  searchTranscripts: async (query, filter) => {
    const result = await invoke("search_transcripts", filter ? { query, speaker: filter.speaker, source: filter.source, runId: filter.runId } : { query });
    return result && Array.isArray(result.conversations) ? { ...result, conversations: result.conversations.map(withoutPlaceholder) } : result;
  },
  listSpeakers: () => invoke("list_speakers"),
  transcriptDetail: async (id) => {
    const detail = await invoke("transcript_detail", { id });
    const entry = (detail as { entry?: unknown } | null)?.entry;
    return entry && typeof entry === "object" ? { ...(detail as object), entry: withoutPlaceholder(entry as { title?: string | null }) } : detail;
  },
  deleteTranscript: (id) => invoke("delete_transcript", { id }),
  renameTranscript: (id, title) => invoke("rename_transcript", { id, title }),
};
