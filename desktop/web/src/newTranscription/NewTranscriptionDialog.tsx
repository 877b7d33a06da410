// The new-transcription dialog: the input (a recorded time range or an M4A file), the processing
// location, what blocks a start, and the start itself.
// The conversation situation lives in ./useSituation.ts and ./SituationSection.tsx, the terms in
// ./TermsEditor.tsx.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { DateField, DateInput, DateSegment, I18nProvider, TimeField } from "react-aria-components";
import { CalendarDate } from "@internationalized/date";
import { Time } from "@internationalized/date";
import { DialogShell } from "../components/DialogShell";
import { Button } from "../components/Button";
import { SegmentedChoice } from "../components/Layout";
import { Notice, PendingStatus, StatusBadge } from "../components/Status";
import { useFacade } from "../native/FacadeContext";
import type { Bootstrap, RecorderStatus } from "../native/facade/timeline";
import { localeTag, t, useLanguage } from "../i18n";
import { shortcutText } from "../shared/shortcuts";
import { errorText } from "../shared/errors";
import { sourceKey } from "../shared/sources";
import { processingAccessChanged, useWindowEvent } from "../shared/windowEvents";
import { RangeTimeline, type TimelineTrack } from "../timeline/RangeTimeline";
import { RangeSuggestions } from "../timeline/RangeSuggestions";
import { RangeReview } from "../timeline/RangeReview";
import { useTimelineController } from "../timeline/useTimelineController";
import type { WaveformClip } from "../timeline/boundary";
import { SituationSection, SuggestionLine } from "./SituationSection";
import { TermsEditor, useMeetingTerms, type TermsState } from "./TermsEditor";
import { useSituation, type Feedback, type SituationDraft } from "./useSituation";
import { applySituation, situationOf, validateSource, type Listening, type SituationMemory, type SuggestionStatus } from "./situation";
import { PresetActions, PresetPicker } from "./Presets";
import { liteAvailability, presetModified, presetSettings, processingModeOf, replacePreset, type Preset, type ProcessingMode } from "./processing";
import { PriceEstimate } from "./PriceEstimate";
import { ProcessingSection, type CloudMode } from "./ProcessingSection";
import {
  coverageNotice,
  coverageRequest,
  defaultSettings,
  effectiveSettings,
  failureReadiness,
  formatLocal,
  parseLocal,
  primaryLabel,
  readinessKey,
  startArguments,
  startBlocker,
  startFailureMessage,
  type CandidateChoice,
  type CoverageReport,
  type InputMode,
  type Readiness,
  type RecorderFacts,
  type Settings,
} from "./model";
import "../timeline/timeline.css";
import "./situation.css";

// The form state the workspace keeps between openings. The situation memory, suggestion outcome, term
// and preset fields are optional: a draft without them starts those parts afresh.
export interface NewTranscriptionDraft {
  inputMode: InputMode;
  start: string;
  end: string;
  file: string;
  recordedAt: string;
  settings: Settings;
  candidate: CandidateChoice | null;
  termInput?: string;
  termSources?: TermsState["sources"];
  termsResolved?: boolean;
  candidateEdits?: SituationMemory["edits"];
  candidateSettingsEdited?: boolean;
  candidateSettingsDone?: boolean;
  calendarSpeakers?: string[];
  speakerSelections?: SituationMemory["speakerSelections"];
  speakerHints?: string[];
  localGroupHints?: string[];
  onlineLocalPresence?: SituationMemory["onlineLocalPresence"];
  appHints?: string[];
  suggestionResults?: { speakers: boolean; sources: boolean; edited: boolean } | null;
  candidateFeedback?: Feedback | null;
  suggestionStatus?: SuggestionStatus;
  listeningChosen?: boolean;
  localIdentityChosen?: boolean;
  presetId?: string;
  saveOpen?: boolean;
  presetName?: string;
}

// The situation part of a kept draft, when it carries one.
function restoredSituation(draft: NewTranscriptionDraft | null): SituationDraft | null {
  if (!draft?.candidateEdits) return null;
  return {
    memory: {
      edits: draft.candidateEdits,
      listeningChosen: !!draft.listeningChosen,
      localIdentityChosen: !!draft.localIdentityChosen,
      speakerHints: draft.speakerHints ?? [],
      appHints: draft.appHints ?? [],
      localGroupHints: draft.localGroupHints ?? [],
      onlineLocalPresence: draft.onlineLocalPresence ?? null,
      speakerSelections: draft.speakerSelections ?? {},
    },
    calendarSpeakers: draft.calendarSpeakers ?? [],
    feedback: draft.candidateFeedback ?? null,
    status: draft.suggestionStatus ?? "",
    done: !!draft.candidateSettingsDone,
  };
}

export interface NewTranscriptionDialogProps {
  open: boolean;
  onClose(): void;
  // The started job (the `start_transcription` reply).
  onStarted(job: { id: string; [field: string]: unknown }): void;
  // A job to run again: its recorded request when there is one, else its input.
  initialJob?: { id: string; request?: { input: unknown; settings: Settings }; input?: unknown } | null;
  // A chosen file path: the dialog opens in file mode.
  initialFile?: string | null;
  // A candidate choice from the candidates dialog.
  candidate?: CandidateChoice | null;
  draft?: NewTranscriptionDraft | null;
  onDraftChange?(draft: NewTranscriptionDraft): void;
  // Opens the settings dialog at a page ("account" for signing in).
  onOpenSettings?(page: string): void;
}

