// The workspace's commands in palette order, with their shortcuts and their rows in the shortcuts dialog.
import { shortcutText, type Shortcut } from "./model";
import { playbackBack, playbackForward } from "../shared/shortcuts";

export type CommandId =
  | "shortcuts"
  | "quickOpen"
  | "commands"
  | "topics"
  | "sidebar"
  | "focus"
  | "search"
  | "find"
  | "nextMatch"
  | "previousMatch"
  | "audioPanel"
  | "playback-toggle"
  | "playback-back"
  | "playback-forward"
  | "playback-follow"
  | "newTranscript"
  | "settings"
  | "library"
  | "speakers"
  | "copy"
  | "copyLink"
  | "improveTranscription"
  | "transcriptActions"
  | "rename"
  | "refresh";

export type Group = "Navigation shortcuts" | "Search shortcuts" | "Playback shortcuts" | "Transcription shortcuts" | "Selection and dialogs";

export interface CommandSpec {
  id: CommandId;
  label: string; // dictionary key
  shortcut?: Shortcut;
  group?: Group;
  context?: string; // dictionary key
  shortcutsLabel?: string; // dictionary key, when the shortcuts dialog names it differently
}

const nav: Group = "Navigation shortcuts";
const search: Group = "Search shortcuts";
const play: Group = "Playback shortcuts";
const work: Group = "Transcription shortcuts";

export const commandTable: readonly CommandSpec[] = [
  { id: "shortcuts", label: "Keyboard shortcuts", shortcut: { key: "/" }, group: nav, context: "App screen" },
  { id: "quickOpen", label: "Quick open conversation", shortcut: { key: "p" }, group: nav, context: "App ready" },
  { id: "commands", label: "Command palette", shortcut: { key: "p", shift: true }, group: nav, context: "App screen" },
  { id: "topics", label: "Go to topic", shortcut: { key: "o", shift: true }, group: search, context: "Transcript with topics" },
  { id: "sidebar", label: "Toggle sidebar", shortcut: { key: "b" }, group: nav, context: "Conversation library" },
  { id: "focus", label: "Focus sidebar or transcript", shortcut: { key: "b", shift: true }, group: nav, context: "Conversation library" },
  { id: "search", label: "Search all transcripts", shortcut: { key: "f", shift: true }, group: search, context: "App ready" },
  { id: "find", label: "Find in transcript", shortcut: { key: "f" }, group: search, context: "Final transcript" },
  { id: "nextMatch", label: "Next match", shortcut: { key: "g" }, group: search, context: "Transcript search active" },
  { id: "previousMatch", label: "Previous match", shortcut: { key: "g", shift: true }, group: search, context: "Transcript search active" },
  { id: "audioPanel", label: "Toggle audio panel", shortcut: { key: "j" }, group: play, context: "Conversation with audio" },
  { id: "playback-toggle", label: "Play", shortcut: { key: "p", option: true }, group: play, context: "Conversation with audio", shortcutsLabel: "Play / pause" },
  { id: "playback-back", label: "Back 5 seconds", shortcut: playbackBack, group: play, context: "Conversation with audio" },
  { id: "playback-forward", label: "Forward 5 seconds", shortcut: playbackForward, group: play, context: "Conversation with audio" },
  { id: "playback-follow", label: "Return to playback position", shortcut: { key: "j", option: true }, group: play, context: "Conversation with audio" },
  { id: "newTranscript", label: "New Transcription", shortcut: { key: "n" }, group: work, context: "App ready" },
  { id: "settings", label: "Settings", shortcut: { key: "," }, group: nav, context: "App screen" },
  { id: "library", label: "Library" },
  { id: "speakers", label: "Speakers" },
  { id: "copy", label: "Copy transcript text", shortcut: { key: "c" }, group: work, context: "Final transcript; no text selection or input focus" },
  { id: "copyLink", label: "Copy deep link", shortcut: { key: "c", option: true }, group: work, context: "Conversation selected" },
  { id: "improveTranscription", label: "Register voice", shortcut: { key: "i", shift: true }, group: work, context: "Final transcript" },
  { id: "transcriptActions", label: "Transcript actions", shortcut: { key: "k" }, group: work, context: "Conversation selected" },
  { id: "rename", label: "Rename Title…", shortcut: { key: "r", option: true }, group: work, context: "Conversation selected" },
  { id: "refresh", label: "Refresh transcripts", shortcut: { key: "r" }, group: work, context: "App ready" },
];

// The second key of the transcript actions.
export const transcriptActionsAlternate: Shortcut = { key: "c", shift: true };

// Rows of the shortcuts dialog for keys that other views own: [label, keys, group, context].
export const extraShortcutRows: ReadonlyArray<[string, string, Group, string]> = [
  ["Select conversation 1–10", `${shortcutText({ key: "1–9" })} / ${shortcutText({ key: "0" })}`, nav, "Conversation library; filtered order"],
  ["Select settings category", shortcutText({ key: "1–9" }), nav, "Settings; not while saving"],
  ["Specify a time range", shortcutText({ key: "n" }), work, "Conversation candidates"],
  ["Add Speaker", shortcutText({ key: "n" }), work, "Registered speakers"],
  ["Search speakers", shortcutText({ key: "f" }), search, "Registered speakers"],
  ["Move between candidates", `↑ / ↓ / ${shortcutText({ key: "p" })} / ${shortcutText({ key: "n" })}`, "Selection and dialogs", "Search candidates"],
  ["Confirm selection", "Enter", "Selection and dialogs", "Search candidates; outside IME composition"],
  ["Move between list and details", `← / → / ${shortcutText({ key: "b" })} / ${shortcutText({ key: "f" })}`, "Selection and dialogs", "Conversation candidates"],
  ["Review time and settings", shortcutText({ key: "Enter" }), "Selection and dialogs", "Conversation candidates"],
  ["Submit form", shortcutText({ key: "Enter" }), "Selection and dialogs", "Transcription or relabel form; ready to submit"],
  ["Close and return to origin", "Esc", "Selection and dialogs", "Frontmost dialog; not while saving or submitting"],
];
