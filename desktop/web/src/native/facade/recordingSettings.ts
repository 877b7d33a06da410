// Recording and storage settings commands: login start, audio storage, retention, local drafts and
// storage migration. Sources, the application chooser, `start_recorder`, `draftEnabled`, `saveLoginStart`,
// `openLoginSettings`, the drafts list (`localDrafts`), the folder chooser and `desktopSettings` (the
// settings dialog's area) are defined elsewhere; `desktopSettings` is only declared here, and this page
// reads its reply as `RecordingDesktopSettings`.
import { invoke } from "../contract";
import type { LoginStartState, SettingsChangeReply, DraftStatus, MigrationPlan, MigrationStatus, StorageTarget } from "../wire/recordingSettings";
export type { LoginStartStatus, LoginStartState, RecordingDesktopSettings, SettingsChangeReply, DraftStatus, MigrationPlan, MigrationStatus, StorageTarget } from "../wire/recordingSettings";

export interface RecordingSettingsMethods {
  openMicrophoneSettings(): Promise<void>;
  loginStartState(): Promise<LoginStartState>;
  applyAudioCompression(enabled: boolean): Promise<SettingsChangeReply>;
  previewRetentionShortening(hours: number): Promise<number>;
  applyRetention(hours: number): Promise<SettingsChangeReply>;
  draftStatus(): Promise<DraftStatus>;
  retryDraft(id: string | number): Promise<unknown>;
  draftAudio(id: string | number): Promise<number[] | ArrayBuffer | Uint8Array>;
  storageMigrationStatus(): Promise<MigrationStatus | null>;
  planStorageMigration(target: StorageTarget, parent: string): Promise<MigrationPlan>;
  migrateStorage(plan: MigrationPlan): Promise<MigrationStatus>;
}

export const methods: RecordingSettingsMethods = {
  openMicrophoneSettings: () => invoke("open_microphone_settings"),
  loginStartState: () => invoke("login_start_state"),
  applyAudioCompression: (enabled) => invoke("apply_audio_compression", { enabled }),
  previewRetentionShortening: (hours) => invoke("preview_retention_shortening", { hours }),
  applyRetention: (hours) => invoke("apply_retention", { hours }),
  // Each action of `local_drafts` and `storage_migration` answers its own record.
  draftStatus: () => invoke("local_drafts", { action: "status" }) as Promise<DraftStatus>,
  // A draft's id is an integer on the wire; the list's items carry it as they received it.
  retryDraft: (id) => invoke("local_drafts", { action: "retry", id: id as number }),
  draftAudio: (id) => invoke("local_draft_audio", { id: id as number }),
  storageMigrationStatus: () => invoke("storage_migration", { action: "status" }) as Promise<MigrationStatus | null>,
  planStorageMigration: (target, parent) =>
    invoke("storage_migration", { action: "plan", target, parent }) as Promise<MigrationPlan>,
  migrateStorage: (plan) => invoke("storage_migration", { action: "migrate", plan }) as Promise<MigrationStatus>,
};
