// The recorded-range part of the new-transcription form: the timeline, suggestions, the start and
// end fields with the duration, what a range reaching past now means, and the boundary review.
import { Button } from "../components/Button";
import { DialogShell } from "../components/DialogShell";
import { Notice, PendingStatus } from "../components/Status";
import { Disclosure } from "../components/Layout";
import { t, useLanguage } from "../i18n";
import { shortcutText } from "../shared/shortcuts";
import { RangeTimeline, type TimelineTrack } from "../timeline/RangeTimeline";
import { RangeSuggestions } from "../timeline/RangeSuggestions";
import { RangeReview } from "../timeline/RangeReview";
import type { useTimelineController } from "../timeline/useTimelineController";
import type { WaveformClip } from "../timeline/boundary";
import { DateTimeField } from "./DateTimeField";
import { formatLocal, type CandidateChoice, type CoverageReport } from "./model";
import type { Load } from "./useStartFacts";

export type RangeRetry = "sources" | "coverage" | "overview";

export interface RangeSectionProps {
  controller: ReturnType<typeof useTimelineController>;
  start: string;
  end: string;
  setStart(value: string): void;
  setEnd(value: string): void;
  startMs: number;
  endMs: number;
  rangeValid: boolean;
  endAfterNow: boolean;
  now: number;
  starting: boolean;
  candidate: CandidateChoice | null;
  names: Record<string, string>;
  recorded: Load<string[]>;
  rangeCoverage: Load<CoverageReport>;
  windowCoverage: Load<CoverageReport>;
  clips: Load<WaveformClip[]>;
  tracks: TimelineTrack[];
  pendingLine: string | null;
  onRetry(what: RangeRetry): void;
  onReview(): void;
  startTimeRef: React.Ref<HTMLDivElement>;
  // Whether the end date was asked for; the form keeps it while the section is away.
  showEndDate: boolean;
  onShowEndDate(): void;
}

export function RangeSection(p: RangeSectionProps) {
  useLanguage();
  const { showEndDate } = p;
  const { start, end, startMs, endMs, rangeValid, starting } = p;
  const datesDiffer = start.slice(0, 10) !== end.slice(0, 10);
  const minutes = rangeValid ? Math.round((endMs - startMs) / 60000) : null;
  return (
    <section className="nt-section" aria-labelledby="nt-range-heading">
      <h3 id="nt-range-heading">{t("Select recording range")}</h3>
      <PendingStatus pending={p.pendingLine !== null}>{p.pendingLine}</PendingStatus>
      {p.recorded.state === "failed" ? (
        <Notice tone="warning" title={t("Recording coverage")} actions={<Button variant="link" onPress={() => p.onRetry("sources")}>{t("Retry audio sources")}</Button>}>
          {t("Could not load recorded audio. Check Recording settings.")}
        </Notice>
      ) : null}
      {p.rangeCoverage.state === "failed" ? (
        <Notice tone="warning" title={t("Recording coverage")} actions={<Button variant="link" onPress={() => p.onRetry("coverage")}>{t("Retry recording availability")}</Button>}>
          {p.rangeCoverage.summary ? (
            <>
              {t(p.rangeCoverage.summary)}
              <Disclosure title={t("Details")}>{p.rangeCoverage.detail}</Disclosure>
            </>
          ) : (
            p.rangeCoverage.error
          )}
        </Notice>
      ) : null}
      {rangeValid ? (
        <RangeTimeline controller={p.controller} tracks={p.tracks} now={p.now} disabled={starting} pending={p.windowCoverage.state === "pending"} error={p.windowCoverage.state === "failed"} />
      ) : null}
      {p.windowCoverage.state === "failed" || p.clips.state === "failed" ? (
        <Notice tone="warning" title={t("Recording overview")} actions={<Button variant="link" onPress={() => p.onRetry("overview")}>{t("Retry recording overview")}</Button>}>
          {t("The overview could not be loaded. You can still edit times manually.")}
        </Notice>
      ) : null}
      {p.candidate ? null : (
        <RangeSuggestions
          disabled={starting}
          names={p.names}
          onChoose={(range) => {
            p.setStart(formatLocal(Math.floor(range.start / 1000) * 1000));
            p.setEnd(formatLocal(Math.min(Math.ceil(range.end / 1000) * 1000, Math.floor(Date.now() / 1000) * 1000)));
          }}
        />
      )}
      <div className="nt-range-fields">
        <DateTimeField
          label={t("Start")}
          name="start-time"
          value={start}
          onChange={p.setStart}
          showDate
          disabled={starting}
          timeRef={p.startTimeRef}
          describedBy={rangeValid ? undefined : "nt-range-error"}
        />
        <DateTimeField
          label={t("End")}
          name="end-time"
          value={end}
          onChange={p.setEnd}
          showDate={showEndDate || datesDiffer}
          disabled={starting}
          describedBy={rangeValid ? undefined : "nt-range-error"}
        />
        {!showEndDate && !datesDiffer ? (
          <Button variant="link" onPress={p.onShowEndDate}>
            {t("Change end date")}
          </Button>
        ) : null}
        <Button variant="link" isDisabled={!rangeValid || starting} onPress={p.onReview}>
          {t("Review nearby")}
        </Button>
        <div>
          <span className="nt-field-label">{t("Duration")}</span> <strong>{minutes === null ? "—" : t("{0} min", minutes)}</strong>
        </div>
      </div>
      {/* A reversed, empty or partly entered range says so beside its fields, whatever else still blocks the start. */}
      {rangeValid ? null : (
        <p id="nt-range-error" className="field-error" data-testid="range-error">
          {t("Enter a start time and an end time after it.")}
        </p>
      )}
      {p.endAfterNow ? (
        <div className="muted">
          <p>{t(startMs > p.now ? "Starts at the selected time. Results appear in your conversation list." : "Transcribes now through the end time. Results appear in your conversation list.")}</p>
          <p>{t("Keep this Mac awake and recording until completion.")}</p>
          <p>{t("Keep Zozovezor and selected apps running. Tasks do not resume after restart. Missing recordings cannot be recovered. Waiting tasks count toward the limit of 3.")}</p>
        </div>
      ) : null}
    </section>
  );
}

// The boundary review over the form: moving a boundary there moves the form's range.
export function RangeReviewDialog(p: {
  start: number;
  end: number;
  sources: string[];
  disabled: boolean;
  initialRange: { start: number; end: number };
  onClose(): void;
  onRangeChange(next: { start: number; end: number }): void;
}) {
  useLanguage();
  return (
    <DialogShell
      title={t("Review range boundaries")}
      isOpen
      dismissable
      onClose={p.onClose}
      width={720}
      footer={<span className="muted">{t("↑↓ Start/end · ←→ Move focus · Space Activate · {0} Refresh · Esc Close", shortcutText({ key: "r" }))}</span>}
    >
      <div>
        <RangeReview start={p.start} end={p.end} sources={p.sources} disabled={p.disabled} initialRange={p.initialRange} onRangeChange={p.onRangeChange} ownDialog />
      </div>
    </DialogShell>
  );
}
