// The range reviews' cache: draft results per loading window and boundary point sets per range.
// Both maps keep insertion order and hold at most 100 entries (the oldest goes first). A draft load
// for a key that is already loading joins that load; a failed load keeps the previous result.
import type { BoundaryPoint } from "./boundary";

export const PREVIEW_CACHE_LIMIT = 100;

export interface PointSet {
  points: BoundaryPoint[];
  statuses: string[];
  failed: boolean;
  truncated: boolean;
}

function put<V>(map: Map<string, V>, key: string, value: V): void {
  map.delete(key);
  map.set(key, value);
  while (map.size > PREVIEW_CACHE_LIMIT) map.delete(map.keys().next().value as string);
}

export class PreviewCache<D = unknown> {
  private drafts = new Map<string, { result?: D; pending?: Promise<D> }>();
  private sets = new Map<string, PointSet>();

  // The draft result for `key`: the cached one unless `force`, else a shared load.
  load(key: string, loader: () => Promise<D>, force = false): Promise<D> {
    const entry = this.drafts.get(key);
    if (entry?.pending) return entry.pending;
    if (entry && "result" in entry && entry.result !== undefined && !force) return Promise.resolve(entry.result);
    const pending = loader().then(
      (result) => {
        put(this.drafts, key, { result });
        return result;
      },
      (error) => {
        const previous = this.drafts.get(key);
        if (previous?.result !== undefined) put(this.drafts, key, { result: previous.result });
        else this.drafts.delete(key);
        throw error;
      },
    );
    put(this.drafts, key, { ...entry, pending });
    return pending;
  }

  // The last good draft result of `key`, if any.
  result(key: string): D | undefined {
    return this.drafts.get(key)?.result;
  }

  points(rangeKey: string): PointSet | undefined {
    return this.sets.get(rangeKey);
  }

  storePoints(rangeKey: string, set: PointSet): void {
    put(this.sets, rangeKey, set);
  }

  get sizes(): { drafts: number; points: number } {
    return { drafts: this.drafts.size, points: this.sets.size };
  }
}

// The key of a range's point set: the JSON text of [start, end, source keys].
export function rangeKey(start: number, end: number, sources: readonly string[]): string {
  return JSON.stringify([start, end, sources]);
}

// Points of an earlier set kept after a failed window: text points where the drafts failed and audio
// points where the clips failed, merged into the new points without repeating one.
export function keepAfterFailure(
  fresh: BoundaryPoint[],
  earlier: BoundaryPoint[],
  failed: Array<{ window: { start: number; end: number }; drafts: boolean; clips: boolean }>,
): BoundaryPoint[] {
  const inFailed = (p: BoundaryPoint) =>
    failed.some((f) => (p.text ? f.drafts : f.clips) && p.start_ms < f.window.end && p.end_ms > f.window.start);
  const seen = new Set(fresh.map((p) => `${p.start_ms}:${p.end_ms}:${p.text}`));
  const out = [...fresh];
  for (const p of earlier) {
    const id = `${p.start_ms}:${p.end_ms}:${p.text}`;
    if (!seen.has(id) && inFailed(p)) {
      seen.add(id);
      out.push(p);
    }
  }
  return out.sort((a, b) => a.start_ms - b.start_ms);
}
