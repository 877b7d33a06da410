// The Diagnostics page's local-setup block: whether on-device speaker identification is ready, and how
// to update or remove the app safely.
import { useEffect, useRef, useState } from "react";
import { t, useLanguage } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import { Disclosure, SettingsRow, SettingsSection } from "../components/Layout";
import { StatusBadge } from "../components/Status";

export function LocalSetupBlock({ active }: { active: boolean }) {
  useLanguage();
  const facade = useFacade();
  const [ready, setReady] = useState<boolean | null>(null);
  const [loading, setLoading] = useState(false);
  const asked = useRef(false);

  useEffect(() => {
    if (!active || asked.current) return;
    asked.current = true;
    let live = true;
    setLoading(true);
    facade.desktopSettings().then(
      (settings) => live && setReady(settings.runtime_ready === true),
      () => undefined,
    ).finally(() => live && setLoading(false));
    return () => {
      live = false;
      asked.current = false;
    };
  }, [active, facade]);

  const badge = loading ? (
    <StatusBadge tone="neutral">{t("Loading settings…")}</StatusBadge>
  ) : ready === null ? (
    <StatusBadge tone="neutral">{t("Not loaded")}</StatusBadge>
  ) : ready ? (
    <StatusBadge tone="success">{t("settings.state.ready")}</StatusBadge>
  ) : (
    <StatusBadge tone="warning">{t("Not ready")}</StatusBadge>
  );
  return (
    <SettingsSection title={t("Prepare this Mac")}>
      <SettingsRow label={t("Speaker identification readiness")} status={badge}>
        <Disclosure title={t("Updating or removing the app")}>
          <p className="small">
            {t(
              "Before updating or removing the app, wait for transcription to finish, then use “Stop recording and quit agent” in recording settings. Replacing the app preserves data.",
            )}
          </p>
        </Disclosure>
      </SettingsRow>
    </SettingsSection>
  );
}
