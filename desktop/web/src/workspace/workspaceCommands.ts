// Each command of the palette and the global keys, bound to the workspace: why it is disabled now
// (from `disabledReasons`) and what it does.
import { t } from "../i18n";
import type { ReaderRequest, ReaderStatus } from "../reader/Reader";
import type { ConversationActions } from "../actions/conversationActions";
import type { RelabelViews } from "../relabel";
import type { CommandState, Overlay } from "./WorkspaceOverlay";
import type { disabledReasons } from "./disabledReasons";
import type { WorkspaceFocus } from "./useWorkspaceFocus";

export interface CommandInputs {
  reasons: ReturnType<typeof disabledReasons>;
  selected: string | null;
  readerStatus: ReaderStatus;
  focus: WorkspaceFocus;
  actions: ConversationActions;
  relabelViews: RelabelViews;
  openOverlay(next: Overlay): void;
  toReader(kind: ReaderRequest["kind"], action?: ReaderRequest["action"]): void;
  toggleSidebar(): void;
  openSidebar(): void;
  showSearch(): void;
  newTranscript(): void;
  openSettings(page: string): void;
  showLibrary(): void;
  showSpeakers(): void;
  titleOf(runId: string): string;
  userRefresh(): void;
}

export function workspaceCommands(w: CommandInputs): CommandState {
  const { notLibrary, notReady, noConversation, noFinal, noTopics, noList, noAudio, noMatches } = w.reasons;
  const { selected, focus, actions, toReader } = w;
  return {
    shortcuts: { disabled: null, run: () => w.openOverlay({ kind: "shortcuts" }) },
    quickOpen: { disabled: noList, run: () => w.openOverlay({ kind: "quickOpen" }) },
    commands: { disabled: null, run: () => w.openOverlay({ kind: "palette" }) },
    topics: { disabled: noTopics, run: () => toReader("topics") },
    sidebar: { disabled: notLibrary, run: () => w.toggleSidebar() },
    focus: {
      disabled: notLibrary,
      run: () => {
        if (focus.sidebarRef.current?.contains(document.activeElement)) focus.focusReader();
        else {
          w.openSidebar();
          focus.focusList();
        }
      },
    },
    search: { disabled: notReady, run: w.showSearch },
    find: { disabled: noFinal, run: () => toReader("find") },
    nextMatch: { disabled: noMatches, run: () => toReader("nextMatch") },
    previousMatch: { disabled: noMatches, run: () => toReader("previousMatch") },
    audioPanel: { disabled: noAudio, run: () => toReader("audioPanel") },
    "playback-toggle": { disabled: noAudio, run: () => toReader("playback", "toggle") },
    "playback-back": { disabled: noAudio, run: () => toReader("playback", "back") },
    "playback-forward": { disabled: noAudio, run: () => toReader("playback", "forward") },
    "playback-follow": { disabled: noAudio, run: () => toReader("playback", "follow") },
    newTranscript: { disabled: notReady, run: w.newTranscript },
    settings: { disabled: null, run: () => w.openSettings("recording") },
    library: {
      disabled: null,
      run: () => {
        w.showLibrary();
        focus.focusReader();
      },
    },
    speakers: { disabled: null, run: w.showSpeakers },
    copy: { disabled: noFinal, run: () => selected && void actions.copy("copy-text", selected) },
    copyLink: { disabled: noConversation, run: () => selected && void actions.copy("copy-link", selected) },
    improveTranscription: {
      disabled: noFinal ?? (w.readerStatus.hasSegments ? null : t("Final output is not ready yet")),
      run: () => selected && w.relabelViews.openVoice(selected),
    },
    transcriptActions: {
      disabled: noConversation,
      run: () => {
        if (!selected) return;
        const anchor = document.querySelector(".reader-actions-button") ?? focus.readerRef.current;
        w.openOverlay({ kind: "actions", target: { runId: selected, anchor } });
      },
    },
    rename: { disabled: noConversation, run: () => selected && w.openOverlay({ kind: "rename", runId: selected, title: w.titleOf(selected) }) },
    refresh: { disabled: notReady, run: () => void w.userRefresh() },
  };
}
