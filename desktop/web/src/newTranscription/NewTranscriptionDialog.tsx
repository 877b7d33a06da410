// The new-transcription dialog: the input (a recorded time range or an M4A file), the processing
// location, what blocks a start, and the start itself.
// The conversation situation lives in ./useSituation.ts and ./SituationSection.tsx, the terms in
// ./TermsEditor.tsx, what the form reads from the engine in ./useStartFacts.ts, the tracks and the
// range's availability in ./tracks.ts, the keyboard start in ./useStartShortcut.ts, and the range,
// file, input type and footer parts in their own files.
import { useMemo, useRef, useState } from "react";
import { DialogShell } from "../components/DialogShell";
import { t, useLanguage } from "../i18n";
import { SituationSection, SuggestionLine } from "./SituationSection";
import { useMeetingTerms, type TermsState } from "./TermsEditor";
import { useSituation } from "./useSituation";
import { initialForm, restoredSituation, useKeptDraft, type FormOrigin, type NewTranscriptionDraft } from "./draft";
import { applySituation, situationOf, validateSource, type Listening } from "./situation";
import { PresetActions, PresetPicker } from "./Presets";
import { usePresets } from "./usePresets";
import { liteAvailability, presetModified, presetSettings } from "./processing";
import { PriceEstimate } from "./PriceEstimate";
import { estimateRequest } from "./estimate";
import { InputTypeSection, StartFailureNotice, TermsSection } from "./FormParts";
import { pendingLine, rangeAvailability, timelineTracks, useRangeTracks } from "./tracks";
import { useFormRange } from "./useFormRange";
import { useStartShortcut } from "./useStartShortcut";
import { useStartTranscription } from "./useStartTranscription";
import { ProcessingSection, type CloudMode } from "./ProcessingSection";
import { RangeReviewDialog, RangeSection } from "./RangeSection";
import { FileSection, useFileChooser } from "./FileSection";
import { StartFooter, useSignIn } from "./StartFooter";
import {
  useBootstrap,
  useProcessingConnection,
  useRangeCoverage,
  useProcessingPlace,
  useReadiness,
  useRecordedSources,
  useRecorderStatus,
  useTimelineOverview,
  type Load,
} from "./useStartFacts";
import {
  coverageNotice,
  effectiveSettings,
  formatLocal,
  primaryLabel,
  readinessKey,
  startArguments,
  startBlocker,
  type CoverageReport,
  type InputMode,
  type Settings,
} from "./model";
import "../timeline/timeline.css";
import "./situation.css";

export type { NewTranscriptionDraft } from "./draft";

export interface NewTranscriptionDialogProps extends FormOrigin {
  open: boolean;
  onClose(): void;
  // The started job (the `start_transcription` reply).
  onStarted(job: { id: string; [field: string]: unknown }): void;
  onDraftChange?(draft: NewTranscriptionDraft): void;
  // Opens the settings dialog at a page ("account" for signing in).
  onOpenSettings?(page: string): void;
}

