// Where focus goes when a dialog that was opened from somewhere closes: back to the element that
// opened it, or, when that left the page, is hidden or sits under something inert, to a fallback (by
// default the window's home control, the toolbar's transcribe button, marked `data-focus-home`).

// The element that has focus now, when it is one to come back to.
export function focusedElement(): HTMLElement | null {
  const active = document.activeElement;
  return active instanceof HTMLElement && active !== document.body ? active : null;
}

// The element that has focus now when it lies outside every dialog and menu: what opens an overlay from
// the page. Inside one (a menu item that opens a dialog) it is not, since it leaves with its menu.
export function pageOpener(): HTMLElement | null {
  const active = focusedElement();
  return active && !active.closest('[role="dialog"], [role="alertdialog"], [role="menu"]') ? active : null;
}

// Whether focus can go back to the element: still in the page, shown, enabled and not under something inert.
export function canTakeFocus(element: Element | null | undefined): element is HTMLElement {
  return (
    element instanceof HTMLElement &&
    element.isConnected &&
    !element.closest("[inert]") &&
    !element.matches(":disabled") &&
    (typeof element.checkVisibility !== "function" || element.checkVisibility())
  );
}

// Moves focus after the closing dialogs have left the page (the next frame).
export function returnFocus(opener: HTMLElement | null | undefined, fallback?: () => void): void {
  requestAnimationFrame(() => {
    if (canTakeFocus(opener)) opener.focus();
    else if (fallback) fallback();
    else document.querySelector<HTMLElement>("[data-focus-home]:not([disabled])")?.focus();
  });
}
