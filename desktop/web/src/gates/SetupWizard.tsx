// First-run setup: nine questions in five groups, saved after every confirmed step so that a restart
// resumes where it stopped, with the local preparation running in the background.
import { useEffect, useRef, useState } from "react";
import { Radio, RadioGroup } from "react-aria-components";
import { language, t, useLanguage } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import { Button } from "../components/Button";
import { SegmentedChoice } from "../components/Layout";
import { AddSourceRow, SourceRow } from "../components/SourceRows";
import { useApplicationChooser } from "../components/ApplicationChooser";
import { RetentionEditor, type RetentionEditorHandle } from "../components/RetentionEditor";
import { errorText } from "../shared/errors";
import { joinList } from "../shared/format";
import { sourceKey, sourceKind, type SourceEntry } from "../shared/sources";
import { recorderStatusStore } from "../status/recorderStatus";
import { LanguageSection, languagesFrom, settingsOf } from "../settings/LanguageSection";
import { CalendarView } from "../settings/account/CalendarView";
import { sourceName } from "./sourceName";
import { CloudStep, LocalPreparation, OnOff, SetupDone, SetupReview, question } from "./SetupSteps";
import { resumeFacts, useCloudAccess, useLocalPreparation, usePresentedNames } from "./useSetupChecks";
import "./setup.css";
import "../components/choices.css";

export { resumeFacts } from "./useSetupChecks";
import {
  groups,
  lastStep,
  loginRegistered,
  needsDownload,
  nextAfter,
  preparationPercent,
  preparationRunning,
  preparationText,
  resumeStep,
  statusError,
  steps,
  validRetention,
  type ConversationLanguage,
  type SetupAnswers,
} from "./setupModel";

export interface SetupHandoff {
  login: boolean;
  loginFailed: boolean;
  // The start of recording handed to the start feedback, when the user chose to start.
  start: Promise<unknown> | null;
  sources: SourceEntry[];
}

export interface SetupWizardProps {
  answers: SetupAnswers;
  step: number;
  browser: string | null;
  onComplete: (handoff: SetupHandoff) => void;
}

// Default microphone, then the detected browser, then the stored sources; one entry per source key.
export function candidateSources(stored: SourceEntry[], browser: string | null, microphone: SourceEntry): SourceEntry[] {
  const byKey = new Map<string, SourceEntry>();
  byKey.set(sourceKey(microphone.source), microphone);
  if (browser) byKey.set(`application:${browser}`, { source: { source: "application", bundle_id: browser }, display_name: browser, enabled: false });
  for (const entry of stored) byKey.set(sourceKey(entry.source), entry);
  return [...byKey.values()];
}

export { sourceName };

