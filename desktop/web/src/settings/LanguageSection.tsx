// The language section: display, recognition and generation languages, in the form its caller needs.
import { useEffect, useRef, useState } from "react";
import { setLanguage, t, useLanguage, type Language } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import type { LanguageSettings } from "../native/facade";
import type { LanguageSection as SectionName } from "../native/facade/settings";
import { Button } from "../components/Button";
import { Select, SettingsRow, SettingsSection, type ChoiceOption } from "../components/Layout";
import { Notice, PendingStatus } from "../components/Status";
import { errorText } from "../shared/errors";
import { useLatestRequest } from "../shared/useLatestRequest";
import "./language.css";

export type LanguageForm = SectionName | "onboarding";

// The settings as read; fields a reply leaves out keep these defaults.
export interface Languages {
  display_language: Language;
  display_automatic: boolean;
  system_language: Language | null;
  transcription_language: "ja" | "en" | "auto";
  generation_language: Language;
  editable: boolean;
  extra: Record<string, unknown>;
}

const asLanguage = (value: unknown): Language | null => (value === "ja" || value === "en" ? value : null);

// The Mac's language in the app's two display languages: Japanese, or English for any other known one.
function systemLanguage(value: unknown): Language | null {
  if (typeof value !== "string" || value.trim() === "") return null;
  return value.toLowerCase().startsWith("ja") ? "ja" : "en";
}

export function languagesFrom(reply: LanguageSettings): Languages {
  const transcription = reply.transcription_language;
  return {
    display_language: asLanguage(reply.display_language) ?? "ja",
    display_automatic: reply.display_automatic === true,
    system_language: systemLanguage(reply.system_language),
    transcription_language: transcription === "en" || transcription === "auto" ? transcription : "ja",
    generation_language: asLanguage(reply.generation_language) ?? "ja",
    // Only an explicit false locks the settings (a command-line configuration the app does not manage).
    editable: reply.editable !== false,
    extra: reply,
  };
}

export function settingsOf(languages: Languages): LanguageSettings {
  const { display_language, display_automatic, transcription_language, generation_language } = languages;
  return { ...languages.extra, display_language, display_automatic, transcription_language, generation_language };
}

export type DisplayChoice = "auto" | Language;

// The fields a display choice sets.
export function displayChoice(choice: DisplayChoice, current: Languages): Pick<Languages, "display_language" | "display_automatic"> {
  if (choice === "auto") return { display_language: current.system_language ?? current.display_language, display_automatic: true };
  return { display_language: choice, display_automatic: current.system_language !== null ? false : current.display_automatic };
}

// The part of `choice` a section saves, merged into the loaded settings.
export function mergeSection(loaded: Languages, choice: Languages, section: SectionName): Languages {
  if (section === "display") return { ...loaded, display_language: choice.display_language, display_automatic: choice.display_automatic };
  if (section === "transcription") {
    return { ...loaded, transcription_language: choice.transcription_language, generation_language: choice.generation_language };
  }
  return { ...loaded, ...choice, extra: loaded.extra };
}

function sameSection(a: Languages, b: Languages, section: SectionName): boolean {
  const display = a.display_language === b.display_language && a.display_automatic === b.display_automatic;
  const transcription = a.transcription_language === b.transcription_language && a.generation_language === b.generation_language;
  return section === "display" ? display : section === "transcription" ? transcription : display && transcription;
}

export interface LanguageSectionProps {
  form: LanguageForm;
  // Called when a save ends (either way) and while one runs.
  onSaveEnd?(): void;
  onSavingChange?(saving: boolean): void;
  setBusy?(busy: boolean): void;
  footnote?: string;
}

