// The settings dialog's Account page.
import type { SettingsPageProps } from "../types";

export function AccountPage(_props: SettingsPageProps) {
  return null;
}
