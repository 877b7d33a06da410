// Processing connection and preset commands of the new-transcription dialog.
import { invoke } from "../contract";
import type { Preset, Settings } from "../wire/transcription";

export interface ProcessingMethods {
  // The desktop settings' processing mode ("cloud", "byok" or none) and whether the profile is managed.
  processingConnection(): Promise<{ processing_mode?: string | null; managed?: boolean }>;
  savePreset(name: string, settings: Settings, id: string | null): Promise<Preset>;
}

export const methods: ProcessingMethods = {
  processingConnection: () => invoke("desktop_settings"),
  savePreset: (name, settings, id) => invoke("save_preset", { name, settings, id }),
};
