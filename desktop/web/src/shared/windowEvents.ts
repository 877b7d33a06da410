// News passed between the views of one window (not native events).
import { useEffect, useRef } from "react";

export const processingAccessChanged = "processing-access-changed";
export const storageChanged = "zozovezor-storage-changed";

export type WindowEventName = typeof processingAccessChanged | typeof storageChanged;

export function sendWindowEvent(name: WindowEventName): void {
  window.dispatchEvent(new Event(name));
}

// Fired when the settings close: what they changed may change what processing the views may start.
export function settingsClosed(): void {
  sendWindowEvent(processingAccessChanged);
}

export function useWindowEvent(name: WindowEventName | "focus", handler: () => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const listener = () => latest.current();
    window.addEventListener(name, listener);
    return () => window.removeEventListener(name, listener);
  }, [name]);
}
