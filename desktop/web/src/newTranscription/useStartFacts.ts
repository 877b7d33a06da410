// What the new-transcription form reads from the engine: the bootstrap, the processing connection,
// the readiness of the chosen settings, and for a recorded range its sources, coverage, waveforms
// and the recorder's status. Each hook owns its requests and drops late answers.
import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { useFacade } from "../native/FacadeContext";
import type { Bootstrap, RecorderStatus } from "../native/facade/timeline";
import { errorText } from "../shared/errors";
import { ReplyError } from "../native/wire/replyError";
import { sourceKey } from "../shared/sources";
import { processingAccessChanged, useWindowEvent } from "../shared/windowEvents";
import type { WaveformClip } from "../timeline/boundary";
import { processingModeOf, type ProcessingMode } from "./processing";
import { coverageRequest, type CoverageReport, type Readiness, type RecorderFacts, type Settings } from "./model";

const READINESS_DEBOUNCE_MS = 150;
const READINESS_TTL_MS = 60000;
const RANGE_DEBOUNCE_MS = 180;
const RECORDER_POLL_MS = 5000;
const WAVEFORM_POLL_MS = 15000;

// A failed load: `error` is the failure's text; for a reply that could not be read, `summary` is the
// dictionary key of what is shown instead and `detail` the field that was wrong, shown under "Details".
export type Load<T> = { state: "pending" } | { state: "failed"; error: string; summary?: string; detail?: string } | { state: "done"; value: T; key: string };

function failed(error: unknown): { state: "failed"; error: string; summary?: string; detail?: string } {
  if (error instanceof ReplyError) return { state: "failed", error: errorText(error), summary: error.summary, detail: error.detail };
  return { state: "failed", error: errorText(error) };
}

// The bootstrap; `onLoaded` applies its defaults to the form. A new `retry` reads it again.
export function useBootstrap(retry: number, onLoaded: (value: Bootstrap) => void): Load<Bootstrap> {
  const facade = useFacade();
  const [boot, setBoot] = useState<Load<Bootstrap>>({ state: "pending" });
  useEffect(() => {
    let live = true;
    setBoot({ state: "pending" });
    facade.bootstrap().then(
      (value) => {
        if (!live) return;
        setBoot({ state: "done", value, key: "" });
        onLoaded(value);
      },
      () => live && setBoot({ state: "failed", error: "" }),
    );
    return () => {
      live = false;
    };
    // The form's defaults are applied as they stood when the read began.
  }, [facade, retry]); // eslint-disable-line react-hooks/exhaustive-deps
  return boot;
}

export type ConnectionLoad = { state: "pending" } | { state: "failed" } | { state: "done"; mode: ProcessingMode };

