import { describe, expect, test } from "vitest";
import { dictionary } from "../../src/i18n";
import {
  contextBlocks,
  hitLines,
  keepUnchanged,
  matchesShortcut,
  searchHits,
  shortcutOrder,
  shortcutAria,
  shortcutText,
  widenBlock,
  wrapText,
  type Job,
  type Line,
  type SearchSegment,
  type TranscriptEntry,
} from "../../src/workspace/model";
import { parseDeepLink } from "../../src/shared/deepLinks";
import { commandTable, extraShortcutRows } from "../../src/workspace/commands";
import { playbackBack, playbackForward } from "../../src/shared/shortcuts";
import { transcriptEntry as entry } from "../e2e/fixtures/library";

const job = (id: string, kind: string, runId: string, state = "running"): Job => ({
  id,
  state,
  input: kind === "retry" || kind === "relabel" ? { kind, run_id: runId } : { kind },
  progress: { run_id: runId },
});

describe("refreshed list keeps unchanged entries", () => {
  const a = entry("a");
  const b = entry("b");
  const retitled = { ...entry("b"), title: "Budget review" };
  test.each([
    // [case, previous, next, kept from previous (by position in next), whole previous list returned]
    ["first load", [], [entry("a")], [false], false],
    ["identical refresh", [a, b], [entry("a"), entry("b")], [true, true], true],
    ["one entry changed", [a, b], [entry("a"), retitled], [true, false], false],
    ["new entry on top", [a, b], [entry("c"), entry("a"), entry("b")], [false, true, true], false],
    ["entry removed", [a, b], [entry("b")], [true], false],
    ["order changed", [a, b], [entry("b"), entry("a")], [true, true], false],
  ] as const)("%s", (_name, previous, next, kept, whole) => {
    const before = [...previous] as TranscriptEntry[];
    const result = keepUnchanged(before, [...next] as TranscriptEntry[]);
    expect(result).toEqual(next);
    expect(result.map((item) => before.includes(item))).toEqual(kept);
    expect(result === before).toBe(whole);
  });
});

describe("shortcut numbers", () => {
  const eleven = Array.from({ length: 11 }, (_, i) => entry(`r${i + 1}`));

  test.each([
    ["no jobs: the first ten in list order", [], ["r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10"]],
    ["a running transcription takes the first number", [job("j", "recording", "r5")], ["r5", "r1", "r2", "r3", "r4", "r6", "r7", "r8", "r9", "r10"]],
    ["relabels, retries and exited jobs change nothing", [job("a", "relabel", "r5"), job("b", "retry", "r6"), job("c", "file", "r7", "exited")], ["r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10"]],
    ["a job whose run is not listed yet takes no number", [job("j", "file", "new-run")], ["r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10"]],
  ] as const)("%s", (_, jobs, expected) => {
    expect(shortcutOrder(eleven, jobs as unknown as Job[])).toEqual(expected);
  });
});

describe("deep links", () => {
  test.each([
    ["zozovezor://transcripts/run-1", { kind: "transcript", runId: "run-1" }],
    ["zozovezor-prd://transcripts/a%20b", { kind: "transcript", runId: "a b" }],
    ["zozovezor-dev-3fa9://transcripts/x", { kind: "transcript", runId: "x" }],
    ["zozovezor-dev-empty-0a://transcripts/x", { kind: "transcript", runId: "x" }],
    ["zozovezor-live-ff://transcripts/x", { kind: "transcript", runId: "x" }],
    ["zozovezor://drafts", { kind: "drafts" }],
    ["zozovezor-dev-3fa9://drafts", { kind: "drafts" }],
    // schemes
    ["zozovezor-dev-XYZ://transcripts/x", { kind: "invalid" }],
    ["zozovezor-beta-1://transcripts/x", { kind: "invalid" }],
    ["https://transcripts/x", { kind: "invalid" }],
    ["zozovezor-Dev://drafts", { kind: "invalid" }],
    // authority, query and fragment
    ["zozovezor://user@transcripts/x", { kind: "invalid" }],
    ["zozovezor://transcripts:80/x", { kind: "invalid" }],
    ["zozovezor://transcripts/x?", { kind: "invalid" }],
    ["zozovezor://transcripts/x#top", { kind: "invalid" }],
    ["zozovezor://other/x", { kind: "invalid" }],
    // path and run id
    ["zozovezor://transcripts/", { kind: "invalid" }],
    ["zozovezor://transcripts/a/b", { kind: "invalid" }],
    ["zozovezor://transcripts/..", { kind: "invalid" }],
    ["zozovezor://transcripts/%2E%2E", { kind: "invalid" }],
    ["zozovezor://transcripts/a%2Fb", { kind: "invalid" }],
    ["zozovezor://transcripts/a%5Cb", { kind: "invalid" }],
    ["zozovezor://transcripts/a%0Ab", { kind: "invalid" }],
    ["zozovezor://transcripts/%E0%A4%A", { kind: "invalid" }],
  ])("%s", (link, expected) => {
    expect(parseDeepLink(link)).toEqual(expected);
  });
});

