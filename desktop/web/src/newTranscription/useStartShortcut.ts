// The form's keyboard start: it opens with focus in the start time, and Cmd/Ctrl+Return starts.
import { useEffect, useRef, type KeyboardEvent } from "react";

export function useStartShortcut(open: boolean, start: () => void) {
  const formRef = useRef<HTMLDivElement>(null);
  const startTimeRef = useRef<HTMLDivElement>(null);
  // The form opens with focus in the start time (once the modal has taken focus itself).
  useEffect(() => {
    if (!open) return;
    const frame = requestAnimationFrame(() => startTimeRef.current?.querySelector<HTMLElement>('[role="spinbutton"]')?.focus());
    return () => cancelAnimationFrame(frame);
  }, [open]);
  // Taken in the capture phase: the time fields' segments keep Return for themselves.
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Enter" || event.repeat || !(event.metaKey || event.ctrlKey)) return;
    const target = event.target as HTMLElement;
    if (target.closest('[role="listbox"], [role="combobox"]')) return;
    // Not from a dialog opened over the form (its events still bubble through the React tree).
    const dialog = target.closest('[role="dialog"], [role="alertdialog"]');
    if (dialog && formRef.current && !dialog.contains(formRef.current)) return;
    event.preventDefault();
    start();
  };
  return { formRef, startTimeRef, onKeyDown };
}
