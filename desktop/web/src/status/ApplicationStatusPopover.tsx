// The application status popover: account and calendar problems, recording status and retained recording.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { Heading } from "react-aria-components";
import { t, useLanguage } from "../i18n";
import { Button, LoadingWave } from "../components/Button";
import { SourceLabel } from "../components/SourceLabel";
import { useFacade } from "../native/FacadeContext";
import { recordingLabel, soundServerUnreachable, useRecorderStatus } from "./recorderStatus";
import type { AppStatusSnapshot, AppStatusStore, Problem } from "./appStatus";
import { useAgentUpdateContext, type AgentUpdate } from "./agentUpdate";
import { AgentUpdateBlock } from "./AgentUpdateBlock";
import { RetainedRecordingSummary } from "./RetainedRecordingSummary";
import type { OpenSettings } from "./openSettings";

// The trigger's summary line; `attention` when anything needs the user.
export function attentionSummary(snapshot: AppStatusSnapshot, update: Pick<AgentUpdate, "busy" | "error"> | null): { text: string; attention: boolean } | null {
  const updateFailed = Boolean(update?.error);
  const count = snapshot.problems.length + (updateFailed ? 1 : 0);
  if (count > 1) return { text: t("{0} items need attention", count), attention: true };
  if (updateFailed) return { text: t("Recording update needs attention"), attention: true };
  if (update?.busy) return { text: t("Checking the recording agent for updates…"), attention: false };
  const problem = snapshot.problems[0];
  if (problem) {
    if (problem.reason === "expired") return { text: t("Sign in again"), attention: true };
    if (problem.reason === "reconnect") return { text: t("Calendar reconnection required"), attention: true };
    return { text: t("Action required"), attention: true };
  }
  if (snapshot.checking) return { text: t("Checking connections…"), attention: false };
  if (snapshot.waiting) return { text: t("Waiting to verify connections…"), attention: false };
  return null;
}

const warnings: Record<string, string> = {
  expired: "Sign in again",
  reconnect: "Reconnect required",
  selection: "Review calendar selection",
  unavailable: "Connection could not be verified",
};

const buttons: Record<string, string> = {
  account: "Sign in",
  reconnect: "Reconnect Google Calendar",
  calendars: "Choose calendars",
  retry: "Check again",
};

function explanation(problem: Problem): string {
  if (problem.reason === "unavailable") return t("The connection could not be checked. Check again to confirm availability.");
  if (problem.id === "calendar") return t("Candidates from calendar events are unavailable.");
  return t("Features requiring your Zozovezor account are unavailable.");
}

