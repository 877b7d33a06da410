// The Prepare this Mac button and dialog, and the preparation rows it shares with first-run setup.
import { useCallback, useEffect, useRef, useState } from "react";
import { t, useLanguage } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import type { LocalStatus } from "../native/wire/setup";
import type { LanguageOverrides } from "../native/facade/setup";
import { Button } from "../components/Button";
import { DialogShell } from "../components/DialogShell";
import { Disclosure, SettingsRow } from "../components/Layout";
import { Notice, PendingStatus, StatusBadge } from "../components/Status";
import { errorText } from "../shared/errors";
import { processingAccessChanged, sendWindowEvent } from "../shared/windowEvents";
import { LanguageSection } from "./LanguageSection";
import { badgeOf, componentLabels, components, descriptionOf, preparationNeeded, progressOf } from "./preparation";
import { useLatestRequest } from "../shared/useLatestRequest";

export const statusPollMs = 5000;

export function PreparationRows({ status, readFailed = false, inline = false }: { status: LocalStatus; readFailed?: boolean; inline?: boolean }) {
  useLanguage();
  const facade = useFacade();
  const progress = progressOf(status);
  // Showing the rows is seeing the on-device setup step: the profile records it once shown.
  useEffect(() => {
    void facade.localSetupSeen(true).catch(() => undefined);
  }, [facade]);
  return (
    <>
      <div className="settings-rows preparation-rows" data-grouped>
        {components.map((name) => {
          const component = status[name];
          const badge = badgeOf(component, readFailed);
          const description = descriptionOf(component, inline, name);
          return (
            <SettingsRow
              key={name}
              label={t(componentLabels[name])}
              description={description ? t(description) : undefined}
              status={<StatusBadge tone={badge.tone}>{t(badge.key)}</StatusBadge>}
              control={
                name === "summary" && component?.reason === "enable_intelligence" ? (
                  <Button onPress={() => void facade.openIntelligenceSettings().catch(() => undefined)}>{t("Open System Settings")}</Button>
                ) : undefined
              }
            >
              {name === "speech" && component?.state === "preparing" ? (
                <progress aria-label={t("Speech asset download progress")} max={1} value={Math.min(1, Math.max(0, status.fraction ?? 0))} />
              ) : null}
              {component?.detail && component.state !== "unsupported" ? (
                <Disclosure title={t("Diagnostic details")}>
                  <pre className="diagnostic-detail">{component.detail}</pre>
                </Disclosure>
              ) : null}
            </SettingsRow>
          );
        })}
      </div>
      {progress ? (
        <section className="preparation-progress" aria-label={t("Mac preparation progress")}>
          <p role="status">
            {progress.step !== null ? `${progress.step}/3 · ` : ""}
            {t(progress.key)}
            {progress.percent !== null ? ` ${progress.percent}%` : ""}
            {progress.sizes ? ` ${progress.sizes}` : ""}
          </p>
          <div className="preparation-bar" data-indeterminate={progress.percent === null || undefined}>
            <progress aria-label={t("Mac preparation progress")} max={100} value={progress.percent ?? 32} />
          </div>
          <p className="small muted">{t("Download → Extract → Verify (may take a few minutes)")}</p>
        </section>
      ) : null}
    </>
  );
}

export interface PrepareDialogProps {
  isOpen: boolean;
  onClose(): void;
  // Prepares for this transcription language instead of the saved one (the language section is then left out).
  language?: string;
}

