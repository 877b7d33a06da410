// A compact disclosure whose content is built only while open.
import { useId, type ReactNode } from "react";

// The trigger is named by its visible title, which is what a speech user says; `description`, when
// given, tells it apart from other triggers of the same title (the client a skill's "Usage" is for).
export function Compact({
  title,
  description,
  open,
  onOpenChange,
  children,
}: {
  title: string;
  description?: string;
  open: boolean;
  onOpenChange(open: boolean): void;
  children: () => ReactNode;
}) {
  const panel = useId();
  const described = useId();
  return (
    <div className="disclosure" data-expanded={open || undefined}>
      <button
        type="button"
        className="disclosure-trigger"
        aria-expanded={open}
        aria-controls={panel}
        aria-describedby={description ? described : undefined}
        onClick={() => onOpenChange(!open)}
      >
        <span className="disclosure-caret" aria-hidden="true">
          ›
        </span>
        {title}
      </button>
      {description ? (
        <span id={described} hidden>
          {description}
        </span>
      ) : null}
      {open ? <div id={panel}>{children()}</div> : null}
    </div>
  );
}
