// Extension points of the new-transcription dialog, left empty until the situation, speaker-hint,
// terms and estimate views are built. Each is rendered in place by the dialog with these props.
import type { InputMode, Settings } from "./model";

export interface SituationSectionProps {
  inputMode: InputMode;
  settings: Settings;
  onSettingsChange(update: (settings: Settings) => Settings): void;
}

// The conversation situation and speaker hints (recorded input), or the preset picker (file input).
export function SituationSection(_props: SituationSectionProps) {
  return null;
}

export interface TermsSectionProps {
  settings: Settings; // effective settings
  onSettingsChange(update: (settings: Settings) => Settings): void;
  // True while the terms load; the dialog holds the start back meanwhile.
  onLoadingChange(loading: boolean): void;
}

// The terms editor and the price estimate of the cloud location.
export function TermsSection(_props: TermsSectionProps) {
  return null;
}
