// The sources the form shows on the timeline and includes in the start, and what is known of the
// chosen range's recordings.
import { useMemo } from "react";
import { t } from "../i18n";
import { sourceKey } from "../shared/sources";
import type { TimelineTrack } from "../timeline/RangeTimeline";
import type { WaveformClip } from "../native/wire/timeline";
import type { CoverageReport, InputMode, Settings } from "./model";
import { situationOf } from "./situation";
import type { Load } from "./useStartFacts";

// The tracks: the microphone, the applications recorded in the range, and those the settings name;
// `included` are those the start takes.
export function useRangeTracks(recorded: Load<string[]>, effective: Settings, settings: Settings): { tracks: string[]; included: string[]; tracksKey: string } {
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
  return { tracks, included, tracksKey };
}

export type Availability = "pending" | "failed" | "current";

// Whether the recorded sources and the coverage of exactly this range (and these tracks) are known.
export function rangeAvailability(recorded: Load<string[]>, rangeCoverage: Load<CoverageReport>, rangeKey: string): Availability {
  return recorded.state === "failed" || rangeCoverage.state === "failed"
    ? "failed"
    : recorded.state === "done" && rangeCoverage.state === "done" && rangeCoverage.key === rangeKey
      ? "current"
      : "pending";
}

// The line shown while the range's recordings are still being read.
export function pendingLine(inputMode: InputMode, rangeValid: boolean, availability: Availability, recorded: Load<string[]>, rangeCoverage: Load<CoverageReport>): string | null {
  return inputMode !== "recording" || !rangeValid || availability !== "pending"
    ? null
    : recorded.state === "pending"
      ? t("Loading recorded audio sources…")
      : rangeCoverage.state === "done"
        ? t("Checking selected time…")
        : t("Checking available recordings…");
}

// Each track with its name, whether it is included, and the window's coverage and waveforms.
export function timelineTracks(
  tracks: string[],
  names: Record<string, string>,
  included: string[],
  windowCoverage: Load<CoverageReport>,
  clips: Load<WaveformClip[]>,
): TimelineTrack[] {
  return tracks.map((id) => ({
    id,
    name: names[id],
    included: included.includes(id),
    coverage: windowCoverage.state === "done" ? windowCoverage.value.sources.find((s) => sourceKey(s.source) === id)?.intervals ?? [] : [],
    clips: clips.state === "done" ? clips.value.filter((c) => c.source === id) : [],
  }));
}
