// The settings dialog's General page: display language, diagnostics, person summaries and the service
// documents.
import { useLanguage } from "../../i18n";
import type { SettingsPageProps } from "../types";
import { LanguageSection } from "../LanguageSection";
import { DiagnosticsSetting, PersonSummarySetting } from "../GeneralSettings";
import { ServiceDocumentRows } from "../../documents/ServiceDocuments";

export function GeneralPage(props: SettingsPageProps) {
  useLanguage();
  const managed = props.ready && props.connection?.managed === true;
  return (
    <>
      <LanguageSection form="display" setBusy={props.setBusy} />
      {managed ? (
        <>
          <DiagnosticsSetting setBusy={props.setBusy} />
          <PersonSummarySetting setBusy={props.setBusy} active={props.active} />
        </>
      ) : null}
      <ServiceDocumentRows />
    </>
  );
}
