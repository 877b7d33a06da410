// What the library's commands answer: the list of conversations, jobs as the workspace reads them, search.

export interface CalendarRef {
  key?: string;
  title?: string | null;
}

export interface TranscriptionFailure {
  failed: number;
  total: number;
  [field: string]: unknown;
}

// One item of `list_transcripts`, in library order.
export interface TranscriptEntry {
  run_id: string;
  title: string | null;
  generated_title?: string | null;
  calendar_event: CalendarRef | null;
  speaker_display_names: string[];
  started_at_unix_ms: number | null;
  duration_ms: number | null;
  status: string;
  transcription_failure: TranscriptionFailure | null;
  summary_error: string | null;
}

export interface JobInput {
  kind: "recording" | "file" | "retry" | "relabel" | string;
  start_ms?: number;
  end_ms?: number;
  path?: string;
  run_id?: string;
  [field: string]: unknown;
}

// A desktop job as `current_jobs` returns it (the fields the workspace reads).
export interface Job {
  id: string;
  state: "running" | "exited" | string;
  outcome?: string | null;
  cancellation_requested?: boolean;
  started_at?: string | number | null;
  input: JobInput;
  calendar_event?: { title?: string | null } | null;
  progress?: { run_id?: string | null; [field: string]: unknown } | null;
  [field: string]: unknown;
}

export interface SearchSegment {
  index: number;
  text: string;
  start_ms: number;
  end_ms: number;
  source: string;
  speaker_id: string;
  speaker_display_name: string;
  diarization?: { speaker_scope?: string } | null;
}

export interface SearchConversation {
  run_id: string;
  title: string | null;
  started_at_unix_ms: number | null;
  segments: SearchSegment[];
  matched_indices: number[];
}

export interface SearchSpeaker {
  speaker_id: string;
  display_name: string;
  source: string | null;
  run_id: string | null;
}

export interface SearchResult {
  conversations: SearchConversation[];
  speakers: SearchSpeaker[];
  has_more: boolean;
}
