// Where focus goes when a dialog that was opened from somewhere closes: back to the element that
// opened it, or, when that left the page or sits under something inert, to the window's home control
// (the toolbar's transcribe button, marked `data-focus-home`).

// The element that has focus now, when it is one to come back to.
export function focusedElement(): HTMLElement | null {
  const active = document.activeElement;
  return active instanceof HTMLElement && active !== document.body ? active : null;
}

// Moves focus after the closing dialogs have left the page (the next frame).
export function returnFocus(opener: HTMLElement | null | undefined): void {
  requestAnimationFrame(() => {
    const target = opener?.isConnected && !opener.closest("[inert]") ? opener : document.querySelector<HTMLElement>("[data-focus-home]:not([disabled])");
    target?.focus();
  });
}
