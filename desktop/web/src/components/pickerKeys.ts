// Key handling shared by the pickers: Emacs-style movement keys win while the picker has focus.
import type { KeyboardEvent } from "react";

export type PickerKey = "down" | "up" | "enter" | "space" | "escape" | "edit" | null;

export function pickerKey(event: KeyboardEvent<HTMLInputElement>): PickerKey {
  if (event.nativeEvent.isComposing || event.keyCode === 229) return null;
  const ctrl = event.ctrlKey && !event.metaKey && !event.altKey;
  const plain = !event.ctrlKey && !event.metaKey && !event.altKey;
  if ((plain && event.key === "ArrowDown") || (ctrl && event.key.toLowerCase() === "n")) return "down";
  if ((plain && event.key === "ArrowUp") || (ctrl && event.key.toLowerCase() === "p")) return "up";
  if (plain && event.key === "Enter") return "enter";
  if (plain && event.key === " ") return "space";
  if (plain && event.key === "Escape") return "escape";
  if (ctrl && ["a", "b", "e", "f"].includes(event.key.toLowerCase())) return "edit";
  if (plain && ["ArrowLeft", "ArrowRight", "Home", "End"].includes(event.key)) return "edit";
  return null;
}

// Ctrl+A/E/B/F move the caret like a text field on macOS: line start, line end, back, forward.
export function emacsCaret(event: KeyboardEvent<HTMLInputElement>): boolean {
  if (!event.ctrlKey || event.metaKey || event.altKey) return false;
  const input = event.currentTarget;
  const at = input.selectionStart ?? 0;
  const key = event.key.toLowerCase();
  const to = key === "a" ? 0 : key === "e" ? input.value.length : key === "b" ? Math.max(0, at - 1) : key === "f" ? Math.min(input.value.length, at + 1) : null;
  if (to === null) return false;
  event.preventDefault();
  input.setSelectionRange(to, to);
  return true;
}

// The next enabled index from `from` in direction `step`, wrapping; -1 when none is enabled.
export function nextEnabled(count: number, from: number, step: 1 | -1, isEnabled: (index: number) => boolean = () => true): number {
  if (count === 0) return -1;
  let index = from;
  for (let tries = 0; tries < count; tries++) {
    index = index < 0 ? (step === 1 ? 0 : count - 1) : (index + step + count) % count;
    if (isEnabled(index)) return index;
  }
  return -1;
}
