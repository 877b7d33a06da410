// The workspace's global keys: each command's shortcut runs it wherever focus is, unless a dialog
// or menu is open, an input method is composing, or (for a few commands) the user is typing.
import { useEffect, type MutableRefObject } from "react";
import { digitTarget } from "../shared/digits";
import { commandTable, transcriptActionsAlternate } from "./commands";
import { matchesShortcut } from "./model";
import type { CommandState } from "./WorkspaceOverlay";

export interface KeyState {
  commandState: CommandState;
  overlayOpen: boolean;
  view: "library" | "speakers";
  choosingFile: boolean;
}

function typingInField(element: Element | null): boolean {
  if (!element) return false;
  if (element instanceof HTMLTextAreaElement) return true;
  if (element instanceof HTMLInputElement) return !["button", "checkbox", "radio", "range", "submit", "reset"].includes(element.type);
  return (element as HTMLElement).isContentEditable === true;
}

// `latest` holds the state of the latest render; the listener is installed once.
export function useWorkspaceKeys(latest: MutableRefObject<KeyState>): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const now = latest.current;
      if (event.defaultPrevented || event.isComposing || event.keyCode === 229 || event.repeat || now.choosingFile) return;
      if (now.overlayOpen || document.querySelector('[role="dialog"], [role="alertdialog"], [role="menu"], dialog[open]')) return;
      if (digitTarget(event) !== null) return; // the list's digit shortcuts handle these
      const typing = typingInField(document.activeElement);
      for (const command of commandTable) {
        const matches =
          (command.shortcut && matchesShortcut(event, command.shortcut)) || (command.id === "transcriptActions" && matchesShortcut(event, transcriptActionsAlternate));
        if (!matches) continue;
        if ((command.id === "find" || command.id === "newTranscript") && now.view === "speakers") return;
        if (command.id === "improveTranscription" && typing) return;
        const state = now.commandState[command.id];
        if (command.id === "copy") {
          const selection = window.getSelection();
          if (typing || (selection && !selection.isCollapsed && selection.toString() !== "") || state.disabled) return;
        }
        event.preventDefault();
        if (!state.disabled) state.run();
        return;
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
}
