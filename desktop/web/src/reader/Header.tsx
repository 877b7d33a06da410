// The reader's header: the conversation's title, its time and inputs, and the actions beside them.

import { type ReactNode } from "react";
import { t, useLanguage } from "../i18n";
import { clockFormat, dateFormat, durationText } from "../shared/format";
import { type TranscriptDetail } from "./model";

export function Header({
  detail,
  heading,
  actions,
  disabled,
}: {
  detail: TranscriptDetail;
  heading?: { title: string; label: string } | null;
  actions?: ReactNode;
  disabled?: boolean;
}) {
  const lang = useLanguage();
  const entry = detail.entry;
  const tag = lang === "ja" ? "ja-JP" : "en-US";
  const start = entry.started_at_unix_ms;
  const date =
    start === null
      ? t("Unknown date")
      : `${dateFormat("long", tag, { month: "short", day: "numeric", year: "numeric" }).format(new Date(start))} · ${clockFormat(tag, false).format(new Date(start))}`;
  return (
    <header className="reader-header">
      {heading ? (
        <div className="reader-heading">
          <h1 className="reader-focus-target" tabIndex={-1}>
            {heading.title}
          </h1>
          <p className="reader-meta">{heading.label}</p>
        </div>
      ) : (
      <div className="reader-heading">
        <h1 className="reader-focus-target" tabIndex={-1}>
          {entry.title.trim() !== "" ? entry.title : t("Untitled transcript")}
        </h1>
        {entry.calendar_event && (
          <p className="reader-event">
            <span aria-hidden="true">📅 </span>
            {entry.calendar_event.title || t("Untitled event")}
          </p>
        )}
        <p className="reader-meta">
          {date}
          {entry.duration_ms !== null && <span> · {t("Target: {0}", durationText(entry.duration_ms))}</span>}
        </p>
      </div>
      )}
      {actions && (
        <div className="reader-actions" inert={disabled || undefined}>
          {actions}
        </div>
      )}
    </header>
  );
}
