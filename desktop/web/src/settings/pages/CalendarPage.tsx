// The settings dialog's Calendar page.
import type { SettingsPageProps } from "../types";

export function CalendarPage(_props: SettingsPageProps) {
  return null;
}