export function PrepareDialog({ isOpen, onClose, language }: PrepareDialogProps) {
  useLanguage();
  const facade = useFacade();
  const [status, setStatus] = useState<LocalStatus | null>(null);
  const [reading, setReading] = useState(false);
  const [readError, setReadError] = useState<string | null>(null);
  const [prepareError, setPrepareError] = useState<string | null>(null);
  const [preparing, setPreparing] = useState(false);
  const [languageSaving, setLanguageSaving] = useState(false);
  const closeButton = useRef<HTMLButtonElement>(null);
  const open = useRef(isOpen);
  open.current = isOpen;
  const request = useLatestRequest();
  const timer = useRef<number | undefined>(undefined);
  const overrides: LanguageOverrides | undefined = language ? { transcription_language: language } : undefined;
  const overridesKey = language ?? "";

  const read = useCallback(() => {
    window.clearTimeout(timer.current);
    const mine = request.begin();
    setReading(true);
    facade
      .localModelStatus(overridesKey ? { transcription_language: overridesKey } : undefined)
      .then(
        (reply) => {
          if (!mine()) return;
          setStatus(reply);
          setReadError(null);
        },
        (failure: unknown) => mine() && setReadError(errorText(failure)),
      )
      .finally(() => {
        if (!mine()) return;
        setReading(false);
        if (open.current) timer.current = window.setTimeout(read, statusPollMs);
      });
  }, [facade, overridesKey]);

  useEffect(() => {
    if (!isOpen) return;
    read();
    return () => {
      request.drop();
      window.clearTimeout(timer.current);
      setReading(false);
    };
  }, [isOpen, read]);

  const close = () => {
    sendWindowEvent(processingAccessChanged);
    onClose();
  };

  const start = () => {
    closeButton.current?.focus();
    setPreparing(true);
    setPrepareError(null);
    facade
      .prepareLocalModels(overrides)
      .catch((failure: unknown) => setPrepareError(errorText(failure)))
      .finally(() => {
        setPreparing(false);
        if (open.current) read();
        sendWindowEvent(processingAccessChanged);
      });
  };

  const checkAgain = () => {
    setReadError(null);
    setPrepareError(null);
    read();
  };

  const error = prepareError ?? readError ?? (status?.error ? String(status.error) : null);
  const canStart = status !== null && !reading && readError === null && !languageSaving && !preparing && preparationNeeded(status);
  return (
    <DialogShell
      title={t("Prepare this Mac")}
      isOpen={isOpen}
      onClose={close}
      dismissable
      width={720}
      height={680}
      footer={
        <>
          <Button ref={closeButton} onPress={close}>
            {t("Close and check later")}
          </Button>
          <Button onPress={checkAgain}>{t("settings.check-again")}</Button>
          <Button variant="primary" isDisabled={!canStart} pending={preparing} pendingLabel={t("Preparing")} onPress={start}>
            {t("Start preparation")}
          </Button>
        </>
      }
    >
      <div className="prepare-body">
        <p>{t("Check your transcription language and download any required assets. This does not start recording or send audio or text.")}</p>
        {language ? null : <LanguageSection form="transcription" onSavingChange={setLanguageSaving} onSaveEnd={read} />}
        <PendingStatus pending={reading}>{status ? t("Refreshing Mac preparation status…") : t("Checking available features…")}</PendingStatus>
        {status ? <PreparationRows status={status} readFailed={readError !== null} /> : null}
        <p className="small muted">
          {t(
            "Preparation continues while the app is running. Return from Transcription settings. Quitting interrupts processing asset preparation; reopen to recheck and retry. The English speech model comes with the system's packages.",
          )}
        </p>
        {error ? (
          <Notice title={t("Preparation could not finish. Check your connection and free space, recheck availability, then retry.")}>
            <Disclosure title={t("Diagnostic details")}>
              <pre className="diagnostic-detail">{error}</pre>
            </Disclosure>
          </Notice>
        ) : null}
      </div>
    </DialogShell>
  );
}

// The button that opens the dialog. Callers that show their own
// button use PrepareDialog directly.
export function PrepareButton({ language, onClose, isDisabled }: { language?: string; onClose?(): void; isDisabled?: boolean }) {
  useLanguage();
  const [open, setOpen] = useState(false);
  return (
    <>
      <Button isDisabled={isDisabled} onPress={() => setOpen(true)}>
        {t("Prepare this Mac")}
      </Button>
      <PrepareDialog
        isOpen={open}
        language={language}
        onClose={() => {
          setOpen(false);
          onClose?.();
        }}
      />
    </>
  );
}
