// A plain relabel of a saved conversation: new speaker handling for its microphone audio and for its
// application audio, sent as the engine's relabel request. The engine takes exactly one setting per
// kind of audio the run saved, so the request always covers every kind present.
import { t } from "../i18n";
import { accessStatusText } from "../components/ReadinessButton";
import { accessFromError } from "../shared/access";
import { errorText } from "../shared/errors";
import type { SourceSetting } from "../newTranscription/model";
import type { SourceSettings } from "./model";
import type { RelabelRequest } from "../native/wire/relabel";
export type { RelabelRequest } from "../native/wire/relabel";

export type HandlingMode = "automatic" | "fixed" | "plain";
export interface Handling {
  mode: HandlingMode;
  // The registered speaker of a fixed handling; null until one is chosen.
  speakerId: string | null;
}

export type AudioKind = "microphone" | "application";

// The run's saved sources by kind of audio: microphone audio (the microphone or an imported file) and
// application audio (every application source shares one setting).
export function audioKinds(relabelSources: readonly string[]): Record<AudioKind, string[]> {
  return {
    microphone: relabelSources.filter((source) => source === "microphone" || source === "file"),
    application: relabelSources.filter((source) => source === "application" || source.startsWith("application:")),
  };
}

// The handling a kind starts from: what its saved settings used.
export function savedHandling(settings: readonly SourceSettings[], sources: readonly string[]): Handling {
  const saved = settings.find((item) => sources.includes(item.source));
  if (saved && typeof saved.fixed_speaker === "string") {
    return saved.fixed_speaker === "" ? { mode: "plain", speakerId: null } : { mode: "fixed", speakerId: saved.fixed_speaker };
  }
  return { mode: "automatic", speakerId: null };
}

// The engine's source setting of a handling; null for a fixed handling without a speaker.
export function handlingSetting(handling: Handling): SourceSetting | null {
  switch (handling.mode) {
    case "plain":
      return { mode: "plain" };
    case "fixed":
      return handling.speakerId ? { mode: "fixed", speaker_id: handling.speakerId } : null;
    default:
      return { mode: "diarize", identification: { mode: "all" }, max_speakers: null, output_filter: { mode: "all" } };
  }
}

// The request for the kinds the run has, or null while one of them is incomplete or none is present.
export function relabelRequest(runId: string, relabelSources: readonly string[], handlings: Partial<Record<AudioKind, Handling>>): RelabelRequest | null {
  const kinds = audioKinds(relabelSources);
  const request: RelabelRequest = { run_id: runId, microphone: null, application: null };
  let any = false;
  for (const kind of ["microphone", "application"] as const) {
    if (kinds[kind].length === 0) continue;
    const handling = handlings[kind];
    const setting = handling ? handlingSetting(handling) : null;
    if (setting === null) return null;
    request[kind] = setting;
    any = true;
  }
  return any ? request : null;
}

// The access a request needs: speaker separation involves diarization, fixed and plain handling do not.
export function relabelOperation(request: RelabelRequest | null): "relabel" | "relabel_fixed" {
  return [request?.microphone, request?.application].some((setting) => setting?.mode === "diarize") ? "relabel" : "relabel_fixed";
}

// The message of a failed relabel start: the access text when access is the cause, else the desktop's text.
export function relabelFailureText(error: unknown, accountState: string | null): string {
  const text = errorText(error);
  const access = accessFromError(text);
  return access ? accessStatusText({ state: access }, accountState) ?? text : text || t("Relabel failed");
}
