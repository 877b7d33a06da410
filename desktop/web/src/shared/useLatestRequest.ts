// "Latest request wins": a view that may ask the same question again before an earlier answer
// arrives applies only the answer to its newest question. `begin` starts a request and returns a
// check that holds while no later request has begun and nothing dropped it; `drop` makes every
// request begun so far stale (on unmount, or when a local change supersedes what is in flight).
import { useState } from "react";

export interface LatestRequest {
  begin(): () => boolean;
  drop(): void;
}

export function latestRequest(): LatestRequest {
  let latest = 0;
  return {
    begin() {
      const mine = ++latest;
      return () => mine === latest;
    },
    drop() {
      latest++;
    },
  };
}

// One counter for the component's lifetime; the object is stable, so it may sit in dependency lists.
export function useLatestRequest(): LatestRequest {
  const [request] = useState(latestRequest);
  return request;
}
