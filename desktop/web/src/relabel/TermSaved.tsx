// The term registration after a save: where the term went, and how the glossary reaches the
// conversation's next meeting.
import type { RefObject } from "react";
import { t } from "../i18n";
import { Button } from "../components/Button";

export interface SavedTerm {
  id: string;
  name: string;
  linked: boolean;
}

export function TermSaved(p: { saved: SavedTerm; hasEvent: boolean; headingRef: RefObject<HTMLHeadingElement | null>; onAnother(): void; onDone(): void }) {
  const linkedText = p.saved.linked
    ? t("This glossary is already linked to the event. Review its terms on the next start screen.")
    : p.hasEvent
      ? t("To reuse these terms for this event, explicitly save the event association on the start screen.")
      : t("For conversations without a calendar event, load the glossary manually on the start screen.");
  return (
    <section className="term-saved" aria-labelledby="term-saved-heading">
      <h3 id="term-saved-heading" ref={p.headingRef} tabIndex={-1}>
        {t("Term registered")}
      </h3>
      <p>{t("Saved to {0}", p.saved.name)}</p>
      <p className="muted">{t("Glossary terms are used for cloud transcription only.")}</p>
      <p className="muted">{linkedText}</p>
      <div className="term-footer">
        <Button onPress={p.onAnother}>{t("Register another term")}</Button>
        <Button variant="primary" onPress={p.onDone}>
          {t("Done")}
        </Button>
      </div>
    </section>
  );
}
