// Display formats for times, durations, sizes and lists in the current language.
import { language, localeTag, t } from "../i18n";

// "—" for unknown, "Less than 1 sec", whole seconds below a minute, else rounded minutes.
export function durationText(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms) || ms < 0) return "—";
  if (ms > 0 && ms < 1000) return t("Less than 1 sec");
  if (ms < 60_000) return t("{0} sec", Math.floor(ms / 1000));
  return t("{0} min", Math.round(ms / 60_000));
}

// "mm:ss" with minutes not limited to 59.
export function minuteSecondText(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(Math.floor(whole / 60))}:${pad(whole % 60)}`;
}

// Two-digit 24-hour clock time, "HH:MM" (with ":SS" when asked).
export function clockText(unixMs: number, withSeconds = false): string {
  return clockFormat(localeTag(), withSeconds).format(new Date(unixMs));
}

// Numeric month and day, then "HH:MM:SS": moments of the rolling recording, which spans days.
export function dateClockText(unixMs: number): string {
  return clockFormat(localeTag(), true, true).format(new Date(unixMs));
}

// Formatters are costly to create: one per locale and form, kept for lists and playback positions.
const clockFormats = new Map<string, Intl.DateTimeFormat>();
export function clockFormat(tag: string, withSeconds: boolean, withDate = false): Intl.DateTimeFormat {
  const key = `${tag}|${withSeconds}|${withDate}`;
  let format = clockFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(tag, {
      ...(withDate ? { month: "numeric", day: "numeric" } : {}),
      hour: "2-digit",
      minute: "2-digit",
      ...(withSeconds ? { second: "2-digit" } : {}),
      hourCycle: "h23",
    });
    clockFormats.set(key, format);
  }
  return format;
}

// Short month and day, with the year only when it differs from `now`'s year.
const dateFormats = new Map<string, Intl.DateTimeFormat>();
export function dateFormat(key: string, tag: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  let format = dateFormats.get(`${tag}|${key}`);
  if (!format) {
    format = new Intl.DateTimeFormat(tag, options);
    dateFormats.set(`${tag}|${key}`, format);
  }
  return format;
}

export function shortDateText(unixMs: number, now: number = Date.now()): string {
  const date = new Date(unixMs);
  const sameYear = date.getFullYear() === new Date(now).getFullYear();
  const options: Intl.DateTimeFormatOptions = { month: "short", day: "numeric", ...(sameYear ? {} : { year: "numeric" }) };
  return dateFormat(sameYear ? "short" : "short-year", localeTag(), options).format(date);
}

export function dateTimeText(unixMs: number): string {
  return twoDigitHours(dateFormat("medium", localeTag(), { dateStyle: "medium", timeStyle: "short", hourCycle: "h23" }), new Date(unixMs));
}

// The date and time styles write Japanese hours without a leading zero ("9:05"); every time the
// interface shows has two-digit hours, as its clock times do.
export function twoDigitHours(format: Intl.DateTimeFormat, date: Date): string {
  return format
    .formatToParts(date)
    .map((part) => (part.type === "hour" ? part.value.padStart(2, "0") : part.value))
    .join("");
}

const byteUnits = ["B", "KB", "MB", "GB", "TB"];

// Binary multiples with one decimal below 10 units ("1.5 GB", "320 MB").
export function byteText(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return "—";
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < byteUnits.length - 1) {
    value /= 1024;
    unit++;
  }
  const digits = unit === 0 || value >= 10 ? 0 : 1;
  const number = new Intl.NumberFormat(localeTag(), { maximumFractionDigits: digits, minimumFractionDigits: digits });
  return `${number.format(value)} ${byteUnits[unit]}`;
}

// Lists inside a sentence: "、" in Japanese, ", " in English.
export function joinList(items: readonly string[]): string {
  return items.join(language() === "ja" ? "、" : ", ");
}
