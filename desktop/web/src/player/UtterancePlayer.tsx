// Plays one utterance of a conversation: the captures of its source that overlap it, with its own
// waveform in the compact player.
import { useCallback, useEffect, useMemo, useState } from "react";
import { t, useLanguage } from "../i18n";
import { buildClips, fileKey, peakBins, type AudioFileEntry, type PeakSpan } from "./clips";
import { CompactWaveformPlayer } from "./CompactWaveformPlayer";
import type { PlayerDetail } from "./ConversationPlayer";
import type { PlayerFacade } from "./facade";
import { useMediaSession } from "./useMediaSession";
import { renewOutput } from "./outputRenewal";
import { usePlaybackEngine } from "./usePlaybackEngine";

export interface UtterancePlayerProps {
  detail: PlayerDetail;
  facade: PlayerFacade;
  utterance: { source: string; start: number; end: number };
}

const BINS = 80;

export function UtterancePlayer({ detail, facade, utterance }: UtterancePlayerProps) {
  useLanguage();
  const runId = detail.entry.run_id;
  const { source, start, end } = utterance;
  const clips = useMemo(
    () => buildClips(detail.audio_files).filter((clip) => clip.file.source === source && clip.start < end && clip.end > start),
    [detail.audio_files, source, start, end],
  );
  const load = useCallback(
    (file: AudioFileEntry) =>
      facade.transcriptAudio
        ? facade.transcriptAudio(runId, file.source, file.capture_index)
        : Promise.reject("Audio is not available."),
    [facade, runId],
  );
  // A lost output takes the page with it: it comes back on this conversation, showing the error.
  const { engine, snapshot } = usePlaybackEngine(clips, end, start, load, undefined, undefined, {
    onOutputLost: ({ position, error }) =>
      renewOutput({ runId, position, rate: 1, expanded: true, error }, facade.renewAudioOutput),
  });
  const [peaks, setPeaks] = useState<ReadonlyMap<string, ReadonlyArray<number>>>(new Map());

  useEffect(() => {
    const fetch = facade.transcriptWaveform;
    if (!fetch) return;
    let cancelled = false;
    for (const clip of clips) {
      fetch(runId, clip.file.source, clip.file.capture_index).then(
        (reply) => {
          if (!cancelled && Array.isArray(reply?.peaks)) setPeaks((old) => new Map(old).set(fileKey(clip.file), reply.peaks));
        },
        () => undefined,
      );
    }
    return () => {
      cancelled = true;
    };
  }, [facade, runId, clips]);

  const bins = useMemo(() => {
    const spans: PeakSpan[] = [];
    for (const clip of clips) {
      const filePeaks = peaks.get(fileKey(clip.file));
      if (!filePeaks) continue;
      const fileStart = clip.file.start_unix_ms!;
      spans.push({ start: fileStart, end: fileStart + clip.file.duration_ms!, peaks: filePeaks, visibleStart: clip.start });
    }
    return peakBins(spans, start, end, BINS);
  }, [clips, peaks, start, end]);

  const engaged = snapshot.status === "playing" || snapshot.status === "loading";
  const toggle = () => {
    if (engaged) engine.pause();
    else {
      const position = engine.position();
      engine.play(position >= end ? start : position, source, 1);
    }
  };
  const seek = (seconds: number) => {
    const target = Math.min(end, start + seconds * 1000);
    if (engaged) engine.play(target, source, 1);
    else engine.seek(target);
  };
  const duration = Math.max(0, (end - start) / 1000);
  const position = Math.max(0, (snapshot.position - start) / 1000);

  useMediaSession(
    `${runId}\u0000${source}\u0000${start}`,
    {
      active: clips.length > 0,
      claim: 0,
      engaged,
      playing: snapshot.status === "playing",
      title: detail.entry.title,
      duration,
      position: Math.floor(position),
      rate: 1,
    },
    { enabled: () => clips.length > 0, play: () => !engaged && toggle(), pause: () => engine.pause() },
  );

  if (clips.length === 0) return <p className="player-status">{t("No audio available")}</p>;
  return (
    <div>
      <CompactWaveformPlayer
        peaks={bins}
        duration={duration}
        position={Math.min(position, duration)}
        engaged={engaged}
        playLabel={t("Play this utterance")}
        sliderLabel={t("Playback position")}
        onToggle={toggle}
        onSeek={seek}
      />
      {snapshot.status === "loading" && (
        <p className="player-status" role="status">
          {t("Loading…")}
        </p>
      )}
      {snapshot.status === "error" && (
        <div className="player-notice" data-tone="error" role="alert">
          <strong>{t("Playback error")}</strong>
          {snapshot.error}
        </div>
      )}
    </div>
  );
}
