// The registration form of a speaker: a new speaker, a replacement sample or the own voice from a WAV
// file or a saved conversation's voice candidate; also embedded (without source choice) in the inline panel.
import { useEffect, useMemo, useRef, useState, type FormEvent, type ReactNode } from "react";
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { SingleSelectPicker } from "../components/SingleSelectPicker";
import { useSnackbar } from "../components/Snackbar";
import { useFacade } from "../native/FacadeContext";
import type { EventParticipant, RegisteredSpeaker, SpeakerCandidate } from "../native/facade/speakers";
import { errorText } from "../shared/errors";
import { dateTimeText } from "../shared/format";
import type { TranscriptEntry } from "../native/wire/library";
import { sampleTargetMs, wavSection } from "./model";
import { NameSuggestion, ParticipantPicker } from "./NameSuggestion";
import { SamplePlayer } from "./SamplePlayer";
import { useLatestRequest } from "../shared/useLatestRequest";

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

const sourceName = (source: string) => (source === "microphone" ? t("Microphone") : source);
const baseName = (path: string) => path.split(/[\\/]/).pop() ?? path;

export function RegistrationForm({ mode, replacing, inline, onRegistered, complete, onCancel, onBusy }: RegistrationFormProps) {
  useLanguage();
  const facade = useFacade();
  const snackbar = useSnackbar();
  const [name, setName] = useState(inline?.draft.name ?? "");
  const [id, setId] = useState(inline?.draft.id ?? "");
  const [source, setSource] = useState<"wav" | "conversation">("wav");
  const [path, setPath] = useState<string | null>(null);
  const [start, setStart] = useState("0");
  const [duration, setDuration] = useState("6");
  const [entries, setEntries] = useState<TranscriptEntry[] | null>(null);
  const [runId, setRunId] = useState<string | null>(null);
  const [candidates, setCandidates] = useState<SpeakerCandidate[] | null>(null);
  const [candidatesLoading, setCandidatesLoading] = useState(false);
  const [candidatesError, setCandidatesError] = useState<string | null>(null);
  const [candidateIndex, setCandidateIndex] = useState<number | null>(null);
  const [revealError, setRevealError] = useState<string | null>(null);
  const [preview, setPreview] = useState<{ key: string; bytes: number[] } | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [generating, setGenerating] = useState(false);
  const [registered, setRegistered] = useState<{ id: string; name: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [suggestionGeneration, setSuggestionGeneration] = useState(0);
  const candidateRequest = useLatestRequest();
  const submitting = useRef(false);
  const inlineMode = mode === "inline";
  const locked = saving || previewing || registered !== null;

  useEffect(() => onBusy?.(saving || previewing), [saving, previewing, onBusy]);

  const candidate = candidates && candidateIndex !== null ? (candidates[candidateIndex] ?? null) : null;
  // The section in use: path, whole start second and duration in ms; null while invalid.
  const section = useMemo(() => {
    if (source === "conversation") {
      if (!candidate || !(candidate.sample_duration_ms > 0) || candidate.sample_duration_ms > 60000) return null;
      return { path: candidate.preview_path, startSecond: 0, durationMs: candidate.sample_duration_ms };
    }
    const parsed = path ? wavSection(start, duration) : null;
    return parsed && path ? { path, ...parsed } : null;
  }, [source, candidate, path, start, duration]);
  const sectionKey = section ? JSON.stringify(section) : null;
  const previewCurrent = preview !== null && preview.key === sectionKey;

  const discardPreview = () => setPreview(null);
  const editName = (next: string) => {
    setName(next);
    setSuggestionGeneration((n) => n + 1);
    inline?.onDraft({ name: next, id });
  };
  const editId = (next: string) => {
    setId(next);
    setSuggestionGeneration((n) => n + 1);
    inline?.onDraft({ name, id: next });
  };
  const fill = (displayName: string, speakerId: string) => {
    setName(displayName);
    setId(speakerId);
    inline?.onDraft({ name: displayName, id: speakerId });
  };

  useEffect(() => {
    if (source !== "conversation" || entries !== null) return;
    let live = true;
    facade.listTranscripts().then(
      (list) => live && setEntries(list),
      () => live && setEntries([]),
    );
    return () => {
      live = false;
    };
  }, [source, entries, facade]);

  const chooseConversation = (run: string) => {
    setRunId(run);
    setCandidateIndex(null);
    setCandidates(null);
    setCandidatesError(null);
    discardPreview();
    if (!run) return;
    const mine = candidateRequest.begin();
    setCandidatesLoading(true);
    facade.speakerCandidates(run).then(
      (reply) => {
        if (!mine()) return;
        setCandidates(reply.entries);
        setCandidatesLoading(false);
      },
      (reason) => {
        if (!mine()) return;
        setCandidatesError(errorText(reason));
        setCandidatesLoading(false);
      },
    );
  };

  const runPreview = async () => {
    if (!section) return;
    const key = JSON.stringify(section);
    setPreviewing(true);
    setError(null);
    try {
      const bytes = await facade.previewSpeakerAudio(section.path, section.startSecond, section.durationMs);
      setPreview({ key, bytes });
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setPreviewing(false);
    }
  };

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
        setSuggestionGeneration((n) => n + 1);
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
  const candidateSeconds = (entry: SpeakerCandidate) => `${Math.floor(entry.sample_start_in_run_ms / 1000)}s`;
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
              onChange={(event) => editName(event.currentTarget.value)}
            />
          </label>
          <label className="field">
            <span>{inlineMode ? t("Speaker ID (optional)") : t("Speaker ID")}</span>
            <input
              required={!inlineMode}
              value={generating ? t("Generating ID…") : id}
              readOnly={generating}
              placeholder="hanako_yamada"
              onChange={(event) => editId(event.currentTarget.value)}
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
        <NameSuggestion name={name} locked={locked || generating} generation={suggestionGeneration} onUse={fill} />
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
                        discardPreview();
                      }}
                    />
                    {choice === "wav" ? t("WAV file") : t("Saved conversation")}
                  </label>
                ))}
              </div>
            ) : null}
            {source === "wav" ? (
              <>
                <div className="speakers-row">
                  <Button
                    isDisabled={locked}
                    onPress={async () => {
                      const chosen = await facade.chooseSpeakerFile();
                      if (chosen) {
                        setPath(chosen);
                        discardPreview();
                      }
                    }}
                  >
                    {t("Choose WAV file")}
                  </Button>
                  <span title={path ?? undefined} className="speakers-file">
                    {path ? baseName(path) : t("No file selected")}
                  </span>
                </div>
                <div className="speakers-row">
                  <label className="field">
                    <span>{t("Start (seconds)")}</span>
                    <input type="number" min={0} step={1} value={start} onChange={(event) => (setStart(event.currentTarget.value), discardPreview())} />
                  </label>
                  <label className="field">
                    <span>{t("Duration (seconds)")}</span>
                    <input
                      type="number"
                      min={0.001}
                      max={60}
                      step={0.001}
                      value={duration}
                      onChange={(event) => (setDuration(event.currentTarget.value), discardPreview())}
                    />
                  </label>
                </div>
              </>
            ) : (
              <>
                <SingleSelectPicker
                  label={t("Conversation")}
                  items={[
                    { id: "", displayName: t("Choose a conversation") },
                    ...(entries ?? []).map((entry) => ({
                      id: entry.run_id,
                      displayName: entry.title || entry.generated_title || t("Untitled transcript"),
                      description: entry.started_at_unix_ms !== null ? dateTimeText(entry.started_at_unix_ms) : undefined,
                    })),
                  ]}
                  value={runId ?? ""}
                  isDisabled={locked}
                  onChange={chooseConversation}
                />
                {candidatesLoading ? <p role="status">{t("Finding voice samples…")}</p> : null}
                {candidatesError ? <p role="alert">{candidatesError}</p> : null}
                {candidates && candidates.length === 0 ? (
                  <div role="alert" className="speakers-notice" data-tone="warning">
                    <strong>{t("No usable voice samples in this conversation")}</strong>
                    <p>{t("No usable audio segment was found with a speaker who hasn't been identified speaking alone.")}</p>
                    <p>{t("Choose another conversation or switch to WAV file above.")}</p>
                  </div>
                ) : null}
                {candidates && candidates.length > 0 ? (
                  <SingleSelectPicker
                    label={t("Voice candidate")}
                    items={[
                      { id: "", displayName: t("Choose a voice sample") },
                      ...candidates.map((entry, index) => ({
                        id: String(index),
                        displayName: entry.text || entry.unknown_speaker,
                        description: `${entry.unknown_speaker} · ${sourceName(entry.source)} · ${candidateSeconds(entry)}`,
                        searchText: `${entry.unknown_speaker} ${sourceName(entry.source)} ${candidateSeconds(entry)} ${entry.source}`,
                      })),
                    ]}
                    value={candidateIndex === null ? "" : String(candidateIndex)}
                    isDisabled={locked}
                    onChange={(value) => {
                      setCandidateIndex(value === "" ? null : Number(value));
                      setRevealError(null);
                      discardPreview();
                    }}
                  />
                ) : null}
                {candidate ? (
                  <div className="speakers-candidate">
                    <p>{candidate.text}</p>
                    <Button
                      variant="link"
                      onPress={() =>
                        runId &&
                        facade.revealCandidateAudio(runId, candidate.preview_path).then(
                          () => {
                            setRevealError(null);
                            snackbar.show(t("Shown in Finder"));
                          },
                          (reason) => setRevealError(errorText(reason)),
                        )
                      }
                    >
                      {t("Show in Finder")}
                    </Button>
                    {revealError ? <p role="alert">{revealError}</p> : null}
                  </div>
                ) : null}
              </>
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
              isDisabled={section === null || candidatesLoading || locked}
              onPress={() => void runPreview()}
            >
              {t("Preview sample")}
            </Button>
          </div>
          {previewCurrent && preview ? (
            <>
              <SamplePlayer bytes={preview.bytes} active />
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
