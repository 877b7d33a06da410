// The inline panel in the transcript that registers a voice candidate of the open conversation, with a
// six-second sample window that can be stepped through and fine-tuned on the utterance's waveform.
import { useCallback, useContext, useEffect, useRef, useState } from "react";
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { ReadinessDialogsContext } from "../components/ReadinessButton";
import { useFacade } from "../native/FacadeContext";
import type { CandidateAnchor, CandidateOrigin, EventParticipant, SpeakerCandidate } from "../native/facade/speakers";
import { errorText } from "../shared/errors";
import { boundsPeaks, canAdjust, clampStart, nextWindowStart, sampleBounds, sampleTime, waveformBars, type Bounds } from "./model";
import { RegistrationForm } from "./RegistrationForm";
import { SamplePlayer } from "./SamplePlayer";
import "./speakers.css";
import { useLatestRequest } from "../shared/useLatestRequest";

// Typed names and ids per run and draft key, kept for the window.
const drafts = new Map<string, { name: string; id: string }>();

// The speaker a voice was registered as.
export interface RegisteredSpeakerResult {
  displayName: string;
  speakerId: string;
}

export interface InlineVoicePanelProps {
  runId: string;
  hasCalendarEvent: boolean;
  candidate: SpeakerCandidate;
  alternatives: readonly SpeakerCandidate[];
  draftKey: string;
  onSwitch(candidate: SpeakerCandidate): void;
  onClose(result: RegisteredSpeakerResult | null): void;
}

const sameOrigin = (a: CandidateOrigin, b: CandidateOrigin) =>
  a.run_id === b.run_id && a.source === b.source && a.sample_start_in_run_ms === b.sample_start_in_run_ms && a.sample_duration_ms === b.sample_duration_ms;

