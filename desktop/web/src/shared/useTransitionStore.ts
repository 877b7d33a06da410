// Reads a store whose changes render as transitions: React renders them in slices with the page's
// thread free in between, where useSyncExternalStore would render each change at once, in one task.
// For views whose store changes carry much to draw (a loaded conversation). A render caused by anything
// else reads the store's current value.
import { startTransition, useEffect, useReducer, useRef } from "react";

export function useTransitionStore<T>(subscribe: (listener: () => void) => () => void, read: () => T): T {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const value = read();
  const latest = useRef({ read, value });
  latest.current = { read, value };
  useEffect(() => {
    const changed = () => {
      if (!Object.is(latest.current.read(), latest.current.value)) startTransition(rerender);
    };
    const stop = subscribe(changed);
    // A change between this render and the subscription.
    changed();
    return stop;
  }, [subscribe]);
  return value;
}
