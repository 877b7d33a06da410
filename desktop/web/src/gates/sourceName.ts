// A recording source's name in the setup views and the start feedback.
import { t } from "../i18n";
import { sourceKind, type SourceEntry } from "../shared/sources";

export function sourceName(entry: SourceEntry): string {
  return sourceKind(entry.source).kind === "microphone" ? t("Microphone") : entry.display_name;
}
