// Registers a term that a finished conversation got wrong, for next time: a manual term or a reviewed
// suggestion, saved to a glossary (new or existing, linked to the calendar event when asked). A save
// whose reply is lost is confirmed by its request id, so a retry never adds the term twice.
import { useCallback, useEffect, useRef, useState } from "react";
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { Notice } from "../components/Status";
import { useFacade } from "../native/FacadeContext";
import type { Glossary } from "../newTranscription/terms";
import { processingModeLabel } from "../newTranscription/processing";
import { UtterancePlayer } from "../player/UtterancePlayer";
import { desktopPlayerFacade } from "../player/facade";
import { GlossaryChoice } from "./GlossaryChoice";
import { GlossaryEditor } from "./GlossaryEditor";
import { TermSaver, termError, type TermSaveRecord } from "./model";
import { occurrence, suggestionsOffered } from "./terms";
import { stateOf } from "./termState";
import { TermSaved, type SavedTerm } from "./TermSaved";
import { TermSuggestions } from "./TermSuggestions";
import { useSuggestionSearch, useTermDestination, useTermDraft, useTermLoad } from "./useTermRegistration";

export interface TermRegistrationProps {
  runId: string;
  // Separates the state of one backend from another's.
  scope: string;
  onBusy?(busy: boolean): void;
  onSaved?(): void;
  onDone(): void;
}

