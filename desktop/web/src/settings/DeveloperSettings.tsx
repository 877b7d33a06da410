// Developer connection settings (processing mode and provider API keys), held in the Account page's details.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type FocusEvent } from "react";
import { t, useLanguage } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import type { DesktopSettings, ProcessingMode } from "../native/facade/settings";
import { Button } from "../components/Button";
import { Disclosure, Select, SettingsRow } from "../components/Layout";
import { Notice, PendingStatus, StatusBadge } from "../components/Status";
import { useSnackbar } from "../components/Snackbar";
import { errorText } from "../shared/errors";
import { useSettingsBusy } from "./busy";
import { useLatestRequest } from "../shared/useLatestRequest";

export const providerKeys = [
  { provider: "OPENAI_API_KEY", label: "OpenAI API key", description: "Connection has not been verified." },
  { provider: "PYANNOTE_API_KEY", label: "pyannote API key", description: "Connection has not been verified." },
  {
    provider: "RIVIREZO_API_KEY",
    label: "RiviRezo API key (candidate settings)",
    description: "In BYOK mode, candidate setting suggestions connect directly to RiviRezo and are billed by RiviRezo.",
  },
] as const;

interface Problem {
  tone: "error" | "warning";
  title: string;
  body: string;
}

const unconfirmedTitle = () => t("Changes completed · Status unconfirmed");

export function DeveloperSettings({ ready, managed }: { ready: boolean; managed: boolean }) {
  useLanguage();
  const facade = useFacade();
  const { setBusy } = useSettingsBusy();
  const snackbar = useSnackbar();
  const [settings, setSettings] = useState<DesktopSettings | null>(null);
  const [loading, setLoading] = useState(false);
  const [problem, setProblem] = useState<Problem | null>(null);
  const [changing, setChanging] = useState(false);
  const live = useRef(true);

  const load = useCallback(() => {
    setLoading(true);
    setProblem(null);
    facade.desktopSettings().then(
      (reply) => live.current && setSettings(reply),
      (failure: unknown) => live.current && setProblem({ tone: "error", title: t("settings.operation-failed"), body: errorText(failure) }),
    ).finally(() => live.current && setLoading(false));
  }, [facade]);

  useEffect(() => {
    live.current = true;
    if (ready && managed) load();
    return () => {
      live.current = false;
    };
  }, [ready, managed, load]);

  if (!ready || !managed) return null;
  if (settings && (settings.managed === false || settings.developer_connections_available !== true)) return null;

  const mode: ProcessingMode = settings?.processing_mode === "byok" ? "byok" : "cloud";
  const chooseMode = async (next: ProcessingMode) => {
    if (changing) return;
    setChanging(true);
    setBusy(true);
    setProblem(null);
    let saved = false;
    try {
      await facade.saveProcessingMode(next);
      saved = true;
      const reply = await facade.desktopSettings();
      if (!live.current) return;
      setSettings(reply);
      snackbar.show(t("Connection saved"));
    } catch (failure) {
      if (live.current) setProblem({ tone: saved ? "warning" : "error", title: saved ? unconfirmedTitle() : t("settings.operation-failed"), body: errorText(failure) });
    } finally {
      if (live.current) setChanging(false);
      setBusy(false);
    }
  };

  return (
    <Disclosure title={t("Developer settings")}>
      <div className="settings-rows developer-settings" data-grouped>
        <SettingsRow
          label={t("API connection")}
          description={
            <>
              {t("Connection changes apply to new jobs. No automatic fallback is performed.")}
              {mode !== "byok" ? <> {t("Cloud processing uses your account. No provider API keys are needed on this device.")}</> : null}
            </>
          }
          loading={loading && settings === null}
          loadingLabel={t("Loading settings…")}
          control={
            <Select
              label={t("API connection")}
              options={[
                { value: "cloud", label: t("Zozovezor cloud") },
                { value: "byok", label: t("Your API keys (BYOK)") },
              ]}
              value={settings ? mode : null}
              isDisabled={settings === null || changing}
              onChange={(next) => void chooseMode(next)}
            />
          }
        />
        {settings && mode === "byok"
          ? providerKeys.map((key) => (
              <KeyForm key={key.provider} {...key} settings={settings} onSettings={setSettings} setBusy={setBusy} showSnackbar={snackbar.show} />
            ))
          : null}
      </div>
      {problem ? (
        <Notice tone={problem.tone} title={problem.title} actions={settings === null && !loading ? <Button onPress={load}>{t("settings.try-again")}</Button> : undefined}>
          {problem.body}
        </Notice>
      ) : null}
      {snackbar.element}
    </Disclosure>
  );
}

