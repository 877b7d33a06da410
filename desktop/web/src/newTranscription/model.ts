import { sourceKey } from "../shared/sources";
import type { SourceSetting, Settings, CandidateChoice, StartArguments, CoverageReport } from "../native/wire/transcription";
export type { SourceSetting, Settings, CandidateChoice, StartArguments, CoverageReport } from "../native/wire/transcription";

// The new-transcription form's pure rules: what blocks a start, the request a start sends, the
// message for a failed start, the coverage notice and the primary button's label.

export function defaultSource(speakers: string[] = []): SourceSetting {
  return {
    mode: "diarize",
    identification: speakers.length === 0 ? { mode: "all" } : { mode: "selected", additional_speakers: speakers },
    max_speakers: null,
    output_filter: { mode: "all" },
  };
}

export function defaultSettings(): Settings {
  return { pipeline: "default", keywords: [], microphone: defaultSource(), applications: [] };
}

export type Readiness = "checking" | "ready" | "login_required" | "local_preparation_required" | "local_unavailable" | "unavailable";
export type InputMode = "recording" | "file";

// The facts the blockers are decided from, gathered by the dialog.
export interface StartFacts {
  starting: boolean;
  settings: Settings; // effective settings
  bootstrap: "loading" | "failed" | "loaded";
  readiness: Readiness;
  sessionExpired?: boolean;
  liteChosen: boolean;
  liteUsable: boolean;
  inputMode: InputMode;
  file: string;
  recordedAt: string;
  // Recorded input. `situationChosen` is true until the situation section exists to ask for one.
  situationChosen: boolean;
  start: string;
  end: string;
  maxDurationSeconds: number;
  dragging: boolean;
  availability: "pending" | "failed" | "current";
  now: number;
  referenceRoot: boolean;
  // A calendar candidate whose scheduled end lies after the chosen end.
  candidateEndsLater: boolean;
  recorder: RecorderFacts;
  includedTracks: string[]; // source keys
  // The first failing source validation, already in "label: message" form.
  sourceValidation?: string | null;
}

export interface RecorderFacts {
  state: "unknown" | "failed" | "known";
  recorderState?: string;
  sources?: Array<{ key: string; state: string; latest_finalized_unix_ms?: number }>;
}

export interface Blocker {
  text: string;
  args?: unknown[];
  pending: boolean;
  recorderRetry?: boolean;
  recheckAccess?: boolean;
  signIn?: boolean;
}

// Parses a local date-time text (year-month-dayThh:mm:ss, optionally .mmm); NaN when it does not parse.
export function parseLocal(text: string): number {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,3}))?$/.exec(text);
  if (!m) return NaN;
  const [y, mo, d, h, mi, s] = m.slice(1, 7).map(Number);
  const ms = m[7] ? Number(m[7].padEnd(3, "0")) : 0;
  const date = new Date(y, mo - 1, d, h, mi, s, ms);
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d || h > 23 || mi > 59 || s > 59) return NaN;
  return date.getTime();
}