export function NewTranscriptionDialog(props: NewTranscriptionDialogProps) {
  useLanguage();
  const { open, onClose, onStarted, onDraftChange } = props;
  const [initial] = useState(() => initialForm(props, Date.now()));
  const [inputMode, setInputMode] = useState<InputMode>(initial.inputMode);
  const [file, setFile] = useState(initial.file);
  const [recordedAt, setRecordedAt] = useState(initial.recordedAt);
  const [settings, setSettings] = useState<Settings>(initial.settings);
  const [candidate] = useState(initial.candidate);
  const [showEndDate, setShowEndDate] = useState(false);
  const [rangeCoverage, setRangeCoverage] = useState<Load<CoverageReport>>({ state: "pending" });
  const [retry, setRetry] = useState({ boot: 0, sources: 0, coverage: 0, overview: 0, recorder: 0 });
  const { starting, started, startFailure, start: launch } = useStartTranscription();
  const kept = initial.draft;
  const [terms, setTerms] = useState<TermsState>({
    input: kept?.termInput ?? "",
    sources: kept?.termSources ?? [],
    resolved: !!props.initialJob?.request || !!kept?.termsResolved,
  });
  const [review, setReview] = useState<{ start: number; end: number } | null>(null);
  // The user picked a location or cloud mode: a late bootstrap no longer replaces it.
  const locationChosen = useRef(!!props.initialJob?.request);
  const chooser = useFileChooser(setFile);

  const { now, start, setStart, end, setEnd, startMs, endMs, rangeValid, endAfterNow, controller } = useFormRange(initial);
  const recording = inputMode === "recording" && rangeValid;
  const dragging = controller.dragging;
  const { recorded, names } = useRecordedSources(recording, dragging, startMs, endMs, retry.sources);

  const boot = useBootstrap(retry.boot, (value) => {
    if (!props.initialJob?.request && !props.draft) {
      setSettings((s) => ({
        ...s,
        pipeline: value.default_pipeline ?? s.pipeline,
        ...(locationChosen.current
          ? {}
          : {
              ...(value.last_cloud_asr_mode ? { cloud_asr_mode: value.last_cloud_asr_mode } : {}),
              processing_location: value.last_started_processing_location || value.initial_processing_location || "local",
            }),
      }));
    }
  });
  const bootstrap = boot.state === "done" ? boot.value : null;

  const situation = useSituation({
    settings,
    setSettings,
    inputMode,
    range: { start: startMs, end: endMs, valid: rangeValid },
    candidate,
    fromJob: !!props.initialJob,
    fromDraft: !!props.draft && !props.initialJob,
    starting,
    started,
    dragging,
    bootstrap: boot.state === "done" ? (boot.value as Parameters<typeof useSituation>[0]["bootstrap"]) : null,
    restored: restoredSituation(kept),
    recordedApps: recorded.state === "done" ? recorded.value.filter((k) => k.startsWith("application:")).map((k) => k.slice("application:".length)) : [],
  });
  const meetingTerms = useMeetingTerms({
    candidate,
    recording: inputMode === "recording",
    terms,
    setTerms,
    setKeywords: (update) => setSettings((s) => ({ ...s, keywords: update(s.keywords) })),
  });
  const presets = usePresets(kept, bootstrap?.presets);

  // Draft kept by the workspace between openings (not for a job's rerun).
  useKeptDraft(props.initialJob ? null : (onDraftChange ?? null), {
    inputMode,
    start,
    end,
    file,
    recordedAt,
    settings,
    candidate,
    terms,
    situation: situation.draft,
    changes: situation.changes,
    presetId: presets.presetId,
    saveOpen: presets.saveOpen,
    presetName: presets.presetName,
  });

  const { connection, processingMode, liteFacts, retry: retryConnection } = useProcessingConnection();
  const liteState = liteAvailability({ mode: processingMode, cloudAsrModes: liteFacts.modes, transcriptionLanguage: liteFacts.language });
  const chooseProcessing = (location: "local" | "cloud", mode?: CloudMode) => {
    locationChosen.current = true;
    setSettings((s) => ({ ...s, processing_location: location, ...(mode ? { cloud_asr_mode: mode } : {}) }));
  };

  // The listening estimated from the Mac's output for exactly the chosen, finished range.
  const coverageForRange = rangeCoverage.state === "done" && rangeCoverage.key.startsWith(`${startMs}:${endMs}:`) && !endAfterNow ? rangeCoverage.value : null;
  const inferredListening: Listening | null =
    inputMode === "recording" ? ((coverageForRange?.default_output_listening as Listening | undefined) ?? "unknown") : null;
  const listeningChosen = situation.memory.listeningChosen;
  const effective = useMemo(() => {
    let base = settings;
    const sit = situationOf(settings);
    if (sit?.kind === "online" && !listeningChosen && inferredListening) base = applySituation(settings, { ...sit, listening: inferredListening });
    return effectiveSettings(base, inputMode, { last: bootstrap?.last_started_processing_location, initial: bootstrap?.initial_processing_location }, terms.input);
  }, [settings, inputMode, bootstrap, listeningChosen, inferredListening, terms.input]);
  const key = readinessKey(effective);
  const readiness = useReadiness(effective, key);
  const place = useProcessingPlace(effective, key, readiness.state !== "checking");

  const { tracks, included, tracksKey } = useRangeTracks(recorded, effective, settings);

  useRangeCoverage(setRangeCoverage, { recording, dragging, startMs, endMs, tracks, tracksKey, pipeline: effective.pipeline, retry: retry.coverage });
  const { window: win } = controller;
  const { windowCoverage, clips } = useTimelineOverview({ recording, dragging, win, tracks, tracksKey, pipeline: effective.pipeline, retry: retry.overview });

  // Recorder status while the end lies after now (or a calendar meeting may still be saving).
  const candidateEndsLater = !!candidate && candidate.basis !== "audio_activity" && rangeValid && candidate.end_ms > endMs;
  const needRecorder = recording && (endAfterNow || candidateEndsLater);
  const recorder = useRecorderStatus(needRecorder, retry.recorder);

  const rangeKey = `${startMs}:${endMs}:${tracksKey}`;
  const availability = rangeAvailability(recorded, rangeCoverage, rangeKey);
  const lite = effective.processing_location === "cloud" && effective.cloud_asr_mode === "lite_ja";
  const cloudQuality = effective.processing_location === "cloud" && !lite;
  // Meeting terms still loading hold the start back only where the terms are used.
  const termsHold = cloudQuality && meetingTerms.loading;
  const readinessState = readiness.state;
  const blocker = startBlocker({
    starting,
    settings: effective,
    bootstrap: boot.state === "done" ? "loaded" : boot.state === "failed" ? "failed" : "loading",
    readiness: readinessState,
    liteChosen: lite,
    liteUsable: liteState.usable,
    inputMode,
    file,
    recordedAt,
    situationChosen: inputMode === "file" || situationOf(effective) !== null,
    start,
    end,
    maxDurationSeconds: bootstrap?.transcription_max_duration_seconds ?? 0,
    dragging,
    availability,
    now,
    referenceRoot: !!bootstrap?.recording_reference_root,
    candidateEndsLater: candidateEndsLater && !endAfterNow,
    recorder,
    includedTracks: included,
    sourceValidation: firstInvalidSource(effective, inputMode, situation.registered, names),
  });
  const notice =
    !blocker && inputMode === "recording" && availability === "current" && !endAfterNow && rangeCoverage.state === "done"
      ? coverageNotice(rangeCoverage.value, included, effective)
      : null;

  const doStart = async () => {
    if (blocker || starting || termsHold) return;
    await launch(() => startArguments({ mode: inputMode, start, end, file, recordedAt }, effective, inputMode === "recording" ? candidate : null), readiness, onStarted);
  };

  const choosePreset = (id: string) => {
    presets.setPresetId(id);
    const preset = presets.presets.find((candidate) => candidate.id === id);
    if (!preset) return;
    const copy = presetSettings(preset, effective.processing_location ?? "local");
    const sit = situationOf(copy);
    setSettings(() => (sit ? applySituation(copy, sit) : copy));
    locationChosen.current = true;
    setTerms({ input: "", sources: [], resolved: true });
    situation.choosePreset();
  };
  const presetBlocked = starting || (inputMode === "recording" && !situationOf(effective));
  const savePreset = (name: string, id: string | null) => presets.save(name, id, effective, firstInvalidSource(effective, inputMode, situation.registered, names));
  const presetPicker = (
    <PresetPicker presets={presets.presets} presetId={presets.presetId} modified={presetModified(presets.chosen, effective)} disabled={starting} onChoose={choosePreset} />
  );

  const signIn = useSignIn(props.onOpenSettings, readiness.unavailable);

  const { formRef, startTimeRef, onKeyDown } = useStartShortcut(open, () => void doStart());

  const scheduled = inputMode === "recording" && rangeValid && startMs > now;
  const label = primaryLabel({ starting, scheduled, location: effective.processing_location ?? "local", lite, liteOffered: liteState.offered });
  const trackViews = timelineTracks(tracks, names, included, windowCoverage, clips);
  const pending = pendingLine(inputMode, rangeValid, availability, recorded, rangeCoverage);

  const footer = (
    <StartFooter
      blocker={blocker}
      notice={notice}
      bootFailed={boot.state === "failed"}
      onRetryRecorder={() => setRetry((r) => ({ ...r, recorder: r.recorder + 1 }))}
      onRecheckAccess={readiness.askAgain}
      onRetryBoot={() => setRetry((r) => ({ ...r, boot: r.boot + 1 }))}
      starting={starting}
      onClose={onClose}
      signIn={readinessState === "login_required" && !starting && props.onOpenSettings ? signIn : null}
      // While starting, Start is only pending (it keeps focus); the starting blocker does not disable it.
      startDisabled={(!!blocker && !starting) || termsHold}
      label={label}
      onStart={() => void doStart()}
    />
  );

  return (
    <DialogShell title={t("New Transcription")} isOpen={open} onClose={onClose} busy={starting} footer={footer} width={760}>
      <div ref={formRef} onKeyDownCapture={onKeyDown} className="nt-form">
        <InputTypeSection
          inputMode={inputMode}
          onInputMode={setInputMode}
          starting={starting}
          candidate={candidate}
          fromJobWithoutRequest={initial.fromJobWithoutRequest}
          referenceRoot={bootstrap?.recording_reference_root || null}
        />
        {inputMode === "recording" ? (
          <RangeSection
            controller={controller}
            start={start}
            end={end}
            setStart={setStart}
            setEnd={setEnd}
            startMs={startMs}
            endMs={endMs}
            rangeValid={rangeValid}
            endAfterNow={endAfterNow}
            now={now}
            starting={starting}
            candidate={candidate}
            names={names}
            recorded={recorded}
            rangeCoverage={rangeCoverage}
            windowCoverage={windowCoverage}
            clips={clips}
            tracks={trackViews}
            pendingLine={pending}
            onRetry={(what) => setRetry((r) => ({ ...r, [what]: r[what] + 1 }))}
            onReview={() => setReview({ start: startMs, end: endMs })}
            startTimeRef={startTimeRef}
            showEndDate={showEndDate}
            onShowEndDate={() => setShowEndDate(true)}
          />
        ) : (
          <FileSection file={file} recordedAt={recordedAt} setRecordedAt={setRecordedAt} starting={starting} chooser={chooser} />
        )}
        <SituationSection
          state={situation}
          inputMode={inputMode}
          applications={tracks.filter((id) => id.startsWith("application:")).map((id) => ({ id: id.slice("application:".length), name: names[id] ?? id.slice("application:".length) }))}
          speakers={(bootstrap?.speakers as Array<{ id: string; display_name: string }> | undefined) ?? []}
          bootstrapLoading={boot.state === "pending"}
          inferredListening={inferredListening}
          disabled={starting}
          presetPicker={presetPicker}
        />
        <ProcessingSection
          location={effective.processing_location === "cloud" ? "cloud" : "local"}
          lite={lite}
          liteOffered={liteState.offered}
          liteUsable={liteState.usable}
          connection={connection}
          onRetryConnection={retryConnection}
          disabled={starting}
          onChoose={chooseProcessing}
          place={place}
        >
          {effective.processing_location === "cloud" && readinessState === "ready" ? (
            <PriceEstimate
              request={estimateRequest({ mode: inputMode, rangeValid, startMs, endMs, file, recordedAt }, effective)}
              processingMode={processingMode}
            />
          ) : null}
        </ProcessingSection>
        <SuggestionLine state={situation} readinessSignIn={readinessState === "login_required"} onSignIn={props.onOpenSettings ? () => props.onOpenSettings!("account") : undefined} />
        <TermsSection
          cloudQuality={cloudQuality}
          lite={lite}
          settings={settings}
          effective={effective}
          setSettings={setSettings}
          terms={terms}
          setTerms={setTerms}
          candidate={inputMode === "recording" ? candidate : null}
          starting={starting}
          meetingTerms={meetingTerms}
        />
        {review && rangeValid ? (
          <RangeReviewDialog
            start={startMs}
            end={endMs}
            sources={included}
            disabled={starting}
            initialRange={review}
            onClose={() => setReview(null)}
            onRangeChange={(next) => {
              setStart(formatLocal(next.start));
              setEnd(formatLocal(Math.ceil(next.end / 1000) * 1000));
            }}
          />
        ) : null}
        <PresetActions
          chosen={presets.chosen}
          disabled={presetBlocked}
          saveOpen={presets.saveOpen}
          setSaveOpen={presets.setSaveOpen}
          name={presets.presetName}
          setName={presets.setPresetName}
          onSave={savePreset}
          error={presets.presetError}
        />
        {presets.presetRefusal ? (
          <p className="error-text nt-start-message" role="alert">
            {presets.presetRefusal}
          </p>
        ) : null}
        <StartFailureNotice failure={startFailure} />
      </div>
    </DialogShell>
  );
}

// The first source whose setting fails validation, as "label: message".
function firstInvalidSource(settings: Settings, mode: InputMode, registered: string[], names: Record<string, string>): string | null {
  const sources: Array<[string, Settings["microphone"]]> = [
    [mode === "file" ? t("File") : names.microphone ?? t("Microphone"), settings.microphone],
    ...settings.applications.map((a): [string, Settings["microphone"]] => [names[`application:${a.bundle_id}`] ?? a.bundle_id, a.speaker]),
  ];
  for (const [label, source] of sources) {
    const message = validateSource(source, registered);
    if (message) return `${label}: ${t(message)}`;
  }
  return null;
}