export function SetupWizard({ answers: initial, step: initialStep, browser, onComplete }: SetupWizardProps) {
  useLanguage();
  const facade = useFacade();
  const chooser = useApplicationChooser();
  const [saved, setSaved] = useState<SetupAnswers>(initial);
  const [answers, setAnswers] = useState<SetupAnswers>(() => ({
    ...initial,
    sources: candidateSources(initial.sources, browser, initial.sources[0]),
  }));
  const [step, setStep] = useState(initialStep);
  const [busy, setBusy] = useState(false);
  const [notice, setNoticeState] = useState({ text: "", good: false });
  // `good`: the notice confirms something rather than asking for attention.
  const setNotice = (text: string, good = false) => setNoticeState({ text, good });
  const [failure, setFailure] = useState("");
  const [done, setDone] = useState(false);
  const [running, setRunning] = useState<boolean | null>(null);
  const [startNow, setStartNow] = useState(true);
  const [loginFailed, setLoginFailed] = useState(false);
  // This build cannot connect Google Calendar: the calendar step goes on as "Later". The status read when
  // the step first opens says so (the choice shows once it has answered), or a refused connect does.
  const [calendarUnavailable, setCalendarUnavailable] = useState(false);
  const [calendarChecked, setCalendarChecked] = useState(false);
  const [calendarBusy, setCalendarBusy] = useState(false);
  const heading = useRef<HTMLHeadingElement>(null);
  const retention = useRef<RetentionEditorHandle>(null);
  const action = useRef(false);
  const basis = `${answers.location}/${answers.language}`;

  useEffect(() => {
    heading.current?.focus();
  }, [step, done]);

  // Local status: once, then 2500 ms after each reply, while this Mac is chosen from step 2 on.
  const polling = answers.location === "local" && step >= 2 && !done;
  const { status, setStatus, statusFailure, prepError, prepFailed, loopRunning, prepare } = useLocalPreparation({
    polling,
    language: answers.language,
    basis,
    initialLanguage: initial.language,
  });
  const { cloudAccess, checkCloud } = useCloudAccess(answers.location, step);

  const markCalendarUnavailable = () => {
    setCalendarUnavailable(true);
    setAnswers((current) => ({ ...current, calendar: false }));
  };

  // The calendar step opens on "Later" in a build that cannot connect; a failed read leaves the choice as it is.
  useEffect(() => {
    if (step !== 7 || calendarChecked) return;
    let live = true;
    facade
      .calendarStatus()
      .then(
        (reply) => {
          if (live && reply?.configured === false) markCalendarUnavailable();
        },
        () => undefined,
      )
      .finally(() => {
        if (live) setCalendarChecked(true);
      });
    return () => {
      live = false;
    };
  }, [step, calendarChecked]); // eslint-disable-line react-hooks/exhaustive-deps
  usePresentedNames(answers.sources, setAnswers);

  // A failure was about the answers as they stood; a changed answer makes it stale.
  const update = (change: Partial<SetupAnswers>) => {
    setFailure("");
    setAnswers((current) => ({ ...current, ...change }));
  };

  const jump = (target: number) => {
    setAnswers({ ...saved, sources: candidateSources(saved.sources, browser, saved.sources[0]) });
    setNotice("");
    setFailure("");
    setStep(target);
  };

  const save = async (next: SetupAnswers) => {
    await facade.saveInitialSetupState({ ...next });
    setSaved(next);
  };

  const registerLogin = async (wantedLogin: boolean) => {
    try {
      const reply = await facade.saveLoginStart(wantedLogin, true);
      if (!loginRegistered(wantedLogin, reply)) throw new Error("login");
      setLoginFailed(false);
      setFailure("");
    } catch {
      setLoginFailed(true);
      setFailure(t("Check your login items in macOS settings."));
    }
  };

  const chosen = answers.sources.filter((entry) => entry.enabled);

  const confirmStep = async (): Promise<void> => {
    let confirmed = answers;
    let message = "";
    let good = false;
    if (step === 1 && answers.location === "local" && answers.language === "auto") {
      throw new Error(t("Choose the conversation language to use on this Mac."));
    }
    if (step === 2 && answers.location === "cloud") {
      if (!(await resumeFacts(facade, false).signedIn().catch(() => false))) throw new Error(t("Sign in to your account to use cloud processing."));
    }
    if (step === 2 && answers.location === "local") {
      const reply = await facade.localModelStatus({ transcription_language: answers.language });
      const speech = reply?.speech?.state;
      if (speech === "unsupported" || speech === "unavailable") {
        if (speech === "unsupported" && reply?.speech?.reason === "language") {
          throw new Error(t("Not available on this computer: on-device speech recognition here is English only. Choose English, or use your own API key or Zozovezor cloud processing for this language."));
        }
        throw new Error(reply?.speech?.detail || reply?.detail || t("Speech recognition is unavailable. Check the processing location and conversation language."));
      }
      setStatus(reply ?? null);
      void prepare(answers.language, reply ?? null);
    }
    if (step === 3) {
      if (chosen.length === 0) throw new Error(t("Choose a recording source."));
      const microphone = chosen.some((entry) => sourceKind(entry.source).kind === "microphone");
      const applications = chosen.some((entry) => sourceKind(entry.source).kind !== "microphone");
      try {
        const access = await facade.setupSourcesAccess(microphone, applications, true);
        const missing = chosen.filter((entry) =>
          sourceKind(entry.source).kind === "microphone" ? access?.microphone !== true : access?.applications !== true,
        );
        // The step says Next checks the permissions: the next step tells what the check found, also when all is well.
        if (missing.length > 0) message = t("Permission not confirmed for {0}. You can set this up later.", joinList(missing.map(sourceName)));
        else {
          message = t("Permission confirmed for {0}.", joinList(chosen.map(sourceName)));
          good = true;
        }
      } catch {
        message = t("Source permissions could not be checked. You can check recording status later.");
      }
    }
    if (step === 6) {
      const hours = retention.current?.confirm() ?? null;
      if (hours === null) return;
      confirmed = { ...answers, retention_hours: hours };
    }
    if (step === 7 && calendarUnavailable) {
      confirmed = { ...answers, calendar: false };
    } else if (step === 7 && answers.calendar) {
      if (!(await resumeFacts(facade, false).calendarReady())) throw new Error(t("Choose calendars to connect or select Later."));
    }
    const changedBasis = (step === 0 && answers.location !== saved.location) || (step === 1 && answers.language !== saved.language);
    const next = { ...confirmed, next: nextAfter(step, saved.next, changedBasis) };
    await save(next);
    setAnswers(next);
    setStep(step + 1);
    setNotice(message, good);
  };

  // The recording agent and the engine read the profile's display language, the system's when it names
  // none: the setup saves the language it shows. A window that follows the system, and shows the system's
  // language, goes on following it (the profile then names none).
  const keepShownLanguage = async (): Promise<void> => {
    const languages = languagesFrom(await facade.languageSettings());
    // A profile that names the shown language itself, with no system language followed, has it already.
    if (!languages.editable || (!languages.display_automatic && languages.display_language === language())) return;
    const automatic = languages.display_automatic && languages.system_language === language();
    await facade.saveLanguageSettings(settingsOf({ ...languages, display_language: language(), display_automatic: automatic }), "display");
  };

  const finish = async (): Promise<void> => {
    const back = await resumeStep({ ...answers, next: lastStep }, resumeFacts(facade, false));
    if (back < lastStep) {
      const next = { ...answers, next: back };
      await save(next);
      setAnswers(next);
      setStep(back);
      setNotice(t("The preparation status has changed. Check this item."));
      return;
    }
    await keepShownLanguage();
    const current = await facade.recordingSources();
    // The microphone is saved under its name in the language shown, whatever an earlier session stored.
    const named = chosen.map((entry) => (sourceKind(entry.source).kind === "microphone" ? { ...entry, display_name: t("Microphone") } : entry));
    await facade.saveRecordingSources(Number(current?.revision ?? 0), named);
    await facade.draftEnabled(answers.drafts);
    await save({ ...answers, complete: true, loginPending: true });
    setDone(true);
    facade.recorderRunning().then(
      (value) => setRunning(typeof value === "boolean" ? value : null),
      () => setRunning(null),
    );
    await registerLogin(answers.login);
  };

  const primary = async () => {
    if (action.current) return;
    action.current = true;
    setBusy(true);
    setFailure("");
    setNotice("");
    try {
      if (step === lastStep) await finish();
      else await confirmStep();
    } catch (error) {
      setFailure(errorText(error));
    } finally {
      action.current = false;
      setBusy(false);
    }
  };

  const addApp = async () => {
    try {
      const entry = await chooser.choose(answers.sources);
      if (!entry) return;
      const key = sourceKey(entry.source);
      setAnswers((current) => {
        const others = current.sources.filter((candidate) => sourceKey(candidate.source) !== key);
        return { ...current, sources: [...others, { ...entry, enabled: true }] };
      });
    } catch (error) {
      setFailure(errorText(error));
    }
  };

  const finishSetup = () => {
    const start = startNow ? recorderStatusStore(facade).control("start") : null;
    onComplete({ login: answers.login, loginFailed, start, sources: chosen });
  };

  if (done) {
    return (
      <SetupDone
        heading={heading}
        running={running}
        failure={failure}
        loginFailed={loginFailed}
        onRetryLogin={() => void registerLogin(answers.login)}
        onOpenLoginSettings={() => void facade.openLoginSettings().catch(() => undefined)}
        startNow={startNow}
        setStartNow={setStartNow}
        login={answers.login}
        onLoginChange={(login) => {
          update({ login });
          void registerLogin(login);
        }}
        onFinish={finishSetup}
      />
    );
  }

  const info = steps[step];
  const currentGroup = info.group;
  const prepRunning = preparationRunning(status, loopRunning);
  const prepErrorText = prepError ?? statusFailure;
  const percent = prepRunning && !prepErrorText && !statusError(status) ? preparationPercent(status) : null;
  const download = needsDownload(status);
  const primaryLabel =
    step === lastStep
      ? t("Save settings")
      : step === 2 && answers.location === "local" && download && !prepRunning
        ? t("Start preparation and continue")
        : t("Next");

  return (
    <main className="gate-page setup-wizard">
      <div className="setup-layout">
        <aside className="setup-side">
          <h1>{t("Initial setup")}</h1>
          <LanguageSection form="onboarding" />
          <nav aria-label={t("Initial setup")}>
            <ol className="setup-groups">
              {groups.map((group, index) => (
                <li key={group.title} aria-current={index === currentGroup ? "step" : undefined}>
                  <Button
                    variant="link"
                    isDisabled={busy || !(index === 0 || group.first <= saved.next)}
                    onPress={() => jump(group.first)}
                  >
                    {t(group.title)}
                  </Button>
                </li>
              ))}
            </ol>
          </nav>
          {answers.location === "local" && step > 2 ? (
            <section className="setup-preparing" aria-label={t("Preparing this Mac")}>
              <h2>{t("Preparing this Mac")}</h2>
              <p>{t(preparationText(status, loopRunning, prepErrorText))}</p>
              {prepRunning && !prepErrorText && !statusError(status) ? (
                <div className="setup-progress">
                  <progress aria-label={t("Preparing this Mac")} max={100} value={percent ?? undefined} />
                  {percent !== null ? <span>{percent}%</span> : null}
                </div>
              ) : null}
              <Button variant="link" isDisabled={busy} onPress={() => jump(2)}>
                {t("View preparation status")}
              </Button>
            </section>
          ) : null}
        </aside>
        <section className="setup-main">
          <h2 ref={heading} tabIndex={-1} className="setup-title">
            {t(info.title)}
          </h2>
          <p role="status" className="setup-notice" data-tone={notice.good ? "success" : undefined}>
            {notice.text}
          </p>
          <fieldset className="setup-fields" disabled={busy}>
            {step !== 6 && !(step === 7 && calendarUnavailable) ? <legend>{question(step, answers)}</legend> : null}
            {stepFields()}
          </fieldset>
          <p role="alert" className="setup-failure">
            {failure}
          </p>
          <footer className="setup-footer">
            {step >= 1 ? (
              <Button isDisabled={busy || calendarBusy} onPress={() => jump(step - 1)}>
                {t("Back")}
              </Button>
            ) : null}
            <Button variant="primary" pending={busy} isDisabled={calendarBusy} onPress={() => void primary()}>
              {primaryLabel}
            </Button>
          </footer>
        </section>
      </div>
    </main>
  );

  function stepFields() {
    switch (step) {
      case 0:
        return (
          <SegmentedChoice
            label={t("Where do you want to transcribe?")}
            value={answers.location}
            options={[
              { value: "local", label: t("This Mac") },
              { value: "cloud", label: t("Cloud") },
            ]}
            onChange={(location) => update({ location })}
          />
        );
      case 1:
        return (
          <RadioGroup
            aria-label={t("What language are your conversations in?")}
            value={answers.language}
            onChange={(value) => update({ language: value as ConversationLanguage })}
            className="radio-list"
          >
            <Radio value="ja" className="radio">
              日本語
            </Radio>
            <Radio value="en" className="radio">
              English
            </Radio>
            {answers.location === "cloud" ? (
              <Radio value="auto" className="radio">
                {t("Detect automatically")}
              </Radio>
            ) : null}
          </RadioGroup>
        );
      case 2:
        return answers.location === "local" ? (
          <LocalPreparation
            status={status}
            statusFailure={statusFailure}
            prepError={prepError}
            prepFailed={prepFailed}
            prepRunning={prepRunning}
            download={download}
            percent={percent}
            onRetry={() => void prepare(answers.language, null)}
          />
        ) : (
          <CloudStep cloudAccess={cloudAccess} onCheck={checkCloud} />
        );
      case 3:
        return (
          <>
            <p>{t("For meetings such as Google Meet, choose the browser you use. Select Next to check permissions for your sources.")}</p>
            <div role="group" aria-label={t("Recording sources")} className="settings-rows">
              {answers.sources.map((entry) => (
                <SourceRow
                  key={sourceKey(entry.source)}
                  source={entry.source}
                  fallbackName={entry.display_name}
                  enabled={entry.enabled}
                  onEnabledChange={(enabled) =>
                    setAnswers((current) => ({
                      ...current,
                      sources: current.sources.map((candidate) =>
                        sourceKey(candidate.source) === sourceKey(entry.source) ? { ...candidate, enabled } : candidate,
                      ),
                    }))
                  }
                />
              ))}
              <AddSourceRow onAdd={() => void addApp()} />
              {chooser.element}
            </div>
          </>
        );
      case 4:
        return (
          <>
            <OnOff value={answers.login} onChange={(login) => update({ login })} label={t("Start recording when you log in to your Mac?")} options={[t("On"), t("Off")]} />
            <p>{t("Recording the selected sources will start at your next Mac login. Recording stays stopped when you save these settings.")}</p>
          </>
        );
      case 5:
        return (
          <>
            <OnOff
              value={answers.drafts}
              onChange={(drafts) => update({ drafts })}
              label={t("Create drafts from recordings on this Mac?")}
              options={[t("Create drafts (recommended)"), t("Do not create drafts")]}
            />
            <p>{t("Use drafts to find the parts of a conversation you want to transcribe.")}</p>
          </>
        );
      case 6:
        return (
          <RetentionEditor
            ref={retention}
            initialHours={validRetention(answers.retention_hours) ? answers.retention_hours : 168}
            onValid={() => setFailure("")}
          />
        );
      case 7:
        return (
          <>
            {/* A build that cannot connect offers no choice: the view below says so and Next goes on without. */}
            {calendarUnavailable ? null : <p>{t("Connect Google Calendar to find meetings from your events.")}</p>}
            {calendarChecked && !calendarUnavailable ? (
              <OnOff
                value={answers.calendar}
                onChange={(calendar) => update({ calendar })}
                label={t("Connect Google Calendar?")}
                options={[t("Connect (recommended)"), t("Later")]}
              />
            ) : null}
            {calendarChecked && (answers.calendar || calendarUnavailable) ? (
              <div className="setup-calendar">
                <CalendarView
                  setBusy={(calendarWorking) => {
                    setCalendarBusy(calendarWorking);
                    if (calendarWorking) setFailure("");
                  }}
                  onUnavailable={markCalendarUnavailable}
                />
                {calendarUnavailable ? (
                  <p className="notice" data-tone="warning" role="status">
                    {t("Select Next to go on without a calendar.")}
                  </p>
                ) : null}
              </div>
            ) : null}
          </>
        );
      default:
        return <SetupReview answers={answers} chosen={chosen} />;
    }
  }
}
