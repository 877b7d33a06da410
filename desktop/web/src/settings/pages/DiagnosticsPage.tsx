// The settings dialog's Diagnostics page.
import type { SettingsPageProps } from "../types";

export function DiagnosticsPage(_props: SettingsPageProps) {
  return null;
}
