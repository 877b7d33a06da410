// The settings dialog's Diagnostics page: the setup check and, for the managed connection, the
// local-setup block, or for a development connection the engine connection; without a ready
// connection only the not-ready text.
import { t, useLanguage } from "../../i18n";
import { LocalSetupBlock } from "../LocalSetupBlock";
import { SetupCheck } from "../SetupCheck";
import { EngineConnection } from "../EngineConnection";
import type { SettingsPageProps } from "../types";

export function DiagnosticsPage({ ready, connection, active }: SettingsPageProps) {
  useLanguage();
  if (!ready || !connection) return <p className="muted">{t("Could not load settings. Please restart the app.")}</p>;
  return (
    <>
      <SetupCheck active={active} />
      {connection.managed ? <LocalSetupBlock active={active} /> : <EngineConnection connection={connection} />}
    </>
  );
}