describe("command shortcuts", () => {
  const key = (key: string, mods: Partial<{ ctrl: boolean; meta: boolean; alt: boolean; shift: boolean }> = {}, code?: string) => ({
    key,
    code,
    ctrlKey: mods.ctrl ?? true,
    metaKey: mods.meta ?? false,
    altKey: mods.alt ?? false,
    shiftKey: mods.shift ?? false,
  });

  test.each([
    ["⌘B", key("b"), { key: "b" }, true],
    ["capital with shift", key("P", { shift: true }), { key: "p", shift: true }, true],
    ["shift missing", key("p"), { key: "p", shift: true }, false],
    ["extra option", key("p", { alt: true }), { key: "p" }, false],
    ["no command key", key("b", { ctrl: false }), { key: "b" }, false],
    ["control (meta here) held too", key("b", { meta: true }), { key: "b" }, false],
    ["option shortcut by physical key", key("®", { alt: true }, "KeyR"), { key: "r", option: true }, true],
    ["physical key alone does not count without option", key("x", {}, "KeyR"), { key: "r" }, false],
    ["arrow with option", key("ArrowLeft", { alt: true }), { key: "ArrowLeft", option: true }, true],
    ["playback back", key("[", { alt: true }, "BracketLeft"), playbackBack, true],
    ["playback forward by physical key (Alt changed the character)", key("”", { alt: true }, "BracketRight"), playbackForward, true],
    ["playback forward without Alt", key("]", {}, "BracketRight"), playbackForward, false],
    ["bracket's physical key alone does not count without option", key("x", {}, "BracketLeft"), { key: "[" }, false],
  ])("%s", (_, event, shortcut, expected) => {
    expect(matchesShortcut(event, shortcut)).toBe(expected);
  });

  // Hints and aria values name this system's keys (Ctrl, Alt, Shift), never the Mac glyphs.
  test.each([
    [{ key: "i", shift: true }, "Ctrl+Shift+I", "Control+Shift+I"],
    [{ key: "ArrowRight", option: true }, "Ctrl+Alt+→", "Control+Alt+ArrowRight"],
    [{ key: "r", shift: true, option: true }, "Ctrl+Shift+Alt+R", "Control+Shift+Alt+R"],
    [{ key: "," }, "Ctrl+,", "Control+,"],
    [{ key: "Enter" }, "Ctrl+Enter", "Control+Enter"],
    [{ key: "Escape", command: false }, "Esc", "Escape"],
  ])("display and aria form of %o", (shortcut, text, aria) => {
    expect(shortcutText(shortcut)).toBe(text);
    expect(shortcutAria(shortcut)).toBe(aria);
  });

  // Ctrl+Alt+←/→ switch workspaces on common Linux desktops: no command the window shows may use them.
  test("no command uses a key combination the desktop takes", () => {
    const taken = [
      { key: "ArrowLeft", option: true },
      { key: "ArrowRight", option: true },
      { key: "ArrowUp", option: true },
      { key: "ArrowDown", option: true },
    ];
    for (const command of commandTable) for (const shortcut of taken) expect(command.shortcut && shortcutAria(command.shortcut)).not.toBe(shortcutAria(shortcut));
    const rows = Object.fromEntries(commandTable.map((command) => [command.id, command.shortcut && shortcutText(command.shortcut)]));
    expect([rows["playback-back"], rows["playback-forward"]]).toEqual(["Ctrl+Alt+[", "Ctrl+Alt+]"]);
  });

  test("no shown text or shortcut row uses Mac key glyphs", () => {
    const glyphs = /[⌘⌥⇧]/;
    for (const [key, entry] of dictionary) expect([key, entry.ja, entry.en].join(" ")).not.toMatch(glyphs);
    for (const row of extraShortcutRows) expect(row[1]).not.toMatch(glyphs);
  });
});