export function ApplicationStatusPopover({
  store,
  onOpenSettings,
  close,
  engineUnreachable = false,
}: {
  store: AppStatusStore;
  onOpenSettings: OpenSettings;
  close: () => void;
  engineUnreachable?: boolean;
}) {
  useLanguage();
  const facade = useFacade();
  const snapshot = useSyncExternalStore(store.subscribe, store.snapshot, store.snapshot);
  const recorder = useRecorderStatus();
  const update = useAgentUpdateContext();
  const heading = useRef<HTMLHeadingElement>(null);
  const [running, setRunning] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const [actions, setActions] = useState(0);
  const label = recordingLabel(recorder);
  const disabled = running !== null || snapshot.busy;

  useEffect(() => {
    if (actions > 0) heading.current?.focus();
  }, [actions]);

  const run = async (key: string, work: () => Promise<void>) => {
    setRunning(key);
    setFailed(false);
    try {
      await work();
    } catch {
      setFailed(true);
    } finally {
      setRunning(null);
      setActions((n) => n + 1);
    }
  };

  const press = (problem: Problem, key: string) => {
    const canConnect = Boolean(store.backend.calendarConnect);
    if (problem.action === "account" || problem.action === "calendars" || (problem.action === "reconnect" && !canConnect)) {
      close();
      onOpenSettings(problem.action === "account" ? "account" : "calendar");
      return;
    }
    void run(key, () => (problem.action === "retry" ? store.check() : store.recover(problem)));
  };

  const showUpdate = update && (update.busy || update.error || update.attempted);
  const queryFailed = Boolean(recorder.error) && !recorder.stopped;
  const troubled = queryFailed ? [] : (recorder.value?.status?.sources ?? []).filter((s) => s.state?.kind === "permission_required" || s.state?.kind === "error");

  return (
    <div className="app-status">
      <Heading level={2} ref={heading} tabIndex={-1}>
        {t("Application status")}
      </Heading>
      {failed ? (
        <p role="alert" className="app-status-error">
          {t("The operation could not be completed. Try again.")}
        </p>
      ) : null}
      {showUpdate ? (
        <section className="app-status-section">
          <h3>{t("Recording agent update")}</h3>
          <AgentUpdateBlock update={update} form="status" />
        </section>
      ) : null}
      {snapshot.problems.map((problem, index) => {
        const key = `${problem.id}-${index}`;
        return (
          <section key={key} className="app-status-section" data-problem={problem.id}>
            <h3>{problem.id === "calendar" ? "Google Calendar" : "Zozovezor"}</h3>
            <p className="app-status-warning">
              <span aria-hidden="true">⚠ </span>
              {t(warnings[problem.reason])}
            </p>
            <p className="muted">{explanation(problem)}</p>
            <Button
              variant="primary"
              isDisabled={disabled}
              pending={running === key}
              pendingLabel={problem.action === "reconnect" ? t("Waiting for Google…") : t("Checking…")}
              onPress={() => press(problem, key)}
            >
              {t(buttons[problem.action])}
            </Button>
          </section>
        );
      })}
      {engineUnreachable ? (
        <section className="app-status-section">
          <h3>Zozovezor</h3>
          <p className="app-status-warning">
            <span aria-hidden="true">⚠ </span>
            {t("Could not connect to the transcription engine.")}
          </p>
          <p className="muted">{t("Transcripts, recording and transcription are unavailable. Restart Zozovezor. If this keeps happening, reinstall it.")}</p>
        </section>
      ) : null}
      {!engineUnreachable && snapshot.problems.length === 0 && snapshot.checking ? (
        <p role="status" className="muted">
          <LoadingWave /> {t("Checking connections…")}
        </p>
      ) : null}
      {snapshot.problems.length === 0 && !snapshot.checking && snapshot.waiting ? (
        <div className="app-status-section">
          <p role="status" className="muted">
            {t("Waiting to verify connections…")}
          </p>
          <Button isDisabled={disabled} pending={running === "check"} pendingLabel={t("Checking…")} onPress={() => void run("check", () => store.check())}>
            {t("Check again")}
          </Button>
        </div>
      ) : null}
      {running !== null && snapshot.problems.some((p) => p.action === "reconnect") ? (
        <p role="status" className="muted">
          {t("Complete authorization or wait for the connection check to finish.")}
        </p>
      ) : null}
      <section className="app-status-section">
        <h3>{t("Recording status")}</h3>
        <p className="app-status-recording" data-state={label.state}>
          {recorder.settingsChange ? <LoadingWave /> : null}
          {label.state === "alert" ? <span aria-hidden="true">⚠ </span> : null}
          {label.text}
        </p>
        {queryFailed ? (
          <>
            {/* Why the status could not be read: the recording agent's own words when it has them. */}
            <p className="app-status-detail">{recorder.error}</p>
            <Button isDisabled={recorder.pending} onPress={() => void recorder.store.refresh()}>
              {t("Recheck recording status")}
            </Button>
          </>
        ) : (
          troubled.map((source, index) => {
            const microphone = (typeof source.source === "string" ? source.source : source.source.source) === "microphone";
            return (
              <div key={index} className="app-status-source">
                <SourceLabel source={source.source} />
                <span>
                  {" · "}
                  {source.state.kind === "permission_required"
                    ? t("Not authorized")
                    : soundServerUnreachable(source)
                      ? t("Cannot reach the sound server")
                      : t("Unavailable")}
                </span>
                {source.state.kind === "permission_required" ? (
                  <Button variant="link" onPress={() => void facade.openSetupAudioSettings(microphone).catch(() => setFailed(true))}>
                    {microphone ? t("Open microphone settings") : t("Open system audio settings")}
                  </Button>
                ) : null}
              </div>
            );
          })
        )}
      </section>
      <RetainedRecordingSummary />
      <Button
        variant="link"
        onPress={() => {
          close();
          onOpenSettings("recording");
        }}
      >
        {t("Open recording and storage settings")}
      </Button>
    </div>
  );
}
