// Pure rules of where a new transcription runs (this Mac or the cloud, and the cloud's mode) and of the
// saved presets of the form.
import type { Settings } from "./model";
import { settingsText } from "./situation";
import type { Preset } from "../native/wire/transcription";
export type { Preset } from "../native/wire/transcription";

export type ProcessingMode = "cloud" | "byok" | null;

// The desktop's processing mode: its own setting, else "cloud" for a managed profile, else unknown.
export function processingModeOf(reply: { processing_mode?: string | null; managed?: boolean } | null | undefined): ProcessingMode {
  const mode = reply?.processing_mode;
  if (mode === "cloud" || mode === "byok") return mode;
  return reply?.managed ? "cloud" : null;
}

export interface LiteFacts {
  mode: ProcessingMode;
  // `cloud_asr_modes` of the reference rates (none when they were not read).
  cloudAsrModes: readonly string[] | null | undefined;
  transcriptionLanguage: string | null | undefined;
}

// Lite is offered when the rates list it, and usable when the hosted cloud is in use and recognition is
// Japanese or automatic.
export function liteAvailability(f: LiteFacts): { offered: boolean; usable: boolean } {
  const offered = f.mode === "cloud" && (f.cloudAsrModes ?? []).includes("lite_ja");
  const usable = offered && (f.transcriptionLanguage === "ja" || f.transcriptionLanguage === "auto");
  return { offered, usable };
}

// The label of the cloud choice in the processing-location group.
export function cloudChoiceLabel(liteShown: boolean, lite: boolean): string {
  if (!liteShown) return "Cloud processing";
  return lite ? "Cloud · Lite (Japanese)" : "Cloud · High quality";
}

// The text key naming a processing mode as the settings show it; null for an unknown mode, which is
// better left unnamed than shown as its internal value.
export function processingModeLabel(mode: string | null | undefined): string | null {
  if (mode === "cloud") return "Zozovezor cloud";
  if (mode === "byok") return "Your API keys (BYOK)";
  return null;
}

// Where audio and text go with cloud High quality.
export function cloudDestinationText(mode: ProcessingMode): string {
  if (mode === "byok") return "Audio or text is sent directly to your configured external services.";
  if (mode === "cloud") return "Audio and text are sent to Zozovezor cloud.";
  return "Audio and text are sent to external services. Connection details are unavailable.";
}

// Two settings are equal when their key-sorted JSON texts are (cloud mode and location defaulted).
export function settingsEqual(a: Settings, b: Settings): boolean {
  return settingsText(a) === settingsText(b);
}

// The settings a chosen preset puts in the form: a copy of its own, with its processing location when
// that is "local" or "cloud", else the location in force now.
export function presetSettings(preset: Preset, currentLocation: string): Settings {
  const copy: Settings = structuredClone(preset.settings);
  const location = copy.processing_location;
  copy.processing_location = location === "local" || location === "cloud" ? location : currentLocation;
  return copy;
}

// "Modified · not saved": the chosen preset's settings (location resolved as on choosing) differ from
// the effective settings.
export function presetModified(preset: Preset | null | undefined, effective: Settings): boolean {
  if (!preset) return false;
  return !settingsEqual(presetSettings(preset, effective.processing_location ?? "local"), effective);
}

// The preset list after a save: the returned preset replaces the entry with its id, or joins the list.
export function replacePreset(presets: readonly Preset[], saved: Preset): Preset[] {
  return presets.some((p) => p.id === saved.id) ? presets.map((p) => (p.id === saved.id ? saved : p)) : [...presets, saved];
}