function KeyForm({
  provider,
  label,
  description,
  settings,
  onSettings,
  setBusy,
  showSnackbar,
}: {
  provider: string;
  label: string;
  description: string;
  settings: DesktopSettings;
  onSettings(settings: DesktopSettings): void;
  setBusy(busy: boolean): void;
  showSnackbar(text: string): void;
}) {
  useLanguage();
  const facade = useFacade();
  const [text, setText] = useState("");
  const [unconfirmed, setUnconfirmed] = useState(false);
  const [problem, setProblem] = useState<Problem | null>(null);
  const [failedSave, setFailedSave] = useState(false);
  const [saving, setSaving] = useState(false);
  const running = useRef(false);
  const request = useLatestRequest();
  const own = useRef<HTMLDivElement>(null);
  const state = settings.keys?.[provider];
  const keyError = state?.error ? String(state.error) : null;
  const saved = state?.saved === true;

  // Takes freshly read settings; true when the key's state is confirmed, otherwise its error is shown.
  const takeSettings = (reply: DesktopSettings): boolean => {
    onSettings(reply);
    const error = reply.keys?.[provider]?.error;
    setUnconfirmed(Boolean(error));
    if (error) setProblem({ tone: "warning", title: unconfirmedTitle(), body: String(error) });
    return !error;
  };

  const operate = async (value: string | null) => {
    if (running.current) return;
    running.current = true;
    const mine = request.begin();
    setSaving(true);
    setBusy(true);
    setProblem(null);
    let done = false;
    try {
      await facade.saveApiKey(provider, value);
      done = true;
      setFailedSave(false);
      if (value !== null) setText("");
      const reply = await facade.desktopSettings();
      if (!mine()) return;
      if (takeSettings(reply)) showSnackbar(value === null ? t("Key deleted.") : t("Key saved."));
    } catch (failure) {
      if (!mine()) return;
      if (done) {
        setUnconfirmed(true);
        setProblem({ tone: "warning", title: unconfirmedTitle(), body: errorText(failure) });
      } else {
        setFailedSave(value !== null);
        setProblem({ tone: "error", title: t("Could not complete the key operation"), body: errorText(failure) });
      }
    } finally {
      running.current = false;
      setSaving(false);
      setBusy(false);
    }
  };

  const saveTyped = () => {
    if (text.trim() === "") return;
    void operate(text);
  };

  const reload = async () => {
    if (running.current) return;
    running.current = true;
    const mine = request.begin();
    setSaving(true);
    setBusy(true);
    try {
      const reply = await facade.desktopSettings();
      if (!mine()) return;
      if (takeSettings(reply)) setProblem(null);
    } catch (failure) {
      if (mine()) setProblem({ tone: "warning", title: unconfirmedTitle(), body: errorText(failure) });
    } finally {
      running.current = false;
      setSaving(false);
      setBusy(false);
    }
  };

  const onBlur = (event: FocusEvent<HTMLInputElement>) => {
    // The key's own buttons act on their own; anything else saves what was typed.
    const next = event.relatedTarget as Node | null;
    if (next && own.current?.querySelector(".key-actions")?.contains(next)) return;
    saveTyped();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      saveTyped();
    }
  };

  const isUnconfirmed = unconfirmed || keyError !== null;
  const badge = isUnconfirmed ? (
    <StatusBadge tone="warning">{t("Status unconfirmed")}</StatusBadge>
  ) : saved ? (
    <StatusBadge tone="success">{t("settings.key.saved")}</StatusBadge>
  ) : (
    <StatusBadge tone="neutral">{t("Not configured")}</StatusBadge>
  );
  const shownProblem = problem ?? (keyError ? { tone: "warning" as const, title: unconfirmedTitle(), body: keyError } : null);
  return (
    <div ref={own} className="key-form" data-provider={provider}>
      <SettingsRow
        label={t(label)}
        description={t(description)}
        status={
          <>
            {badge}
            {text !== "" ? <StatusBadge tone="warning">{t("Unsaved changes")}</StatusBadge> : null}
          </>
        }
      >
        <div className="key-field">
          <input
            type="password"
            className="text-field"
            aria-label={t(label)}
            placeholder={t("Enter a new key")}
            autoComplete="off"
            value={text}
            onChange={(event) => setText(event.target.value)}
            onBlur={onBlur}
            onKeyDown={onKeyDown}
          />
          <div className="key-actions">
            {failedSave && text !== "" ? <Button onPress={saveTyped}>{t("Retry saving")}</Button> : null}
            {saved && !isUnconfirmed ? (
              <Button variant="danger" onPress={() => void operate(null)}>
                {t("Delete saved key")}
              </Button>
            ) : null}
            {isUnconfirmed ? <Button onPress={() => void reload()}>{t("Reload status")}</Button> : null}
            <PendingStatus pending={saving}>{t("Saving…")}</PendingStatus>
          </div>
        </div>
        {shownProblem ? (
          <Notice tone={shownProblem.tone} title={shownProblem.title}>
            {shownProblem.body}
          </Notice>
        ) : null}
      </SettingsRow>
    </div>
  );
}
