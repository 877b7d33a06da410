// Conversation candidates: times found in recorded activity and calendar events, offered as the start of
// a new transcription. Pure rules of the candidates dialog.
import { localeTag, t } from "../i18n";
import { clockFormat } from "../shared/format";
import { sourceKey } from "../shared/sources";
import type { CandidateChoice } from "../native/wire/transcription";
import type { Range } from "./boundary";
import type { ConversationCandidate, CandidateUsage, CandidatesReply } from "../native/wire/timeline";
export type { CandidateBasis, ConversationCandidate, UsageRange, CandidateUsage, CandidatesReply } from "../native/wire/timeline";

// The candidates shown: used ones (any usage entry, even with empty lists) only when asked for.
export function visibleCandidates(reply: CandidatesReply, showUsed: boolean): ConversationCandidate[] {
  const usage = reply.usage ?? {};
  return reply.candidates.filter((c) => showUsed || !(c.id in usage));
}

export function candidateTitle(c: ConversationCandidate): string {
  if (c.title) return c.title;
  return t(c.basis === "audio_activity" ? "Recorded conversation candidate" : "Untitled meeting");
}

// "12/14 11:30 – 12:15", with the end's month and day only when it falls on another day; 24-hour clock.
export function candidateRangeText(start: number, end: number): string {
  const tag = localeTag();
  const day = new Intl.DateTimeFormat(tag, { month: "numeric", day: "numeric" });
  const clock = clockFormat(tag, false);
  const sameDay = new Date(start).toDateString() === new Date(end).toDateString();
  return `${day.format(start)} ${clock.format(start)} – ${sameDay ? "" : `${day.format(end)} `}${clock.format(end)}`;
}

// The usage lines of a candidate that was used before, or none.
export function usageTexts(usage: CandidateUsage | undefined): string[] {
  if (!usage) return [];
  if (usage.completed.length === 0 && usage.running.length === 0) return [t("Previously used")];
  return [
    ...usage.completed.map((r) => t("Transcribed {0}", candidateRangeText(r.start_unix_ms, r.end_unix_ms))),
    ...usage.running.map((r) => t("Transcribing {0}", candidateRangeText(r.start_unix_ms, r.end_unix_ms))),
  ];
}

// Distinct source keys of a candidate; the microphone alone when it lists none.
export function candidateSources(c: ConversationCandidate): string[] {
  const keys = [...new Set((c.sources ?? []).map((s) => sourceKey(s)))];
  return keys.length > 0 ? keys : ["microphone"];
}

// The range a candidate is reviewed over: up to now at most, unless the user or the adjuster set one.
export function reviewRange(c: ConversationCandidate, now: number, adjusted?: Range): Range {
  return adjusted ?? { start: c.start_ms, end: Math.min(c.end_ms, now) };
}

// The choice handed to the new-transcription dialog: the reviewed range when it was changed, and `reuse`
// when the candidate was used before.
export function candidateChoice(c: ConversationCandidate, usage: Record<string, CandidateUsage> | undefined, adjusted?: Range): CandidateChoice {
  const choice: CandidateChoice = {
    id: c.id,
    title: c.title,
    start_ms: adjusted ? adjusted.start : c.start_ms,
    end_ms: adjusted ? adjusted.end : c.end_ms,
    basis: c.basis,
    provisional: c.provisional,
    sources: c.sources,
  };
  if (usage && c.id in usage) choice.reuse = true;
  return choice;
}

export interface EmptyFacts {
  savedDurationMs: number | null;
  unavailableChunks: number | null;
  recorderState: string | null;
}

// The line of an empty list without an error.
export function emptyListText(facts: EmptyFacts): string {
  const nothingSaved = !facts.savedDurationMs && !facts.unavailableChunks;
  if (nothingSaved && facts.recorderState === "recording") return "Recording is in progress. The first recording has not been saved yet.";
  if (nothingSaved && facts.recorderState === "stopped") return "No recordings are available yet. Start recording when you want to keep your next conversation.";
  return "No conversation candidates. You can choose a time manually.";
}

// The calendar availability notice at the top of the candidates dialog, from the application status
// store's calendar state and the last load's warning.
export type CalendarNotice =
  | { kind: "pending"; text: string }
  | { kind: "notice"; title: string; body: string; button: string; busyLabel: string; action: "connect" | "calendars" | "check" };

const UNRETRIEVED = "Calendar events could not be retrieved, so candidates from events are not shown.";

export function calendarNotice(state: string, warnedCalendar: boolean): CalendarNotice | null {
  switch (state) {
    case "checking":
      return { kind: "pending", text: "Checking calendar availability…" };
    case "waiting":
      return { kind: "pending", text: "Rechecking calendar availability. Calendar candidates may be incomplete." };
    case "reconnect":
      return { kind: "notice", title: "Google Calendar needs to be reconnected", body: UNRETRIEVED, button: "Reconnect Google Calendar for candidates", busyLabel: "Waiting for Google…", action: "connect" };
    case "selection":
      return { kind: "notice", title: "Review your Google Calendar selection", body: UNRETRIEVED, button: "Choose calendars", busyLabel: "Checking…", action: "calendars" };
    case "unavailable":
      break;
    case "ready":
      if (!warnedCalendar) return null;
      break;
    default:
      return null;
  }
  return {
    kind: "notice",
    title: "Could not confirm calendar candidates",
    body: "Calendar availability could not be confirmed. Candidates from events may be incomplete.",
    button: "Check again",
    busyLabel: "Checking…",
    action: "check",
  };
}
