// The registration form of a speaker: a new speaker, a replacement sample or the own voice from a WAV
// file or a saved conversation's voice candidate; also embedded (without source choice) in the inline panel.
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { useSnackbar } from "../components/Snackbar";
import { useFacade } from "../native/FacadeContext";
import type { EventParticipant, RegisteredSpeaker } from "../native/facade/speakers";
import { errorText } from "../shared/errors";
import { sampleTargetMs } from "./model";
import { NameSuggestion, ParticipantPicker } from "./NameSuggestion";
import { SamplePlayer } from "./SamplePlayer";
import { ConversationSampleFields, WavSampleFields } from "./SampleFields";
import { useSpeakerIdentity } from "./useSpeakerIdentity";
import { useConversationSample, useSamplePreview, useSampleSection, useWavSample, type SampleSource } from "./useRegistrationSample";

export type FormMode = "new" | "replace" | "own" | "inline";

export interface InlineSetup {
  header: ReactNode;
  sampleLoaded: boolean;
  sampleBusy: boolean;
  participants: readonly EventParticipant[];
  draft: { name: string; id: string };
  onDraft(draft: { name: string; id: string }): void;
  register(id: string | null, name: string): Promise<string>;
  // Links the event participant the fields were filled from to the registered speaker.
  linkPerson?(personKey: string, speakerId: string): Promise<void>;
  onBusy?(busy: boolean): void;
  notice?: ReactNode;
}

export interface RegistrationFormProps {
  mode: FormMode;
  replacing?: RegisteredSpeaker | null;
  inline?: InlineSetup;
  // Told of every speaker registered here, before the remaining steps run.
  onRegistered?(id: string, name: string): void;
  // The owner's completion; a failure is shown and "Retry" runs it again without registering twice.
  complete(id: string, name: string): Promise<void>;
  onCancel?(): void;
  onBusy?(busy: boolean): void;
}

