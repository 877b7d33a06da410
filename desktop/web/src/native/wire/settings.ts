// What the settings dialog's commands take and answer.

export type LanguageSection = "display" | "transcription" | "all";

export type ProcessingMode = "cloud" | "byok";

export interface KeyState {
  saved?: boolean;
  error?: string | null;
}

// The fields of `desktop_settings` the settings views read.
export interface DesktopSettings {
  managed?: boolean;
  developer_connections_available?: boolean;
  processing_mode?: ProcessingMode | string | null;
  keys?: Record<string, KeyState | undefined>;
  runtime_ready?: boolean;
  [field: string]: unknown;
}
