// A small player: waveform bars on a canvas, a play button, a position slider and the times.
import { useEffect, useRef } from "react";
import { t } from "../i18n";
import { minuteSecondText as minuteSecond } from "../shared/format";
import "./player.css";

export interface CompactWaveformPlayerProps {
  peaks: ReadonlyArray<number>;
  duration: number; // seconds
  position: number; // seconds
  engaged: boolean;
  playLabel: string; // shown while not engaged
  sliderLabel: string;
  onToggle(): void;
  onSeek(seconds: number): void;
}

const WIDTH = 640;
const HEIGHT = 104;

export function drawWaveform(canvas: HTMLCanvasElement, peaks: ReadonlyArray<number>, fraction: number): void {
  const context = canvas.getContext("2d");
  if (!context) return;
  context.clearRect(0, 0, WIDTH, HEIGHT);
  const largest = Math.max(0.01, ...peaks.filter(Number.isFinite));
  peaks.forEach((peak, i) => {
    const value = Number.isFinite(peak) ? Math.max(0, peak) : 0;
    const height = Math.max(3, (value / largest) * 88);
    context.fillStyle = i / peaks.length < fraction ? "#087bff" : "#c8d7eb";
    context.fillRect(8 * i + 2, (HEIGHT - height) / 2, 4, height);
  });
}

export function CompactWaveformPlayer(props: CompactWaveformPlayerProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const fraction = props.duration > 0 ? props.position / props.duration : 0;
  useEffect(() => {
    if (canvas.current) drawWaveform(canvas.current, props.peaks, fraction);
  }, [props.peaks, fraction]);
  const hasDuration = props.duration > 0;
  return (
    <div className="compact-player">
      <canvas ref={canvas} width={WIDTH} height={HEIGHT} aria-hidden="true" />
      <div className="compact-player-row">
        <button type="button" className="player-button" data-primary="" onClick={props.onToggle}>
          {props.engaged ? t("Pause playback") : props.playLabel}
        </button>
        <input
          type="range"
          aria-label={props.sliderLabel}
          min={0}
          max={hasDuration ? props.duration : 1}
          step={0.01}
          disabled={!hasDuration}
          value={Math.min(props.position, hasDuration ? props.duration : 1)}
          aria-valuetext={t("{0} of {1}", minuteSecond(props.position), minuteSecond(props.duration))}
          onChange={(event) => props.onSeek(Number(event.currentTarget.value))}
        />
        <span className="player-time">
          {minuteSecond(props.position)} / {minuteSecond(props.duration)}
        </span>
      </div>
    </div>
  );
}
