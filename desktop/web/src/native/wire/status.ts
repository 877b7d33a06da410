// What the status surfaces' commands answer: the recorder, the retained recording, the account and calendar.
import type { SourceRecord } from "./sources";

export interface RecorderSource {
  source: SourceRecord | string;
  state: { kind: string; detail?: string | null };
  // The end of the source's latest finalized chunk, once it has one.
  latest_finalized_unix_ms?: number | null;
}

// The recorder's run states, as the engine names them.
export type RecorderRunState = "starting" | "active" | "paused" | "degraded" | "shutting_down";

export interface RecorderReply {
  status?: {
    state?: RecorderRunState;
    sources?: RecorderSource[];
    configuration?: { error?: string | null; applied_revision?: unknown; saved_revision?: unknown } | null;
    retention_hours?: number | null;
    max_bytes?: number | null;
  } | null;
  [field: string]: unknown;
}

// The `account_status` reply: its `state` is "signed_in", "signed_out", "expired" or "unconfigured".
export interface AccountStatus {
  state: string;
  [field: string]: unknown;
}

export interface CalendarStatus {
  connected: boolean;
  // False in a build that carries no calendar client: nothing can connect there.
  configured: boolean;
  selected?: string[] | null;
  calendars?: unknown[] | null;
  error?: string | null;
  recovery?: string | null;
  last_sync?: unknown;
  [field: string]: unknown;
}

export interface RetainedRecording {
  duration_ms: number;
  bytes: number;
  oldest_unix_ms?: number | null;
  newest_unix_ms?: number | null;
  unavailable_chunks?: number;
  [field: string]: unknown;
}
