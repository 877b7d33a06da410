// Transcript details per run for one workspace scope: at most 20 runs, the least recently loaded
// dropped first; stale replies are dropped by a generation per run; equal replies keep the held object.
import { useEffect } from "react";
import type { Facade } from "../native/facade";
import { errorText } from "../shared/errors";
import { useTransitionStore } from "../shared/useTransitionStore";
import { sameJson, sameMembers } from "../shared/json";
import { sameSignature, signatureKey, type Alignment, type TranscriptDetail } from "./model";
import { prepareLayout } from "./layout";

export interface RunState {
  detail: TranscriptDetail | null;
  error: string;
  pending: boolean;
}

const EMPTY: RunState = { detail: null, error: "", pending: false };
const LIMIT = 20;
const REFRESH_MS = 30_000;

const BESIDE_SEGMENTS = new Set(["segments", "display_alignment"]);

// What a reply becomes next to the detail held for the run: the held object itself when the reply
// equals it; else the reply, keeping the held segment list when that is unchanged (so that what is
// drawn from it is not worked out again) and the held alignment when the segment signature is unchanged.
// The comparisons stop at the first difference and build no text, so a reload of a long conversation
// costs one walk over it.
function merged(reply: TranscriptDetail, held: TranscriptDetail | null): TranscriptDetail {
  if (!held) return reply;
  const sameSegments = sameJson(reply.segments, held.segments);
  if (sameSegments && reply.display_alignment === undefined && sameMembers(reply as never, held as never, BESIDE_SEGMENTS)) return held;
  const next = sameSegments ? { ...reply, segments: held.segments } : reply;
  if (held.display_alignment && sameSignature(held.segments, next.segments)) {
    return { ...next, display_alignment: held.display_alignment };
  }
  return next;
}

export class DetailStore {
  private runs = new Map<string, RunState>();
  private generation = new Map<string, number>();
  private keys = new Map<string, string>();
  private inflight = new Map<string, Promise<void>>();
  private listeners = new Set<() => void>();
  private alignments: Promise<void> = Promise.resolve();

  constructor(private facade: Facade) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  get(runId: string | null): RunState {
    return (runId !== null && this.runs.get(runId)) || EMPTY;
  }

  private set(runId: string, next: RunState) {
    this.runs.delete(runId);
    this.runs.set(runId, next);
    while (this.runs.size > LIMIT) {
      const oldest = this.runs.keys().next().value!;
      this.drop(oldest);
    }
    for (const listener of [...this.listeners]) listener();
  }

  // Loads the run unless a load with the same version key is in flight (that one is joined).
  load(runId: string, versionKey: string, force = false): Promise<void> {
    const running = this.inflight.get(runId);
    if (!force && running && this.keys.get(runId) === versionKey) return running;
    const fetch = this.facade.transcriptDetail;
    if (!fetch) return Promise.resolve();
    const generation = (this.generation.get(runId) ?? 0) + 1;
    this.generation.set(runId, generation);
    this.keys.set(runId, versionKey);
    this.set(runId, { ...this.get(runId), pending: true });
    const current = () => this.generation.get(runId) === generation;
    const done = fetch(runId).then(
      (answer) => {
        if (!current()) return;
        const reply = answer as TranscriptDetail;
        const detail = merged(reply, this.get(runId).detail);
        return prepareLayout(detail, current).then(() => {
          if (!current()) return;
          this.set(runId, { detail, error: "", pending: false });
          if (detail.has_final_transcript) this.queueAlignment(runId, generation);
        });
      },
      (error) => {
        if (!current()) return;
        this.set(runId, { ...this.get(runId), error: errorText(error), pending: false });
      },
    );
    const tracked = done.finally(() => {
      if (this.inflight.get(runId) === tracked) this.inflight.delete(runId);
    });
    this.inflight.set(runId, tracked);
    return tracked;
  }

  private queueAlignment(runId: string, generation: number) {
    const fetch = this.facade.transcriptAlignment;
    if (!fetch) return;
    this.alignments = this.alignments.then(async () => {
      const held = this.get(runId).detail;
      if (!held || this.generation.get(runId) !== generation) return;
      try {
        const key = await signatureKey(held.segments);
        const reply: Alignment = await fetch(runId);
        const now = this.get(runId).detail;
        if (
          this.generation.get(runId) !== generation ||
          !now ||
          reply?.version !== 1 ||
          reply.input_key !== key ||
          !sameSignature(now.segments, held.segments) ||
          sameJson(reply, now.display_alignment)
        ) {
          return;
        }
        const aligned = { ...now, display_alignment: reply };
        const stillWanted = () => this.generation.get(runId) === generation && this.get(runId).detail === now;
        await prepareLayout(aligned, stillWanted);
        if (!stillWanted()) return;
        this.set(runId, { ...this.get(runId), detail: aligned });
      } catch {
        // Without an alignment the text is cut by its anchors, or not at all.
      }
    });
  }

  drop(runId: string) {
    this.runs.delete(runId);
    this.generation.set(runId, (this.generation.get(runId) ?? 0) + 1);
    this.inflight.delete(runId);
  }

  // Keeps only the runs in `keep`.
  retain(keep: ReadonlySet<string>) {
    for (const runId of [...this.runs.keys()]) if (!keep.has(runId)) this.drop(runId);
  }

  clearError(runId: string) {
    const state = this.runs.get(runId);
    if (state?.error) this.set(runId, { ...state, error: "" });
  }
}

// The selected run's state; loads it when the key changes, on focus, on becoming visible and every
// 30 seconds while the page is visible.
export function useRunDetail(store: DetailStore, runId: string | null, versionKey: string, enabled = true): RunState {
  // A loaded conversation draws as a transition, in slices.
  const state = useTransitionStore(store.subscribe, () => store.get(runId));
  useEffect(() => {
    if (runId === null || !enabled) return;
    const reload = () => {
      if (document.visibilityState !== "hidden") void store.load(runId, versionKey);
    };
    void store.load(runId, versionKey);
    const timer = window.setInterval(reload, REFRESH_MS);
    window.addEventListener("focus", reload);
    document.addEventListener("visibilitychange", reload);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", reload);
      document.removeEventListener("visibilitychange", reload);
    };
  }, [store, runId, versionKey, enabled]);
  return state;
}
