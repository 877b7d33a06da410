// The main window's title bar is an overlay, so the page's header strips (marked "drag-region")
// stand in for it: a primary press on them moves the window and a double click toggles its
// maximisation. Controls inside a strip keep their own clicks.
import { invoke } from "./bridge";

const CONTROLS =
  "button, a, input, select, textarea, summary, label, [role='button'], [role='link'], [role='menuitem'], " +
  "[role='checkbox'], [role='switch'], [role='tab'], [role='option'], [contenteditable=''], [contenteditable='true'], " +
  "[data-no-drag]";

export type DragAction = "drag" | "toggle-maximize" | null;

export interface PressLike {
  button: number;
  detail: number;
  target: EventTarget | null;
}

// What a press does to the window: nothing outside the drag regions, on a control, or with any
// button but the primary one.
export function dragAction(press: PressLike): DragAction {
  if (press.button !== 0) return null;
  const target = press.target as Element | null;
  if (!target || typeof target.closest !== "function") return null;
  const region = target.closest(".drag-region");
  if (!region) return null;
  const control = target.closest(CONTROLS);
  if (control && region.contains(control)) return null;
  return press.detail === 2 ? "toggle-maximize" : press.detail === 1 ? "drag" : null;
}

// Listens on `doc` for presses on drag regions; answers the function that stops listening.
export function installWindowDrag(doc: Document = document): () => void {
  const onPress = (event: MouseEvent) => {
    const action = dragAction(event);
    if (action === null) return;
    // The shell moves the window from here on; the page must not start a text selection.
    event.preventDefault();
    const command = action === "drag" ? "plugin:window|start_dragging" : "plugin:window|internal_toggle_maximize";
    invoke(command).catch(() => undefined);
  };
  doc.addEventListener("mousedown", onPress);
  return () => doc.removeEventListener("mousedown", onPress);
}
