// Keyboard shortcuts as this system's keys: the command key is Ctrl, the option key Alt. One place
// turns a shortcut into the hint users read ("Ctrl+Shift+I") and the aria-keyshortcuts value
// ("Control+Shift+I"), so no view spells a key combination by hand.

export interface Shortcut {
  key: string;
  shift?: boolean;
  option?: boolean;
  // false for keys pressed without the command key (a plain "Esc").
  command?: boolean;
}

const shownKeys: Record<string, string> = { ArrowLeft: "←", ArrowRight: "→", ArrowUp: "↑", ArrowDown: "↓", Escape: "Esc" };

function modifiers(shortcut: Shortcut, names: { command: string }): string[] {
  const parts: string[] = [];
  if (shortcut.command !== false) parts.push(names.command);
  if (shortcut.shift) parts.push("Shift");
  if (shortcut.option) parts.push("Alt");
  return parts;
}

export function shortcutText(shortcut: Shortcut): string {
  const key = shownKeys[shortcut.key] ?? (shortcut.key.length === 1 ? shortcut.key.toUpperCase() : shortcut.key);
  return [...modifiers(shortcut, { command: "Ctrl" }), key].join("+");
}

export function shortcutAria(shortcut: Shortcut): string {
  const key = shortcut.key.length === 1 ? shortcut.key.toUpperCase() : shortcut.key;
  return [...modifiers(shortcut, { command: "Control" }), key].join("+");
}

// Playback's back and forward keys. Ctrl+Alt+←/→ switch workspaces on common Linux desktops and never
// reach the window, so these take the bracket keys.
export const playbackBack: Shortcut = { key: "[", option: true };
export const playbackForward: Shortcut = { key: "]", option: true };

// Physical keys for shortcuts whose character Alt may change on some layouts.
export const shortcutCodes: Record<string, string> = { "[": "BracketLeft", "]": "BracketRight" };
