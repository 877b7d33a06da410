// First-run setup commands: saved answers, source permissions, local preparation, drafts, login start
// and service links.
import { invoke } from "../contract";
import type { SourceEntry } from "../wire/sources";
import type { LanguageOverrides, LocalStatus, SourcesAccess } from "../wire/setup";
export type { LanguageOverrides, SourcesAccess } from "../wire/setup";

export interface SetupMethods {
  saveInitialSetupState(answers: Record<string, unknown>): Promise<unknown>;
  setupSourcesAccess(microphone: boolean, applications: boolean, request: boolean): Promise<SourcesAccess>;
  localModelStatus(overrides?: LanguageOverrides): Promise<LocalStatus>;
  prepareLocalModels(overrides?: LanguageOverrides): Promise<null>;
  // Whether the user has seen the on-device setup step; `acknowledge` records that they have.
  localSetupSeen(acknowledge: boolean): Promise<boolean>;
  openIntelligenceSettings(): Promise<void>;
  saveRecordingSources(revision: number, sources: SourceEntry[]): Promise<unknown>;
  draftEnabled(on: boolean): Promise<unknown>;
  saveLoginStart(enabled: boolean, nextLoginOnly: boolean): Promise<string>;
  openLoginSettings(): Promise<string>;
  openServiceLink(url: string): Promise<void>;
}

export const methods: SetupMethods = {
  saveInitialSetupState: (answers) => invoke("save_initial_setup_state", { answers }),
  setupSourcesAccess: (microphone, applications, request) => invoke("setup_sources_access", { microphone, applications, request }),
  localModelStatus: (overrides) => invoke("local_model_status", overrides ? { languageOverrides: overrides } : {}),
  prepareLocalModels: (overrides) => invoke("prepare_local_models", overrides ? { languageOverrides: overrides } : {}),
  localSetupSeen: (acknowledge) => invoke("local_setup_seen", { acknowledge }),
  openIntelligenceSettings: () => invoke("open_intelligence_settings"),
  saveRecordingSources: (revision, sources) => invoke("save_recording_sources", { expectedRevision: revision, sources }),
  draftEnabled: (on) => invoke("local_drafts", { action: on ? "enable" : "disable" }),
  saveLoginStart: (enabled, nextLoginOnly) => invoke("save_login_start", { enabled, nextLoginOnly }),
  openLoginSettings: () => invoke("open_login_settings"),
  openServiceLink: (url) => invoke("open_service_link", { url }),
};
