// The terms editor of a new transcription, the meeting's saved glossaries and the glossary picker.
import { useEffect, useRef, useState } from "react";
import { Button } from "../components/Button";
import { Checkbox } from "../components/Layout";
import { DialogShell } from "../components/DialogShell";
import { Notice, PendingStatus } from "../components/Status";
import { useFacade } from "../native/FacadeContext";
import { t, useLanguage } from "../i18n";
import { errorText } from "../shared/errors";
import { matchesAll } from "../shared/words";
import type { CandidateChoice } from "./model";
import { glossaryPreview, mergeTerms, pastedTerms, VISIBLE_TERMS, type Glossary } from "./terms";

const LOADING_LINE_DELAY_MS = 250;

export interface TermsState {
  input: string;
  sources: Glossary[];
  resolved: boolean;
}

// Loads the meeting's glossaries once for a calendar-based candidate; the user's edits win.
export function useMeetingTerms(p: {
  candidate: CandidateChoice | null;
  recording: boolean;
  terms: TermsState;
  setTerms(update: (t: TermsState) => TermsState): void;
  setKeywords(update: (k: string[]) => string[]): void;
}) {
  const facade = useFacade();
  const [state, setState] = useState<{ loading: boolean; error: boolean; tick: number }>({ loading: false, error: false, tick: 0 });
  const wanted = !!p.candidate && p.candidate.basis !== "audio_activity" && p.recording && !p.terms.resolved;
  useEffect(() => {
    if (!wanted) return;
    let live = true;
    setState((s) => ({ ...s, loading: true, error: false }));
    facade.eventGlossaries(p.candidate!.id, p.candidate!.title ?? null, null).then(
      (glossaries) => {
        if (!live) return;
        const list = glossaries ?? [];
        p.setKeywords((k) => mergeTerms(k, ...list.map((g) => g.terms)));
        p.setTerms((x) => ({ ...x, sources: list, resolved: true }));
        setState((s) => ({ ...s, loading: false }));
      },
      () => live && setState((s) => ({ ...s, loading: false, error: true })),
    );
    return () => {
      live = false;
      setState((s) => ({ ...s, loading: false }));
    };
  }, [facade, wanted, p.candidate?.id, state.tick]);
  return { loading: wanted && state.loading, error: state.error && !p.terms.resolved, retry: () => setState((s) => ({ ...s, tick: s.tick + 1, error: false })) };
}

export interface TermsEditorProps {
  terms: string[];
  onChange(terms: string[]): void;
  state: TermsState;
  setState(update: (t: TermsState) => TermsState): void;
  candidate: CandidateChoice | null;
  disabled: boolean;
  pending: boolean;
  loadError: boolean;
  onRetry(): void;
}

export function TermsEditor(p: TermsEditorProps) {
  useLanguage();
  const [showAll, setShowAll] = useState(false);
  const [picker, setPicker] = useState(false);
  const [announce, setAnnounce] = useState("");
  const [slow, setSlow] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const composing = useRef(false);

  useEffect(() => {
    if (!p.pending) return setSlow(false);
    const timer = setTimeout(() => setSlow(true), LOADING_LINE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [p.pending]);

  // Any edit of the terms or the input counts as touching them.
  const touch = (input: string, sources = p.state.sources) => p.setState(() => ({ input, sources, resolved: true }));
  const add = (pieces: string[] = []) => {
    p.onChange(mergeTerms(p.terms, [p.state.input], pieces));
    touch("");
    setShowAll(true);
  };
  const visible = showAll ? p.terms : p.terms.slice(0, VISIBLE_TERMS);

  return (
    <section className="nt-section nt-terms" aria-labelledby="nt-terms-heading">
      <h3 id="nt-terms-heading">{t("Terms")}</h3>
      <div className="nt-row">
        <span className="nt-field-label">{t("Terms for this transcription")}</span>
        {p.state.sources.length > 0 ? <span className="muted small">{t("Loaded from {0}", p.state.sources.map((g) => g.name).join(" · "))}</span> : null}
      </div>
      <PendingStatus pending={p.pending && slow}>{p.pending && slow ? t("Loading meeting terms…") : null}</PendingStatus>
      <ul className="nt-term-list" ref={list}>
        {visible.map((term) => (
          <li key={term} className="nt-term">
            <button
              type="button"
              className="nt-term-edit"
              aria-label={t("Edit term {0}", term)}
              disabled={p.disabled}
              onClick={() => {
                p.onChange(mergeTerms(p.terms.filter((x) => x !== term), [p.state.input]));
                touch(term);
                input.current?.focus();
              }}
            >
              {term}
            </button>
            <button
              type="button"
              className="nt-term-remove"
              aria-label={t("Remove term {0}", term)}
              disabled={p.disabled}
              onClick={() => {
                p.onChange(p.terms.filter((x) => x !== term));
                touch(p.state.input);
                setAnnounce(t("Removed term {0}", term));
                input.current?.focus();
              }}
            >
              ×
            </button>
          </li>
        ))}
        {!showAll && p.terms.length > VISIBLE_TERMS ? (
          <li>
            <Button variant="link" isDisabled={p.disabled} onPress={() => setShowAll(true)}>
              {t("{0} more terms", p.terms.length - VISIBLE_TERMS)}
            </Button>
          </li>
        ) : null}
      </ul>
      <span className="visually-hidden" aria-live="polite">
        {announce}
      </span>
      <label className="nt-term-input">
        <span className="nt-field-label">{t("Keywords")}</span>
        <input
          ref={input}
          type="text"
          value={p.state.input}
          placeholder={t("Enter a term…")}
          disabled={p.disabled}
          onChange={(e) => touch(e.target.value)}
          onCompositionStart={() => (composing.current = true)}
          onCompositionEnd={() => (composing.current = false)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.metaKey && !e.ctrlKey && !composing.current && !e.nativeEvent.isComposing) {
              e.preventDefault();
              add();
            } else if (e.key === "Backspace" && p.state.input === "" && p.terms.length > 0) {
              e.preventDefault();
              if (p.terms.length > VISIBLE_TERMS) setShowAll(true);
              requestAnimationFrame(() => list.current?.querySelectorAll<HTMLButtonElement>(".nt-term-edit").item(p.terms.length - 1)?.focus());
            }
          }}
          onPaste={(e) => {
            const pieces = pastedTerms(e.clipboardData.getData("text"));
            if (!pieces) return;
            e.preventDefault();
            add(pieces);
          }}
        />
      </label>
      <div>
        <Button isDisabled={p.disabled} onPress={() => setPicker(true)}>
          {t("Add from glossary…")}
        </Button>
      </div>
      {p.loadError ? (
        <Notice tone="warning" title={t("Terms")} actions={<Button variant="link" onPress={p.onRetry}>{t("Retry")}</Button>}>
          {t("Could not load meeting terms. Current terms are kept.")}
        </Notice>
      ) : null}
      {picker ? (
        <GlossaryPicker
          chosen={p.state.sources.map((g) => g.id)}
          candidate={p.candidate}
          onClose={() => setPicker(false)}
          onAdd={(glossaries) => {
            p.onChange(mergeTerms(p.terms, [p.state.input], ...glossaries.map((g) => g.terms)));
            const sources = [...p.state.sources.filter((g) => !glossaries.some((x) => x.id === g.id)), ...glossaries];
            touch("", sources);
            setPicker(false);
          }}
        />
      ) : null}
    </section>
  );
}

