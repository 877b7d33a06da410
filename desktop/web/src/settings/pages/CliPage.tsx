// The settings dialog's Cli page.
import type { SettingsPageProps } from "../types";

export function CliPage(_props: SettingsPageProps) {
  return null;
}
