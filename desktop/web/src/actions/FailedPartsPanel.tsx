// The failed-parts panel of a conversation with a transcription failure record.
import { t, useLanguage } from "../i18n";
import { Disclosure } from "../components/Layout";
import { ReadinessButton } from "../components/ReadinessButton";
import { SourceLabel } from "../components/SourceLabel";
import { clockText } from "../shared/format";
import { JobProgressLine } from "./JobProgressLine";
import { engineErrorText, type TranscriptionFailure } from "./failures";
import { jobRunId, type Job } from "./jobs";
import "./actions.css";

export interface FailedPartsPanelProps {
  runId: string;
  status: string;
  failure: TranscriptionFailure;
  jobs: readonly Job[];
  // A retry of this run is being prepared (its dialog is submitting).
  preparing: boolean;
  generating: boolean;
  // The run's title, summary and outline are made on this computer, which has no language model for them.
  summaryOnDevice?: boolean;
  onRetry: () => void;
}

function startedAt(job: Job): number {
  const value = job.started_at;
  return typeof value === "number" ? value : value ? Date.parse(value) : 0;
}

export function FailedPartsPanel({ runId, status, failure, jobs, preparing, generating, summaryOnDevice = false, onRetry }: FailedPartsPanelProps) {
  useLanguage();
  const retries = jobs.filter((job) => job.input.kind === "retry" && jobRunId(job) === runId);
  const runningRetry = retries.find((job) => job.state === "running") ?? null;
  const job = runningRetry ?? [...retries].sort((a, b) => startedAt(b) - startedAt(a))[0] ?? null;
  const busy = preparing || runningRetry !== null;
  const otherJob = jobs.some((other) => other.state === "running" && jobRunId(other) === runId && other.input.kind !== "retry");
  const allFailed = failure.total > 0 && failure.failed >= failure.total;
  const title = status === "failed" ? t("Transcription failed") : t("Some parts could not be transcribed");
  const echo = [failure.reason, ...failure.captures.map((capture) => capture.error)].some((text) => text?.includes("echo_alignment_unstable"));
  const range = (start: number | null, duration: number | null) =>
    start === null ? t("Time unavailable") : duration === null ? clockText(start) : `${clockText(start)}–${clockText(start + duration)}`;

  return (
    <section className="job-notice" data-tone="warning" aria-label={title}>
      {busy ? (
        job && runningRetry ? <JobProgressLine job={runningRetry} /> : <p role="status">{t("Preparing…")}</p>
      ) : (
        <>
          <p className="job-notice-title" role="status">
            {title}
          </p>
          {job && job.state === "exited" && job.progress?.error ? (
            <div role="alert">
              <p className="job-notice-title">{t("Retry failed")}</p>
              <p>{engineErrorText(job.progress.error)}</p>
            </div>
          ) : null}
          {echo ? (
            <p>
              {t(
                "Playback and microphone audio could not be aligned. Update Zozovezor and retry the failed parts. If it still fails, transcribe a shorter range. Your original audio and successful parts are saved.",
              )}
            </p>
          ) : null}
          <p>{allFailed ? t("No transcript text available.") : t("Successful parts are saved.")}</p>
          {failure.failed > 0 ? (
            <p>{t("{0} of {1} parts failed", failure.failed, failure.total)}</p>
          ) : failure.retryable ? (
            <p>{t("Recovery interrupted; retry to finish updating the transcript.")}</p>
          ) : null}
          {failure.captures.length > 0 ? (
            <Disclosure title={t("Failed parts and diagnostic details")}>
              <ul className="failed-parts">
                {failure.captures.map((capture) => (
                  <li key={`${capture.source}-${capture.capture_index}`}>
                    <SourceLabel source={capture.source} /> · {range(capture.start_unix_ms, capture.duration_ms)}: {t("Transcription failed")}
                    {capture.error ? (
                      <Disclosure title={t("Error details")}>
                        <pre className="error-details">{engineErrorText(capture.error)}</pre>
                      </Disclosure>
                    ) : null}
                  </li>
                ))}
              </ul>
            </Disclosure>
          ) : null}
          {!(allFailed && !failure.retryable) && !summaryOnDevice ? <p>{t("After all parts recover, the title, summary and outline are generated automatically.")}</p> : null}
          {failure.reason ? (
            <Disclosure title={t("Error details")}>
              <pre className="error-details">{engineErrorText(failure.reason)}</pre>
            </Disclosure>
          ) : null}
        </>
      )}
      <ReadinessButton
        operation="retry"
        id={runId}
        label={t("Retry failed parts")}
        pendingLabel={t("Retrying…")}
        pending={busy}
        isDisabled={otherJob || generating || !failure.retryable}
        action={onRetry}
      />
    </section>
  );
}