export function LanguageSection({ form, onSaveEnd, onSavingChange, setBusy, footnote }: LanguageSectionProps) {
  useLanguage();
  const facade = useFacade();
  const [loaded, setLoaded] = useState<Languages | null>(null);
  const [choice, setChoice] = useState<Languages | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const request = useLatestRequest();
  const savingRef = useRef(false);
  const section: SectionName = form === "onboarding" ? "display" : form;

  useEffect(() => {
    const mine = request.begin();
    facade.languageSettings().then(
      (reply) => {
        if (!mine()) return;
        const languages = languagesFrom(reply);
        setLoaded(languages);
        setChoice(languages);
      },
      (failure: unknown) => mine() && setReadError(errorText(failure)),
    );
    return () => {
      request.drop();
    };
  }, [facade]);

  const save = (next: Languages) => {
    if (savingRef.current || !loaded || !loaded.editable) return;
    const merged = mergeSection(loaded, next, section);
    const mine = request.begin();
    savingRef.current = true;
    setSaving(true);
    setBusy?.(true);
    onSavingChange?.(true);
    setChoice(merged);
    setSaveError(null);
    facade.saveLanguageSettings(settingsOf(merged), section).then(
      () => {
        if (!mine()) return;
        setLoaded(merged);
        setChoice(merged);
        setLanguage(merged.display_language);
      },
      (failure: unknown) => {
        if (!mine()) return;
        setSaveError(errorText(failure));
        if (form === "onboarding") setChoice(loaded);
      },
    ).finally(() => {
      savingRef.current = false;
      setSaving(false);
      setBusy?.(false);
      onSavingChange?.(false);
      onSaveEnd?.();
    });
  };

  const locked = saving || !loaded || !loaded.editable;
  const displayOptions: ChoiceOption<DisplayChoice>[] = [
    ...(choice?.system_language ? [{ value: "auto" as const, label: t("settings.language.use-mac") }] : []),
    { value: "ja", label: t("settings.language.ja") },
    { value: "en", label: t("settings.language.en") },
  ];
  const displayValue: DisplayChoice | null = choice ? (choice.display_automatic && choice.system_language ? "auto" : choice.display_language) : null;
  const picker = (label: string) => (
    <Select
      label={label}
      options={displayOptions}
      value={displayValue}
      isDisabled={locked}
      onChange={(value) => choice && save({ ...choice, ...displayChoice(value, choice) })}
    />
  );

  if (form === "onboarding") {
    return (
      <div className="language-onboarding">
        <span>{t("settings.language.onboarding-label")}</span>
        {picker(t("settings.language.onboarding-label"))}
        {saveError ? <Notice>{saveError}</Notice> : null}
      </div>
    );
  }

  const title = form === "display" ? t("settings.language.display-title") : form === "transcription" ? t("Speech and generated content") : t("Language settings");
  const retry = saveError !== null && !saving && loaded !== null && choice !== null && !sameSection(loaded, choice, section);
  return (
    <SettingsSection
      title={title}
      status={<PendingStatus pending={saving}>{t("Saving…")}</PendingStatus>}
      footnote={footnote}
      feedback={
        <>
          {loaded && !loaded.editable ? <p className="small muted">{t("Edit language settings in the connected CLI configuration.")}</p> : null}
          {readError ? <Notice>{readError}</Notice> : null}
          {saveError ? (
            <Notice
              actions={
                retry ? (
                  <Button onPress={() => choice && save(choice)}>{t("Retry saving")}</Button>
                ) : undefined
              }
            >
              {saveError}
            </Notice>
          ) : null}
        </>
      }
    >
      {form !== "transcription" ? <SettingsRow label={t("Display language")} control={picker(t("Display language"))} /> : null}
      {form !== "display" ? (
        <>
          <SettingsRow
            label={t("Speech recognition language")}
            description={t("Speech is transcribed in its original language. Changes apply to the next transcription; running jobs keep their current settings.")}
            control={
              <Select
                label={t("Speech recognition language")}
                options={[
                  { value: "ja", label: t("settings.language.ja") },
                  { value: "en", label: t("settings.language.en") },
                  { value: "auto", label: t("settings.language.automatic") },
                ]}
                value={choice?.transcription_language ?? null}
                isDisabled={locked}
                onChange={(value) => choice && save({ ...choice, transcription_language: value })}
              />
            }
          />
          <SettingsRow
            label={t("Generation language")}
            description={t("Applies to new titles, summaries, and topics. Saved content changes only when you explicitly regenerate it.")}
            control={
              <Select
                label={t("Generation language")}
                options={[
                  { value: "ja", label: t("settings.language.ja") },
                  { value: "en", label: t("settings.language.en") },
                ]}
                value={choice?.generation_language ?? null}
                isDisabled={locked}
                onChange={(value) => choice && save({ ...choice, generation_language: value })}
              />
            }
          />
        </>
      ) : null}
    </SettingsSection>
  );
}
