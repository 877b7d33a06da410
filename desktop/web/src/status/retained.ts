// The retained-recording summary's data: polling `recording_storage` and its duration and size texts.
import { useCallback, useEffect, useRef, useState } from "react";
import { useFacade } from "../native/FacadeContext";
import { localeTag, t } from "../i18n";
import type { RetainedRecording } from "../native/wire/status";
export type { RetainedRecording } from "../native/wire/status";

export function retainedDurationText(ms: number): string {
  if (ms > 0 && ms < 60_000) return t("Less than a minute");
  const minutes = Math.floor(ms / 60_000);
  if (minutes < 60) return t("retained.minutes", minutes);
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? t("{0} h", hours) : t("{0} h {1} min", hours, rest);
}

// Decimal units: "0 B", "999.9 kB", "12.3 MB", "1.25 GB".
export function retainedSizeText(bytes: number): string {
  if (bytes <= 0) return "0 B";
  const number = (value: number, digits: number) =>
    new Intl.NumberFormat(localeTag(), { minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: false }).format(value);
  if (bytes < 1_000_000) return `${number(bytes / 1000, 1)} kB`;
  if (bytes < 1_000_000_000) return `${number(bytes / 1_000_000, 1)} MB`;
  return `${number(bytes / 1_000_000_000, 2)} GB`;
}

export const retainedInterval = 10_000;
export const retainedHintInterval = 60_000;

// Polls while mounted. `hint` (outside the settings page) slows to once a minute once recording exists.
export function useRetainedRecording(hint = false) {
  const facade = useFacade();
  const [value, setValue] = useState<RetainedRecording | null>(null);
  const [failed, setFailed] = useState(false);
  const [round, setRound] = useState(0);
  const running = useRef(false);
  const timer = useRef<number | undefined>(undefined);

  const query = useCallback(async () => {
    if (running.current || document.hidden) return;
    running.current = true;
    window.clearTimeout(timer.current);
    let next: RetainedRecording | null = null;
    try {
      next = await facade.recordingStorage();
      setValue(next);
      setFailed(false);
    } catch {
      setValue(null);
      setFailed(true);
      return;
    } finally {
      running.current = false;
    }
    const delay = hint && next && next.duration_ms > 0 ? retainedHintInterval : retainedInterval;
    timer.current = window.setTimeout(() => void query(), delay);
  }, [facade, hint]);

  useEffect(() => {
    void query();
    const now = () => void query();
    window.addEventListener("focus", now);
    document.addEventListener("visibilitychange", now);
    return () => {
      window.clearTimeout(timer.current);
      window.removeEventListener("focus", now);
      document.removeEventListener("visibilitychange", now);
    };
  }, [query, round]);

  return { value, failed, retry: () => setRound((n) => n + 1) };
}
