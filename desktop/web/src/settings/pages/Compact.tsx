// A compact disclosure whose content is built only while open.
import { useId, type ReactNode } from "react";

export function Compact({
  title,
  label,
  open,
  onOpenChange,
  children,
}: {
  title: string;
  label?: string;
  open: boolean;
  onOpenChange(open: boolean): void;
  children: () => ReactNode;
}) {
  const panel = useId();
  return (
    <div className="disclosure" data-expanded={open || undefined}>
      <button type="button" className="disclosure-trigger" aria-expanded={open} aria-controls={panel} aria-label={label} onClick={() => onOpenChange(!open)}>
        <span className="disclosure-caret" aria-hidden="true">
          ›
        </span>
        {title}
      </button>
      {open ? <div id={panel}>{children()}</div> : null}
    </div>
  );
}