const seg = (index: number, text: string): SearchSegment => ({
  index,
  text,
  start_ms: index * 1000,
  end_ms: index * 1000 + 900,
  source: "microphone",
  speaker_id: "s",
  speaker_display_name: "S",
});

describe("search hits", () => {
  const result = {
    conversations: [
      { run_id: "a", title: null, started_at_unix_ms: null, segments: [seg(1, "before"), seg(2, "Budget and budget release"), seg(3, "after")], matched_indices: [2] },
      { run_id: "b", title: null, started_at_unix_ms: null, segments: [seg(7, "release the budget")], matched_indices: [7] },
    ],
    speakers: [],
    has_more: false,
  };

  test("every occurrence start of the query in each matched utterance, in order", () => {
    expect(searchHits(result, "budget release")).toEqual([
      { conversation: 0, segment: 1, offset: 0 },
      { conversation: 0, segment: 1, offset: 11 },
      { conversation: 0, segment: 1, offset: 18 },
      { conversation: 1, segment: 0, offset: 0 },
      { conversation: 1, segment: 0, offset: 12 },
    ]);
  });

  test("without a query (speaker filter only), each matched utterance is one hit at its start", () => {
    expect(searchHits(result, "  ")).toEqual([
      { conversation: 0, segment: 1, offset: 0 },
      { conversation: 1, segment: 0, offset: 0 },
    ]);
  });
});

describe("result lines", () => {
  const mono = (text: string) => text.length * 10;

  test.each([
    ["fits on one line", "abc", 30, [[0, 3]]],
    ["wraps at any character, keeping spaces", "ab cd ef", 30, [[0, 3], [3, 6], [6, 8]]],
    ["a line narrower than one character still takes one", "abc", 5, [[0, 1], [1, 2], [2, 3]]],
    ["an empty text is one empty line", "", 30, [[0, 0]]],
    ["a surrogate pair is never split", "a😀b", 20, [[0, 1], [1, 3], [3, 4]]],
  ])("%s", (_, text, width, expected) => {
    expect(wrapText(text, width, mono)).toEqual(expected);
  });

  // Segments 10..14 with 2 lines each, then a jump to segment 30.
  const segments = [seg(10, "aaaa"), seg(11, "bbbb"), seg(12, "cccc"), seg(13, "dddd"), seg(14, "eeee"), seg(30, "ffff")];
  const lines: Line[] = segments.flatMap((segment, s) => [
    { segment: s, index: segment.index, start: 0, end: 2 },
    { segment: s, index: segment.index, start: 2, end: 4 },
  ]);

  test("one line of context either side; near blocks merge; no context across a gap in the transcript", () => {
    const hits = lines.map((_, i) => i === 2 || i === 5 || i === 10);
    expect(contextBlocks(lines, hits)).toEqual([
      { first: 1, last: 6 },
      { first: 10, last: 11 },
    ]);
  });

  test("a hit line is one its query occurrences overlap; without a query every line of a matched utterance", () => {
    const matched = new Set([11]);
    const withQuery = hitLines(lines, [seg(10, "aaaa"), seg(11, "bbXb"), ...segments.slice(2)], matched, "x");
    expect(withQuery.map((hit, i) => (hit ? i : -1)).filter((i) => i >= 0)).toEqual([3]);
    const blank = hitLines(lines, segments, matched, "");
    expect(blank.map((hit, i) => (hit ? i : -1)).filter((i) => i >= 0)).toEqual([2, 3]);
  });

  test("reading the surrounding utterances widens a block to whole utterances", () => {
    expect(widenBlock(lines, { first: 3, last: 4 })).toEqual({ first: 2, last: 5 });
  });
});

