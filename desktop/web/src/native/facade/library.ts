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

export const methods: LibraryMethods = {
  listTranscripts: () => invoke("list_transcripts"),
  currentJobs: () => invoke("current_jobs"),
  searchTranscripts: (query, filter) =>
    invoke("search_transcripts", filter ? { query, speaker: filter.speaker, source: filter.source, runId: filter.runId } : { query }),
  listSpeakers: () => invoke("list_speakers"),
  transcriptDetail: (id) => invoke("transcript_detail", { id }),
  deleteTranscript: (id) => invoke("delete_transcript", { id }),
  renameTranscript: (id, title) => invoke("rename_transcript", { id, title }),
};
