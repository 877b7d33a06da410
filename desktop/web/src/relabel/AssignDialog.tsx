// "Assign this utterance": moves one utterance to another registered speaker.
import { useCallback, useEffect, useRef, useState } from "react";
import { t, useLanguage } from "../i18n";
import { DialogShell } from "../components/DialogShell";
import { Button, LoadingWave } from "../components/Button";
import { Notice } from "../components/Status";
import { SpeakerBadge } from "../components/SpeakerBadge";
import { SingleSelectPicker } from "../components/SingleSelectPicker";
import { useFacade } from "../native/FacadeContext";
import { errorText } from "../shared/errors";
import type { Segment } from "../reader/model";
import { matchPercent, orderByMatches, type RegisteredSpeaker, type SpeakerMatch } from "./model";
import { useLatestRequest } from "../shared/useLatestRequest";

export interface AssignDialogProps {
  runId: string;
  segment: Segment;
  // Reloads the conversation; rejects when the reload failed.
  reload(runId: string): Promise<void>;
  onClose(): void;
}

export function AssignDialog({ runId, segment, reload, onClose }: AssignDialogProps) {
  useLanguage();
  const facade = useFacade();
  const [speakers, setSpeakers] = useState<RegisteredSpeaker[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // After a correction whose summary failed: the summary error, and whether the reload failed.
  const [summaryError, setSummaryError] = useState<string | null>(null);
  const [reloadFailed, setReloadFailed] = useState(false);
  // The registered voices that match this utterance's speaker: the ones saved at transcription time, else
  // a fresh match of the utterance's audio. Without matches the list keeps its order.
  const [matches, setMatches] = useState<SpeakerMatch[]>([]);
  const inFlight = useRef(false);
  const request = useLatestRequest();

  const load = useCallback(() => {
    const mine = request.begin();
    setSpeakers(null);
    setLoadError(null);
    facade.listSpeakers().then(
      (list) => mine() && setSpeakers(list as RegisteredSpeaker[]),
      (failure) => mine() && setLoadError(errorText(failure)),
    );
  }, [facade]);
  useEffect(() => {
    load();
    return () => {
      request.drop();
    };
  }, [load]);

  useEffect(() => {
    const ask = facade.speakerMatches;
    if (!ask || !segment.speaker_id) return;
    let live = true;
    const target = { source: segment.source, start_ms: segment.start_ms, end_ms: segment.end_ms, previous_speaker_id: segment.speaker_id };
    const entries = (reply: { entries?: SpeakerMatch[] | null } | null | undefined) => (Array.isArray(reply?.entries) ? reply!.entries! : []);
    void (async () => {
      try {
        let found = entries(await ask(runId, target, true));
        if (found.length === 0 && live) found = entries(await ask(runId, target, false));
        if (live) setMatches(found);
      } catch {
        // Matching is a help for choosing; the list works without it.
      }
    })();
    return () => {
      live = false;
    };
  }, [facade, runId, segment.source, segment.start_ms, segment.end_ms, segment.speaker_id]);

  const doReload = async (): Promise<boolean> => {
    try {
      await reload(runId);
      setReloadFailed(false);
      return true;
    } catch {
      setReloadFailed(true);
      return false;
    }
  };

  const assign = async () => {
    if (inFlight.current || chosen === null || chosen === segment.speaker_id) return;
    inFlight.current = true;
    setBusy(true);
    setError(null);
    try {
      const reply = await facade.correctSpeaker(runId, {
        source: segment.source,
        start_ms: segment.start_ms,
        end_ms: segment.end_ms,
        previous_speaker_id: segment.speaker_id,
        speaker_id: chosen,
      });
      await doReload();
      if (reply?.summary_error) setSummaryError(reply.summary_error);
      else onClose();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      inFlight.current = false;
      setBusy(false);
    }
  };

  const reloadOnly = async () => {
    if (inFlight.current) return;
    inFlight.current = true;
    setBusy(true);
    try {
      await doReload();
    } finally {
      inFlight.current = false;
      setBusy(false);
    }
  };

  const title = t("Assign this utterance");
  const footer =
    summaryError !== null ? (
      <Button variant="primary" isDisabled={!reloadFailed} pending={busy} onPress={() => void reloadOnly()}>
        {t("Reload conversation")}
      </Button>
    ) : (
      <>
        <Button isDisabled={busy} onPress={onClose}>
          {t("Cancel")}
        </Button>
        <Button variant="primary" pending={busy} isDisabled={chosen === null || chosen === segment.speaker_id || busy} onPress={() => void assign()}>
          {title}
        </Button>
      </>
    );

  return (
    <DialogShell title={title} isOpen onClose={onClose} busy={busy} footer={footer}>
      <div className="relabel-utterance">
        <SpeakerBadge id={segment.speaker_id} displayName={segment.speaker_display_name || segment.speaker_id} context={{ runId, source: segment.source }} />
        <p>{segment.text}</p>
      </div>
      {speakers === null && loadError === null ? (
        <p role="status">
          <LoadingWave /> {t("Loading speakers…")}
        </p>
      ) : null}
      {loadError !== null ? (
        <Notice actions={<Button onPress={load}>{t("Retry")}</Button>}>{loadError}</Notice>
      ) : null}
      {speakers !== null && speakers.length === 0 ? <p role="status">{t("No registered speakers")}</p> : null}
      {speakers !== null && speakers.length > 0 ? (
        <SingleSelectPicker
          label={t("Speakers")}
          items={orderByMatches(speakers, matches).map(({ speaker, score }) => ({
            id: speaker.id,
            displayName: speaker.display_name || speaker.id,
            description: score === null ? speaker.id : `${speaker.id} · ${t("Voice match {0}", matchPercent(score))}`,
          }))}
          value={chosen}
          onChange={setChosen}
          isDisabled={busy || summaryError !== null}
        />
      ) : null}
      {error !== null ? <Notice>{error}</Notice> : null}
      {summaryError !== null ? (
        <p role="alert" className="relabel-summary-error">
          {`${t("Summary generation failed")} · ${summaryError}`}
        </p>
      ) : null}
    </DialogShell>
  );
}
