// Recording at login: the login item's registration, polled while shown, and its switch.
import { useCallback, useEffect, useRef, useState } from "react";
import { t, useLanguage } from "../../i18n";
import { Button, LoadingWave } from "../../components/Button";
import { HelpPopover, SettingsRow, SettingsSection, Switch } from "../../components/Layout";
import { StatusBadge } from "../../components/Status";
import { useFacade } from "../../native/FacadeContext";
import type { LoginStartState } from "../../native/facade/recordingSettings";
import { loginBadge, loginNote, loginSavedMessage } from "./model";
import { errorText, useMounted, usePage } from "./shared";
import { useLatestRequest } from "../../shared/useLatestRequest";

export const loginPollInterval = 2000;

export function LoginStart() {
  useLanguage();
  const facade = useFacade();
  const page = usePage();
  const mounted = useMounted();
  const [state, setState] = useState<LoginStartState | null>(null);
  const [shown, setShown] = useState<boolean | null>(null);
  const [failure, setFailure] = useState("");
  const [message, setMessage] = useState("");
  const [acting, setActing] = useState(false);
  const acting_ = useRef(false);
  const request = useLatestRequest();

  const read = useCallback(async () => {
    const id = request.begin();
    try {
      const reply = await facade.loginStartState();
      if (!mounted.current || !id()) return;
      setState(reply);
      setShown(null);
      setFailure("");
    } catch (error) {
      if (!mounted.current || !id()) return;
      setState(null);
      setFailure(errorText(error));
    }
  }, [facade, mounted]);

  useEffect(() => {
    if (!page.active) return;
    let live = true;
    let timer: number | undefined;
    const loop = async () => {
      if (!acting_.current) await read();
      if (live) timer = window.setTimeout(() => void loop(), loginPollInterval);
    };
    void loop();
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [page.active, facade, read]);

  const change = async (enabled: boolean) => {
    if (acting_.current) return;
    acting_.current = true;
    // A poll that started before this change must not overwrite its result.
    request.drop();
    setActing(true);
    setShown(enabled);
    setMessage("");
    setFailure("");
    try {
      const status = await facade.saveLoginStart(enabled, false);
      if (!mounted.current) return;
      request.drop();
      setState((last) => ({ can_enable: last?.can_enable ?? false, startup_error: last?.startup_error ?? null, status }));
      setShown(null);
      setMessage(t(loginSavedMessage(status)));
    } catch (error) {
      if (!mounted.current) return;
      setShown(null);
      setFailure(errorText(error));
      acting_.current = false;
      setActing(false);
      await read();
      return;
    } finally {
      acting_.current = false;
      if (mounted.current) setActing(false);
    }
  };

  const status = state?.status ?? null;
  const on = shown ?? (status === "enabled" || status === "requires_approval");
  const badge = status ? loginBadge(status) : null;
  const note = status ? loginNote(status) : null;
  const cannotEnable = state !== null && !state.can_enable;
  const disabled = acting || state === null || status === "unavailable" || (cannotEnable && !on);

  return (
    <SettingsSection
      title={t("Recording at login")}
      status={
        <HelpPopover subject={t("Recording at login")}>
          {t("Uses saved recording sources without opening the main window. Paused recording resumes at login. Turning this off does not stop the current recording.")}
        </HelpPopover>
      }
      feedback={
        <>
          {failure ? <p role="alert" className="field-error">{failure}</p> : null}
          {state?.startup_error ? (
            <p role="alert" className="field-error">
              {t("Previous automatic start: ")}
              {state.startup_error}
            </p>
          ) : null}
          <p role="status" aria-live="polite" className="small muted">
            {acting ? t("Working…") : message}
          </p>
        </>
      }
      support={
        <div className="notice-actions">
          <Button onPress={() => void read()} isDisabled={acting}>
            {t("Check status again")}
          </Button>
          {status === "requires_approval" ? (
            <Button onPress={() => void facade.openLoginSettings().catch((error) => mounted.current && setFailure(errorText(error)))}>{t("Open macOS Login Items")}</Button>
          ) : null}
        </div>
      }
    >
      <SettingsRow
        label={t("Start recording when you log in to your Mac")}
        description={
          <>
            {t("Recording starts at future Mac logins. Enabling this setting may also start or resume recording immediately. Check the current recording state after changing this setting. Turning this off does not stop the current recording.")}
            {note ? <> {t(note)}</> : null}
            {cannotEnable && status !== "unavailable" ? (
              <> {t("You can disable existing login start. To enable it, use recording settings managed by this app.")}</>
            ) : null}
          </>
        }
        status={
          badge ? (
            <StatusBadge tone={badge.tone} quiet>
              {t(badge.key)}
            </StatusBadge>
          ) : failure ? null : (
            <span className="muted">
              <LoadingWave /> {t("Checking status")}
            </span>
          )
        }
        control={<Switch label={t("Start recording when you log in to your Mac")} hideLabel isSelected={on} isDisabled={disabled} onChange={(value) => void change(value)} />}
      />
    </SettingsSection>
  );
}
