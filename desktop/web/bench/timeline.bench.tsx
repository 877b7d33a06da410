// Runs in headless Chromium: dragging a selection handle across a full-day range timeline (1,440 one-minute
// chunks per source, microphone and one application, with draft-covered speech), one pointer move per
// frame. Leaves the longest task and the frame rate while dragging in `window.__bench`.
import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import "../src/styles/theme.css";
import { setLanguage } from "../src/i18n";
import { FacadeProvider } from "../src/native/FacadeContext";
import { fakeFacade } from "../tests/unit/fakeFacade";
import { RangeTimeline, type TimelineTrack } from "../src/timeline/RangeTimeline";
import { useTimelineController } from "../src/timeline/useTimelineController";
import type { WaveformClip } from "../src/timeline/boundary";

interface Figure {
  name: string;
  goalMs: number;
  medianMs: number;
  runs: number[];
}

const RUNS = 5;
const MOVES = 240;
const DAY = 86_400_000;
const MINUTE = 60_000;
const DAY_START = Date.UTC(2026, 11, 13, 15, 0, 0);
const NOW = DAY_START + DAY;

// One clip per minute, 60 peaks each; speech in most minutes, silence in some.
function chunks(source: string, seed: number): WaveformClip[] {
  return Array.from({ length: 1440 }, (_, i) => ({
    source,
    start_unix_ms: DAY_START + i * MINUTE,
    end_unix_ms: DAY_START + (i + 1) * MINUTE,
    peaks: Array.from({ length: 60 }, (_, j) => ((i + seed) % 7 === 0 ? 0 : 0.2 + 0.6 * Math.abs(Math.sin((i * 60 + j + seed) / 9)))),
  }));
}
const coverage = (from: number, to: number) => [{ start_unix_ms: from, end_unix_ms: to, state: { kind: "covered" as const } }];
const tracks: TimelineTrack[] = [
  { id: "microphone", name: "Microphone", coverage: coverage(DAY_START, NOW), included: true, clips: chunks("microphone", 0) },
  { id: "application:us.zoom.xos", name: "Zoom", coverage: coverage(DAY_START + 8 * 3600_000, DAY_START + 20 * 3600_000), included: true, clips: chunks("application:us.zoom.xos", 3) },
];

function Bench({ onReady }: { onReady(): void }) {
  const [range, setRange] = useState({ start: DAY_START + 10 * 3600_000, end: DAY_START + 11 * 3600_000 });
  const controller = useTimelineController(range.start, range.end, (start, end) => setRange({ start, end }));
  useEffect(() => {
    controller.setWindow({ start: DAY_START, end: NOW });
    requestAnimationFrame(() => onReady());
  }, []);
  return <RangeTimeline controller={controller} tracks={tracks} now={NOW} />;
}

const frame = () => new Promise<number>((done) => requestAnimationFrame((t) => done(t)));
function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function dragOnce(): Promise<{ longest: number; fps: number }> {
  const container = document.getElementById("root")!;
  const root = createRoot(container);
  await new Promise<void>((ready) => root.render(<FacadeProvider facade={fakeFacade()}><Bench onReady={ready} /></FacadeProvider>));
  await frame();
  const handle = container.querySelector<HTMLElement>('.timeline-handle[data-edge="end"]')!;
  const overlay = container.querySelector<HTMLElement>(".timeline-overlay")!.getBoundingClientRect();
  const box = handle.getBoundingClientRect();
  const y = box.top + box.height / 2;
  let x = box.left + box.width / 2;
  const tasks: number[] = [];
  const began = performance.now();
  const observer = new PerformanceObserver((list) =>
    list.getEntries().forEach((e) => {
      tasks.push(e.duration);
      if (e.duration > 50) console.log(`long task ${Math.round(e.duration)} ms at ${Math.round(e.startTime - began)} ms into the drag`);
    }),
  );
  observer.observe({ type: "longtask" });
  const pointer = (type: string, clientX: number) =>
    handle.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 1, button: 0, buttons: 1, clientX, clientY: y, isPrimary: true }));
  pointer("pointerdown", x);
  const first = await frame();
  let last = first;
  // Sweep right to 95 % of the track and back; one move per frame.
  const far = overlay.left + overlay.width * 0.95;
  for (let i = 0; i < MOVES; i++) {
    const phase = i / MOVES;
    x = box.left + (far - box.left) * (phase < 0.5 ? phase * 2 : (1 - phase) * 2);
    pointer("pointermove", x);
    last = await frame();
  }
  pointer("pointerup", x);
  await frame();
  await new Promise((r) => setTimeout(r, 100)); // let the observer report the last task
  observer.disconnect();
  root.unmount();
  return { longest: tasks.length ? Math.max(...tasks) : 0, fps: (MOVES * 1000) / (last - first) };
}

async function main(): Promise<Figure[]> {
  setLanguage("en");
  // Synthetic pointers have no capture target in the browser; capture is not what is measured here.
  Element.prototype.setPointerCapture = () => {};
  Element.prototype.releasePointerCapture = () => {};
  await dragOnce(); // warm-up
  const longest: number[] = [];
  const fps: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const run = await dragOnce();
    longest.push(run.longest);
    fps.push(run.fps);
  }
  return [
    { name: "timeline: longest task while dragging over 1,440 chunks (0 = none over 50 ms)", goalMs: 50, medianMs: median(longest), runs: longest.map(Math.round) },
    { name: `timeline: frame time while dragging (median ${median(fps).toFixed(1)} fps)`, goalMs: 1000 / 30, medianMs: 1000 / median(fps), runs: fps.map((f) => Math.round(1000 / f)) },
  ];
}

const w = window as unknown as { __bench?: Figure[]; __benchError?: string };
main().then(
  (figures) => (w.__bench = figures),
  (error) => (w.__benchError = String(error)),
);