// The English forms shown to the user, as the product's texts quote them.
const quotedEnglish = [
  "Could not load settings. Please restart the app.",
  "Refreshing transcripts…",
  "Loading transcripts…",
  "Could not load transcription progress.",
  "Could not load transcripts.",
  "Previously loaded transcripts are preserved.",
  "Retry",
  "Details",
  "Resize sidebar",
  "Library navigation",
  "Library",
  "Speakers",
  "Find a conversation",
  "Settings",
  "Active transcriptions",
  "Untitled transcript",
  "Transcription actions: {0}",
  "Stop transcription",
  "Recording continues. Any text already saved will remain.",
  "Audio file",
  "Retry failed parts",
  "Relabel",
  "Transcripts",
  "Untitled event",
  "Unknown date",
  "Transcription failed",
  "Transcription partially failed",
  "Ready",
  "Not finalized",
  "Final output unavailable",
  "{0} of {1} parts failed",
  "Summary not generated",
  "Summary generation failed",
  "No transcripts yet.",
  "Hide sidebar",
  "Show sidebar",
  "Command palette",
  "Search all transcripts",
  "Transcribe from recordings",
  "More transcription options",
  "Open audio file…",
  "Dismiss error",
  "Open the conversation library first",
  "The app is not ready yet",
  "Select a conversation first",
  "Wait for the conversation to load",
  "Final output is not ready yet",
  "No topics available",
  "Loading conversations…",
  "No audio available",
  "Search the transcript first",
  "Keyboard shortcuts",
  "Quick open conversation",
  "Go to topic",
  "Toggle sidebar",
  "Focus sidebar or transcript",
  "Find in transcript",
  "Next match",
  "Previous match",
  "Toggle audio panel",
  "Pause",
  "Play",
  "Play / pause",
  "Back 5 seconds",
  "Forward 5 seconds",
  "Return to playback position",
  "New Transcription",
  "Copy transcript text",
  "Copy deep link",
  "Register voice",
  "Transcript actions",
  "Rename Title…",
  "Refresh transcripts",
  "Navigation shortcuts",
  "Search shortcuts",
  "Playback shortcuts",
  "Transcription shortcuts",
  "Selection and dialogs",
  "App screen",
  "App ready",
  "Transcript with topics",
  "Conversation library",
  "Final transcript",
  "Transcript search active",
  "Conversation with audio",
  "Conversation selected",
  "Final transcript; no text selection or input focus",
  "Close {0}",
  "↑↓ / Ctrl+N/P Move · Enter Open · Esc Close",
  "No matching results",
  "Search commands…",
  "Search conversations by title, event, date, or speaker…",
  "Search shortcuts…",
  "Shortcuts apply to the active screen. Text editing and IME take priority; background commands are paused while a dialog or menu is open.",
  "Select conversation 1–10",
  "Conversation library; filtered order",
  "Select settings category",
  "Settings; not while saving",
  "Specify a time range",
  "Conversation candidates",
  "Add Speaker",
  "Registered speakers",
  "Search speakers",
  "Move between candidates",
  "Search candidates",
  "Confirm selection",
  "Search candidates; outside IME composition",
  "Move between list and details",
  "Review time and settings",
  "Submit form",
  "Transcription or relabel form; ready to submit",
  "Close and return to origin",
  "Frontmost dialog; not while saving or submitting",
  "No matching shortcuts",
  "Separate words with spaces to match all of them",
  "Find by speaker",
  "All speakers",
  "Searching transcripts…",
  "Enter words or choose a speaker to search saved transcripts",
  "{0} conversations",
  "All words in one utterance · One line of context",
  "Could not search transcripts",
  "Showing the first 100 matching utterances. Refine your search for more.",
  "No matching transcript text",
  "Conversation",
  "Open transcript",
  "Show remaining {0} lines · {1} matches",
  "Read surrounding utterances",
  "Collapse context",
  "Open matching utterance",
  "Could not open search result",
  "Invalid transcript link.",
  "Transcript not found.",
  "Delete Transcript?",
  "Cancel",
  "Delete transcript",
  "Rename Transcript",
  "Transcript title",
  "Save title",
  "Transcript title renamed",
];

test("every quoted English text of the workspace is an English form of the dictionary", () => {
  const english = new Set([...dictionary.values()].map((entry) => entry.en));
  expect(quotedEnglish.filter((text) => !english.has(text))).toEqual([]);
});