export function RegistrationForm({ mode, replacing, inline, onRegistered, complete, onCancel, onBusy }: RegistrationFormProps) {
  useLanguage();
  const facade = useFacade();
  const snackbar = useSnackbar();
  const identity = useSpeakerIdentity(inline?.draft, inline?.onDraft);
  const { name, id, fill } = identity;
  const [source, setSource] = useState<SampleSource>("wav");
  const [saving, setSaving] = useState(false);
  const [generating, setGenerating] = useState(false);
  const [registered, setRegistered] = useState<{ id: string; name: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const preview = useSamplePreview(facade, setError);
  const wav = useWavSample(preview.discard);
  const conversation = useConversationSample(facade, source === "conversation", preview.discard);
  const section = useSampleSection(source, wav, conversation);
  const previewBytes = preview.of(section);
  const previewCurrent = previewBytes !== null;
  const previewing = preview.previewing;
  const submitting = useRef(false);
  const inlineMode = mode === "inline";
  const locked = saving || previewing || registered !== null;

  useEffect(() => onBusy?.(saving || previewing), [saving, previewing, onBusy]);

  const failureAfterRegistration = (reason: unknown) =>
    mode === "own"
      ? t("Speaker registered. Could not finish your voice setup: {0}", errorText(reason))
      : t("Voice saved. Could not refresh speakers: {0}", errorText(reason));

  // The event participant the fields were last filled from.
  const person = useRef<string | null>(null);

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (submitting.current || saving || generating) return;
    const trimmedName = name.trim();
    const trimmedId = id.trim();
    if (!registered) {
      if (inlineMode ? !inline?.sampleLoaded : !section || !previewCurrent) return;
      if (mode !== "replace" && trimmedName === "") return;
      if (!inlineMode && mode !== "replace" && trimmedId === "") return;
    }
    submitting.current = true;
    setSaving(true);
    setError(null);
    let done = registered;
    try {
      if (!done) {
        try {
          if (inlineMode) {
            done = { id: await inline!.register(trimmedId === "" ? null : trimmedId, trimmedName), name: trimmedName };
          } else {
            const speakerId = mode === "replace" && replacing ? replacing.id : trimmedId;
            const displayName = mode === "replace" && replacing ? replacing.display_name : trimmedName;
            await facade.saveSpeaker({
              id: speakerId,
              display_name: displayName,
              path: section!.path,
              start_second: section!.startSecond,
              duration_ms: section!.durationMs,
              replace: mode === "replace",
            });
            done = { id: speakerId, name: displayName };
          }
        } catch (reason) {
          setError(errorText(reason));
          return;
        }
        setRegistered(done);
        identity.askSuggestionAgain();
        onRegistered?.(done.id, done.name);
      }
      try {
        if (mode === "own") {
          await facade.saveOwnSpeaker(done.id);
        }
        if (inlineMode && person.current !== null && inline?.linkPerson) await inline.linkPerson(person.current, done.id);
        await complete(done.id, done.name);
      } catch (reason) {
        setError(failureAfterRegistration(reason));
      }
    } finally {
      submitting.current = false;
      setSaving(false);
    }
  };

  const submitLabel = registered
    ? t("Retry")
    : mode === "replace"
      ? t("Replace sample")
      : mode === "own"
        ? t("Register and set as me")
        : mode === "inline"
          ? t("Register voice")
          : t("Register speaker");
  const canSubmit =
    registered !== null ||
    ((inlineMode ? Boolean(inline?.sampleLoaded) : section !== null && previewCurrent) &&
      (mode === "replace" || name.trim() !== "") &&
      (inlineMode || mode === "replace" || id.trim() !== ""));
  const shortSample = section !== null && section.durationMs < sampleTargetMs;

  return (
    <form className="speakers-form" onSubmit={(event) => void submit(event)} aria-busy={saving || undefined}>
      {inline?.header}
      {inlineMode && inline && inline.participants.length > 0 ? (
        <ParticipantPicker
          participants={inline.participants}
          locked={locked}
          onGenerating={setGenerating}
          onFill={(displayName, speakerId, personKey) => {
            fill(displayName, speakerId);
            person.current = personKey;
          }}
        />
      ) : null}
      {mode === "replace" && replacing ? (
        <p>
          {t("Replace the voice sample for")} <strong>{replacing.display_name}</strong>
          {t(". The ID and display name stay the same.")}
        </p>
      ) : (
        <fieldset className="speakers-fields" disabled={locked}>
          <label className="field">
            <span>{t("Display name")}</span>
            <input
              required
              value={generating ? t("Generating display name…") : name}
              readOnly={generating}
              placeholder={t("Hanako Yamada")}
              onChange={(event) => identity.editName(event.currentTarget.value)}
            />
          </label>
          <label className="field">
            <span>{inlineMode ? t("Speaker ID (optional)") : t("Speaker ID")}</span>
            <input
              required={!inlineMode}
              value={generating ? t("Generating ID…") : id}
              readOnly={generating}
              placeholder="hanako_yamada"
              onChange={(event) => identity.editId(event.currentTarget.value)}
            />
          </label>
          <p className="speakers-muted">
            {inlineMode
              ? t("Leave blank to assign an ID automatically. It cannot be changed after registration.")
              : t("Choose a unique ID. It cannot be changed after registration.")}
          </p>
        </fieldset>
      )}
      {!inlineMode && mode !== "replace" ? (
        <NameSuggestion name={name} locked={locked || generating} generation={identity.suggestionGeneration} onUse={fill} />
      ) : null}
      {!inlineMode ? (
        <>
          <p>{t("Choose about 6 seconds of this person speaking alone.")}</p>
          <details className="speakers-tips">
            <summary>{t("Tips for a reliable sample")}</summary>
            <p>{t("Start with about 6 seconds of this person speaking naturally on their own. Avoid long silences, background music, loud noise, and overlapping voices.")}</p>
            <p>{t("Listen before saving. Duration alone does not tell us whether the sample will identify this person reliably.")}</p>
          </details>
          <fieldset className="speakers-fields" disabled={locked}>
            {mode === "replace" ? (
              <div role="radiogroup" aria-label={t("Sample source")} className="speakers-row">
                <span>{t("Sample source")}</span>
                {(["wav", "conversation"] as const).map((choice) => (
                  <label key={choice}>
                    <input
                      type="radio"
                      name="sample-source"
                      checked={source === choice}
                      onChange={() => {
                        setSource(choice);
                        preview.discard();
                      }}
                    />
                    {choice === "wav" ? t("WAV file") : t("Saved conversation")}
                  </label>
                ))}
              </div>
            ) : null}
            {source === "wav" ? (
              <WavSampleFields wav={wav} locked={locked} />
            ) : (
              <ConversationSampleFields sample={conversation} locked={locked} snackbar={snackbar} />
            )}
          </fieldset>
          {shortSample ? (
            <div role="status" className="speakers-notice" data-tone="warning">
              <strong>{t("Short voice sample")}</strong>
              <p>{t("This selection is shorter than the 6-second starting point. Try a longer section of clear speech from this person. You can still register this sample.")}</p>
            </div>
          ) : null}
          <div className="speakers-row">
            <Button
              pending={previewing}
              pendingLabel={t("Preparing preview…")}
              isDisabled={section === null || conversation.loading || locked}
              onPress={() => void preview.run(section)}
            >
              {t("Preview sample")}
            </Button>
          </div>
          {previewBytes ? (
            <>
              <SamplePlayer bytes={previewBytes} active />
              <p className="speakers-muted">
                {t("Preview the sample and check that only this person is speaking. Registration does not relabel saved conversations.")}
              </p>
            </>
          ) : null}
        </>
      ) : null}
      {inline?.notice}
      {snackbar.element}
      {error ? (
        <p role="alert" className="speakers-error">
          {error}
        </p>
      ) : null}
      <div className="speakers-actions">
        {!inlineMode && onCancel ? (
          <Button isDisabled={saving || previewing} onPress={onCancel}>
            {t("Cancel")}
          </Button>
        ) : null}
        <Button
          type="submit"
          variant="primary"
          pending={saving}
          pendingLabel={t("Saving…")}
          isDisabled={!canSubmit || generating || (inlineMode && inline?.sampleBusy)}
        >
          {submitLabel}
        </Button>
      </div>
    </form>
  );
}
