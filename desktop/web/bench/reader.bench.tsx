// Runs in headless Chromium: the reader's first render of a three-hour conversation (3,000
// utterances) and a full scroll through it, beside the same utterances as a plain list; leaves the
// figures in `window.__bench`.
import type { ReactElement } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import "../src/styles/theme.css";
import { setLanguage } from "../src/i18n";
import { DetailStore, Reader } from "../src/reader/Reader";
import type { TranscriptDetail } from "../src/reader/model";
import { conversation } from "../tests/e2e/reader/conversation";

interface Figure {
  name: string;
  goalMs: number;
  medianMs: number;
  runs: number[];
}

const RUNS = 5;
const container = document.getElementById("root")!;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const frame = () => new Promise((done) => requestAnimationFrame(() => done(null)));

function PlainList({ detail }: { detail: TranscriptDetail }) {
  return (
    <div style={{ height: "100%", overflowY: "auto" }} className="plain-scroll">
      {detail.segments.map((s, i) => (
        <div key={i} style={{ padding: "8px 24px" }}>
          <div style={{ fontSize: 12 }}>
            <span>{new Date(s.start_ms).toISOString().slice(11, 19)}</span> <b>{s.speaker_display_name}</b>
          </div>
          <p style={{ margin: 0 }}>{s.text}</p>
        </div>
      ))}
    </div>
  );
}

// Mount, commit and lay out synchronously; the time until the layout is done.
function renderOnce(view: () => ReactElement, scroller: string): { ms: number; root: Root } {
  const root = createRoot(container);
  const start = performance.now();
  flushSync(() => root.render(view()));
  void (container.querySelector(scroller) as HTMLElement).scrollHeight;
  return { ms: performance.now() - start, root };
}

async function firstRender(name: string, goalMs: number, view: () => ReactElement, scroller: string): Promise<Figure> {
  const times: number[] = [];
  for (let i = 0; i < RUNS + 1; i++) {
    const { ms, root } = renderOnce(view, scroller);
    if (i > 0) times.push(ms); // the first run warms the code up
    await frame();
    root.unmount();
    await frame();
  }
  return { name, goalMs, medianMs: median(times), runs: times.map((t) => Math.round(t)) };
}

// Waits until the document stops changing height (the reader draws the text near the view).
async function settled(scroller: string): Promise<void> {
  let last = -1;
  let still = 0;
  while (still < 10) {
    const height = (container.querySelector(scroller) as HTMLElement).scrollHeight;
    still = height === last ? still + 1 : 0;
    last = height;
    await frame();
  }
}

function watchLongTasks(): { stop(): number[] } {
  const tasks: number[] = [];
  const observer = new PerformanceObserver((list) => list.getEntries().forEach((entry) => tasks.push(entry.duration)));
  observer.observe({ type: "longtask", buffered: false });
  return {
    stop() {
      observer.disconnect();
      return tasks;
    },
  };
}

// From mount until everything is drawn: the time, and the longest task on the way.
async function drawing(view: () => ReactElement, scroller: string): Promise<Figure[]> {
  const times: number[] = [];
  const longest: number[] = [];
  for (let i = 0; i < 3; i++) {
    const watch = watchLongTasks();
    const start = performance.now();
    const { root } = renderOnce(view, scroller);
    await settled(scroller);
    times.push(performance.now() - start);
    const tasks = watch.stop();
    longest.push(tasks.length === 0 ? 0 : Math.max(...tasks));
    root.unmount();
    await frame();
  }
  return [
    { name: "reader: settled after mount (incl. 10 idle frames)", goalMs: Infinity, medianMs: median(times), runs: times.map(Math.round) },
    { name: "reader: longest task while drawing the rest", goalMs: 50, medianMs: median(longest), runs: longest.map(Math.round) },
  ];
}

// Scrolls the fully drawn text from top to bottom one screen per frame, recording long tasks.
async function fullScroll(name: string, view: () => ReactElement, scroller: string): Promise<Figure> {
  const longest: number[] = [];
  for (let i = 0; i < 3; i++) {
    const { root } = renderOnce(view, scroller);
    await settled(scroller);
    const tasks: number[] = [];
    const observer = new PerformanceObserver((list) => list.getEntries().forEach((entry) => tasks.push(entry.duration)));
    observer.observe({ type: "longtask", buffered: false });
    const el = container.querySelector(scroller) as HTMLElement;
    performance.mark(`${name} start`);
    while (el.scrollTop + el.clientHeight < el.scrollHeight - 1) {
      el.scrollTop += el.clientHeight;
      await frame();
    }
    await frame();
    performance.measure(name, `${name} start`);
    observer.disconnect();
    longest.push(tasks.length === 0 ? 0 : Math.max(...tasks));
    root.unmount();
    await frame();
  }
  return { name, goalMs: 50, medianMs: median(longest), runs: longest.map((t) => Math.round(t)) };
}

async function main(): Promise<Figure[]> {
  setLanguage("ja");
  const detail = conversation("run-bench", 3000, "ja");
  // The store asks only for the conversation here.
  const store = new DetailStore({ transcriptDetail: async () => structuredClone(detail) } as never);
  await store.load("run-bench", "0:");
  const reader = () => <Reader runId="run-bench" store={store} revision={0} loadable={false} />;
  const plain = () => <PlainList detail={detail} />;
  // "?only=scroll" (or "first", "drawing") runs one group of figures.
  const only = new URLSearchParams(location.search).get("only");
  const wanted = (group: string) => only === null || only === group;
  const figures: Figure[] = [];
  if (wanted("first")) {
    figures.push(await firstRender("reader first render, 3,000 utterances", 300, reader, ".reader-scroll"));
    figures.push(await firstRender("plain list first render, same utterances (reference)", 300, plain, ".plain-scroll"));
  }
  if (wanted("drawing")) figures.push(...(await drawing(reader, ".reader-scroll")));
  if (wanted("scroll")) {
    figures.push(await fullScroll("reader full scroll: longest task (0 = none over 50 ms)", reader, ".reader-scroll"));
    figures.push(await fullScroll("plain list full scroll: longest task (reference)", plain, ".plain-scroll"));
  }
  return figures;
}

const w = window as unknown as { __bench?: Figure[]; __benchError?: string };
main().then(
  (figures) => (w.__bench = figures),
  (error) => (w.__benchError = String(error)),
);