export function InlineVoicePanel({ runId, hasCalendarEvent, candidate, alternatives, draftKey, onSwitch, onClose }: InlineVoicePanelProps) {
  useLanguage();
  const facade = useFacade();
  const dialogs = useContext(ReadinessDialogsContext);
  const d = candidate.sample_duration_ms;
  const bounds = sampleBounds(candidate);
  const anchor: CandidateAnchor | null =
    typeof candidate.capture_index === "number" ? { capture_index: candidate.capture_index, default_start_in_run_ms: candidate.sample_start_in_run_ms } : null;
  const [start, setStart] = useState(() => clampStart(candidate.sample_start_in_run_ms, bounds, d));
  const [sample, setSample] = useState<number[] | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [autoplay, setAutoplay] = useState(false);
  const [saving, setSaving] = useState(false);
  const [needsPrepare, setNeedsPrepare] = useState(false);
  const [participants, setParticipants] = useState<EventParticipant[]>([]);
  const request = useLatestRequest();
  const draftId = `${runId}\u0000${draftKey}`;
  const heading = useRef<HTMLHeadingElement>(null);
  const origin = useCallback((at: number): CandidateOrigin => ({ run_id: runId, source: candidate.source, sample_start_in_run_ms: at, sample_duration_ms: d }), [runId, candidate.source, d]);

  useEffect(() => heading.current?.focus(), []);
  useEffect(() => {
    setStart(clampStart(candidate.sample_start_in_run_ms, sampleBounds(candidate), candidate.sample_duration_ms));
    setSample(null);
  }, [candidate]);

  useEffect(() => {
    if (!hasCalendarEvent) return;
    let live = true;
    facade.speakerPeople().then(
      (reply) => live && setParticipants(reply.entries.filter((person) => person.run_ids.includes(runId))),
      () => live && setParticipants([]),
    );
    return () => {
      live = false;
    };
  }, [facade, hasCalendarEvent, runId]);

  useEffect(() => {
    const mine = request.begin();
    setLoading(true);
    setLoadError(null);
    facade.previewVoiceCandidate(origin(start), anchor).then(
      (bytes) => {
        if (!mine()) return;
        setSample(bytes);
        setLoading(false);
      },
      (reason) => {
        if (!mine()) return;
        setLoadError(errorText(reason));
        setLoading(false);
      },
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [facade, origin, start, attempt]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.isComposing || saving) return;
      event.preventDefault();
      onClose(null);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose, saving]);

  const move = (next: number, play: boolean) => {
    if (saving) return;
    const clamped = clampStart(next, bounds, d);
    if (clamped === start) return;
    setAutoplay(play);
    setStart(clamped);
  };

  // A person already linked to this speaker is left alone, so "Retry" after a later failure does not
  // trip over its own earlier link.
  const linkPerson = async (key: string, speakerId: string): Promise<void> => {
    const person = participants.find((entry) => entry.key === key);
    if (!person) return;
    const expected = person.decision ?? { speaker_id: null, deferred_runs: [] };
    if (expected.speaker_id === speakerId) return;
    await facade.updateSpeakerPerson({ key, expected, speaker_id: speakerId, defer: false });
    const linked = { speaker_id: speakerId, deferred_runs: [] };
    setParticipants((list) => list.map((entry) => (entry.key === key ? { ...entry, decision: linked } : entry)));
  };

  const register = async (speakerId: string | null, displayName: string): Promise<string> => {
    const wanted = origin(start);
    const matches = (list: Awaited<ReturnType<NonNullable<typeof facade.voiceRegistrations>>>) =>
      list.filter((entry) => sameOrigin(entry.origin, wanted));
    const known = matches(await facade.voiceRegistrations(runId));
    if (known.length > 0) {
      const done = known.find((entry) => entry.available && (speakerId === null || entry.speaker_id === speakerId));
      if (done) return done.speaker_id;
      throw new Error(t("This sample is already registered. Return to the list to check it."));
    }
    setNeedsPrepare(false);
    try {
      const reply = await facade.registerVoiceCandidate({
        ...(speakerId === null ? {} : { speaker_id: speakerId }),
        display_name: displayName,
        origin: wanted,
        ...(anchor ? { anchor } : {}),
      });
      return reply.speaker_id;
    } catch (reason) {
      // The registration may have succeeded with its reply lost.
      const again = await facade.voiceRegistrations(runId).catch(() => []);
      const done = matches(again).find((entry) => entry.available && (speakerId === null || entry.speaker_id === speakerId));
      if (done) return done.speaker_id;
      const state = await facade.speakerIdentificationState().catch(() => null);
      if (state !== undefined && state !== null && state !== "ready") {
        setNeedsPrepare(true);
        throw new Error(t("Prepare the local speaker model, then retry registration."));
      }
      throw reason;
    }
  };

  const adjustable = canAdjust(bounds, d);
  const header = (
    <SampleWindow
      bounds={bounds}
      duration={d}
      start={start}
      original={candidate.sample_start_in_run_ms}
      sample={sample}
      autoplay={autoplay}
      loading={loading}
      locked={saving}
      adjustable={adjustable}
      waveformOrigin={origin(candidate.sample_start_in_run_ms)}
      anchor={anchor}
      onMove={move}
      onNext={() => move(nextWindowStart(start, bounds, d), true)}
      alternatives={alternatives.length > 1 ? () => {
        const at = alternatives.indexOf(candidate);
        onSwitch(alternatives[(at + 1) % alternatives.length]);
      } : null}
    />
  );

  return (
    <section className="speakers-inline" aria-label={t("Register voices for next time")}>
      <Button variant="link" onPress={() => !saving && onClose(null)}>
        {t("Back to voice registration")}
      </Button>
      <h3 ref={heading} tabIndex={-1}>
        {t("Register voice for next time")}
      </h3>
      <p className="speakers-muted">{t("Registration does not change this conversation.")}</p>
      {sample === null && loading ? <p role="status">{t("Loading sample…")}</p> : null}
      {sample === null && loadError ? (
        <div role="alert" className="speakers-notice" data-tone="error">
          <p>{loadError}</p>
          <Button onPress={() => setAttempt((n) => n + 1)}>{t("Retry")}</Button>
        </div>
      ) : null}
      {sample !== null ? (
        <RegistrationForm
          key={draftId}
          mode="inline"
          onBusy={setSaving}
          inline={{
            header,
            sampleLoaded: sample !== null && !loading,
            sampleBusy: loading,
            participants,
            draft: drafts.get(draftId) ?? { name: "", id: "" },
            onDraft: (draft) => drafts.set(draftId, draft),
            register,
            linkPerson,
            notice: needsPrepare && dialogs.openPrepareThisMac ? (
              <Button onPress={() => void dialogs.openPrepareThisMac?.()}>{t("Prepare this Mac")}</Button>
            ) : null,
          }}
          complete={async (speakerId, displayName) => {
            drafts.delete(draftId);
            onClose({ displayName, speakerId });
          }}
        />
      ) : null}
      {sample !== null && loadError ? (
        <div role="alert" className="speakers-notice" data-tone="error">
          <p>{loadError}</p>
          <Button onPress={() => setAttempt((n) => n + 1)}>{t("Retry")}</Button>
        </div>
      ) : null}
    </section>
  );
}

interface SampleWindowProps {
  bounds: Bounds;
  duration: number;
  start: number;
  original: number;
  sample: number[] | null;
  autoplay: boolean;
  loading: boolean;
  locked: boolean;
  adjustable: boolean;
  waveformOrigin: CandidateOrigin;
  anchor: CandidateAnchor | null;
  onMove(start: number, play: boolean): void;
  onNext(): void;
  alternatives: (() => void) | null;
}

function SampleWindow(props: SampleWindowProps) {
  useLanguage();
  const { duration: d, start } = props;
  const [fineTune, setFineTune] = useState(false);
  const seconds = (ms: number) => sampleTime(ms);
  return (
    <div className="speakers-window">
      <div className="speakers-row">
        {props.sample ? <SamplePlayer bytes={props.sample} active autoplay={props.autoplay} buttonOnly /> : null}
        <span className="speakers-range">{t("{0}–{1} ({2}s)", seconds(start), seconds(start + d), Math.round(d / 1000))}</span>
        {props.adjustable ? (
          <Button isDisabled={props.locked || props.loading} onPress={props.onNext}>
            {t("Hear another 6 seconds")}
          </Button>
        ) : null}
        {props.loading ? <span role="status">{t("Loading sample…")}</span> : null}
      </div>
      <div className="speakers-row">
        {props.adjustable ? (
          <Button aria-expanded={fineTune} aria-pressed={fineTune} onPress={() => setFineTune((open) => !open)}>
            {t("Fine-tune range")}
          </Button>
        ) : null}
        {props.alternatives ? (
          <Button isDisabled={props.locked} onPress={props.alternatives}>
            {t("Try another utterance")}
          </Button>
        ) : null}
      </div>
      {fineTune ? <FineTune {...props} /> : null}
    </div>
  );
}

