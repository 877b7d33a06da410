// Edits a whole glossary: load an existing one or start a new one, add terms as chips (Enter or a
// multi-line paste), edit or remove them, and save the glossary under its name.
import { useEffect, useRef, useState } from "react";
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { DialogShell } from "../components/DialogShell";
import { Notice } from "../components/Status";
import { useFacade } from "../native/FacadeContext";
import { errorText } from "../shared/errors";
import { mergeTerms, pastedTerms, type Glossary } from "../newTranscription/terms";
import { GlossaryChoice } from "./GlossaryChoice";

export interface GlossaryEditorProps {
  onClose(): void;
  onSaved(glossary: Glossary): void;
}

export function GlossaryEditor({ onClose, onSaved }: GlossaryEditorProps) {
  useLanguage();
  const facade = useFacade();
  const [glossaries, setGlossaries] = useState<Glossary[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [chosen, setChosen] = useState("");
  const [name, setName] = useState("");
  const [terms, setTerms] = useState<string[]>([]);
  const [input, setInput] = useState("");
  const [status, setStatus] = useState("");
  const [nameError, setNameError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const nameRef = useRef<HTMLInputElement>(null);
  const chips = useRef<HTMLUListElement>(null);

  useEffect(() => {
    let live = true;
    setLoadError(null);
    setGlossaries(null);
    facade.listGlossaries().then(
      (list) => live && setGlossaries(list),
      (reason) => live && setLoadError(errorText(reason)),
    );
    return () => {
      live = false;
    };
  }, [facade, attempt]);

  const update = (next: string[]) => {
    setTerms(next);
    setStatus(t("Glossary contains {0} terms", next.length));
  };
  const add = (...pieces: string[]) => update(mergeTerms(terms, pieces));
  const choose = (id: string) => {
    setChosen(id);
    const glossary = glossaries?.find((g) => g.id === id);
    setName(glossary?.name ?? "");
    update(glossary ? mergeTerms(glossary.terms) : []);
  };
  const edit = (term: string) => {
    const rest = terms.filter((x) => x !== term);
    update(input.trim() === "" ? rest : mergeTerms(rest, [input]));
    setInput(term);
    inputRef.current?.focus();
  };
  const remove = (term: string) => {
    const rest = terms.filter((x) => x !== term);
    setTerms(rest);
    setStatus(t("Removed term {0}", term));
    inputRef.current?.focus();
  };

  const save = async () => {
    if (saving) return;
    if (name.trim() === "") {
      setNameError(t("Enter a glossary name"));
      nameRef.current?.focus();
      return;
    }
    setSaving(true);
    setSaveError(null);
    try {
      const saved = await facade.saveGlossary(name.trim(), mergeTerms(terms, [input]), chosen === "" ? null : chosen);
      onSaved(saved);
    } catch (reason) {
      setSaveError(errorText(reason));
    } finally {
      setSaving(false);
    }
  };

  return (
    <DialogShell
      title={t("Terms used in this meeting")}
      isOpen
      onClose={onClose}
      busy={saving}
      dismissable
      footer={
        <>
          <Button isDisabled={saving} onPress={onClose}>
            {t("Cancel")}
          </Button>
          <Button variant="primary" isDisabled={saving || glossaries === null} onPress={() => void save()}>
            {saving ? t("Saving…") : t("Save")}
          </Button>
        </>
      }
    >
      <div className="glossary-editor">
        <p>{t("Register technical terms and product names commonly used in this meeting.")}</p>
        {loadError ? (
          <Notice actions={<Button variant="link" onPress={() => setAttempt((n) => n + 1)}>{t("Retry")}</Button>}>{loadError}</Notice>
        ) : glossaries === null ? (
          <p role="status">{t("Loading glossaries…")}</p>
        ) : (
          <>
            <GlossaryChoice glossaries={glossaries} value={chosen} disabled={saving} onChoose={choose} />
            <label className="term-field">
              <span>{t("Glossary name")}</span>
              <input ref={nameRef} value={name} readOnly={saving} onChange={(e) => (setName(e.currentTarget.value), setNameError(null))} />
            </label>
            {nameError ? (
              <p className="field-error" role="alert">
                {nameError}
              </p>
            ) : null}
            <div className="glossary-chips-box">
              <ul className="glossary-chips" ref={chips}>
                {terms.map((term) => (
                  <li key={term} className="glossary-chip">
                    <button type="button" className="glossary-chip-text" aria-label={t("Edit term {0}", term)} disabled={saving} onClick={() => edit(term)}>
                      {term}
                    </button>
                    <button type="button" className="glossary-chip-remove" aria-label={t("Remove term {0}", term)} disabled={saving} onClick={() => remove(term)}>
                      ×
                    </button>
                  </li>
                ))}
              </ul>
              <input
                ref={inputRef}
                className="glossary-input"
                aria-label={t("Enter a term…")}
                placeholder={t("Enter a term…")}
                value={input}
                readOnly={saving}
                onChange={(e) => setInput(e.currentTarget.value)}
                onKeyDown={(e) => {
                  if (e.nativeEvent.isComposing) return;
                  if (e.key === "Enter") {
                    e.preventDefault();
                    if (input.trim() !== "") add(input);
                    setInput("");
                  } else if (e.key === "Backspace" && input === "" && terms.length > 0) {
                    e.preventDefault();
                    chips.current?.querySelector<HTMLButtonElement>("li:last-child .glossary-chip-text")?.focus();
                  }
                }}
                onPaste={(e) => {
                  const pieces = pastedTerms(e.clipboardData.getData("text"));
                  if (!pieces) return;
                  e.preventDefault();
                  add(input, ...pieces);
                  setInput("");
                }}
              />
            </div>
            <p className="visually-hidden" role="status">
              {status}
            </p>
            <p className="muted small">{t("Press Enter to add. You can also paste multiple terms.")}</p>
            <p className="muted small">{t("Saved glossaries can be loaded when starting a transcription.")}</p>
          </>
        )}
        {saveError ? (
          <p className="field-error" role="alert">
            {saveError}
          </p>
        ) : null}
      </div>
    </DialogShell>
  );
}
