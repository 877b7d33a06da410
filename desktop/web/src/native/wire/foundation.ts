// What the foundation commands answer: the engine connection, languages, applications, the About window's information, the agent skill.

// The desktop's engine connection; the views read these fields.
export interface Connection {
  managed: boolean;
  cli_path?: string | null;
  config_path?: string | null;
  [field: string]: unknown;
}

export interface LanguageSettings {
  display_language: "ja" | "en";
  transcription_language?: string;
  [field: string]: unknown;
}

export interface ApplicationPresentation {
  display_name?: string | null;
  icon_data_url?: string | null;
}

export interface InspectedApplication {
  bundle_id: string;
  display_name: string;
  [field: string]: unknown;
}

export interface AppInfo {
  display_language?: "ja" | "en";
  [field: string]: unknown;
}

export type SkillClient = "claude" | "codex";

// "missing", "installed", "update", "conflict", or a skill the user edited since it was installed.
export type SkillState = "missing" | "installed" | "update" | "conflict" | { edited: { revision: string; bundled_changed: boolean } };
