// Ctrl-digit shortcuts: a region selects its n-th target, and shows number badges
// while the modifier alone is held.
import { useEffect, useRef, useState, useSyncExternalStore, type RefObject } from "react";
import { digitTarget, inTopmostContext } from "../shared/digits";
import { shortcutText } from "../shared/shortcuts";

let held = false;
const listeners = new Set<() => void>();
function setHeld(next: boolean) {
  if (held === next) return;
  held = next;
  for (const listener of [...listeners]) listener();
}
let installed = false;
function install() {
  if (installed || typeof window === "undefined") return;
  installed = true;
  window.addEventListener("keydown", (event) => setHeld(event.key === "Control" && !event.metaKey && !event.altKey && !event.shiftKey), true);
  window.addEventListener("keyup", () => setHeld(false), true);
  window.addEventListener("blur", () => setHeld(false));
  document.addEventListener("visibilitychange", () => {
    if (document.hidden) setHeld(false);
  });
}

function useModifierHeld(): boolean {
  install();
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => held,
    () => false,
  );
}

// Calls `onTarget(n)` for Ctrl+n (n 1..10) while `region` is in the topmost context; returns whether
// its badges show now.
export function useDigitShortcuts(region: RefObject<HTMLElement | null>, onTarget: (n: number) => void, enabled = true): boolean {
  const latest = useRef(onTarget);
  latest.current = onTarget;
  const modifierHeld = useModifierHeld();
  const [, rerender] = useState(0);
  useEffect(() => {
    if (!enabled) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      const n = digitTarget(event);
      const element = region.current;
      if (n === null || !element || !inTopmostContext(element)) return;
      event.preventDefault();
      latest.current(n);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [enabled, region]);
  useEffect(() => {
    if (modifierHeld) rerender((n) => n + 1);
  }, [modifierHeld]);
  return enabled && modifierHeld && region.current !== null && inTopmostContext(region.current);
}

// The number shown next to a target; it keeps its space while hidden.
export function DigitBadge({ n, show }: { n: number; show: boolean }) {
  return (
    <span className="digit-badge keyboard-hint" aria-hidden="true" data-hidden={!show || undefined}>
      {show ? shortcutText({ key: String(n % 10) }) : ""}
    </span>
  );
}
