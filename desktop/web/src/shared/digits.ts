// Ctrl-digit shortcuts (Ctrl is the command key here): which target a key press selects,
// and whether a shortcut region is in the topmost context.
export interface DigitKey {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
  isComposing: boolean;
}

// The command modifier: Ctrl here, standing in for the Command key.
export function commandOnly(event: Pick<DigitKey, "ctrlKey" | "metaKey" | "altKey" | "shiftKey">): boolean {
  return event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey;
}

// 1 to 9 for "1".."9", 10 for "0", else null.
export function digitTarget(event: DigitKey): number | null {
  if (!commandOnly(event) || event.repeat || event.isComposing) return null;
  if (!/^[0-9]$/.test(event.key)) return null;
  return event.key === "0" ? 10 : Number(event.key);
}

const openPopupSelector = [
  '[role="menu"]',
  '[role="listbox"][data-trigger-open]',
  '[aria-haspopup="listbox"][aria-expanded="true"]',
  '[role="combobox"][aria-expanded="true"]',
].join(",");

// A region acts only when no menu or open list is showing and it lies in the last open dialog
// (or outside every dialog when none is open).
export function inTopmostContext(region: Element): boolean {
  const doc = region.ownerDocument;
  if (doc.querySelector(openPopupSelector)) return false;
  const dialogs = [...doc.querySelectorAll('[role="dialog"], [role="alertdialog"], dialog[open]')];
  if (dialogs.length === 0) return true;
  return dialogs[dialogs.length - 1].contains(region);
}
