// The one overlay the workspace shows at a time: the command palette, quick open, the shortcuts,
// a conversation's actions menu, and the rename, run-settings and delete dialogs.
import type { MutableRefObject } from "react";
import { dictionary, language, t } from "../i18n";
import { dateTimeText } from "../shared/format";
import { TranscriptActionsMenu, type ActionsMenuTarget } from "../actions/TranscriptActionsMenu";
import type { ActionsSnapshot, ConversationActions } from "../actions/conversationActions";
import { RunSettingsDialog, type RunSettingsDetail } from "../actions/RunSettingsDialog";
import type { RelabelViews } from "../relabel";
import type { Facade } from "../native/facade";
import { commandTable, type CommandId } from "./commands";
import { shortcutAria, shortcutText, type TranscriptEntry } from "./model";
import { ListDialog, type ListItem } from "./ListDialog";
import { ShortcutsDialog } from "./ShortcutsDialog";
import { DeleteDialog } from "./DeleteDialog";
import { RenameDialog } from "./RenameDialog";
import type { LibraryState } from "./useLibrary";

export type Overlay =
  | { kind: "palette" }
  | { kind: "quickOpen" }
  | { kind: "shortcuts" }
  | { kind: "actions"; target: ActionsMenuTarget }
  | { kind: "rename"; runId: string; title: string }
  | { kind: "runSettings"; runId: string }
  | { kind: "delete"; runId: string; title: string };

export type CommandState = Record<CommandId, { disabled: string | null; run(): void }>;

// The palette's commands, with why each is unavailable now.
function paletteItems(commandState: CommandState, playing: boolean): ListItem[] {
  return commandTable
    .filter((command) => command.id !== "commands")
    .map((command) => {
      const label = command.id === "playback-toggle" && playing ? "Pause" : command.label;
      const forms = dictionary.get(label);
      return {
        id: command.id,
        label: t(label),
        description: language() === "ja" ? forms?.en : undefined,
        disabledReason: commandState[command.id].disabled,
        shortcut: command.shortcut ? shortcutText(command.shortcut) : undefined,
        shortcutAria: command.shortcut ? shortcutAria(command.shortcut) : undefined,
        keywords: forms ? [forms.ja, forms.en] : [label],
      };
    });
}

// The conversations for quick open, found by title, event, date or speaker.
function quickOpenItems(entries: TranscriptEntry[]): ListItem[] {
  return entries.map((candidate) => {
    const start = candidate.started_at_unix_ms;
    const longDate = start !== null ? dateTimeText(start) : "";
    const iso =
      start !== null
        ? (() => {
            const d = new Date(start);
            return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
          })()
        : "";
    const event = candidate.calendar_event ? `📅 ${candidate.calendar_event.title || t("Untitled event")}` : "";
    return {
      id: candidate.run_id,
      label: candidate.title || t("Untitled transcript"),
      description: [event, longDate].filter(Boolean).join(" · "),
      keywords: [candidate.title ?? "", candidate.generated_title ?? "", candidate.calendar_event?.title ?? "", ...candidate.speaker_display_names, longDate, iso],
    };
  });
}

export interface WorkspaceOverlayProps {
  overlay: Overlay | null;
  setOverlay(update: Overlay | null | ((current: Overlay | null) => Overlay | null)): void;
  closeOverlay(fallback?: () => void): void;
  returnFocus: MutableRefObject<Element | null>;
  // The command state of the latest render: a command chosen in the palette runs after it closes.
  latestCommands(): CommandState;
  commandState: CommandState;
  playing: boolean;
  entries: TranscriptEntry[];
  titleOf(runId: string): string;
  runBusy(runId: string): boolean;
  actions: ConversationActions;
  actionState: ActionsSnapshot;
  relabelViews: RelabelViews;
  library: LibraryState;
  facade: Facade;
  loadRunSettings(id: string): Promise<RunSettingsDetail>;
  // Shows a conversation chosen in quick open.
  openConversation(runId: string): void;
  focusReader(): void;
  focusList(): void;
  setGlobalError(error: string | null): void;
  // A deleted conversation: its error goes, and it is no longer selected.
  forgetRun(runId: string): void;
}

