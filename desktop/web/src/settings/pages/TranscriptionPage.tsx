// The settings dialog's Transcription page.
import type { SettingsPageProps } from "../types";

export function TranscriptionPage(_props: SettingsPageProps) {
  return null;
}
