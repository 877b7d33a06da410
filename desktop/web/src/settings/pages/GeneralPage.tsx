// The settings dialog's General page.
import type { SettingsPageProps } from "../types";

export function GeneralPage(_props: SettingsPageProps) {
  return null;
}