export function WorkspaceOverlay(p: WorkspaceOverlayProps) {
  const { overlay, setOverlay, closeOverlay, entries, titleOf, runBusy, actions, actionState, relabelViews, library, focusReader, focusList } = p;
  if (overlay?.kind === "palette") {
    return (
      <ListDialog
        title={t("Command palette")}
        placeholder={t("Search commands…")}
        items={paletteItems(p.commandState, p.playing)}
        onClose={() => closeOverlay()}
        onChoose={(id) => {
          closeOverlay();
          window.setTimeout(() => {
            const state = p.latestCommands()[id as CommandId];
            if (!state.disabled) state.run();
          });
        }}
      />
    );
  }
  if (overlay?.kind === "quickOpen") {
    return (
      <ListDialog
        title={t("Quick open conversation")}
        placeholder={t("Search conversations by title, event, date, or speaker…")}
        items={quickOpenItems(entries)}
        onClose={() => closeOverlay()}
        onChoose={(id) => {
          setOverlay(null);
          p.returnFocus.current = null;
          p.openConversation(id);
        }}
      />
    );
  }
  if (overlay?.kind === "shortcuts") return <ShortcutsDialog onClose={() => closeOverlay()} />;
  if (overlay?.kind === "actions") {
    return (
      <TranscriptActionsMenu
        isOpen
        run={{ id: overlay.target.runId, title: titleOf(overlay.target.runId), calendarEventKey: entries.find((e) => e.run_id === overlay.target.runId)?.calendar_event?.key }}
        final={["completed", "partial_failure"].includes(entries.find((e) => e.run_id === overlay.target.runId)?.status ?? "")}
        busy={runBusy(overlay.target.runId)}
        generating={actionState.generating.has(overlay.target.runId)}
        anchor={overlay.target.point ?? { current: overlay.target.anchor }}
        onClose={() => setOverlay((current) => (current?.kind === "actions" ? null : current))}
        onAction={(id) => {
          const runId = overlay.target.runId;
          // The relabel views take over the menu's way back: the control it was opened from.
          const handOver = () => {
            const back = p.returnFocus.current;
            p.returnFocus.current = null;
            setOverlay(null);
            return back instanceof HTMLElement && back !== document.body ? back : null;
          };
          const entry = entries.find((e) => e.run_id === runId);
          if (id === "rename-title" || id === "delete-transcript") setOverlay({ kind: id === "rename-title" ? "rename" : "delete", runId, title: titleOf(runId) });
          else if (id === "run-settings") setOverlay({ kind: "runSettings", runId });
          else if (id === "saved-rerun") relabelViews.openRerun(runId, null, handOver());
          else if (id === "copy-text" || id === "copy-link" || id === "copy-summary" || id === "copy-transcript") void actions.copy(id, runId);
          else if (id === "open-calendar-event" && entry?.calendar_event?.key) void actions.openCalendarEvent(runId, entry.calendar_event.key);
          else if (id === "improve-transcription" || id === "register-term") {
            const back = handOver();
            if (id === "improve-transcription") relabelViews.openVoice(runId, back);
            else relabelViews.openTerm(runId, back);
          }
        }}
      />
    );
  }
  if (overlay?.kind === "rename") {
    const runId = overlay.runId;
    return (
      <RenameDialog
        runId={runId}
        title={entries.find((candidate) => candidate.run_id === runId)?.title ?? overlay.title}
        rename={(id, title) => actions.rename(id, title)}
        onClose={() => closeOverlay(focusReader)}
        onRenamed={() => closeOverlay(focusReader)}
      />
    );
  }
  if (overlay?.kind === "runSettings") {
    return <RunSettingsDialog isOpen runId={overlay.runId} loadDetail={p.loadRunSettings} onClose={() => closeOverlay(focusReader)} />;
  }
  if (overlay?.kind === "delete") {
    const runId = overlay.runId;
    const blocked = runBusy(runId);
    return (
      <DeleteDialog
        runId={runId}
        title={overlay.title}
        entry={entries.find((candidate) => candidate.run_id === runId) ?? null}
        blocked={blocked}
        remove={p.facade.deleteTranscript}
        onClose={() => closeOverlay(focusList)}
        onFailed={(error) => {
          p.setGlobalError(error);
          closeOverlay(focusList);
        }}
        onDeleted={(id) => {
          library.setEntries((current) => current.filter((candidate) => candidate.run_id !== id));
          p.forgetRun(id);
          closeOverlay(focusList);
          void library.refresh("background");
        }}
      />
    );
  }
  return null;
}
