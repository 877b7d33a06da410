// The settings dialog's Recording page.
import type { SettingsPageProps } from "../types";

export function RecordingPage(_props: SettingsPageProps) {
  return null;
}
