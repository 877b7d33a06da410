// Registers a term that a finished conversation got wrong, for next time: a manual term or a reviewed
// suggestion, saved to a glossary (new or existing, linked to the calendar event when asked). A save
// whose reply is lost is confirmed by its request id, so a retry never adds the term twice.
import { useCallback, useEffect, useRef, useState } from "react";
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { Notice } from "../components/Status";
import { useFacade } from "../native/FacadeContext";
import type { TermCandidate } from "../native/facade/glossary";
import type { Glossary } from "../newTranscription/terms";
import { processingModeLabel } from "../newTranscription/processing";
import type { TranscriptDetail } from "../reader/model";
import { UtterancePlayer } from "../player/UtterancePlayer";
import { desktopPlayerFacade } from "../player/facade";
import { GlossaryChoice } from "./GlossaryChoice";
import { GlossaryEditor } from "./GlossaryEditor";
import { TermSaver, termError, type TermSaveRecord } from "./model";
import { linkedDestination, occurrence, suggestionsOffered, transcriptText } from "./terms";

// The registration state of one conversation, kept for the window: a second opening continues with the
// same suggestions, drafts and pending save.
interface TermState {
  transcript: string;
  candidates: TermCandidate[] | null;
  done: Set<string>;
  drafts: Map<string, string>;
  saver: TermSaver | null;
  generation: number;
  pending: boolean;
  queryError: boolean;
  linked: string[] | null;
  destination: { id: string | null; name: string } | null;
  choiceRequired: boolean;
}
const states = new Map<string, TermState>();

function stateOf(key: string): TermState {
  let state = states.get(key);
  if (!state) {
    state = { transcript: "", candidates: null, done: new Set(), drafts: new Map(), saver: null, generation: 0, pending: false, queryError: false, linked: null, destination: null, choiceRequired: false };
    states.set(key, state);
  }
  return state;
}

// A closed dialog drops a pending suggestion request: its late reply is ignored and the next opening
// offers to try again.
export function abandonSuggestions(scope: string, runId: string): void {
  const state = states.get(`${scope}\u0000${runId}`);
  if (state?.pending) {
    state.generation += 1;
    state.pending = false;
    state.queryError = true;
  }
}

