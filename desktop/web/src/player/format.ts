// Time texts shared across the interface: the minute-second text of players and the duration text.
import { t } from "../i18n";

// "MM:SS" from seconds; minutes are not limited to 59 (there is no hour field).
export function minuteSecond(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const minutes = Math.floor(whole / 60);
  return `${String(minutes).padStart(2, "0")}:${String(whole % 60).padStart(2, "0")}`;
}

// The length of something in milliseconds, as a short text.
export function durationText(ms: number): string {
  if (!Number.isFinite(ms) || ms < 0) return "—";
  if (ms > 0 && ms < 1000) return t("Less than 1 sec");
  if (ms < 60000) return t("{0} sec", Math.floor(ms / 1000));
  return t("{0} min", Math.round(ms / 60000));
}
