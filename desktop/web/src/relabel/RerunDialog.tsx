// "Rerun with different settings": speaker matching candidates, new speaker handling for the saved
// audio, summary regeneration and the retry of failed sections, each checked against the saved
// conversation right before it starts.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { t, useLanguage } from "../i18n";
import { DialogShell } from "../components/DialogShell";
import { Button, LoadingWave } from "../components/Button";
import { Notice } from "../components/Status";
import { ReadinessButton } from "../components/ReadinessButton";
import { SourceLabel } from "../components/SourceLabel";
import { MultiSelectPicker } from "../components/MultiSelectPicker";
import { SingleSelectPicker } from "../components/SingleSelectPicker";
import { useFacade } from "../native/FacadeContext";
import { accessFromError, type Access } from "../shared/access";
import { clockText, dateTimeText, durationText } from "../shared/format";
import { processingAccessChanged, sendWindowEvent } from "../shared/windowEvents";
import type { Job } from "../actions/jobs";
import { audioKinds, relabelFailureText, relabelOperation, relabelRequest, savedHandling, type AudioKind, type Handling, type HandlingMode } from "./handling";
import "./relabel.css";
import {
  canReviewIdentification,
  correctedSource,
  enabledChoices,
  fromAudioFile,
  hasFailure,
  identified,
  initialChoice,
  processingLines,
  retryIntro,
  summaryHere,
  summaryIntro,
  savedCandidatesText,
  situationText,
  type Purpose,
  type RegisteredSpeaker,
  type RelabelTarget,
  type RerunDetail,
} from "./model";
import { useLatestRequest } from "../shared/useLatestRequest";

export interface RerunDialogProps {
  runId: string;
  purpose: Purpose | null;
  // The purpose to show first when coming back from the relabel dialog.
  resume?: Purpose | null;
  // A job runs on the run or its summary is being regenerated.
  blocked: boolean;
  // Hands over to the relabel dialog with a candidate target.
  onReviewSpeakers(target: RelabelTarget): void;
  // The checked regeneration or retry; the dialog has closed.
  onExecute(purpose: "summary" | "retry"): void;
  // A relabel with new speaker handling has started.
  onRelabelStarted(job: Job): void;
  onClose(): void;
}

type Choice = { all: boolean; ids: string[] };

const titles: Record<Purpose | "none", string> = {
  none: "Rerun with different settings",
  speakers: "Change speaker matching candidates",
  handling: "Change speaker mode",
  summary: "Regenerate summary",
  retry: "Retry failed sections",
};

async function readAccess(facade: ReturnType<typeof useFacade>, operation: string, runId: string): Promise<Access> {
  return facade.operationReadiness(operation, runId);
}

const handlingModes: Array<[HandlingMode, string]> = [
  ["automatic", "Identify speakers"],
  ["fixed", "Fixed speaker"],
  ["plain", "No speaker separation"],
];