// The desktop's processing mode; with the hosted cloud, the facts that say whether Lite is offered.
export function useProcessingConnection(): {
  connection: ConnectionLoad;
  processingMode: ProcessingMode;
  liteFacts: { modes: string[] | null; language: string | null };
  retry(): void;
} {
  const facade = useFacade();
  const [connection, setConnection] = useState<ConnectionLoad>({ state: "pending" });
  const [connectionTick, setConnectionTick] = useState(0);
  const [liteFacts, setLiteFacts] = useState<{ modes: string[] | null; language: string | null }>({ modes: null, language: null });
  useEffect(() => {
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
    facade.billingReferenceRates().then(
      (rates) => live && setLiteFacts((f) => ({ ...f, modes: Array.isArray(rates?.cloud_asr_modes) ? rates.cloud_asr_modes : [] })),
      () => undefined,
    );
    facade.languageSettings().then(
      (languages) => live && setLiteFacts((f) => ({ ...f, language: languages?.transcription_language ?? null })),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [facade, processingMode]);
  return { connection, processingMode, liteFacts, retry: () => setConnectionTick((n) => n + 1) };
}

export interface ReadinessCheck {
  // The readiness of the settings' key, "checking" until it is known.
  state: Readiness;
  // Forgets every cached answer and asks again.
  askAgain(): void;
  // Forgets every cached answer.
  forget(): void;
  // Takes `state` as the key's answer.
  take(state: Readiness): void;
  // Asks again, keeping the cache.
  recheck(): void;
  // Forgets the key's answer and takes it as unavailable.
  unavailable(): void;
}

// Readiness of the effective settings, debounced and cached per key. Access and account changes
// ask again; so does regaining focus once the cached answer is stale.
export function useReadiness(effective: Settings, key: string): ReadinessCheck {
  const facade = useFacade();
  const [readiness, setReadiness] = useState<{ key: string; state: Readiness } | null>(null);
  const readinessCache = useRef(new Map<string, { state: Readiness; at: number }>());
  const [readinessTick, setReadinessTick] = useState(0);
  useEffect(() => {
    const cached = readinessCache.current.get(key);
    if (cached && Date.now() - cached.at < READINESS_TTL_MS) {
      setReadiness({ key, state: cached.state });
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      facade.transcriptionReadiness(effective).then(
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
  useEffect(() => facade.subscribeAccountStatus(() => askAgainRef.current()), [facade]);
  useWindowEvent("focus", () => {
    const cached = readinessCache.current.get(key);
    if (!cached || Date.now() - cached.at >= READINESS_TTL_MS) setReadinessTick((n) => n + 1);
  });
  return {
    state: readiness && readiness.key === key ? readiness.state : "checking",
    askAgain: askReadinessAgain,
    forget: () => readinessCache.current.clear(),
    take: (state) => setReadiness({ key, state }),
    recheck: () => setReadinessTick((n) => n + 1),
    unavailable() {
      readinessCache.current.delete(key);
      setReadiness({ key, state: "unavailable" });
    },
  };
}

export type ProcessingPlace = "local" | "cloud" | "mixed";

// Where the engine would process the effective settings (`transcription_processing`), asked once the
// readiness of the same key has answered (no timer of its own); null until an answer for the key.
export function useProcessingPlace(effective: Settings, key: string, readinessAnswered: boolean): ProcessingPlace | null {
  const facade = useFacade();
  const [place, setPlace] = useState<{ key: string; where: ProcessingPlace } | null>(null);
  useEffect(() => {
    if (!readinessAnswered) return;
    let live = true;
    facade.transcriptionProcessing(effective).then(
      (answer) => {
        const where = answer?.location;
        if (live && (where === "local" || where === "cloud" || where === "mixed")) setPlace({ key, where });
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [facade, key, readinessAnswered]); // eslint-disable-line react-hooks/exhaustive-deps
  return place && place.key === key ? place.where : null;
}

// The sources recorded in the range (with, for a range still running, the ones now enabled) and
// the display names they came with.
export function useRecordedSources(
  recording: boolean,
  dragging: boolean,
  startMs: number,
  endMs: number,
  retry: number,
): { recorded: Load<string[]>; names: Record<string, string> } {
  const facade = useFacade();
  const [recorded, setRecorded] = useState<Load<string[]>>({ state: "pending" });
  const [names, setNames] = useState<Record<string, string>>({});
  useEffect(() => {
    if (!recording || dragging) return;
    let live = true;
    setRecorded({ state: "pending" });
    const rangeKey = `${startMs}:${endMs}`;
    facade.recordedSources(startMs, endMs).then(
      async (list) => {
        let keys = list.map((entry) => sourceKey(entry.source));
        const known: Record<string, string> = {};
        for (const entry of list) if (entry.display_name) known[sourceKey(entry.source)] = entry.display_name;
        if (live) setNames((previous) => ({ ...previous, ...known }));
        if (endMs > Date.now()) {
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
  }, [facade, recording, dragging, startMs, endMs, retry]);
  return { recorded, names };
}

// Coverage of the chosen range, keyed "start:end:tracks". Its state is held by the form (the
// listening it reports feeds the settings the tracks come from) and passed in.
export function useRangeCoverage(
  setRangeCoverage: Dispatch<SetStateAction<Load<CoverageReport>>>,
  args: { recording: boolean; dragging: boolean; startMs: number; endMs: number; tracks: string[]; tracksKey: string; pipeline: Settings["pipeline"]; retry: number },
): void {
  const facade = useFacade();
  const { recording, dragging, startMs, endMs, tracks, tracksKey, pipeline, retry } = args;
  useEffect(() => {
    if (!recording || dragging) return;
    let live = true;
    setRangeCoverage({ state: "pending" });
    const rangeKey = `${startMs}:${endMs}:${tracksKey}`;
    const timer = setTimeout(() => {
      facade.coverage(coverageRequest({ start: startMs, end: endMs }, pipeline, tracks)).then(
        (value) => live && setRangeCoverage({ state: "done", value, key: rangeKey }),
        (error) => live && setRangeCoverage(failed(error)),
      );
    }, RANGE_DEBOUNCE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [facade, recording, dragging, startMs, endMs, tracksKey, pipeline, retry]); // eslint-disable-line react-hooks/exhaustive-deps
}

// Coverage and waveforms of the timeline window; waveforms of a window reaching past now are polled.
export function useTimelineOverview(args: {
  recording: boolean;
  dragging: boolean;
  win: { start: number; end: number };
  tracks: string[];
  tracksKey: string;
  pipeline: Settings["pipeline"];
  retry: number;
}): { windowCoverage: Load<CoverageReport>; clips: Load<WaveformClip[]> } {
  const facade = useFacade();
  const { recording, dragging, win, tracks, tracksKey, pipeline, retry } = args;
  const [windowCoverage, setWindowCoverage] = useState<Load<CoverageReport>>({ state: "pending" });
  const [clips, setClips] = useState<Load<WaveformClip[]>>({ state: "pending" });
  useEffect(() => {
    if (!recording) return;
    let live = true;
    const timer = setTimeout(() => {
      facade.coverage(coverageRequest(win, pipeline, tracks)).then(
        (value) => live && setWindowCoverage({ state: "done", value, key: "" }),
        (error) => live && setWindowCoverage(failed(error)),
      );
    }, RANGE_DEBOUNCE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [facade, recording, win.start, win.end, tracksKey, pipeline, retry]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (!recording || dragging) return;
    let live = true;
    const load = () =>
      facade.recordingWaveforms(win.start, win.end, tracks).then(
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
  }, [facade, recording, dragging, win.start, win.end, tracksKey, retry]); // eslint-disable-line react-hooks/exhaustive-deps
  return { windowCoverage, clips };
}

// The recorder's status, polled while `needed`.
export function useRecorderStatus(needed: boolean, retry: number): RecorderFacts {
  const facade = useFacade();
  const [recorder, setRecorder] = useState<RecorderFacts>({ state: "unknown" });
  useEffect(() => {
    if (!needed) return;
    let live = true;
    const poll = () =>
      facade.recorderStatus().then(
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
  }, [facade, needed, retry]);
  return recorder;
}
