// The General page's diagnostics setting and person-summary setting.
import { useCallback, useEffect, useRef, useState } from "react";
import { t, useLanguage } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import { Button } from "../components/Button";
import { SettingsRow, SettingsSection, Switch } from "../components/Layout";
import { Notice, PendingStatus, StatusBadge } from "../components/Status";
import { errorText } from "../shared/errors";
import { useWindowEvent } from "../shared/windowEvents";
import { useLatestRequest } from "../shared/useLatestRequest";

type DiagnosticsProblem = null | "load" | "change" | "change-unconfirmed";

export function DiagnosticsSetting({ setBusy }: { setBusy(busy: boolean): void }) {
  useLanguage();
  const facade = useFacade();
  // null: not known (loading, failed, or a change that could not be confirmed).
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [loading, setLoading] = useState(false);
  const [problem, setProblem] = useState<DiagnosticsProblem>(null);
  const [changing, setChanging] = useState(false);
  const wanted = useRef<boolean | null>(null);
  const live = useRef(true);

  const read = useCallback(async (): Promise<boolean> => {
    setLoading(true);
    try {
      const value = await facade.diagnosticSettings();
      if (live.current) setEnabled(Boolean(value));
      return true;
    } catch {
      return false;
    } finally {
      if (live.current) setLoading(false);
    }
  }, [facade]);

  const load = useCallback(() => {
    setProblem(null);
    void read().then((ok) => live.current && !ok && setProblem("load"));
  }, [read]);

  useEffect(() => {
    live.current = true;
    load();
    return () => {
      live.current = false;
    };
  }, [load]);

  const change = async (next: boolean) => {
    if (changing) return;
    wanted.current = next;
    setChanging(true);
    setBusy(true);
    setProblem(null);
    try {
      await facade.saveDiagnosticSettings(next);
      if (live.current) setEnabled(next);
    } catch {
      if (live.current) {
        setEnabled(null);
        const confirmed = await read();
        if (live.current) setProblem(confirmed ? "change" : "change-unconfirmed");
      }
    } finally {
      if (live.current) setChanging(false);
      setBusy(false);
    }
  };

  const message =
    problem === "load"
      ? t("Could not load diagnostic settings.")
      : problem === "change"
        ? t("Could not finish changing diagnostic settings. Retry to complete the change.")
        : problem === "change-unconfirmed"
          ? t("Could not finish changing diagnostic settings. The saved state could not be confirmed. Retry to complete the change.")
          : null;
  return (
    <SettingsSection
      title={t("settings.diagnostics.title")}
      footnote={t(
        "Detailed timings use up to 16 files (4 MiB each, 64 MiB total). Files older than 7 days are deleted at the next cleanup, except while in use. Turning off stops collection and deletes saved detailed timings, including active traces.",
      )}
      feedback={
        message ? (
          <Notice
            actions={
              <Button onPress={() => (problem === "load" || wanted.current === null ? load() : void change(wanted.current))}>{t("settings.try-again")}</Button>
            }
          >
            {message}
          </Notice>
        ) : null
      }
    >
      <SettingsRow
        label={t("Send diagnostics")}
        description={t(
          "Send error diagnostics and bounded summaries of failed processing and retries automatically. No audio, transcript text, or conversation names are included. Detailed timing logs stay on this Mac. You can turn this off at any time.",
        )}
        loading={loading && enabled === null && !changing}
        loadingLabel={t("Loading diagnostic settings…")}
        control={
          <Switch
            label={t("Send diagnostics")}
            hideLabel
            isSelected={enabled === true}
            isIndeterminate={enabled === null && problem !== null && problem !== "load"}
            isDisabled={changing || (enabled === null && problem === null) || problem === "load"}
            onChange={(next) => void change(next)}
          />
        }
      />
    </SettingsSection>
  );
}

export function PersonSummarySetting({ setBusy, active }: { setBusy(busy: boolean): void; active: boolean }) {
  useLanguage();
  const facade = useFacade();
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [readFailed, setReadFailed] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [switching, setSwitching] = useState<boolean | null>(null);
  const request = useLatestRequest();
  const changing = useRef(false);

  const read = useCallback(() => {
    if (changing.current) return;
    const mine = request.begin();
    facade.personSummarySettings().then(
      (value) => {
        if (!mine()) return;
        setEnabled(Boolean(value));
        setReadFailed(false);
      },
      () => mine() && setReadFailed(true),
    );
  }, [facade]);

  useEffect(() => {
    read();
    return () => {
      request.drop();
    };
  }, [read]);
  useWindowEvent("focus", () => {
    if (active) read();
  });


  const change = (next: boolean) => {
    if (changing.current) return;
    const mine = request.begin();
    changing.current = true;
    setSwitching(next);
    setSaveError(null);
    setBusy(true);
    facade.personSummarySettings(next)
      .then(
        (value) => {
          if (mine()) setEnabled(Boolean(value));
        },
        (failure: unknown) => {
          if (!mine()) return;
          const text = errorText(failure);
          setSaveError(
            text === "person_summary_access_unavailable" ? t("Checking your account failed. Try again.") : t("Could not save person summary settings."),
          );
        },
      )
      .finally(() => {
        changing.current = false;
        setSwitching(null);
        setBusy(false);
      });
  };

  return (
    <SettingsSection
      title={t("Person summaries")}
      status={<StatusBadge tone="active">{t("settings.beta")}</StatusBadge>}
      feedback={
        <>
          {readFailed && enabled === null ? <Notice actions={<Button onPress={read}>{t("Retry")}</Button>}>{t("Could not load person summary settings.")}</Notice> : null}
          {saveError ? <Notice>{saveError}</Notice> : null}
        </>
      }
    >
      <SettingsRow
        label={t("Automatically update all person summaries")}
        description={t("Summarizes all registered speakers every 3 days while the app is running. Off by default. Turning off keeps existing summaries.")}
        status={<PendingStatus pending={switching === true}>{t("Turning on person summaries…")}</PendingStatus>}
        control={
          <Switch
            label={t("Automatically update all person summaries")}
            hideLabel
            isSelected={switching ?? enabled === true}
            isDisabled={enabled === null || switching !== null}
            onChange={change}
          />
        }
      />
    </SettingsSection>
  );
}
