// A voice-sample player: WAV bytes played from memory, with an 80-peak waveform of the first channel.
import { useEffect, useRef, useState } from "react";
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { CompactWaveformPlayer } from "../player/CompactWaveformPlayer";
import { useMediaSession } from "../player/useMediaSession";
import { errorText } from "../shared/errors";
import { channelPeaks } from "./model";

export interface SamplePlayerProps {
  bytes: number[];
  active: boolean;
  autoplay?: boolean;
  // Only the play/pause button (the inline sample window has its own range display).
  buttonOnly?: boolean;
  onError?(message: string | null): void;
}

function decodeFailure(error: unknown): boolean {
  const name = error instanceof DOMException || error instanceof Error ? error.name : "";
  return name === "EncodingError" || name === "NotSupportedError";
}

// The texts shown for a playback failure.
export function PlaybackError({ error }: { error: { kind: "decode" | "read" | "play"; text: string } }) {
  useLanguage();
  return (
    <div role="alert" className="speakers-notice" data-tone="error">
      <strong>{t("Could not play voice sample")}</strong>
      <p>
        {error.kind === "decode"
          ? t("The audio may be damaged or in an unsupported format.")
          : error.kind === "read"
            ? t("Playback could not read the audio data.")
            : error.text}
      </p>
    </div>
  );
}

export function SamplePlayer({ bytes, active, autoplay = false, buttonOnly = false, onError }: SamplePlayerProps) {
  useLanguage();
  const audio = useRef<HTMLAudioElement | null>(null);
  const [peaks, setPeaks] = useState<number[]>([]);
  const [duration, setDuration] = useState(0);
  const [position, setPosition] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [error, setError] = useState<{ kind: "decode" | "read" | "play"; text: string } | null>(null);
  const report = useRef(onError);
  report.current = onError;

  useEffect(() => {
    const data = new Uint8Array(bytes);
    const url = URL.createObjectURL(new Blob([data], { type: "audio/wav" }));
    const element = new Audio(url);
    audio.current = element;
    setError(null);
    setPosition(0);
    setPlaying(false);
    const fail = (next: { kind: "decode" | "read" | "play"; text: string }) => {
      setError(next);
      report.current?.(next.text);
    };
    element.addEventListener("loadedmetadata", () => Number.isFinite(element.duration) && setDuration(element.duration));
    element.addEventListener("timeupdate", () => setPosition(element.currentTime));
    element.addEventListener("play", () => setPlaying(true));
    element.addEventListener("pause", () => setPlaying(false));
    element.addEventListener("ended", () => setPlaying(false));
    element.addEventListener("error", () => {
      const code = element.error?.code;
      fail({ kind: code === 3 || code === 4 ? "decode" : "read", text: element.error?.message ?? "" });
    });
    let cancelled = false;
    const context = new OfflineAudioContext(1, 1, 44100);
    context
      .decodeAudioData(data.slice().buffer)
      .then((buffer) => {
        if (cancelled) return;
        setPeaks(channelPeaks(buffer.getChannelData(0)));
        setDuration(buffer.duration);
      })
      .catch((reason) => {
        if (!cancelled) fail({ kind: decodeFailure(reason) ? "decode" : "read", text: errorText(reason) });
      });
    if (autoplay) element.play().catch(() => undefined);
    return () => {
      cancelled = true;
      element.pause();
      element.removeAttribute("src");
      URL.revokeObjectURL(url);
      audio.current = null;
    };
  }, [bytes, autoplay]);

  useEffect(() => {
    if (!active) audio.current?.pause();
  }, [active]);

  const toggle = () => {
    const element = audio.current;
    if (!element || error) return;
    if (element.paused) element.play().catch((reason) => setError({ kind: "play", text: errorText(reason) }));
    else element.pause();
  };

  useMediaSession(
    "voice-sample",
    { active: active && !error && duration > 0, claim: 0, engaged: playing, playing, title: t("Play voice sample"), duration, position, rate: 1 },
    { enabled: () => active && !error, play: () => void audio.current?.play().catch(() => undefined), pause: () => audio.current?.pause() },
  );

  if (buttonOnly) {
    return (
      <>
        <Button variant="primary" isDisabled={error !== null || duration === 0} onPress={toggle}>
          {playing ? t("Pause voice sample") : t("Play voice sample")}
        </Button>
        {error ? <PlaybackError error={error} /> : null}
      </>
    );
  }
  return (
    <div className="speakers-sample-player">
      <CompactWaveformPlayer
        peaks={peaks}
        duration={duration}
        position={position}
        engaged={playing}
        playLabel={t("Play voice sample")}
        sliderLabel={t("Sample playback position")}
        onToggle={toggle}
        onSeek={(seconds) => {
          if (audio.current) audio.current.currentTime = seconds;
          setPosition(seconds);
        }}
      />
      {error ? <PlaybackError error={error} /> : null}
    </div>
  );
}