interface Loaded {
  detail: TranscriptDetail | null;
  glossaries: Glossary[] | null;
  eventFailed: boolean;
  detailFailed: boolean;
  mode: string | null;
  readiness: string | null;
}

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
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [reviewing, setReviewing] = useState<TermCandidate | null>(null);
  const [term, setTerm] = useState(() => state.drafts.get("") ?? "");
  const [fieldError, setFieldError] = useState<string | null>(null);
  const [shownError, setShownError] = useState(false);
  const [choice, setChoice] = useState<string>("");
  const [name, setName] = useState("");
  const [nameError, setNameError] = useState<string | null>(null);
  const [choiceMessage, setChoiceMessage] = useState(false);
  const [linkEvent, setLinkEvent] = useState(true);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [saved, setSaved] = useState<{ id: string; name: string; linked: boolean } | null>(null);
  const [modeChanged, setModeChanged] = useState(false);
  const [editor, setEditor] = useState(false);
  const termField = useRef<HTMLInputElement>(null);
  const nameField = useRef<HTMLInputElement>(null);
  const savedHeading = useRef<HTMLHeadingElement>(null);

  useEffect(() => onBusy?.(saving), [saving, onBusy]);

  useEffect(() => {
    let live = true;
    setLoaded(null);
    void (async () => {
      const detailCall = facade.transcriptDetail(runId) as Promise<TranscriptDetail>;
      const [detail, glossaries, mode, readiness] = await Promise.allSettled([
        detailCall,
        facade.listGlossaries(),
        facade.speakerProcessingMode(),
        facade.operationReadiness("term_suggestions", runId),
      ]);
      const d = detail.status === "fulfilled" ? detail.value : null;
      const event = d?.entry.calendar_event ?? null;
      let eventList: Glossary[] | null = null;
      let eventFailed = false;
      if (event) {
        try {
          eventList = (await facade.eventGlossaries(event.key, event.title, null)) ?? [];
        } catch {
          eventFailed = true;
        }
      }
      if (!live) return;
      const list = glossaries.status === "fulfilled" ? glossaries.value : null;
      const text = transcriptText(d);
      if (text !== state.transcript) {
        // A new transcript text starts the suggestions over.
        state.transcript = text;
        state.candidates = null;
        state.done = new Set();
        state.queryError = false;
      }
      if (list && state.linked === null && !eventFailed) {
        const found = linkedDestination(eventList, list);
        state.linked = found.linked;
        state.destination = found.destination ? { id: found.destination.id, name: found.destination.name } : null;
        state.choiceRequired = found.choiceRequired;
      }
      setChoice(state.destination?.id ?? "");
      setName(state.destination?.name ?? event?.title ?? d?.entry.title ?? "");
      setLoaded({
        detail: d,
        glossaries: list,
        eventFailed,
        detailFailed: d === null,
        mode: mode.status === "fulfilled" ? mode.value : null,
        readiness: readiness.status === "fulfilled" ? readiness.value.state : null,
      });
    })();
    return () => {
      live = false;
    };
  }, [facade, runId, attempt]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!loaded) return <p role="status">{t("Loading meeting terms…")}</p>;

  const { detail, glossaries } = loaded;
  const event = detail?.entry.calendar_event ?? null;
  const held: TermSaveRecord | null = state.saver?.pending ?? null;
  const locked = saving || held !== null;
  const draftKey = reviewing?.original ?? "";
  const creating = choice === "";
  const failedLoad = loaded.detailFailed || loaded.eventFailed || glossaries === null || loaded.mode === null;
  const modeLabel = processingModeLabel(loaded.mode);

  const editTerm = (value: string) => {
    setTerm(value);
    state.drafts.set(draftKey, value);
    if (shownError) setFieldError(termError(value));
  };
  const review = (candidate: TermCandidate | null) => {
    setReviewing(candidate);
    const key = candidate?.original ?? "";
    setTerm(state.drafts.get(key) ?? candidate?.suggestion ?? "");
    setFieldError(null);
    setShownError(false);
  };
  const choose = (id: string) => {
    setChoice(id);
    setChoiceMessage(false);
    state.choiceRequired = false;
    const glossary = glossaries?.find((g) => g.id === id);
    setName(glossary ? glossary.name : (event?.title ?? detail?.entry.title ?? ""));
  };

  const save = async () => {
    if (saving) return;
    if (!held) {
      if (state.choiceRequired) {
        setChoiceMessage(true);
        return;
      }
      const problem = termError(term);
      if (problem) {
        setShownError(true);
        setFieldError(problem);
        termField.current?.focus();
        return;
      }
      if (name.trim() === "") {
        setNameError(t("Enter a glossary name"));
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
    const withEvent = creating && event !== null && !state.choiceRequired && linkEvent;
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
    setChoice(glossary.id);
    setName(glossary.name);
    setSaved({ id: glossary.id, name: glossary.name, linked: (state.linked ?? []).includes(glossary.id) });
    onSaved?.();
    requestAnimationFrame(() => savedHeading.current?.focus());
  };

  const findSuggestions = async () => {
    if (state.pending) return;
    const mine = ++state.generation;
    state.pending = true;
    setModeChanged(false);
    refresh();
    const settle = (apply: () => void) => {
      if (mine !== state.generation) return;
      state.pending = false;
      apply();
      refresh();
    };
    try {
      const access = await facade.operationReadiness("term_suggestions", runId);
      if (access.state !== "ready") {
        settle(() => setLoaded((old) => (old ? { ...old, readiness: access.state } : old)));
        return;
      }
      const mode = await facade.speakerProcessingMode();
      if (mode !== loaded.mode) {
        settle(() => {
          setModeChanged(true);
          setLoaded((old) => (old ? { ...old, mode } : old));
        });
        return;
      }
      const reply = await facade.termSuggestions(state.transcript, crypto.randomUUID());
      const again = (await facade.transcriptDetail(runId)) as TranscriptDetail;
      settle(() => {
        if (transcriptText(again) !== state.transcript) {
          state.queryError = true;
          setSaveError(t("The transcript changed. Reopen this dialog to check the latest text."));
          return;
        }
        state.queryError = false;
        state.candidates = reply.candidates ?? [];
      });
    } catch {
      settle(() => (state.queryError = true));
    }
  };

  if (saved) {
    const linkedText = saved.linked
      ? t("This glossary is already linked to the event. Review its terms on the next start screen.")
      : event
        ? t("To reuse these terms for this event, explicitly save the event association on the start screen.")
        : t("For conversations without a calendar event, load the glossary manually on the start screen.");
    return (
      <section className="term-saved" aria-labelledby="term-saved-heading">
        <h3 id="term-saved-heading" ref={savedHeading} tabIndex={-1}>
          {t("Term registered")}
        </h3>
        <p>{t("Saved to {0}", saved.name)}</p>
        <p className="muted">{t("Glossary terms are used for cloud transcription only.")}</p>
        <p className="muted">{linkedText}</p>
        <div className="term-footer">
          <Button
            onPress={() => {
              setSaved(null);
              review(null);
            }}
          >
            {t("Register another term")}
          </Button>
          <Button variant="primary" onPress={onDone}>
            {t("Done")}
          </Button>
        </div>
      </section>
    );
  }

  const text = state.transcript;
  const found = reviewing ? occurrence(text, reviewing.original, detail?.segments ?? []) : null;
  const utterance = found?.utterance != null && detail ? detail.segments[found.utterance] : null;
  const open = (state.candidates ?? []).filter((c) => !state.done.has(c.original));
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
          aria-invalid={fieldError ? true : undefined}
          aria-describedby={fieldError ? "term-field-error" : undefined}
          onChange={(e) => editTerm(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void save();
            }
          }}
        />
      </label>
      {fieldError ? (
        <p id="term-field-error" className="field-error" role="alert">
          {fieldError}
        </p>
      ) : null}
      {glossaries ? (
        <div className="term-destination">
          <GlossaryChoice glossaries={glossaries} value={held ? (held.id ?? "") : choice} disabled={locked} onChoose={choose} />
          {state.choiceRequired || choiceMessage ? (
            <p className={choiceMessage ? "field-error" : "muted"} role={choiceMessage ? "alert" : undefined}>
              {t("Choose a glossary for this term. Multiple glossaries are linked to this event.")}
            </p>
          ) : null}
          {creating ? (
            <label className="term-field">
              <span>{t("Glossary name")}</span>
              <input ref={nameField} value={held ? held.name : name} readOnly={locked} onChange={(e) => (setName(e.currentTarget.value), setNameError(null))} />
            </label>
          ) : null}
          {nameError ? (
            <p className="field-error" role="alert">
              {nameError}
            </p>
          ) : null}
          {creating && event && !state.choiceRequired ? (
            <label className="term-check">
              <input type="checkbox" checked={held ? held.event !== null : linkEvent} disabled={locked} onChange={(e) => setLinkEvent(e.currentTarget.checked)} />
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
        <div className="term-suggestions">
          {offered ? (
            <p>
              <Button isDisabled={loaded.readiness === "login_required" || state.pending} onPress={() => void findSuggestions()}>
                {state.queryError ? t("Try finding terms again") : t("Find term suggestions")}
              </Button>
              {loaded.readiness === "login_required" ? <span className="muted"> {t("Sign-in required")}</span> : null}
            </p>
          ) : state.queryError && suggestionsOffered(loaded.readiness, loaded.mode !== null, text, false) ? (
            <p>
              <Button isDisabled={state.pending} onPress={() => void findSuggestions()}>
                {t("Try finding terms again")}
              </Button>
            </p>
          ) : null}
          {modeChanged ? (
            <p role="alert">
              {modeLabel ? `${t(modeLabel)} — ` : null}
              {t("The destination changed. Review it before trying again.")}
            </p>
          ) : null}
          {state.queryError ? <p role="alert">{t("Suggestions could not be confirmed. Retrying may incur another charge. You can register a term manually.")}</p> : null}
          {state.candidates ? (
            <>
              <p role="status">
                {state.candidates.length === 0
                  ? t("No candidates found. This does not mean every term is correct.")
                  : open.length === 0
                    ? t("All suggested terms have been reviewed.")
                    : t("Suggestions may be wrong or miss terms. Check each one in context.")}
              </p>
              <div className="term-candidates">
                {open.map((c) => (
                  <Button key={c.original} variant="secondary" onPress={() => review(c)}>
                    {t("Review {0}", c.original)}
                  </Button>
                ))}
              </div>
            </>
          ) : null}
          <Button variant="link" onPress={() => setEditor(true)}>
            {t("Manage glossary terms…")}
          </Button>
        </div>
      ) : null}
      <div className="term-footer">
        {reviewing && !held ? (
          <>
            <Button onPress={() => review(null)}>{t("Decide later")}</Button>
            <Button
              onPress={() => {
                state.done.add(reviewing.original);
                review(null);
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