export function TermRegistration({ runId, scope, onBusy, onSaved, onDone }: TermRegistrationProps) {
  useLanguage();
  const facade = useFacade();
  const state = stateOf(`${scope}\u0000${runId}`);
  const [, rerender] = useState(0);
  const refresh = useCallback(() => rerender((n) => n + 1), []);
  const [attempt, setAttempt] = useState(0);
  const draft = useTermDraft(state);
  const { reviewing, term } = draft;
  const destination = useTermDestination(state);
  const { choice, name } = destination;
  const [saving, setSaving] = useState(false);
  useEffect(() => onBusy?.(saving), [saving, onBusy]);
  const [loaded, setLoaded] = useTermLoad(facade, runId, state, attempt, destination.show);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [saved, setSaved] = useState<SavedTerm | null>(null);
  const suggestions = useSuggestionSearch({ facade, runId, state, loaded, setLoaded, refresh, setSaveError });
  const [editor, setEditor] = useState(false);
  const termField = useRef<HTMLInputElement>(null);
  const nameField = useRef<HTMLInputElement>(null);
  const savedHeading = useRef<HTMLHeadingElement>(null);

  if (!loaded) return <p role="status">{t("Loading meeting terms…")}</p>;

  const { detail, glossaries } = loaded;
  const event = detail?.entry.calendar_event ?? null;
  const held: TermSaveRecord | null = state.saver?.pending ?? null;
  const locked = saving || held !== null;
  const creating = choice === "";
  const failedLoad = loaded.detailFailed || loaded.eventFailed || glossaries === null || loaded.mode === null;
  const modeLabel = processingModeLabel(loaded.mode);

  const save = async () => {
    if (saving) return;
    if (!held) {
      if (state.choiceRequired) {
        destination.setChoiceMessage(true);
        return;
      }
      const problem = termError(term);
      if (problem) {
        draft.showError(problem);
        termField.current?.focus();
        return;
      }
      if (name.trim() === "") {
        destination.setNameError(t("Enter a glossary name"));
        nameField.current?.focus();
        return;
      }
    }
    state.saver ??= new TermSaver({
      addGlossaryTerm: (record) => facade.addGlossaryTerm(record),
      glossaryAdditionResult: (requestId) => facade.glossaryAdditionResult(requestId),
    });
    setSaving(true);
    setSaveError(null);
    const withEvent = creating && event !== null && !state.choiceRequired && destination.linkEvent;
    const outcome = await state.saver.save({
      id: creating ? null : choice,
      name,
      term,
      event: withEvent && event ? { key: event.key, title: event.title } : null,
    });
    setSaving(false);
    if (!outcome) return;
    if (outcome.kind !== "saved") {
      setSaveError(outcome.text);
      refresh();
      return;
    }
    const { glossary, record } = outcome;
    if (reviewing) {
      state.done.add(reviewing.original);
      state.drafts.delete(reviewing.original);
    } else state.drafts.delete("");
    if (record.event) state.linked = [...new Set([...(state.linked ?? []), glossary.id])];
    state.destination = { id: glossary.id, name: glossary.name };
    setLoaded((old) => (old && old.glossaries ? { ...old, glossaries: [...old.glossaries.filter((g) => g.id !== glossary.id), glossary as unknown as Glossary] } : old));
    destination.show(glossary.id, glossary.name);
    setSaved({ id: glossary.id, name: glossary.name, linked: (state.linked ?? []).includes(glossary.id) });
    onSaved?.();
    requestAnimationFrame(() => savedHeading.current?.focus());
  };

  if (saved) {
    return (
      <TermSaved
        saved={saved}
        hasEvent={event !== null}
        headingRef={savedHeading}
        onAnother={() => {
          setSaved(null);
          draft.review(null);
        }}
        onDone={onDone}
      />
    );
  }

  const text = state.transcript;
  const found = reviewing ? occurrence(text, reviewing.original, detail?.segments ?? []) : null;
  const utterance = found?.utterance != null && detail ? detail.segments[found.utterance] : null;
  const offered = !reviewing && !held && suggestionsOffered(loaded.readiness, loaded.mode !== null, text, state.candidates !== null);

  return (
    <section className="term-registration" aria-label={t("Register terms for next time")}>
      <h3>{t("Register terms for next time")}</h3>
      {loaded.detailFailed ? <Notice tone="warning">{t("Some data could not be loaded. Manual registration is available once glossaries load.")}</Notice> : null}
      {loaded.eventFailed ? <Notice tone="warning">{t("The event's glossaries could not be checked. Choose a save destination manually or retry.")}</Notice> : null}
      {failedLoad ? (
        <Button variant="link" onPress={() => setAttempt((n) => n + 1)}>
          {t("Retry connection details")}
        </Button>
      ) : null}
      {reviewing ? (
        <div className="term-review">
          <p>
            {t("Original term")} <strong>{reviewing.original}</strong>
          </p>
          {found ? (
            <p className="term-context">
              {found.before}
              <mark>{found.match}</mark>
              {found.after}
            </p>
          ) : null}
          {utterance && detail && detail.audio_files.length > 0 ? (
            <UtterancePlayer detail={detail} facade={desktopPlayerFacade} utterance={{ source: utterance.source, start: utterance.start_ms, end: utterance.end_ms }} />
          ) : (
            <p className="muted">{t("No audio available")}</p>
          )}
          <p className="muted">{t("Suggestions may be wrong or miss terms. Check each one in context.")}</p>
        </div>
      ) : null}
      <label className="term-field">
        <span>{reviewing ? t("Correct term") : t("Term to register")}</span>
        <input
          ref={termField}
          value={held ? held.term : term}
          readOnly={locked}
          aria-invalid={draft.fieldError ? true : undefined}
          aria-describedby={draft.fieldError ? "term-field-error" : undefined}
          onChange={(e) => draft.edit(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void save();
            }
          }}
        />
      </label>
      {draft.fieldError ? (
        <p id="term-field-error" className="field-error" role="alert">
          {draft.fieldError}
        </p>
      ) : null}
      {glossaries ? (
        <div className="term-destination">
          <GlossaryChoice glossaries={glossaries} value={held ? (held.id ?? "") : choice} disabled={locked} onChoose={(id) => destination.choose(id, glossaries, event?.title ?? detail?.entry.title ?? "")} />
          {state.choiceRequired || destination.choiceMessage ? (
            <p className={destination.choiceMessage ? "field-error" : "muted"} role={destination.choiceMessage ? "alert" : undefined}>
              {t("Choose a glossary for this term. Multiple glossaries are linked to this event.")}
            </p>
          ) : null}
          {creating ? (
            <label className="term-field">
              <span>{t("Glossary name")}</span>
              <input ref={nameField} value={held ? held.name : name} readOnly={locked} onChange={(e) => destination.editName(e.currentTarget.value)} />
            </label>
          ) : null}
          {destination.nameError ? (
            <p className="field-error" role="alert">
              {destination.nameError}
            </p>
          ) : null}
          {creating && event && !state.choiceRequired ? (
            <label className="term-check">
              <input type="checkbox" checked={held ? held.event !== null : destination.linkEvent} disabled={locked} onChange={(e) => destination.setLinkEvent(e.currentTarget.checked)} />
              {t("Use this glossary for this meeting next time")}
            </label>
          ) : null}
          {held ? <p className="muted">{t("The pending save keeps its original input until its result is confirmed.")}</p> : null}
        </div>
      ) : null}
      {saveError ? (
        <p className="field-error" role="alert">
          {saveError}
        </p>
      ) : null}
      {!reviewing && !held ? (
        <TermSuggestions
          state={state}
          loaded={loaded}
          offered={offered}
          modeChanged={suggestions.modeChanged}
          modeLabel={modeLabel}
          onFind={() => void suggestions.find()}
          onReview={draft.review}
          onEditor={() => setEditor(true)}
        />
      ) : null}
      <div className="term-footer">
        {reviewing && !held ? (
          <>
            <Button onPress={() => draft.review(null)}>{t("Decide later")}</Button>
            <Button
              onPress={() => {
                state.done.add(reviewing.original);
                draft.review(null);
              }}
            >
              {t("This term is correct")}
            </Button>
          </>
        ) : null}
        <Button variant="primary" isDisabled={!glossaries || saving} onPress={() => void save()}>
          {saving ? t("Saving…") : held ? t("Confirm save result") : t("Register this term")}
        </Button>
      </div>
      {editor ? (
        <GlossaryEditor
          onClose={() => setEditor(false)}
          onSaved={() => {
            setEditor(false);
            setAttempt((n) => n + 1);
          }}
        />
      ) : null}
    </section>
  );
}
