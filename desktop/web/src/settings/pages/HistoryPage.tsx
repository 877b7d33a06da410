// The settings dialog's History page.
import type { SettingsPageProps } from "../types";

export function HistoryPage(_props: SettingsPageProps) {
  return null;
}
