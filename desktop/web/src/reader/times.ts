// Times shown in the reader: an utterance's clock label and full-date tooltip (cached per language),
// and a topic's clock time or elapsed time.

import { t } from "../i18n";
import { clockFormat, twoDigitHours } from "../shared/format";
import { elapsedText, type Topic } from "./model";

const labelFormats = new Map<string, { label: string; tooltip: string }>();
export function timeLabel(start: number, end: number, lang: string): { label: string; tooltip: string } {
  const key = `${lang}|${start}|${end}`;
  let cached = labelFormats.get(key);
  if (!cached) {
    const tag = lang === "ja" ? "ja-JP" : "en-US";
    const date = new Date(start);
    cached = {
      label: clockFormat(tag, true).format(date),
      tooltip: twoDigitHours(fullDate(tag), date),
    };
    labelFormats.set(key, cached);
  }
  return cached;
}
// Formatters are costly to create; one of each per display language.
const fullDates = new Map<string, Intl.DateTimeFormat>();
function fullDate(tag: string): Intl.DateTimeFormat {
  let format = fullDates.get(tag);
  if (!format) {
    format = new Intl.DateTimeFormat(tag, { dateStyle: "full", timeStyle: "medium", hourCycle: "h23" });
    fullDates.set(tag, format);
  }
  return format;
}

export function topicTime(topic: Topic, lang: string): string {
  if (topic.position !== null) return clockFormat(lang === "ja" ? "ja-JP" : "en-US", true).format(new Date(topic.position));
  return t("{0} elapsed", elapsedText(topic.offset));
}