const READINESS_DEBOUNCE_MS = 150;
const READINESS_TTL_MS = 60000;
const RANGE_DEBOUNCE_MS = 180;
const RECORDER_POLL_MS = 5000;
const WAVEFORM_POLL_MS = 15000;

type Load<T> = { state: "pending" } | { state: "failed"; error: string } | { state: "done"; value: T; key: string };

function minuteFloor(ms: number): number {
  return Math.floor(ms / 60000) * 60000;
}

interface InitialForm {
  inputMode: InputMode;
  start: string;
  end: string;
  file: string;
  recordedAt: string;
  settings: Settings;
  candidate: CandidateChoice | null;
  fromJobWithoutRequest: boolean;
  draft: NewTranscriptionDraft | null;
}

function initialForm(p: NewTranscriptionDialogProps, now: number): InitialForm {
  const job = p.initialJob ?? null;
  const draft = job ? null : p.draft && (!p.candidate || p.draft.candidate?.id === p.candidate.id) ? p.draft : null;
  const candidate = job ? null : p.candidate ?? draft?.candidate ?? null;
  const jobInput = (job?.request?.input ?? job?.input ?? null) as
    | { kind: "recording"; start_ms: number; end_ms: number }
    | { kind: "file"; path: string; recorded_at: string }
    | null;
  const inputMode: InputMode = p.initialFile ? "file" : p.candidate ? "recording" : draft?.inputMode ?? (jobInput?.kind === "file" ? "file" : "recording");
  let start = formatLocal(minuteFloor(now - 30 * 60000));
  let end = formatLocal(minuteFloor(now));
  if (p.candidate && p.candidate.id !== draft?.candidate?.id) {
    start = formatLocal(Math.floor(p.candidate.start_ms / 1000) * 1000);
    end = formatLocal(Math.min(Math.ceil(p.candidate.end_ms / 1000) * 1000, Math.floor(now / 1000) * 1000));
  } else if (draft) {
    start = draft.start;
    end = draft.end;
  } else if (jobInput?.kind === "recording") {
    start = formatLocal(jobInput.start_ms, true);
    end = formatLocal(jobInput.end_ms, true);
  }
  const file = p.initialFile ?? draft?.file ?? (jobInput?.kind === "file" ? jobInput.path : "");
  const recordedAt = draft?.recordedAt ?? (jobInput?.kind === "file" ? formatLocal(Date.parse(jobInput.recorded_at), true) : "");
  const settings = job?.request?.settings ? structuredClone(job.request.settings) : draft?.settings ?? defaultSettings();
  return { inputMode, start, end, file, recordedAt, settings, candidate, fromJobWithoutRequest: !!job && !job.request, draft };
}

// "HH:MM:SS" of a 24-hour time value, or null for a partly entered one.
function timeOf(text: string): Time | null {
  const match = /^(\d{2}):(\d{2}):(\d{2})$/.exec(text);
  return match ? new Time(Number(match[1]), Number(match[2]), Number(match[3])) : null;
}
const two = (n: number) => String(n).padStart(2, "0");
// "YYYY-MM-DD" as a calendar date, or null for none.
function dateOf(text: string): CalendarDate | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  return match ? new CalendarDate(Number(match[1]), Number(match[2]), Number(match[3])) : null;
}

function DateTimeField({
  label,
  name,
  value,
  onChange,
  showDate,
  disabled,
  timeRef,
}: {
  label: string;
  name: string;
  value: string;
  onChange(v: string): void;
  showDate: boolean;
  disabled: boolean;
  timeRef?: React.Ref<HTMLDivElement>;
}) {
  const [date, time] = value.includes("T") ? [value.slice(0, 10), value.slice(11, 19)] : ["", ""];
  // Date and time fields follow the interface's language, not the system locale.
  return (
    <I18nProvider locale={localeTag()}>
      <div role="group" aria-label={t("{0} date and time", label)} className="nt-datetime">
        <span className="nt-field-label">{label}</span>
        {showDate ? (
          <DateField
            className="nt-time nt-date"
            aria-label={t("{0} date", label)}
            shouldForceLeadingZeros
            value={dateOf(date)}
            isDisabled={disabled}
            onChange={(v) => onChange(`${v ? `${String(v.year).padStart(4, "0")}-${two(v.month)}-${two(v.day)}` : ""}T${time}`)}
          >
            <DateInput className="nt-time-input">{(segment) => <DateSegment segment={segment} className="nt-time-segment" />}</DateInput>
          </DateField>
        ) : null}
        {/* Hours, minutes and seconds always in 24-hour form. */}
        <TimeField
          ref={timeRef}
          className="nt-time"
          aria-label={t("{0} time", label)}
          name={name}
          hourCycle={24}
          granularity="second"
          shouldForceLeadingZeros
          value={timeOf(time)}
          isDisabled={disabled}
          onChange={(v) => onChange(`${date}T${v ? `${two(v.hour)}:${two(v.minute)}:${two(v.second)}` : ""}`)}
        >
          <DateInput className="nt-time-input">{(segment) => <DateSegment segment={segment} className="nt-time-segment" />}</DateInput>
        </TimeField>
      </div>
    </I18nProvider>
  );
}

