// The engine connection of a development setup (a connection the app does not manage): the engine
// program and the configuration file it runs with, and choosing another pair. The desktop checks the
// pair by running the engine before it keeps it.
import { useState } from "react";
import { t, useLanguage } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import type { Connection } from "../native/facade";
import { Button } from "../components/Button";
import { SettingsRow, SettingsSection } from "../components/Layout";
import { Notice } from "../components/Status";
import { errorText } from "../shared/errors";
import { useConnection } from "../shared/connection";
import { useSettingsBusy } from "./busy";
import { useMounted } from "./mounted";

export function EngineConnection({ connection }: { connection: Connection }) {
  useLanguage();
  const facade = useFacade();
  const { reload } = useConnection();
  const { setBusy } = useSettingsBusy();
  const mounted = useMounted();
  const [changing, setChanging] = useState(false);
  const [outcome, setOutcome] = useState<{ ok: boolean; text: string } | null>(null);

  const change = async () => {
    if (changing) return;
    setChanging(true);
    setBusy(true);
    setOutcome(null);
    try {
      const cliPath = await facade.chooseConnectionFile(t("Choose the engine program"));
      if (cliPath === null) return;
      const configPath = await facade.chooseConnectionFile(t("Choose the engine's configuration file (.env)"));
      if (configPath === null) return;
      await facade.connectEngine({ cli_path: cliPath, config_path: configPath });
      reload();
      if (mounted.current) setOutcome({ ok: true, text: t("Engine connection saved. New jobs use it.") });
    } catch (error) {
      if (mounted.current) setOutcome({ ok: false, text: errorText(error) });
    } finally {
      setBusy(false);
      if (mounted.current) setChanging(false);
    }
  };

  return (
    <SettingsSection
      title={t("Engine connection")}
      feedback={
        outcome ? (
          outcome.ok ? (
            <p role="status" className="small">
              {outcome.text}
            </p>
          ) : (
            <Notice tone="warning">{outcome.text}</Notice>
          )
        ) : null
      }
      support={
        <Button pending={changing} pendingLabel={t("Checking the engine…")} onPress={() => void change()}>
          {t("Change engine connection…")}
        </Button>
      }
    >
      <SettingsRow label={t("Engine program")} description={<span className="path-text">{connection.cli_path ?? "—"}</span>} />
      <SettingsRow label={t("Configuration file")} description={<span className="path-text">{connection.config_path ?? "—"}</span>} />
    </SettingsSection>
  );
}
