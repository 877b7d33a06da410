// "About this person": the person summary of a speaker, polled every 3 s while it updates, else every 30 s.
import { useCallback, useEffect, useRef, useState } from "react";
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { useFacade } from "../native/FacadeContext";
import type { PersonSummary as Summary } from "../native/facade/speakers";
import { errorText } from "../shared/errors";
import { dateTimeText } from "../shared/format";
import { useWindowEvent } from "../shared/windowEvents";
import { useLatestRequest } from "../shared/useLatestRequest";

export const fastPollMs = 3000;
export const slowPollMs = 30000;

const sections = [
  ["about", "What they have shared"],
  ["recent", "Recent circumstances"],
  ["changes", "Changes over time"],
] as const;

export function PersonSummary({ id }: { id: string }) {
  useLanguage();
  const facade = useFacade();
  const [reply, setReply] = useState<Summary | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const request = useLatestRequest();
  const timer = useRef<number | undefined>(undefined);

  const load = useCallback(() => {
    window.clearTimeout(timer.current);
    const mine = request.begin();
    facade.speakerSummary(id).then(
      (next) => {
        if (!mine()) return;
        setReply(next);
        setFailure(null);
        timer.current = window.setTimeout(load, next.updating ? fastPollMs : slowPollMs);
      },
      (reason) => {
        if (!mine()) return;
        setFailure(errorText(reason));
        timer.current = window.setTimeout(load, slowPollMs);
      },
    );
  }, [facade, id]);

  useEffect(() => {
    setReply(null);
    setFailure(null);
    load();
    return () => {
      request.drop();
      window.clearTimeout(timer.current);
    };
  }, [load]);
  useWindowEvent("focus", load);

  const items = reply?.summary?.items ?? [];
  return (
    <section className="speakers-summary" aria-label={t("About this person")}>
      <h2>{t("About this person")}</h2>
      {failure ? (
        <div role="alert" className="speakers-notice" data-tone="error">
          <p>{failure}</p>
          <Button onPress={load}>{t("Retry")}</Button>
        </div>
      ) : null}
      {!reply && !failure ? <p role="status">{t("Loading…")}</p> : null}
      {reply?.updating ? <p role="status">{t("Updating person summary…")}</p> : null}
      {reply?.stale ? (
        <div className="speakers-notice" data-tone="warning">
          <strong>{t("This summary needs updating")}</strong>
          <p>{t("Conversations have changed or the last update did not finish. This summary may be out of date.")}</p>
        </div>
      ) : null}
      {reply?.error ? (
        <div className="speakers-notice" data-tone="error">
          <strong>{t("Could not update person summary")}</strong>
          <p>{t("The previous summary is kept. Check your connection, account and spending limit before the next automatic update.")}</p>
          <details>
            <summary>{t("Details")}</summary>
            <p>{reply.error}</p>
          </details>
        </div>
      ) : null}
      {reply && !reply.summary && !reply.updating ? (
        <p className="speakers-muted">
          {reply.enabled
            ? t("The summary will appear after the next automatic update.")
            : t("Enable person summaries in Settings → General to create summaries for all speakers.")}
        </p>
      ) : null}
      {reply?.summary ? (
        <>
          {reply.generated_at_ms !== null ? <p className="speakers-muted">{t("Summary updated: {0}", dateTimeText(reply.generated_at_ms))}</p> : null}
          {items.length === 0 ? <p>{t("There is not enough information about this person in the saved conversations yet.")}</p> : null}
          {sections.map(([section, heading]) => {
            const group = items.filter((item) => item.section === section);
            return group.length === 0 ? null : (
              <div key={section}>
                <h3>{t(heading)}</h3>
                <ul>
                  {group.map((item, index) => (
                    <li key={index}>{item.text}</li>
                  ))}
                </ul>
              </div>
            );
          })}
        </>
      ) : null}
    </section>
  );
}
