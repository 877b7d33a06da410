import { localeTag } from "../i18n";

const formats = new Map<string, Intl.DateTimeFormat>();

// Wall-clock time of a Unix-millisecond position: hours, minutes, seconds, 24-hour clock.
export function clockTime(unixMs: number): string {
  const tag = localeTag();
  let format = formats.get(tag);
  if (!format) {
    format = new Intl.DateTimeFormat(tag, { hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" });
    formats.set(tag, format);
  }
  return Number.isFinite(unixMs) ? format.format(new Date(unixMs)) : "—";
}
