// The product symbol (a reel with a thread) and the wordmark.
export type ReelState = "static" | "transcribing" | "paused" | "recording" | "alert";

const threads: Record<string, { path: string; cx: number; cy: number }> = {
  static: { path: "M10 15 C18 15 24 16 30.3 21.6 A15.5 15.5 0 1 1 43.3 49.6", cx: 38, cy: 35 },
  transcribing: { path: "M60 52 C52 52 46 51 39.7 45.4 A15.5 15.5 0 1 1 26.7 17.4", cx: 32, cy: 32 },
  paused: { path: "M24.3 18.6 A15.5 15.5 0 1 1 37.3 46.6 M24.3 18.6 C21 17.6 16.6 20.6 15.5 27.5", cx: 32, cy: 32 },
  other: { path: "M4 12 C12 12 18 13 24.3 18.6 A15.5 15.5 0 1 1 37.3 46.6", cx: 32, cy: 32 },
};

export function ReelSymbol({ state = "static", size = 28 }: { state?: ReelState; size?: number }) {
  const thread = threads[state] ?? threads.other;
  const stroke = { strokeWidth: 3.6, strokeLinecap: "round", strokeLinejoin: "round", fill: "none" } as const;
  return (
    <svg className="reel-symbol" data-state={state} viewBox="0 0 64 64" width={size} height={size} aria-hidden="true">
      <path d={thread.path} stroke="var(--brand-thread)" {...stroke} />
      <circle cx={thread.cx} cy={thread.cy} r={10} stroke="var(--brand-reel)" {...stroke} />
      <circle cx={thread.cx} cy={thread.cy} r={3} fill="var(--brand-reel)" />
    </svg>
  );
}

export function Wordmark() {
  return (
    <span className="wordmark">
      Zozo<strong>vezor</strong>
    </span>
  );
}
