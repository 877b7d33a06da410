// Parts of the setup's steps: the yes/no choice, this computer's preparation, the cloud access check,
// the review of all answers, and the page shown once the setup is saved.
import { Radio, RadioGroup } from "react-aria-components";
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { Checkbox } from "../components/Layout";
import { retentionText } from "../components/RetentionEditor";
import { joinList } from "../shared/format";
import type { SourceEntry } from "../shared/sources";
import { sourceName } from "./sourceName";
import type { CloudAccess } from "./useSetupChecks";
import { statusError, type ConversationLanguage, type LocalStatus, type SetupAnswers } from "./setupModel";

export function OnOff(p: { value: boolean; onChange(value: boolean): void; label: string; options: [string, string] }) {
  const [yes, no] = p.options;
  return (
    <RadioGroup aria-label={p.label} value={p.value ? "yes" : "no"} onChange={(next) => p.onChange(next === "yes")} className="radio-list">
      <Radio value="yes" className="radio">
        {yes}
      </Radio>
      <Radio value="no" className="radio">
        {no}
      </Radio>
    </RadioGroup>
  );
}

const componentNames = {
  speech: "Speech recognition",
  diarization: "Speaker separation",
  identification: "Speaker identification",
} as const;

const stateNames: Record<string, string> = {
  ready: "setup.component-ready",
  preparing: "Preparing",
  download_required: "Download required",
  action_required: "Action required",
  unsupported: "Not supported",
  unavailable: "Unavailable",
};

export function LocalPreparation(p: {
  status: LocalStatus | null;
  statusFailure: string | null;
  prepError: string | null;
  prepFailed: boolean;
  prepRunning: boolean;
  download: boolean;
  percent: number | null;
  onRetry(): void;
}) {
  useLanguage();
  const { status, prepRunning, percent } = p;
  const error = statusError(status) ?? p.statusFailure ?? p.prepError;
  const retry = !prepRunning && (statusError(status) !== null || (p.prepFailed && p.download));
  return (
    <>
      {/* Only what is true of this computer: a download while one is needed or running, else that all is ready. */}
      {p.download || prepRunning ? (
        <p>{t("Data downloads in the background. You can continue setup while it downloads.")}</p>
      ) : status && (["speech", "diarization", "identification"] as const).every((component) => status[component]?.state === "ready") ? (
        <p>{t("Everything this computer needs is ready. Nothing needs to be downloaded.")}</p>
      ) : null}
      {status ? (
        <dl className="setup-preparation-rows">
          {(["speech", "diarization", "identification"] as const).map((component) => (
            <div key={component}>
              <dt>{t(componentNames[component])}</dt>
              <dd>{t(stateNames[status[component]?.state ?? ""] ?? "Check feature availability")}</dd>
            </div>
          ))}
        </dl>
      ) : (
        <p className="muted">{t("Checking available features…")}</p>
      )}
      {prepRunning && percent !== null ? (
        <progress aria-label={t("Preparing this Mac")} max={100} value={percent} />
      ) : null}
      {error ? (
        <p role="alert" className="field-error">
          {error}
        </p>
      ) : null}
      {retry ? (
        <Button onPress={p.onRetry}>{t("Retry preparation")}</Button>
      ) : null}
    </>
  );
}

export function CloudStep({ cloudAccess, onCheck }: { cloudAccess: CloudAccess; onCheck(): void }) {
  useLanguage();
  if (cloudAccess === "checking") return <p className="muted">{t("Checking access…")}</p>;
  if (cloudAccess === "signed_in") return <p role="status">{t("Access confirmed for this account.")}</p>;
  return (
    <>
      {typeof cloudAccess === "object" ? (
        <p role="alert" className="field-error">
          {cloudAccess.error}
        </p>
      ) : (
        <p>{t("Sign in to your account to use cloud processing.")}</p>
      )}
      <Button onPress={onCheck}>{t("Check access again")}</Button>
    </>
  );
}

function languageName(language: ConversationLanguage): string {
  return language === "ja" ? "日本語" : language === "en" ? "English" : t("Detect automatically");
}

export function SetupReview({ answers, chosen }: { answers: SetupAnswers; chosen: SourceEntry[] }) {
  useLanguage();
  const rows: Array<[string, string]> = [
    ["Processing location", answers.location === "local" ? t("This Mac") : t("Cloud")],
    ["Conversation language", languageName(answers.language)],
    ["Sources", joinList(chosen.map(sourceName))],
    ["Recording at login", answers.login ? t("On") : t("Off")],
    ["Drafts", answers.drafts ? t("Create drafts") : t("Do not create drafts")],
    ["Recording retention", retentionText(answers.retention_hours)],
    ["Calendar", answers.calendar ? t("Connect") : t("Later")],
  ];
  return (
    <dl className="setup-review">
      {rows.map(([label, value]) => (
        <div key={label}>
          <dt>{t(label)}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

// The question a step asks, as the legend of its fields.
export function question(step: number, answers: SetupAnswers): string {
  switch (step) {
    case 0:
      return t("Where do you want to transcribe?");
    case 1:
      return t("What language are your conversations in?");
    case 2:
      return answers.location === "local" ? t("Prepare models for this Mac") : t("Check cloud access");
    case 3:
      return t("What do you want to record?");
    case 4:
      return t("Start recording when you log in to your Mac?");
    case 5:
      return t("Create drafts from recordings on this Mac?");
    case 7:
      return t("Connect Google Calendar?");
    default:
      return t("Review your choices");
  }
}

export function SetupDone(p: {
  heading: React.Ref<HTMLHeadingElement>;
  running: boolean | null;
  failure: string;
  loginFailed: boolean;
  onRetryLogin(): void;
  onOpenLoginSettings(): void;
  startNow: boolean;
  setStartNow(value: boolean): void;
  login: boolean;
  onLoginChange(login: boolean): void;
  onFinish(): void;
}) {
  useLanguage();
  const { running, startNow } = p;
  return (
    <main className="gate-page setup-done">
      <div className="gate-column">
        <h1 ref={p.heading} tabIndex={-1}>
          {t("Setup saved")}
        </h1>
        <p role="status">
          {running === true
            ? t("The recording service is running. Check its status in the menu bar.")
            : running === false
              ? t("setup.recording-stopped")
              : t("Recording status is unknown.")}
        </p>
        <p role="alert" className="setup-failure">
          {p.failure}
        </p>
        {p.loginFailed ? (
          <div className="notice" data-tone="warning">
            <p className="notice-body">{t("Check your automatic recording settings for login.")}</p>
            <div className="notice-actions readiness-controls">
              <Button onPress={p.onRetryLogin}>{t("Retry registration")}</Button>
              <Button onPress={p.onOpenLoginSettings}>{t("Open Login Items")}</Button>
            </div>
          </div>
        ) : null}
        <footer className="setup-footer setup-done-footer">
          <Checkbox isSelected={startNow} onChange={p.setStartNow}>
            {t("Start recording this time")}
          </Checkbox>
          <Checkbox isSelected={p.login} onChange={p.onLoginChange}>
            {t("Automatically record at my next Mac login")}
          </Checkbox>
          <Button variant="primary" fullWidth onPress={p.onFinish}>
            {startNow ? t("Start recording and open Zozovezor") : t("Open Zozovezor without starting recording")}
          </Button>
        </footer>
      </div>
    </main>
  );
}
