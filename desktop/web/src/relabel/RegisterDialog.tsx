// "Register voice" and "Register term": what a finished conversation offers for next time. The voice
// kind lists the unused voice samples of unknown speakers and hands the chosen one to the reader's
// inline panel; the term kind holds the term registration.
import { useCallback, useEffect, useRef, useState } from "react";
import { t, useLanguage } from "../i18n";
import { DialogShell } from "../components/DialogShell";
import { Button } from "../components/Button";
import { Notice } from "../components/Status";
import { SpeakerBadge } from "../components/SpeakerBadge";
import { SourceLabel } from "../components/SourceLabel";
import { useFacade } from "../native/FacadeContext";
import type { VoiceRegistration } from "../native/facade/speakers";
import type { TranscriptDetail } from "../reader/model";
import type { VoiceRequest } from "../reader/types";
import { errorText } from "../shared/errors";
import { TermRegistration } from "./TermRegistration";
import { alternativesOf, excerpt, offeredVoices, type OfferedVoice } from "./voice";
import "./relabel.css";

export interface RegisteredVoice {
  name: string;
  target: { source: string; speaker_id: string } | null;
  // The preview path of the sample last shown, to put focus back on its button.
  lastSample: string | null;
}

export interface RegisterDialogProps {
  runId: string;
  kind: "voice" | "term";
  title: string | null;
  scope: string;
  registered: RegisteredVoice | null;
  onChooseVoice(request: VoiceRequest): void;
  onRelabel(target: { source: string; speaker_id: string }): void;
  onClose(): void;
}

type Load = { state: "loading" } | { state: "failed"; text: string } | { state: "done"; detail: TranscriptDetail; offered: OfferedVoice[]; registrations: VoiceRegistration[] };

