// The settings dialog's Transcription page: on-device preparation and the recognition and generation
// languages.
import { t, useLanguage } from "../../i18n";
import type { SettingsPageProps } from "../types";
import { LanguageSection } from "../LanguageSection";
import { PrepareButton } from "../PrepareThisMac";

export function TranscriptionPage(props: SettingsPageProps) {
  useLanguage();
  return (
    <>
      <div className="settings-page-actions">
        <PrepareButton />
      </div>
      <LanguageSection
        form="transcription"
        setBusy={props.setBusy}
        footnote={t("Choose where to process each transcription beside the start button. Your last started selection is used next time.")}
      />
      {props.ready ? null : <p className="muted">{t("Could not load settings. Please restart the app.")}</p>}
    </>
  );
}