export function RerunDialog({ runId, purpose: initialPurpose, resume = null, blocked, onReviewSpeakers, onExecute, onRelabelStarted, onClose }: RerunDialogProps) {
  useLanguage();
  const facade = useFacade();
  const [purpose, setPurpose] = useState<Purpose | null>(resume ?? initialPurpose);
  const [detail, setDetail] = useState<RerunDetail | null>(null);
  const [loadError, setLoadError] = useState(false);
  const [access, setAccess] = useState<Access | null>(null);
  const [changed, setChanged] = useState(false);
  const [source, setSource] = useState<string | null>(null);
  const [choices, setChoices] = useState<Map<string, Choice>>(new Map());
  const [speakers, setSpeakers] = useState<RegisteredSpeaker[] | null>(null);
  const [checking, setChecking] = useState(false);
  const [handlings, setHandlings] = useState<Partial<Record<AudioKind, Handling>>>({});
  const [relabelError, setRelabelError] = useState<string | null>(null);
  const request = useLatestRequest();
  const accessRequest = useLatestRequest();
  const live = useRef({ purpose, blocked });
  live.current = { purpose, blocked };

  const showDetail = useCallback((next: RerunDetail) => {
    setDetail(next);
    const sources = next.relabel_sources ?? [];
    setSource((current) => (current !== null && sources.includes(current) ? current : sources[0] ?? null));
  }, []);

  const load = useCallback(() => {
    const mine = request.begin();
    setLoadError(false);
    setDetail(null);
    facade.transcriptDetail(runId).then(
      (reply) => mine() && showDetail(reply as RerunDetail),
      () => mine() && setLoadError(true),
    );
  }, [facade, runId, showDetail]);
  useEffect(() => {
    load();
    return () => {
      request.drop();
    };
  }, [load]);

  const operation = purpose === "summary" || purpose === "retry" ? purpose : null;
  const askAccess = useCallback(() => {
    if (operation === null) return;
    const mine = accessRequest.begin();
    setAccess(null);
    readAccess(facade, operation, runId).then(
      (reply) => mine() && setAccess(reply),
      () => mine() && setAccess({ state: "unavailable" }),
    );
  }, [facade, operation, runId]);
  useEffect(() => {
    askAccess();
    return () => {
      accessRequest.drop();
    };
  }, [askAccess]);

  useEffect(() => {
    if ((purpose !== "speakers" && purpose !== "handling") || speakers !== null) return;
    let current = true;
    facade.listSpeakers().then(
      (list) => current && setSpeakers(list as RegisteredSpeaker[]),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [facade, purpose, speakers]);

  // The recheck right before starting: what the user saw must still be what is saved.
  const execute = async () => {
    if (operation === null || detail === null) return;
    const asked = operation;
    const shownDetail = JSON.stringify(detail);
    const shownAccess = JSON.stringify(access);
    setChecking(true);
    let fresh: [RerunDetail, Access];
    try {
      fresh = await Promise.all([facade.transcriptDetail(runId) as Promise<RerunDetail>, readAccess(facade, asked, runId)]);
    } catch {
      setChecking(false);
      if (live.current.purpose !== asked || live.current.blocked) return;
      setDetail(null);
      setLoadError(true);
      askAccess();
      return;
    }
    setChecking(false);
    if (live.current.purpose !== asked || live.current.blocked) return;
    if (JSON.stringify(fresh[0]) !== shownDetail || JSON.stringify(fresh[1]) !== shownAccess) {
      showDetail(fresh[0]);
      setChanged(true);
      askAccess();
      return;
    }
    onExecute(asked);
  };

  const enter = (next: Purpose | null) => {
    setChanged(false);
    setRelabelError(null);
    setPurpose(next);
  };

  const startRelabel = async (asked: NonNullable<ReturnType<typeof relabelRequest>>) => {
    setRelabelError(null);
    try {
      onRelabelStarted(await facade.startRelabel(asked));
    } catch (failure) {
      setRelabelError(relabelFailureText(failure, facade.accountState()));
      if (accessFromError(String(failure))) sendWindowEvent(processingAccessChanged);
    }
  };

  const title = t(titles[purpose ?? "none"]);
  const failure = detail?.entry.transcription_failure ?? null;
  const height = purpose !== null ? 532 : detail && hasFailure(detail) ? 404 : 344;
  const enabled = detail ? enabledChoices(detail, blocked) : { speakers: false, summary: false, retry: false };
  const back =
    initialPurpose === null && purpose !== null ? (
      <Button isDisabled={checking} onPress={() => enter(null)}>
        {t("Back")}
      </Button>
    ) : null;

  let body: ReactNode = null;
  let action: ReactNode = null;
  if (detail !== null && purpose === null) {
    body = (
      <>
        {fromAudioFile(detail) ? null : <p>{t("Original conversation type: {0}", situationText(detail))}</p>}
        <div className="rerun-choices">
          <div className="rerun-choice">
            <Button isDisabled={!enabled.speakers} onPress={() => enter("speakers")}>
              {t("Change speaker matching candidates")}
            </Button>
            {(detail.relabel_sources ?? []).length === 0 ? <p className="small muted">{t("Saved audio is unavailable for Relabel.")}</p> : null}
          </div>
          <div className="rerun-choice">
            <Button isDisabled={!enabled.speakers} onPress={() => enter("handling")}>
              {t("Change speaker mode")}
            </Button>
          </div>
          <div className="rerun-choice">
            <Button isDisabled={!enabled.summary} onPress={() => enter("summary")}>
              {t("Regenerate summary")}
            </Button>
          </div>
          {failure ? (
            <div className="rerun-choice">
              <p className="small">{failure.reason || t("Retry missing sections first")}</p>
              <Button isDisabled={!enabled.retry} onPress={() => enter("retry")}>
                {t("Retry failed sections")}
              </Button>
            </div>
          ) : null}
        </div>
      </>
    );
  } else if (detail !== null && purpose === "speakers") {
    const sources = detail.relabel_sources ?? [];
    const settings = detail.source_settings?.find((candidate) => candidate.source === source);
    const choice = (source !== null ? choices.get(source) : undefined) ?? initialChoice(settings);
    const setChoice = (next: Choice) => source !== null && setChoices((current) => new Map(current).set(source, next));
    const names = (id: string) => speakers?.find((speaker) => speaker.id === id)?.display_name || detail.entry.speaker_display_names?.[id] || id;
    const review = canReviewIdentification(settings);
    body = (
      <>
        {sources.length === 1 ? (
          <p className="relabel-source-line">
            <span>{t("Audio source")}:</span> <SourceLabel source={sources[0]} />
          </p>
        ) : (
          <fieldset className="rerun-sources">
            <legend>{t("Audio source")}</legend>
            {sources.map((item) => (
              <label key={item}>
                <input type="radio" name="rerun-source" checked={item === source} onChange={() => setSource(item)} /> <SourceLabel source={item} />
              </label>
            ))}
          </fieldset>
        )}
        {settings?.fixed_speaker != null ? <p>{t("This audio was saved with a fixed speaker or without speaker separation.")}</p> : null}
        {identified(settings) ? (
          <section className="relabel-section" aria-label={t("Identification scope")}>
            <h3>{t("Identification scope")}</h3>
            <p>
              {source !== null && correctedSource(detail, source)
                ? t("Saved candidates after correction: {0}", savedCandidatesText(settings!, names))
                : t("Saved candidates: {0}", savedCandidatesText(settings!, names))}
            </p>
            <fieldset className="rerun-scope">
              <label>
                <input type="radio" name="rerun-scope" checked={choice.all} onChange={() => setChoice({ ...choice, all: true })} /> {t("All registered speakers")}
              </label>
              <label>
                <input type="radio" name="rerun-scope" checked={!choice.all} disabled={speakers === null} onChange={() => setChoice({ ...choice, all: false })} />{" "}
                {t("Choose speakers")}
              </label>
            </fieldset>
            {!choice.all ? (
              <MultiSelectPicker
                kind="speakers"
                label={t("Identification scope")}
                items={(speakers ?? []).map((speaker) => ({ id: speaker.id, displayName: speaker.display_name || speaker.id }))}
                value={choice.ids}
                onChange={(ids) => setChoice({ all: false, ids })}
              />
            ) : null}
            <p>{t("Every existing utterance is kept, including speech from people outside the candidates.")}</p>
          </section>
        ) : settings?.fixed_speaker == null ? (
          <p>{t("The original speaker settings for this audio could not be restored.")}</p>
        ) : null}
      </>
    );
    if (review && source !== null) {
      action = (
        <Button
          variant="primary"
          isDisabled={blocked || speakers === null || (!choice.all && choice.ids.length === 0)}
          onPress={() => onReviewSpeakers({ source, candidates: choice.all ? { mode: "all" } : { mode: "selected", speakers: choice.ids } })}
        >
          {t("Review speaker identification")}
        </Button>
      );
    }
  } else if (detail !== null && purpose === "handling") {
    const sources = detail.relabel_sources ?? [];
    const kinds = audioKinds(sources);
    const handlingOf = (kind: AudioKind) => handlings[kind] ?? savedHandling(detail.source_settings ?? [], kinds[kind]);
    const chosen = { microphone: handlingOf("microphone"), application: handlingOf("application") };
    const asked = relabelRequest(runId, sources, chosen);
    const setHandling = (kind: AudioKind, next: Handling) => {
      setRelabelError(null);
      setHandlings((current) => ({ ...current, [kind]: next }));
    };
    body = (
      <>
        <p>{t("Speakers are labelled again from the saved audio. The text is not transcribed again.")}</p>
        {sources.length === 0 ? <p>{t("Saved audio is unavailable for Relabel.")}</p> : null}
        {(["microphone", "application"] as const)
          .filter((kind) => kinds[kind].length > 0)
          .map((kind) => {
            const handling = chosen[kind];
            return (
              <fieldset key={kind} className="rerun-handling" data-kind={kind}>
                <legend className="relabel-source-line">
                  {kinds[kind].map((source) => (
                    <SourceLabel key={source} source={source} />
                  ))}
                </legend>
                {handlingModes.map(([mode, label]) => (
                  <label key={mode}>
                    <input
                      type="radio"
                      name={`rerun-handling-${kind}`}
                      checked={handling.mode === mode}
                      disabled={mode === "fixed" && speakers === null}
                      onChange={() => setHandling(kind, { mode, speakerId: handling.speakerId })}
                    />{" "}
                    {t(label)}
                  </label>
                ))}
                {handling.mode === "fixed" ? (
                  <SingleSelectPicker
                    label={t("Speakers")}
                    items={(speakers ?? []).map((speaker) => ({ id: speaker.id, displayName: speaker.display_name || speaker.id }))}
                    value={handling.speakerId}
                    onChange={(id) => setHandling(kind, { mode: "fixed", speakerId: id })}
                  />
                ) : null}
              </fieldset>
            );
          })}
        {relabelError ? (
          <p className="error-text" role="alert">
            {relabelError}
          </p>
        ) : null}
      </>
    );
    action = (
      <ReadinessButton
        operation={relabelOperation(asked)}
        label={t("Relabel speakers")}
        isDisabled={blocked || asked === null}
        action={() => (asked ? startRelabel(asked) : undefined)}
      />
    );
  } else if (detail !== null && operation !== null) {
    const captures = operation === "retry" ? failure?.captures ?? [] : [];
    body = (
      <>
        <p>
          {operation === "summary" ? summaryIntro(access) : retryIntro(access)}
        </p>
        {captures.length > 0 ? (
          <ul className="rerun-captures">
            {captures.map((capture, i) => (
              <li key={i} className="relabel-source-line">
                <SourceLabel source={capture.source} />
                {`· ${capture.start_unix_ms === null ? t("Unknown") : clockText(capture.start_unix_ms)} · ${durationText(capture.duration_ms)}`}
              </li>
            ))}
          </ul>
        ) : null}
        <section className="relabel-section">
          <h3>{t("Processing location")}</h3>
          {access === null ? (
            <p role="status">
              <LoadingWave />
            </p>
          ) : (
            processingLines(operation, detail, access).map((line) => <p key={line}>{line}</p>)
          )}
        </section>
      </>
    );
    const disabled =
      blocked ||
      (operation === "retry"
        ? !failure?.retryable
        : detail.has_final_transcript !== true || failure !== null || summaryHere(access));
    action = (
      <ReadinessButton
        operation={operation}
        id={runId}
        label={t(titles[operation])}
        access={access}
        pending={checking}
        isDisabled={disabled}
        action={execute}
        compact
      />
    );
  }

  const entry = detail?.entry;
  return (
    <DialogShell title={title} isOpen onClose={onClose} busy={checking} height={height} footer={back || action ? <>{back}{action}</> : undefined}>
      {entry ? (
        <div className="relabel-header">
          <p className="relabel-title">{entry.title || t("Untitled transcript")}</p>
          <p className="small muted">
            {entry.started_at_unix_ms != null ? dateTimeText(entry.started_at_unix_ms) : t("Unknown date")} · {durationText(entry.duration_ms)}
          </p>
        </div>
      ) : null}
      {detail === null && !loadError ? (
        <p role="status">
          <LoadingWave /> {t("Checking the saved audio and speaker settings…")}
        </p>
      ) : null}
      {loadError ? (
        <Notice actions={<Button onPress={load}>{t("Check again")}</Button>}>{t("Could not check the saved audio and speaker settings.")}</Notice>
      ) : null}
      {blocked && detail !== null ? <p role="status">{t("Wait for the current job to finish")}</p> : null}
      {changed ? <Notice tone="warning">{t("The saved conditions changed. Check them before starting again.")}</Notice> : null}
      {body}
    </DialogShell>
  );
}