export function RegisterDialog({ runId, kind, title, scope, registered, onChooseVoice, onRelabel, onClose }: RegisterDialogProps) {
  useLanguage();
  const facade = useFacade();
  const [termBusy, setTermBusy] = useState(false);
  const [load, setLoad] = useState<Load>({ state: "loading" });
  const [detail, setDetail] = useState<TranscriptDetail | null>(null);
  const [attempt, setAttempt] = useState(0);
  const heading = useRef<HTMLHeadingElement>(null);
  const section = useRef<HTMLHeadingElement>(null);
  const relabelButton = useRef<HTMLButtonElement>(null);
  const body = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    setLoad({ state: "loading" });
    const detailCall = facade.transcriptDetail(runId) as Promise<TranscriptDetail>;
    if (kind === "term") {
      detailCall.then((d) => live && setDetail(d), () => undefined);
      return () => {
        live = false;
      };
    }
    Promise.all([
      detailCall,
      facade.speakerCandidates(runId),
      facade.voiceRegistrations(runId),
    ]).then(
      ([d, candidates, registrations]) => {
        if (!live) return;
        setDetail(d);
        setLoad({ state: "done", detail: d, registrations, offered: offeredVoices(d.segments, candidates.entries, registrations, d.entry.started_at_unix_ms) });
      },
      (reason) => live && setLoad({ state: "failed", text: errorText(reason) }),
    );
    return () => {
      live = false;
    };
  }, [facade, runId, kind, attempt]);

  // Focus: back from the inline panel, the sample last shown, else the section heading; else the title.
  useEffect(() => {
    if (load.state !== "done" && kind === "voice") return;
    requestAnimationFrame(() => {
      const sample = registered?.lastSample ? body.current?.querySelector<HTMLElement>(`[data-sample="${CSS.escape(registered.lastSample)}"]`) : null;
      (sample ?? (registered ? section.current : heading.current))?.focus();
    });
  }, [load.state, kind]); // eslint-disable-line react-hooks/exhaustive-deps

  const choose = useCallback(
    (voice: OfferedVoice, offered: OfferedVoice[]) => {
      const alternatives = alternativesOf(offered, voice);
      onChooseVoice({
        runId,
        index: voice.index,
        candidate: voice.candidate,
        alternatives: alternatives.map((a) => ({ candidate: a.candidate, index: a.index })),
        draftKey: alternatives[0].candidate.preview_path,
      });
    },
    [onChooseVoice, runId],
  );

  const target = registered?.target ?? null;
  const canRelabel = target !== null && detail !== null && (detail.relabel_sources ?? []).includes(target.source);
  const runStart = detail?.entry.started_at_unix_ms ?? 0;

  let voices: React.ReactNode = null;
  if (kind === "voice") {
    if (load.state === "loading") voices = <p role="status">{t("Checking saved voices…")}</p>;
    else if (load.state === "failed")
      voices = (
        <Notice actions={<Button variant="link" onPress={() => setAttempt((n) => n + 1)}>{t("Retry")}</Button>}>
          {t("Voice samples could not be checked.")} <span className="reader-error-detail">{load.text}</span>
        </Notice>
      );
    else {
      const pieces = load.offered.map((voice) => excerpt(voice, runStart));
      const anyHighlight = pieces.some((list) => list.some((p) => p.highlight));
      voices =
        load.offered.length === 0 ? (
          <p className="muted">
            {load.registrations.some((r) => r.available)
              ? t("No additional voice samples are available. Your registered voices are saved.")
              : t("No unused isolated six-second sample was found. Short speech, overlap, or missing audio can prevent registration. Use another conversation or register a WAV in Speakers.")}
          </p>
        ) : (
          <>
            {anyHighlight ? <p className="muted small">{t("Highlighted text shows the part you can preview. Select a voice to listen in the transcript.")}</p> : null}
            <ul className="register-voices">
              {load.offered.map((voice, i) => (
                <li key={`${voice.candidate.preview_path}:${i}`} className="register-voice">
                  <div className="register-voice-meta">
                    <SpeakerBadge id={voice.segment.speaker_id} displayName={voice.segment.speaker_display_name || voice.segment.speaker_id} context={{ runId, source: voice.segment.source, speakerScope: voice.segment.diarization?.speaker_scope }} />
                    <span className="muted small">
                      <SourceLabel source={voice.segment.source} /> · {voice.range}
                      {pieces[i].some((p) => p.highlight) ? null : <> · {t("Utterance excerpt")}</>}
                    </span>
                  </div>
                  <p className="register-voice-excerpt">
                    {pieces[i].map((p, k) => (p.highlight ? <mark key={k}>{p.text}</mark> : <span key={k}>{p.text}</span>))}
                  </p>
                  <Button
                    variant="secondary"
                    data-sample={voice.candidate.preview_path}
                    aria-label={t("Select the voice at {0}", voice.range)}
                    onPress={() => choose(voice, load.offered)}
                  >
                    {t("Select voice")}
                  </Button>
                </li>
              ))}
            </ul>
          </>
        );
    }
  }

  return (
    <DialogShell title={kind === "voice" ? t("Register voice") : t("Register term")} isOpen onClose={onClose} busy={termBusy} dismissable width={620}>
      <div ref={body} className="register-dialog" onKeyDown={(event) => event.nativeEvent.isComposing && event.stopPropagation()}>
        <h2 ref={heading} tabIndex={-1} className="relabel-title">
          {title?.trim() ? title : t("Untitled transcript")}
        </h2>
        <p className="muted">{kind === "voice" ? t("Save a voice for future speaker identification.") : t("Use saved terms when starting with High quality or your own API key.")}</p>
        {detail?.entry.status === "partial_failure" ? <Notice tone="warning">{t("Only saved sections are available here. Retry missing sections from the result screen.")}</Notice> : null}
        {kind === "term" ? (
          <TermRegistration runId={runId} scope={scope} onBusy={setTermBusy} onDone={onClose} />
        ) : (
          <section className="relabel-section" aria-labelledby="register-voices-heading">
            <h3 id="register-voices-heading" ref={section} tabIndex={-1}>
              {t("Voices")}
            </h3>
            {registered?.target ? <p role="status">{t("Registered the voice of {0}.", registered.name)}</p> : null}
            {canRelabel && target ? (
              <Button ref={relabelButton} variant="secondary" onPress={() => onRelabel(target)}>
                {t("Redo speaker identification for this conversation")}
              </Button>
            ) : null}
            {voices}
          </section>
        )}
      </div>
    </DialogShell>
  );
}