function GlossaryPicker(p: { chosen: string[]; candidate: CandidateChoice | null; onClose(): void; onAdd(glossaries: Glossary[]): void }) {
  useLanguage();
  const facade = useFacade();
  const [load, setLoad] = useState<{ state: "loading" } | { state: "failed"; error: string } | { state: "done"; list: Glossary[] }>({ state: "loading" });
  const [tick, setTick] = useState(0);
  const [query, setQuery] = useState("");
  const [checked, setChecked] = useState<string[]>(p.chosen);
  const bindable = !!p.candidate && p.candidate.basis !== "audio_activity";
  const [remember, setRemember] = useState(bindable);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    setLoad({ state: "loading" });
    facade.listGlossaries().then(
      (list) => live && setLoad({ state: "done", list }),
      (e) => live && setLoad({ state: "failed", error: errorText(e) }),
    );
    return () => {
      live = false;
    };
  }, [facade, tick]);

  const all = load.state === "done" ? load.list : [];
  const shown = all.filter((g) => matchesAll(g.name, query));
  const nothing = checked.length === 0;
  const label = nothing && remember ? "Save selection" : "Add terms";
  const submit = async () => {
    setSaving(true);
    setError(null);
    try {
      if (remember && bindable) await facade.eventGlossaries(p.candidate!.id, p.candidate!.title ?? null, checked);
      p.onAdd(all.filter((g) => checked.includes(g.id)));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <DialogShell
      title={t("Add from glossary…")}
      isOpen
      busy={saving}
      onClose={p.onClose}
      height={640}
      width={560}
      footer={
        <div className="nt-footer-buttons">
          <Button isDisabled={saving} onPress={p.onClose}>
            {t("Cancel")}
          </Button>
          <Button variant="primary" isDisabled={load.state !== "done" || (nothing && !remember)} pending={saving} onPress={() => void submit()}>
            {t(label)}
          </Button>
        </div>
      }
    >
      <div className="nt-glossaries">
        <p className="muted">{t("Add saved words to this transcription. Existing words are kept.")}</p>
        <label className="nt-term-input">
          <span className="nt-field-label">{t("Search glossaries")}</span>
          <input type="search" value={query} placeholder={t("Separate words with spaces to match all of them")} onChange={(e) => setQuery(e.target.value)} />
        </label>
        <PendingStatus pending={load.state === "loading"}>{load.state === "loading" ? t("Loading glossaries…") : null}</PendingStatus>
        {load.state === "failed" ? (
          <Notice actions={<Button variant="link" onPress={() => setTick((n) => n + 1)}>{t("Retry")}</Button>}>{load.error}</Notice>
        ) : null}
        {load.state === "done" && all.length === 0 ? <p className="muted">{t("No glossaries yet. Register terms from a transcript result.")}</p> : null}
        {load.state === "done" && all.length > 0 && shown.length === 0 ? <p className="muted">{t("No matching glossaries")}</p> : null}
        <div className="nt-glossary-list">
          {shown.map((g) => {
            const on = checked.includes(g.id);
            return (
              <Checkbox
                key={g.id}
                isSelected={on}
                isDisabled={saving || (g.terms.length === 0 && !on)}
                onChange={(v) => setChecked((c) => (v ? [...c, g.id] : c.filter((id) => id !== g.id)))}
              >
                <strong>{g.name}</strong> <span className="muted small">{glossaryPreview(g) ?? t("No terms")}</span>
              </Checkbox>
            );
          })}
        </div>
        {bindable ? (
          <>
            <Checkbox isSelected={remember} isDisabled={saving} onChange={setRemember}>
              {t("Use this selection for this meeting next time")}
            </Checkbox>
            <p className="muted small">{t("Changes to individual words do not update saved glossaries.")}</p>
          </>
        ) : null}
        {error ? <p className="error-text">{error}</p> : null}
      </div>
    </DialogShell>
  );
}
