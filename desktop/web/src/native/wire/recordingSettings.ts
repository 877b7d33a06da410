// What the recording and storage settings commands take and answer.

export type LoginStartStatus = "not_registered" | "enabled" | "requires_approval" | "not_found" | "unavailable";

export interface LoginStartState {
  status: LoginStartStatus | string;
  can_enable: boolean;
  startup_error?: string | null;
}

export interface RecordingDesktopSettings {
  managed?: boolean;
  profile?: { audio_compression_enabled?: boolean | null; retention_hours?: number | null } | null;
  storage_paths?: { conversations: string; audio: string } | null;
  [field: string]: unknown;
}

export interface SettingsChangeReply {
  saved: boolean;
  restored: boolean;
  error?: string | null;
  restore_error?: string | null;
}

export interface DraftStatus {
  enabled: boolean;
  state: string;
  error?: string | null;
  latest_completed_ms?: number | null;
  pending?: number | null;
}

export interface MigrationPlan {
  revision: unknown;
  source: string;
  destination: string;
  files: number;
  bytes: number;
  [field: string]: unknown;
}

export interface MigrationStatus {
  phase: string;
  error?: string | null;
  active?: string | null;
  plan?: MigrationPlan | null;
  copied_bytes?: number | null;
}

export type StorageTarget = "conversations" | "audio";