export function NewTranscriptionDialog(props: NewTranscriptionDialogProps) {
  useLanguage();
  const facade = useFacade();
  const { open, onClose, onStarted, onDraftChange } = props;
  const [now, setNow] = useState(() => Date.now());
  const [initial] = useState(() => initialForm(props, Date.now()));
  const [inputMode, setInputMode] = useState<InputMode>(initial.inputMode);
  const [start, setStart] = useState(initial.start);
  const [end, setEnd] = useState(initial.end);
  const [file, setFile] = useState(initial.file);
  const [recordedAt, setRecordedAt] = useState(initial.recordedAt);
  const [settings, setSettings] = useState<Settings>(initial.settings);
  const [candidate] = useState(initial.candidate);
  const [showEndDate, setShowEndDate] = useState(false);
  const [choosing, setChoosing] = useState(false);
  const [chooserError, setChooserError] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const [startFailure, setStartFailure] = useState<{ raw: string; message: string } | null>(null);
  const [boot, setBoot] = useState<Load<Bootstrap>>({ state: "pending" });
  const [readiness, setReadiness] = useState<{ key: string; state: Readiness } | null>(null);
  const readinessCache = useRef(new Map<string, { state: Readiness; at: number }>());
  const [readinessTick, setReadinessTick] = useState(0);
  const [recorded, setRecorded] = useState<Load<string[]>>({ state: "pending" });
  const [names, setNames] = useState<Record<string, string>>({});
  const [rangeCoverage, setRangeCoverage] = useState<Load<CoverageReport>>({ state: "pending" });
  const [windowCoverage, setWindowCoverage] = useState<Load<CoverageReport>>({ state: "pending" });
  const [clips, setClips] = useState<Load<WaveformClip[]>>({ state: "pending" });
  const [recorder, setRecorder] = useState<RecorderFacts>({ state: "unknown" });
  const [retry, setRetry] = useState({ boot: 0, sources: 0, coverage: 0, overview: 0, recorder: 0 });
  const [started, setStarted] = useState(false);
  const kept = initial.draft;
  const [terms, setTerms] = useState<TermsState>({
    input: kept?.termInput ?? "",
    sources: kept?.termSources ?? [],
    resolved: !!props.initialJob?.request || !!kept?.termsResolved,
  });
  const [presetList, setPresetList] = useState<Preset[] | null>(null);
  const [presetId, setPresetId] = useState(kept?.presetId ?? "");
  const [saveOpen, setSaveOpen] = useState(!!kept?.saveOpen);
  const [presetName, setPresetName] = useState(kept?.presetName ?? "");
  const [presetError, setPresetError] = useState<string | null>(null);
  const [presetRefusal, setPresetRefusal] = useState<string | null>(null);
  const [review, setReview] = useState<{ start: number; end: number } | null>(null);
  const [connection, setConnection] = useState<{ state: "pending" } | { state: "failed" } | { state: "done"; mode: ProcessingMode }>({ state: "pending" });
  const [connectionTick, setConnectionTick] = useState(0);
  const [liteFacts, setLiteFacts] = useState<{ modes: string[] | null; language: string | null }>({ modes: null, language: null });
  // The user picked a location or cloud mode: a late bootstrap no longer replaces it.
  const locationChosen = useRef(!!props.initialJob?.request);

  const startMs = parseLocal(start);
  const endMs = parseLocal(end);
  const rangeValid = !Number.isNaN(startMs) && !Number.isNaN(endMs) && endMs > startMs;
  const endAfterNow = rangeValid && endMs > now;
  const bootstrap = boot.state === "done" ? boot.value : null;

  const onRangeChange = useCallback((s: number, e: number) => {
    setStart(formatLocal(s));
    setEnd(formatLocal(e));
  }, []);
  const controller = useTimelineController(rangeValid ? startMs : NaN, rangeValid ? endMs : NaN, onRangeChange);
  const dragging = controller.dragging;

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

  // Draft kept by the workspace between openings (not for a job's rerun).
  const sd = situation.draft;
  useEffect(() => {
    if (props.initialJob || !onDraftChange) return;
    const m = sd.memory;
    const edited = Object.values(m.edits).some(Boolean);
    const results = sd.feedback ? { ...situation.changes, edited } : null;
    onDraftChange({
      inputMode,
      start,
      end,
      file,
      recordedAt,
      settings,
      candidate,
      termInput: terms.input,
      termSources: terms.sources,
      termsResolved: terms.resolved,
      candidateEdits: m.edits,
      candidateSettingsEdited: edited,
      candidateSettingsDone: sd.done,
      calendarSpeakers: sd.calendarSpeakers,
      speakerSelections: m.speakerSelections,
      speakerHints: m.speakerHints,
      localGroupHints: m.localGroupHints,
      onlineLocalPresence: m.onlineLocalPresence,
      appHints: m.appHints,
      suggestionResults: results,
      candidateFeedback: sd.feedback,
      suggestionStatus: sd.status,
      listeningChosen: m.listeningChosen,
      localIdentityChosen: m.localIdentityChosen,
      presetId,
      saveOpen,
      presetName,
    });
  }, [inputMode, start, end, file, recordedAt, settings, candidate, terms, sd.memory, sd.calendarSpeakers, sd.feedback, sd.status, sd.done, presetId, saveOpen, presetName]);

  // Bootstrap.
  useEffect(() => {
    if (!facade.bootstrap) return;
    let live = true;
    setBoot({ state: "pending" });
    facade.bootstrap().then(
      (value) => {
        if (!live) return;
        setBoot({ state: "done", value, key: "" });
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
      },
      () => live && setBoot({ state: "failed", error: "" }),
    );
    return () => {
      live = false;
    };
  }, [facade, retry.boot]);

  // The desktop's processing mode; with the hosted cloud, whether Lite is offered and usable.
  useEffect(() => {
    if (!facade.processingConnection) {
      setConnection({ state: "done", mode: null });
      return;
    }
    let live = true;
    setConnection({ state: "pending" });
    facade.processingConnection().then(
      (reply) => live && setConnection({ state: "done", mode: processingModeOf(reply) }),
      () => live && setConnection({ state: "failed" }),
    );
    return () => {
      live = false;
    };
  }, [facade, connectionTick]);
  const processingMode = connection.state === "done" ? connection.mode : null;
  useEffect(() => {
    if (processingMode !== "cloud") return;
    let live = true;
    // Failures leave Lite unoffered, silently.
    facade.billingReferenceRates?.().then(
      (rates) => live && setLiteFacts((f) => ({ ...f, modes: Array.isArray(rates?.cloud_asr_modes) ? rates.cloud_asr_modes : [] })),
      () => undefined,
    );
    facade.languageSettings?.().then(
      (languages) => live && setLiteFacts((f) => ({ ...f, language: languages?.transcription_language ?? null })),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [facade, processingMode]);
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

  // Readiness, debounced and cached per key.
  useEffect(() => {
    if (!facade.transcriptionReadiness) return;
    const cached = readinessCache.current.get(key);
    if (cached && Date.now() - cached.at < READINESS_TTL_MS) {
      setReadiness({ key, state: cached.state });
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      facade.transcriptionReadiness!(effective).then(
        (answer) => {
          const state = (["ready", "login_required", "local_preparation_required", "local_unavailable"].includes(answer.state) ? answer.state : "unavailable") as Readiness;
          if (state === "unavailable") readinessCache.current.delete(key);
          else readinessCache.current.set(key, { state, at: Date.now() });
          if (live) setReadiness({ key, state });
        },
        () => {
          readinessCache.current.delete(key);
          if (live) setReadiness({ key, state: "unavailable" });
        },
      );
    }, READINESS_DEBOUNCE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [facade, key, readinessTick]);
  const askReadinessAgain = () => {
    readinessCache.current.clear();
    setReadiness(null);
    setReadinessTick((n) => n + 1);
  };
  useWindowEvent(processingAccessChanged, askReadinessAgain);
  // An account change (signing in from the settings dialog, say) asks again.
  const askAgainRef = useRef(askReadinessAgain);
  askAgainRef.current = askReadinessAgain;
  useEffect(() => facade.subscribeAccountStatus?.(() => askAgainRef.current()), [facade]);
  useWindowEvent("focus", () => {
    const cached = readinessCache.current.get(key);
    if (!cached || Date.now() - cached.at >= READINESS_TTL_MS) setReadinessTick((n) => n + 1);
  });

  // Clock, while the end lies after now.
  useEffect(() => {
    if (!endAfterNow) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [endAfterNow]);

  // Recorded sources of the range.
  const recording = inputMode === "recording" && rangeValid;
  useEffect(() => {
    if (!recording || dragging || !facade.recordedSources) return;
    let live = true;
    setRecorded({ state: "pending" });
    const rangeKey = `${startMs}:${endMs}`;
    facade.recordedSources(startMs, endMs).then(
      async (list) => {
        let keys = list.map((entry) => sourceKey(entry.source));
        const known: Record<string, string> = {};
        for (const entry of list) if (entry.display_name) known[sourceKey(entry.source)] = entry.display_name;
        if (live) setNames((previous) => ({ ...previous, ...known }));
        if (endMs > Date.now() && facade.recordingSources) {
          try {
            const enabled = await facade.recordingSources();
            for (const s of enabled.sources) if (s.enabled && !keys.includes(sourceKey(s.source))) keys = [...keys, sourceKey(s.source)];
          } catch {
            // The recorded list alone still names the tracks.
          }
        }
        if (live) setRecorded({ state: "done", value: keys, key: rangeKey });
      },
      (error) => live && setRecorded({ state: "failed", error: errorText(error) }),
    );
    return () => {
      live = false;
    };
  }, [facade, recording, dragging, startMs, endMs, retry.sources]);

  const tracks = useMemo(() => {
    const ids = ["microphone"];
    const add = (id: string) => {
      if (!ids.includes(id)) ids.push(id);
    };
    if (recorded.state === "done") recorded.value.filter((k) => k.startsWith("application:")).forEach(add);
    effective.applications.forEach((a) => add(`application:${a.bundle_id}`));
    situationOf(settings)?.applications.forEach((id) => add(`application:${id}`));
    settings.microphone_echo_cancellation?.reference_applications.forEach((id) => add(`application:${id}`));
    return ids;
  }, [recorded, effective, settings]);
  const included = tracks.filter((id) => (id === "microphone" ? effective.microphone !== null : effective.applications.some((a) => `application:${a.bundle_id}` === id)));
  const tracksKey = tracks.join("|");

  // Coverage of the chosen range.
  useEffect(() => {
    if (!recording || dragging || !facade.coverage) return;
    let live = true;
    setRangeCoverage({ state: "pending" });
    const rangeKey = `${startMs}:${endMs}:${tracksKey}`;
    const timer = setTimeout(() => {
      facade.coverage!(coverageRequest({ start: startMs, end: endMs }, effective.pipeline, tracks)).then(
        (value) => live && setRangeCoverage({ state: "done", value, key: rangeKey }),
        (error) => live && setRangeCoverage({ state: "failed", error: errorText(error) }),
      );
    }, RANGE_DEBOUNCE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [facade, recording, dragging, startMs, endMs, tracksKey, effective.pipeline, retry.coverage]);

  // Coverage and waveforms of the timeline window.
  const { window: win } = controller;
  useEffect(() => {
    if (!recording || !facade.coverage) return;
    let live = true;
    const timer = setTimeout(() => {
      facade.coverage!(coverageRequest(win, effective.pipeline, tracks)).then(
        (value) => live && setWindowCoverage({ state: "done", value, key: "" }),
        (error) => live && setWindowCoverage({ state: "failed", error: errorText(error) }),
      );
    }, RANGE_DEBOUNCE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [facade, recording, win.start, win.end, tracksKey, effective.pipeline, retry.overview]);
  useEffect(() => {
    if (!recording || dragging || !facade.recordingWaveforms) return;
    let live = true;
    const load = () =>
      facade.recordingWaveforms!(win.start, win.end, tracks).then(
        (value) => live && setClips({ state: "done", value, key: "" }),
        (error) => live && setClips({ state: "failed", error: errorText(error) }),
      );
    const timer = setTimeout(load, RANGE_DEBOUNCE_MS);
    const poll = win.end > Date.now() ? setInterval(load, WAVEFORM_POLL_MS) : undefined;
    return () => {
      live = false;
      clearTimeout(timer);
      if (poll) clearInterval(poll);
    };
  }, [facade, recording, dragging, win.start, win.end, tracksKey, retry.overview]);

  // Recorder status while the end lies after now (or a calendar meeting may still be saving).
  const candidateEndsLater = !!candidate && candidate.basis !== "audio_activity" && rangeValid && candidate.end_ms > endMs;
  const needRecorder = recording && (endAfterNow || candidateEndsLater);
  useEffect(() => {
    if (!needRecorder || !facade.recorderStatus) return;
    let live = true;
    const poll = () =>
      facade.recorderStatus!().then(
        (reply: RecorderStatus) =>
          live &&
          setRecorder({
            state: "known",
            recorderState: reply.status.state,
            sources: (reply.status.sources ?? []).map((s) => ({ key: sourceKey(s.source), state: s.state.kind, latest_finalized_unix_ms: s.latest_finalized_unix_ms })),
          }),
        () => live && setRecorder({ state: "failed" }),
      );
    poll();
    const timer = setInterval(poll, RECORDER_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [facade, needRecorder, retry.recorder]);

  const rangeKey = `${startMs}:${endMs}:${tracksKey}`;
  const availability: "pending" | "failed" | "current" =
    recorded.state === "failed" || rangeCoverage.state === "failed"
      ? "failed"
      : recorded.state === "done" && rangeCoverage.state === "done" && rangeCoverage.key === rangeKey
        ? "current"
        : "pending";
  const lite = effective.processing_location === "cloud" && effective.cloud_asr_mode === "lite_ja";
  const cloudQuality = effective.processing_location === "cloud" && !lite;
  // Meeting terms still loading hold the start back only where the terms are used.
  const termsHold = cloudQuality && meetingTerms.loading;
  const readinessState: Readiness = readiness && readiness.key === key ? readiness.state : "checking";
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
    if (blocker || starting || termsHold || !facade.startTranscription) return;
    setStarting(true);
    setStartFailure(null);
    try {
      const job = await facade.startTranscription(startArguments({ mode: inputMode, start, end, file, recordedAt }, effective, inputMode === "recording" ? candidate : null));
      setStarted(true);
      onStarted(job);
    } catch (error) {
      const raw = errorText(error);
      const state = failureReadiness(raw);
      readinessCache.current.clear();
      if (state) {
        setReadiness({ key, state });
      } else {
        const message = startFailureMessage(raw);
        setStartFailure({ raw, message });
        if (!message.startsWith("This candidate already has")) setReadinessTick((n) => n + 1);
      }
    } finally {
      setStarting(false);
    }
  };

  // Presets: the bootstrap's list, with the ones saved here put in.
  const presets = presetList ?? bootstrap?.presets ?? [];
  const chosenPreset = presets.find((preset) => preset.id === presetId) ?? null;
  const choosePreset = (id: string) => {
    setPresetId(id);
    const preset = presets.find((candidate) => candidate.id === id);
    if (!preset) return;
    const copy = presetSettings(preset, effective.processing_location ?? "local");
    const sit = situationOf(copy);
    setSettings(() => (sit ? applySituation(copy, sit) : copy));
    locationChosen.current = true;
    setTerms({ input: "", sources: [], resolved: true });
    situation.choosePreset();
  };
  const presetBlocked = starting || (inputMode === "recording" && !situationOf(effective));
  const savePreset = async (name: string, id: string | null): Promise<boolean> => {
    if (!facade.savePreset) return false;
    const invalid = firstInvalidSource(effective, inputMode, situation.registered, names);
    setPresetRefusal(invalid);
    setPresetError(null);
    if (invalid) return false;
    try {
      const saved = await facade.savePreset(name, effective, id);
      setPresetList((list) => replacePreset(list ?? bootstrap?.presets ?? [], saved));
      setPresetId(saved.id);
      return true;
    } catch (error) {
      setPresetError(errorText(error));
      return false;
    }
  };
  const presetPicker = (
    <PresetPicker presets={presets} presetId={presetId} modified={presetModified(chosenPreset, effective)} disabled={starting} onChoose={choosePreset} />
  );

  // Signing in: the engine connection is read first (the settings dialog needs it), then the settings
  // dialog opens at its account page. A connection that cannot be read makes access "unavailable".
  const [openingAccount, setOpeningAccount] = useState(false);
  const signIn = async () => {
    if (!props.onOpenSettings || openingAccount) return;
    setOpeningAccount(true);
    try {
      if (facade.connection) await facade.connection();
      props.onOpenSettings("account");
    } catch {
      readinessCache.current.delete(key);
      setReadiness({ key, state: "unavailable" });
    } finally {
      setOpeningAccount(false);
    }
  };

  const formRef = useRef<HTMLDivElement>(null);
  const startTimeRef = useRef<HTMLDivElement>(null);
  // The form opens with focus in the start time (once the modal has taken focus itself).
  useEffect(() => {
    if (!open) return;
    const frame = requestAnimationFrame(() => startTimeRef.current?.querySelector<HTMLElement>('[role="spinbutton"]')?.focus());
    return () => cancelAnimationFrame(frame);
  }, [open]);
  // Taken in the capture phase: the time fields' segments keep Return for themselves.
  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key !== "Enter" || event.repeat || !(event.metaKey || event.ctrlKey)) return;
    const target = event.target as HTMLElement;
    if (target.closest('[role="listbox"], [role="combobox"]')) return;
    // Not from a dialog opened over the form (its events still bubble through the React tree).
    const dialog = target.closest('[role="dialog"], [role="alertdialog"]');
    if (dialog && formRef.current && !dialog.contains(formRef.current)) return;
    event.preventDefault();
    void doStart();
  };

  const chooseFile = async () => {
    if (!facade.chooseFile) return;
    setChoosing(true);
    setChooserError(null);
    try {
      const path = await facade.chooseFile();
      if (path) setFile(path);
    } catch (error) {
      setChooserError(errorText(error));
    } finally {
      setChoosing(false);
    }
  };

  const scheduled = inputMode === "recording" && rangeValid && startMs > now;
  const label = primaryLabel({ starting, scheduled, location: effective.processing_location ?? "local", lite, liteOffered: liteState.offered });
  const datesDiffer = start.slice(0, 10) !== end.slice(0, 10);
  const minutes = rangeValid ? Math.round((endMs - startMs) / 60000) : null;
  const timelineTracks: TimelineTrack[] = tracks.map((id) => ({
    id,
    name: names[id],
    included: included.includes(id),
    coverage: windowCoverage.state === "done" ? windowCoverage.value.sources.find((s) => sourceKey(s.source) === id)?.intervals ?? [] : [],
    clips: clips.state === "done" ? clips.value.filter((c) => c.source === id) : [],
  }));
  const pendingLine =
    inputMode !== "recording" || !rangeValid || availability !== "pending"
      ? null
      : recorded.state === "pending"
        ? t("Loading recorded audio sources…")
        : rangeCoverage.state === "done"
          ? t("Checking selected time…")
          : t("Checking available recordings…");

  const footer = (
    <div className="nt-footer">
      <div className="nt-status">
        {blocker?.pending ? (
          <PendingStatus pending>{t(blocker.text, ...(blocker.args ?? []))}</PendingStatus>
        ) : blocker ? (
          <Notice
            tone="warning"
            title={t("Cannot start transcription")}
            actions={
              <>
                {blocker.recorderRetry ? <Button variant="link" onPress={() => setRetry((r) => ({ ...r, recorder: r.recorder + 1 }))}>{t("Retry recorder status")}</Button> : null}
                {blocker.recheckAccess ? <Button variant="link" onPress={askReadinessAgain}>{t("Recheck access")}</Button> : null}
                {boot.state === "failed" ? <Button variant="link" onPress={() => setRetry((r) => ({ ...r, boot: r.boot + 1 }))}>{t("Retry settings")}</Button> : null}
              </>
            }
          >
            <p>{t(blocker.text, ...(blocker.args ?? []))}</p>
            {blocker.signIn ? (
              <>
                <p>{t("Your selected range and conditions are kept while you sign in.")}</p>
                <p>{t("Switch to This Mac to continue without signing in.")}</p>
              </>
            ) : null}
          </Notice>
        ) : notice ? (
          <Notice tone="warning" title={t("Recording coverage")}>
            {t(notice)}
          </Notice>
        ) : null}
      </div>
      <div className="nt-footer-buttons">
        <Button isDisabled={starting} onPress={onClose}>
          {t("Cancel")} <kbd>Esc</kbd>
        </Button>
        {readinessState === "login_required" && !starting && props.onOpenSettings ? (
          <Button variant="primary" pending={openingAccount} pendingLabel={t("Opening account…")} onPress={() => void signIn()}>
            {t("Sign in")}
          </Button>
        ) : (
          <Button variant="primary" isDisabled={!!blocker || termsHold} pending={starting} pendingLabel={t("Starting…")} onPress={() => void doStart()}>
            {t(label)} <kbd>{shortcutText({ key: "Enter" })}</kbd>
          </Button>
        )}
      </div>
    </div>
  );

  return (
    <DialogShell title={t("New Transcription")} isOpen={open} onClose={onClose} busy={starting} footer={footer} width={760}>
      <div ref={formRef} onKeyDownCapture={onKeyDown} className="nt-form">
        <div className="nt-section">
          <SegmentedChoice<InputMode>
            label={t("Input type")}
            value={inputMode}
            isDisabled={starting}
            onChange={setInputMode}
            options={[
              { value: "recording", label: t("Recorded audio") },
              { value: "file", label: t("Audio file") },
            ]}
          />
          {candidate?.provisional ? <StatusBadge tone="warning">{t("Provisional · check the end time before starting")}</StatusBadge> : null}
          {candidate && candidate.basis !== "audio_activity" && candidate.title ? <p className="muted">{t("From calendar: {0}", candidate.title)}</p> : null}
          {initial.fromJobWithoutRequest ? <p className="muted">{t("The previous settings were not recorded. This form uses the current settings.")}</p> : null}
        </div>
        {inputMode === "recording" && bootstrap?.recording_reference_root ? (
          <p className="muted nt-reference-note">
            {t("Production recordings (read-only). Select a saved time range. Audio is copied to the verification environment before processing.")}{" "}
            <code>{bootstrap.recording_reference_root}</code>
          </p>
        ) : null}
        {inputMode === "recording" ? (
          <section className="nt-section" aria-labelledby="nt-range-heading">
            <h3 id="nt-range-heading">{t("Select recording range")}</h3>
            <PendingStatus pending={pendingLine !== null}>{pendingLine}</PendingStatus>
            {recorded.state === "failed" ? (
              <Notice tone="warning" title={t("Recording coverage")} actions={<Button variant="link" onPress={() => setRetry((r) => ({ ...r, sources: r.sources + 1 }))}>{t("Retry audio sources")}</Button>}>
                {t("Could not load recorded audio. Check Recording settings.")}
              </Notice>
            ) : null}
            {rangeCoverage.state === "failed" ? (
              <Notice tone="warning" title={t("Recording coverage")} actions={<Button variant="link" onPress={() => setRetry((r) => ({ ...r, coverage: r.coverage + 1 }))}>{t("Retry recording availability")}</Button>}>
                {rangeCoverage.error}
              </Notice>
            ) : null}
            {rangeValid ? (
              <RangeTimeline controller={controller} tracks={timelineTracks} now={now} disabled={starting} pending={windowCoverage.state === "pending"} error={windowCoverage.state === "failed"} />
            ) : null}
            {windowCoverage.state === "failed" || clips.state === "failed" ? (
              <Notice tone="warning" title={t("Recording overview")} actions={<Button variant="link" onPress={() => setRetry((r) => ({ ...r, overview: r.overview + 1 }))}>{t("Retry recording overview")}</Button>}>
                {t("The overview could not be loaded. You can still edit times manually.")}
              </Notice>
            ) : null}
            {candidate ? null : (
              <RangeSuggestions
                disabled={starting}
                names={names}
                onChoose={(range) => {
                  setStart(formatLocal(Math.floor(range.start / 1000) * 1000));
                  setEnd(formatLocal(Math.min(Math.ceil(range.end / 1000) * 1000, Math.floor(Date.now() / 1000) * 1000)));
                }}
              />
            )}
            <div className="nt-range-fields">
              <DateTimeField label={t("Start")} name="start-time" value={start} onChange={setStart} showDate disabled={starting} timeRef={startTimeRef} />
              <DateTimeField label={t("End")} name="end-time" value={end} onChange={setEnd} showDate={showEndDate || datesDiffer} disabled={starting} />
              {!showEndDate && !datesDiffer ? (
                <Button variant="link" onPress={() => setShowEndDate(true)}>
                  {t("Change end date")}
                </Button>
              ) : null}
              <Button variant="link" isDisabled={!rangeValid || starting} onPress={() => setReview({ start: startMs, end: endMs })}>
                {t("Review nearby")}
              </Button>
              <div>
                <span className="nt-field-label">{t("Duration")}</span> <strong>{minutes === null ? "—" : t("{0} min", minutes)}</strong>
              </div>
            </div>
            {endAfterNow ? (
              <div className="muted">
                <p>{t(startMs > now ? "Starts at the selected time. Results appear in your conversation list." : "Transcribes now through the end time. Results appear in your conversation list.")}</p>
                <p>{t("Keep this Mac awake and recording until completion.")}</p>
                <p>{t("Keep Zozovezor and selected apps running. Tasks do not resume after restart. Missing recordings cannot be recovered. Waiting tasks count toward the limit of 3.")}</p>
              </div>
            ) : null}
          </section>
        ) : (
          <section className="nt-section" aria-labelledby="nt-file-heading">
            <h3 id="nt-file-heading">{t("Audio file")}</h3>
            <p>{file ? file.split("/").pop() : t("Choose an existing recording")}</p>
            <div>
              <Button onPress={() => void chooseFile()} pending={choosing} pendingLabel={t("Choosing audio file…")}>
                {t("Choose M4A file")}
              </Button>
            </div>
            {chooserError ? <p className="error-text">{chooserError}</p> : null}
            <p className="muted">{t("AAC or Apple Lossless · entire file")}</p>
            <DateTimeField label={t("Recorded at")} name="recorded-at-time" value={recordedAt} onChange={setRecordedAt} showDate disabled={starting} />
            <p className="muted">{t("The recording date and time anchors the transcript timestamps.")}</p>
          </section>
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
          onRetryConnection={() => setConnectionTick((n) => n + 1)}
          disabled={starting}
          onChoose={chooseProcessing}
        >
          {effective.processing_location === "cloud" && readinessState === "ready" ? (
            <PriceEstimate
              request={
                inputMode === "recording"
                  ? rangeValid
                    ? { input: { kind: "recording", start_ms: startMs, end_ms: endMs }, settings: effective }
                    : null
                  : file
                    ? { input: { kind: "file", path: file, recorded_at: recordedAt }, settings: effective }
                    : null
              }
              processingMode={processingMode}
            />
          ) : null}
        </ProcessingSection>
        <SuggestionLine state={situation} readinessSignIn={readinessState === "login_required"} onSignIn={props.onOpenSettings ? () => props.onOpenSettings!("account") : undefined} />
        {cloudQuality ? (
          <TermsEditor
            terms={settings.keywords}
            onChange={(keywords) => setSettings((s) => ({ ...s, keywords }))}
            state={terms}
            setState={setTerms}
            candidate={inputMode === "recording" ? candidate : null}
            disabled={starting}
            pending={meetingTerms.loading}
            loadError={meetingTerms.error}
            onRetry={meetingTerms.retry}
          />
        ) : effective.keywords.length > 0 ? (
          <p className="muted">{t(lite ? "Your terms are kept. Lite does not use them." : "Your terms are kept. This Mac does not use them.")}</p>
        ) : null}
        {review && rangeValid ? (
          <DialogShell
            title={t("Review range boundaries")}
            isOpen
            dismissable
            onClose={() => setReview(null)}
            width={720}
            footer={<span className="muted">{t("↑↓ Start/end · ←→ Move focus · Space Activate · {0} Refresh · Esc Close", shortcutText({ key: "r" }))}</span>}
          >
            <div>
              <RangeReview
                start={startMs}
                end={endMs}
                sources={included}
                disabled={starting}
                initialRange={review}
                onRangeChange={(next) => {
                  setStart(formatLocal(next.start));
                  setEnd(formatLocal(Math.ceil(next.end / 1000) * 1000));
                }}
              />
            </div>
          </DialogShell>
        ) : null}
        {facade.savePreset !== undefined ? (
          <PresetActions
            chosen={chosenPreset}
            disabled={presetBlocked}
            saveOpen={saveOpen}
            setSaveOpen={setSaveOpen}
            name={presetName}
            setName={setPresetName}
            onSave={savePreset}
            error={presetError}
          />
        ) : null}
        {presetRefusal ? (
          <p className="error-text nt-start-message" role="alert">
            {presetRefusal}
          </p>
        ) : null}
        {startFailure ? (
          <div className="nt-section">
            <Notice tone="error" title={t("Cannot start transcription")}>{t(startFailure.message)}</Notice>
            <label className="nt-failure">
              {t("Start failure details")}
              <textarea readOnly rows={4} value={startFailure.raw} />
            </label>
          </div>
        ) : null}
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