export function formatLocal(ms: number, withMillis = false): string {
  const d = new Date(ms);
  const p = (n: number, w = 2) => String(n).padStart(w, "0");
  const base = `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
  return withMillis ? `${base}.${p(d.getMilliseconds(), 3)}` : base;
}

export function echoOn(settings: Settings): boolean {
  return settings.microphone_echo_cancellation !== undefined;
}

const usable = new Set(["active", "starting", "unavailable"]);

export function startBlocker(f: StartFacts): Blocker | null {
  if (f.starting) return { text: "Starting…", pending: true };
  const echo = f.settings.microphone_echo_cancellation;
  if (echo && echo.reference_applications.length === 0) return { text: "Echo reduction needs a reference application.", pending: false };
  if (f.bootstrap === "loading") return { text: "Loading transcription settings…", pending: true };
  if (f.bootstrap === "failed") return { text: "Settings could not be loaded. Retry without closing this dialog.", pending: false };
  switch (f.readiness) {
    case "checking":
      return { text: "Checking processing access…", pending: true };
    case "login_required":
      return {
        text: f.sessionExpired ? "Your session expired. Sign in again." : "Cloud processing requires sign-in.",
        pending: false,
        signIn: true,
      };
    case "local_preparation_required":
      return { text: "The selected processing needs preparation. Open Prepare this Mac to continue.", pending: false };
    case "local_unavailable":
      return { text: "Not available on this computer: on-device speech recognition here is English only, and there are no on-device summaries. Choose English, or use your own API key or Zozovezor cloud processing.", pending: false };
    case "unavailable":
      return { text: "Could not confirm processing access. Check your connection and try again.", pending: false, recheckAccess: true };
    case "ready":
      break;
  }
  if (f.liteChosen && !f.liteUsable) {
    return { text: "Lite needs hosted cloud access and Japanese or automatic recognition. Choose High quality to continue.", pending: false };
  }
  if (f.inputMode === "file") {
    if (f.file === "") return { text: "Choose an audio file to start transcription.", pending: false };
    if (Number.isNaN(parseLocal(f.recordedAt))) return { text: "Enter the recording date and time.", pending: false };
  } else {
    if (!f.situationChosen) return { text: "Choose a conversation type before starting.", pending: false };
    if (f.settings.microphone === null && f.settings.applications.length === 0) return { text: "Select at least one audio source.", pending: false };
    const start = parseLocal(f.start);
    const end = parseLocal(f.end);
    if (Number.isNaN(start) || Number.isNaN(end) || end <= start) return { text: "Enter a start time and an end time after it.", pending: false };
    if (f.maxDurationSeconds > 0 && end - start > f.maxDurationSeconds * 1000) {
      return { text: "Select a range of {0} minutes or less.", args: [Math.floor(f.maxDurationSeconds / 60)], pending: false };
    }
    if (f.dragging) return { text: "Release the handle to confirm the time range.", pending: true };
    if (f.availability === "failed") return { text: "Recording availability could not be checked. Retry beside the recording range.", pending: false };
    if (f.availability === "pending") return { text: "Wait for the recording availability check to finish.", pending: true };
    const endAfterNow = end > f.now;
    if (f.candidateEndsLater && !endAfterNow && !f.referenceRoot) {
      const recorder = recorderBlocker(f.recorder);
      if (recorder) return recorder;
      const unsaved = (f.recorder.sources ?? []).some(
        (s) => f.includedTracks.includes(s.key) && (s.state === "active" || s.state === "starting") && (s.latest_finalized_unix_ms ?? 0) < end,
      );
      if (unsaved) {
        return { text: "Waiting for the end of the recording to be saved. The selected time range will stay unchanged.", pending: true };
      }
    }
    if (endAfterNow) {
      if (f.referenceRoot) return { text: "Select a time range containing only saved audio.", pending: false };
      const recorder = recorderBlocker(f.recorder);
      if (recorder) return recorder;
      const running = ["active", "starting", "degraded"].includes(f.recorder.recorderState ?? "");
      const sources = f.recorder.sources ?? [];
      const missing = f.includedTracks.some((key) => !sources.some((s) => s.key === key && usable.has(s.state)));
      if (!running || missing) return { text: "Enable the selected sources in Recording settings and start recording.", pending: false };
    }
  }
  if (f.sourceValidation) return { text: "{0}", args: [f.sourceValidation], pending: false };
  return null;
}

function recorderBlocker(recorder: RecorderFacts): Blocker | null {
  if (recorder.state === "failed") return { text: "Could not check recording. Check Recording settings and try again.", pending: false, recorderRetry: true };
  if (recorder.state === "unknown") return { text: "Checking recorder…", pending: true };
  return null;
}

// The `start_transcription` arguments for the effective settings.
export function startArguments(
  input: { mode: InputMode; start: string; end: string; file: string; recordedAt: string },
  effective: Settings,
  candidate: CandidateChoice | null,
): StartArguments {
  const settings: Settings = { ...effective, keywords: [...effective.keywords] };
  const lite = settings.processing_location === "cloud" && settings.cloud_asr_mode === "lite_ja";
  let language_overrides: StartArguments["request"]["language_overrides"];
  if (lite) {
    settings.keywords = [];
    language_overrides = { transcription_language: "ja" };
  } else if (settings.processing_location === "local") {
    delete settings.cloud_asr_mode;
    settings.keywords = [];
  }
  const request: StartArguments["request"] =
    input.mode === "file"
      ? { input: { kind: "file", path: input.file, recorded_at: new Date(parseLocal(input.recordedAt)).toISOString() }, settings }
      : { input: { kind: "recording", start_ms: parseLocal(input.start), end_ms: parseLocal(input.end) }, settings };
  if (language_overrides) request.language_overrides = language_overrides;
  const args: StartArguments = { request };
  if (input.mode === "recording" && candidate) {
    const { reuse, ...choice } = candidate;
    args.candidate = choice;
    args.reuseCandidate = reuse === true;
  }
  return args;
}

const FAILURES: Array<[string[], string]> = [
  [
    ["This candidate already has a transcription running for an overlapping time range."],
    "This candidate already has a transcription running for an overlapping time range. Choose a different range or wait for it to finish.",
  ],
  [["Conversation candidate is no longer available"], "This candidate is no longer available. Close this dialog and choose another candidate or create manually."],
  [["Calendar sync", "Calendar has not synced"], "Calendar sync needs attention. Refresh it in Settings, then try again."],
  [["echo_runtime_unavailable"], "Echo reduction is unavailable. Update the app audio runtime and try again."],
  [["echo_reference_missing"], "Reference audio is missing. Choose a range with both microphone and meeting audio."],
  [["No recorded audio is available"], "No audio is available in this range. Select another range."],
  [["duration limit"], "The selected range is too long. Select a shorter range."],
  [["Wait for", "can run at once"], "Another operation is in progress. Wait for it to finish and try again."],
];

export function startFailureMessage(failure: string): string {
  for (const [needles, message] of FAILURES) if (needles.some((n) => failure.includes(n))) return message;
  return "Could not start transcription. Review the conditions and try again.";
}

// The readiness state a failed start names, if any.
export function failureReadiness(failure: string): Readiness | null {
  if (failure.includes("local_preparation_required")) return "local_preparation_required";
  if (failure.includes("local_processing_unavailable")) return "local_unavailable";
  if (failure.includes("login_required")) return "login_required";
  if (failure.includes("processing_unavailable") || failure.includes("transcription_readiness_unavailable")) return "unavailable";
  return null;
}

export function coverageNotice(report: CoverageReport, included: string[], settings: Settings): string | null {
  const mine = report.sources.filter((s) => included.includes(sourceKey(s.source)));
  const anyCovered = mine.some((s) => s.intervals.some((i) => i.state.kind === "covered"));
  if (!anyCovered) return "No recordings in the selected sources and time range. You can still start transcription.";
  const refs = settings.microphone_echo_cancellation?.reference_applications ?? [];
  if (echoOn(settings)) {
    const refMissing = refs.some((id) => {
      const entry = report.sources.find((s) => sourceKey(s.source) === `application:${id}`);
      return !entry || entry.intervals.length === 0 || entry.intervals.some((i) => i.state.kind !== "covered");
    });
    if (refMissing) return "Some reference audio is missing. Microphone audio in those intervals will be transcribed without echo reduction.";
  }
  if (mine.some((s) => s.intervals.some((i) => i.state.kind === "gap"))) return "Some audio is unavailable. Gaps will be skipped.";
  return null;
}

export function primaryLabel(f: { starting: boolean; scheduled: boolean; location: string; lite: boolean; liteOffered: boolean }): string {
  if (f.starting) return "Starting…";
  if (f.scheduled) return f.location === "cloud" ? "Schedule Transcription in cloud" : "Schedule Transcription on this Mac";
  if (f.location === "cloud") {
    if (f.lite) return "Start with Lite";
    if (f.liteOffered) return "Start with High quality";
    return "Start Transcription in cloud";
  }
  return "Start Transcription on this Mac";
}

// The settings a start and the readiness check use: location resolved, keywords cleaned, and for a
// file the microphone's default setting alone.
export function effectiveSettings(
  settings: Settings,
  mode: InputMode,
  locations: { last?: string | null; initial?: string | null },
  pendingTerm = "",
): Settings {
  const out: Settings = structuredClone(settings);
  const terms = [...settings.keywords, pendingTerm].map((k) => k.trim()).filter((k) => k !== "");
  out.keywords = [...new Set(terms)];
  const location = settings.processing_location;
  out.processing_location = location === "local" || location === "cloud" ? location : locations.last || locations.initial || "local";
  if (mode === "file") {
    out.microphone = defaultSource();
    out.applications = [];
    delete out.situation;
    delete out.microphone_echo_cancellation;
  }
  return out;
}

export function readinessKey(settings: Settings): string {
  const diarized = settings.microphone?.mode === "diarize" || settings.applications.some((a) => a.speaker.mode === "diarize");
  return JSON.stringify([settings.processing_location ?? null, diarized, echoOn(settings)]);
}

// The coverage request for a range: every track with the default diarizing setting.
export function coverageRequest(range: { start: number; end: number }, pipeline: string, tracks: string[]) {
  return {
    input: { kind: "recording", start_ms: range.start, end_ms: range.end },
    settings: {
      pipeline,
      keywords: [],
      microphone: defaultSource(),
      applications: tracks.filter((k) => k.startsWith("application:")).map((k) => ({ bundle_id: k.slice("application:".length), speaker: defaultSource() })),
    },
  };
}
