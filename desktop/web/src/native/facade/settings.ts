// Settings dialog commands: languages, diagnostics, person summaries and the developer connection.
import { invoke } from "../contract";
import type { LanguageSection, ProcessingMode, DesktopSettings } from "../wire/settings";
import type { LanguageSettings } from "../wire/foundation";
export type { LanguageSection, ProcessingMode, KeyState, DesktopSettings } from "../wire/settings";

export interface SettingsMethods {
  saveLanguageSettings(settings: LanguageSettings, section: LanguageSection): Promise<null>;
  diagnosticSettings(): Promise<boolean>;
  saveDiagnosticSettings(enabled: boolean): Promise<null>;
  // Without `enabled` it only reads the setting.
  personSummarySettings(enabled?: boolean): Promise<boolean>;
  desktopSettings(): Promise<DesktopSettings>;
  saveProcessingMode(mode: ProcessingMode): Promise<null>;
  // A null value deletes the saved key.
  saveApiKey(provider: string, value: string | null): Promise<null>;
}

export const methods: SettingsMethods = {
  saveLanguageSettings: (settings, section) => invoke("save_language_settings", { settings, section }),
  diagnosticSettings: () => invoke("diagnostic_settings"),
  saveDiagnosticSettings: (enabled) => invoke("save_diagnostic_settings", { enabled }),
  personSummarySettings: (enabled) => invoke("person_summary_settings", enabled === undefined ? {} : { enabled }),
  desktopSettings: () => invoke("desktop_settings"),
  saveProcessingMode: (mode) => invoke("save_processing_mode", { mode }),
  saveApiKey: (provider, value) => invoke("save_api_key", { provider, value }),
};
