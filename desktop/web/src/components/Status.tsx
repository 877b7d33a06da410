// Status badges, pending status lines and notices.
import { useEffect, useState, type ReactNode } from "react";
import { t, useLanguage } from "../i18n";
import { LoadingWave } from "./Button";

export type Tone = "neutral" | "active" | "success" | "warning" | "error";

const symbols: Record<Tone, string> = { neutral: "−", active: "●", success: "✓", warning: "!", error: "×" };

export function StatusBadge({ tone, quiet = false, children }: { tone: Tone; quiet?: boolean; children: ReactNode }) {
  const symbol = quiet && (tone === "neutral" || tone === "active") ? "●" : symbols[tone];
  return (
    <span className="status-badge" data-tone={tone} data-quiet={quiet || undefined}>
      <span aria-hidden="true">{symbol}</span>
      <span>{children}</span>
    </span>
  );
}

// A polite, atomic status line; the wave shows while pending.
export function PendingStatus({ pending, children }: { pending: boolean; children?: ReactNode }) {
  return (
    <span role="status" aria-live="polite" aria-atomic="true" className="pending-status muted">
      {pending && children ? (
        <>
          <LoadingWave /> {children}
        </>
      ) : null}
    </span>
  );
}

function usePageVisible(): boolean {
  const [visible, setVisible] = useState(() => typeof document === "undefined" || !document.hidden);
  useEffect(() => {
    const update = () => setVisible(!document.hidden);
    document.addEventListener("visibilitychange", update);
    return () => document.removeEventListener("visibilitychange", update);
  }, []);
  return visible;
}

// An error notice is an assertive alert; other tones are polite status. Shows nothing without a body
// and stays silent while the page is hidden.
export function Notice({
  tone = "error",
  title,
  children,
  actions,
  heading,
}: {
  tone?: "error" | "warning" | "success" | "neutral";
  title?: string;
  children?: ReactNode;
  actions?: ReactNode;
  // The title as the page's heading of that level, where the notice stands in for what failed to show.
  heading?: 1 | 2;
}) {
  useLanguage();
  const visible = usePageVisible();
  if (children === undefined || children === null || children === "" || children === false) return null;
  if (!visible) return null;
  return (
    <div className="notice" data-tone={tone} role={tone === "error" ? "alert" : "status"} aria-live={tone === "error" ? "assertive" : "polite"}>
      {heading === 1 ? (
        <h1 className="notice-title">{title ?? t("Could not complete the operation")}</h1>
      ) : heading === 2 ? (
        <h2 className="notice-title">{title ?? t("Could not complete the operation")}</h2>
      ) : (
        <p className="notice-title">{title ?? t("Could not complete the operation")}</p>
      )}
      <div className="notice-body">{children}</div>
      {actions ? <div className="readiness-controls notice-actions">{actions}</div> : null}
    </div>
  );
}