function FineTune({ bounds, duration: d, start, original, locked, waveformOrigin, anchor, onMove }: SampleWindowProps) {
  useLanguage();
  const facade = useFacade();
  const { b0, b1 } = bounds;
  const length = b1 - b0;
  const [peaks, setPeaks] = useState<number[] | null>(null);
  const [failed, setFailed] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const [dragStart, setDragStart] = useState<number | null>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const track = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; from: number } | null>(null);
  const shown = dragStart ?? start;

  useEffect(() => {
    let live = true;
    setFailed(false);
    facade.voiceCandidateWaveform(waveformOrigin, anchor).then(
      (reply) => {
        if (!live) return;
        const part = boundsPeaks(reply.peaks, reply.start_in_run_ms, reply.end_in_run_ms, bounds);
        if (part === null) setFailed(true);
        else setPeaks(part);
      },
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [facade, attempt]);

  const w0 = (shown - b0) / length;
  const w1 = (shown + d - b0) / length;
  useEffect(() => {
    const context = canvas.current?.getContext("2d");
    if (!context || !peaks) return;
    context.clearRect(0, 0, 640, 96);
    for (const bar of waveformBars(peaks, w0, w1)) {
      context.fillStyle = bar.inside ? "#087bff" : "#c8d7eb";
      context.fillRect(bar.x, bar.y, bar.width, bar.height);
    }
  }, [peaks, w0, w1]);

  const commit = (next: number) => onMove(clampStart(next, bounds, d), false);
  const onKeyDown = (event: React.KeyboardEvent) => {
    if (locked) return;
    const step = event.shiftKey ? 1000 : 500;
    const next =
      event.key === "ArrowLeft" ? start - step : event.key === "ArrowRight" ? start + step : event.key === "Home" ? b0 : event.key === "End" ? b1 - d : null;
    if (next === null) return;
    event.preventDefault();
    commit(next);
  };
  const timeAt = (clientX: number) => {
    const rect = track.current!.getBoundingClientRect();
    return b0 + ((clientX - rect.left) / rect.width) * length;
  };

  return (
    <div className="speakers-finetune">
      <h4>{t("Utterance ({0} – {1} / about {2}s)", sampleTime(b0), sampleTime(b1), Math.max(Math.round(d / 1000), Math.round(length / 1000)))}</h4>
      {failed ? (
        <div role="alert" className="speakers-notice" data-tone="error">
          <p>{t("Waveform unavailable.")}</p>
          <Button onPress={() => setAttempt((n) => n + 1)}>{t("Retry")}</Button>
        </div>
      ) : null}
      <div
        ref={track}
        className="speakers-track"
        onPointerDown={(event) => {
          if (locked || event.target !== event.currentTarget && !(event.target instanceof HTMLCanvasElement)) return;
          commit(timeAt(event.clientX) - d / 2);
        }}
      >
        <canvas ref={canvas} width={640} height={96} aria-hidden="true" />
        <div
          role="slider"
          tabIndex={locked ? -1 : 0}
          aria-label={t("Adjust 6-second registration window")}
          aria-valuemin={b0}
          aria-valuemax={b1 - d}
          aria-valuenow={shown}
          aria-valuetext={`${sampleTime(shown)}–${sampleTime(shown + d)}`}
          aria-disabled={locked || undefined}
          className="speakers-track-window"
          style={{ left: `${w0 * 100}%`, width: `${(d / length) * 100}%` }}
          onKeyDown={onKeyDown}
          onPointerDown={(event) => {
            if (locked) return;
            event.stopPropagation();
            event.currentTarget.setPointerCapture(event.pointerId);
            drag.current = { x: event.clientX, from: start };
            setDragStart(start);
          }}
          onPointerMove={(event) => {
            if (!drag.current || !track.current) return;
            const width = track.current.getBoundingClientRect().width;
            setDragStart(clampStart(drag.current.from + ((event.clientX - drag.current.x) / width) * length, bounds, d));
          }}
          onPointerUp={() => {
            if (!drag.current) return;
            drag.current = null;
            const next = dragStart;
            setDragStart(null);
            if (next !== null) commit(next);
          }}
        />
      </div>
      <div className="speakers-ticks">
        <span>{sampleTime(b0)}</span>
        <span>
          {sampleTime(shown)}–{sampleTime(shown + d)}
        </span>
        <span>{sampleTime(b1)}</span>
      </div>
      {start !== original ? (
        <Button variant="link" isDisabled={locked} onPress={() => onMove(original, false)}>
          {t("Reset to original range")}
        </Button>
      ) : null}
    </div>
  );
}
