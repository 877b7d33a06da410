// "Redo speaker identification for this conversation": checks the engine's plan for a target, shows
// what it will do, and starts it with the plan exactly as received.
import { useCallback, useEffect, useRef, useState } from "react";
import { t, useLanguage } from "../i18n";
import { DialogShell } from "../components/DialogShell";
import { Button, LoadingWave } from "../components/Button";
import { Notice } from "../components/Status";
import { ReadinessButton } from "../components/ReadinessButton";
import { SourceLabel } from "../components/SourceLabel";
import { useFacade } from "../native/FacadeContext";
import { durationText, joinList } from "../shared/format";
import { processingAccessChanged, sendWindowEvent } from "../shared/windowEvents";
import type { Job } from "../actions/jobs";
import "./relabel.css";
import {
  blockedText,
  conditionsChanged,
  isBlockedPlan,
  relabelEffectText,
  relabelProcessingText,
  relabelStartError,
  type RegisteredSpeaker,
  type RelabelPlan,
  type RelabelTarget,
} from "./model";
import { useLatestRequest } from "../shared/useLatestRequest";

export interface RelabelDialogProps {
  runId: string;
  title: string | null;
  target: RelabelTarget;
  // Present for a candidate target: returns to the rerun dialog.
  onBack?(): void;
  onStarted(job: Job): void;
  onClose(): void;
}

type Check =
  | { kind: "checking" }
  | { kind: "failed" }
  | { kind: "blocked"; reason: string }
  | { kind: "changed" }
  | { kind: "plan"; plan: RelabelPlan };

export function RelabelDialog({ runId, title, target, onBack, onStarted, onClose }: RelabelDialogProps) {
  useLanguage();
  const facade = useFacade();
  const [check, setCheck] = useState<Check>({ kind: "checking" });
  const [speakers, setSpeakers] = useState<RegisteredSpeaker[]>([]);
  const [starting, setStarting] = useState(false);
  const [startError, setStartError] = useState<string | null>(null);
  const inFlight = useRef(false);
  const request = useLatestRequest();

  const load = useCallback(() => {
    const mine = request.begin();
    setCheck({ kind: "checking" });
    setStartError(null);
    facade.registeredRelabelPlan(runId, target).then(
      async (reply) => {
        if (!mine()) return;
        if (isBlockedPlan(reply)) {
          setCheck({ kind: "blocked", reason: reply.blocked });
          return;
        }
        if (reply.target?.candidates?.mode === "selected") {
          const list = await facade.listSpeakers().catch(() => []);
          if (!mine()) return;
          setSpeakers(list as RegisteredSpeaker[]);
        }
        setCheck({ kind: "plan", plan: reply });
      },
      () => mine() && setCheck({ kind: "failed" }),
    );
  }, [facade, runId, target]);
  useEffect(() => {
    load();
    return () => {
      request.drop();
    };
  }, [load]);

  const start = async () => {
    if (inFlight.current || check.kind !== "plan") return;
    inFlight.current = true;
    setStarting(true);
    setStartError(null);
    try {
      const job = await facade.startRegisteredRelabel(runId, target, check.plan);
      onStarted(job);
    } catch (failure) {
      const { text, dropPlan } = relabelStartError(failure, facade.accountState());
      if (dropPlan) setCheck({ kind: "changed" });
      else setStartError(text);
      sendWindowEvent(processingAccessChanged);
    } finally {
      inFlight.current = false;
      setStarting(false);
    }
  };

  const names = (id: string) => speakers.find((speaker) => speaker.id === id)?.display_name || id;
  const plan = check.kind === "plan" ? check.plan : null;
  const checkAgain = <Button onPress={load}>{t("Check again")}</Button>;
  const startLabel = t("Redo speaker identification");

  const footer = plan ? (
    <>
      {onBack ? (
        <Button isDisabled={starting} onPress={onBack}>
          {t("Back")}
        </Button>
      ) : null}
      {plan.method === "saved_features" ? (
        <Button variant="primary" pending={starting} onPress={() => void start()}>
          {startLabel}
        </Button>
      ) : (
        <ReadinessButton operation="relabel_registered" id={runId} label={startLabel} pending={starting} action={start} compact />
      )}
    </>
  ) : onBack ? (
    <Button onPress={onBack}>{t("Back")}</Button>
  ) : undefined;

  return (
    <DialogShell title={t("Redo speaker identification for this conversation")} isOpen onClose={onClose} busy={starting} height={532} footer={footer}>
      <div className="relabel-header">
        <p className="relabel-title">{title || t("Untitled transcript")}</p>
        <p className="small muted relabel-source-line">
          <SourceLabel source={target.source} />
          {plan ? <span>· {durationText(plan.target.audio_duration_ms)}</span> : null}
        </p>
      </div>
      {check.kind === "checking" ? (
        <p role="status">
          <LoadingWave /> {t("Checking the saved audio and speaker settings…")}
        </p>
      ) : null}
      {check.kind === "failed" ? <Notice actions={checkAgain}>{t("Could not check the saved audio and speaker settings.")}</Notice> : null}
      {check.kind === "blocked" ? (
        <Notice tone="warning" actions={checkAgain}>
          {blockedText(check.reason)}
        </Notice>
      ) : null}
      {check.kind === "changed" ? (
        <Notice tone="warning" actions={checkAgain}>
          {t(conditionsChanged)}
        </Notice>
      ) : null}
      {plan ? (
        <>
          <section className="relabel-section">
            <h3>{t("Effect on this conversation")}</h3>
            <p>{relabelEffectText(target, plan, names, joinList)}</p>
            <p>{t("Rechecks automatic speaker labels. Keeps the transcript, timestamps, manual and confirmed assignments, title, summary, and outline.")}</p>
            {"candidates" in target ? <p>{t("Every existing utterance is kept, including speech from people outside the candidates.")}</p> : null}
          </section>
          <section className="relabel-section">
            <h3>{t("Processing location")}</h3>
            <p>{relabelProcessingText(plan)}</p>
          </section>
        </>
      ) : null}
      {startError !== null ? <Notice>{startError}</Notice> : null}
    </DialogShell>
  );
}
