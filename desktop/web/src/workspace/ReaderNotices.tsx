// The notices the reader shows under a conversation's header, drawn from the loaded detail and the
// workspace's job list: transcription in progress or stopped, failed parts, relabel results, a running
// retry, a pending Markdown export and a summary failure.
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { ConversationNotices } from "../actions/ConversationNotices";
import { FailedPartsPanel } from "../actions/FailedPartsPanel";
import { jobRunId, jobView, type Job } from "../actions/jobs";
import type { ActionsSnapshot, ConversationActions } from "../actions/conversationActions";
import type { TranscriptDetail } from "../reader/model";

export interface ReaderNoticesProps {
  detail: TranscriptDetail;
  jobs: readonly Job[];
  actions: ConversationActions;
  state: ActionsSnapshot;
  title: string | null;
  onOpenRunHistory(): void;
  onRetry(runId: string): void;
  onRegenerateSummary(runId: string): void;
  onRetryRelabel(job: Job): void;
  // A retry of the run is being prepared.
  preparing?: boolean;
}

// A start of this conversation that failed before any text was made: its explanation replaces the
// failed-parts panel.
export function hasFailedStartJob(detail: TranscriptDetail, jobs: readonly Job[]): boolean {
  const runId = detail.entry.run_id;
  const onRun = jobs.filter((job) => jobRunId(job) === runId);
  if (detail.entry.status !== "failed" || detail.has_final_transcript || detail.segments.length > 0) return false;
  if (onRun.some((job) => job.state === "running")) return false;
  return onRun.some(
    (job) =>
      job.state === "exited" &&
      (job.input.kind === "recording" || job.input.kind === "file") &&
      (job.outcome === "failed" || (job.outcome == null && job.exit_code != null && job.exit_code !== 0)),
  );
}

export function ReaderNotices({ detail, jobs, actions, state, title, preparing = false, ...handlers }: ReaderNoticesProps) {
  const entry = detail.entry;
  const failure = entry.transcription_failure;
  const failedParts =
    failure && !hasFailedStartJob(detail, jobs) ? (
      <FailedPartsPanel
        runId={entry.run_id}
        status={entry.status}
        failure={failure}
        jobs={jobs}
        preparing={preparing}
        generating={state.generating.has(entry.run_id)}
        summaryOnDevice={detail.processing?.summary_provider === "apple"}
        onRetry={() => handlers.onRetry(entry.run_id)}
      />
    ) : undefined;
  return (
    <ConversationNotices
      entry={entry}
      hasFinalTranscript={detail.has_final_transcript}
      summaryExportPending={detail.summary_export_pending}
      jobs={jobs}
      actions={actions}
      state={state}
      hasSegments={detail.segments.length > 0}
      failedParts={failedParts}
      title={title}
      onOpenRunHistory={handlers.onOpenRunHistory}
      onRetryRelabel={handlers.onRetryRelabel}
      onRegenerateSummary={() => handlers.onRegenerateSummary(entry.run_id)}
    />
  );
}

// The transcription job in progress on the shown run, while it has made no text yet.
export function transcriptionWithoutText(detail: TranscriptDetail, jobs: readonly Job[]): Job | null {
  if (detail.segments.length > 0) return null;
  return (
    jobs.find(
      (job) => job.state === "running" && (job.input.kind === "recording" || job.input.kind === "file") && job.progress?.run_id === detail.entry.run_id,
    ) ?? null
  );
}

export interface InProgressProps {
  job: Job;
  actions: ConversationActions;
  state: ActionsSnapshot;
  title: string | null;
}

// Shown in place of the transcript until the first text arrives: the state, the stop button and its
// could-not-confirm notice.
export function TranscriptionInProgress({ job, actions, state, title }: InProgressProps) {
  useLanguage();
  const requested = state.stopping.has(job.id);
  const stopping = requested || Boolean(job.cancellation_requested);
  const view = jobView(job, Date.now(), requested);
  const waitingAuth = (job.progress?.authentication_waiting ?? 0) > 0;
  const status = view.stopping ?? (waitingAuth ? t("Checking authentication…") : t("Transcription is in progress"));
  return (
    <section className="job-notice reader-in-progress" data-state={stopping ? "paused" : "transcribing"} aria-label={t("Transcription is in progress")}>
      <p className="job-notice-title" role="status">
        {status}
      </p>
      {!stopping ? <p>{view.guidance?.text ?? t("The transcript will appear here when it is ready.")}</p> : null}
      <p>{t("Recording continues. Any text already saved will remain.")}</p>
      <div>
        <Button isDisabled={stopping} onPress={() => void actions.stopJob(job, title)}>
          {t("Stop transcription")}
        </Button>
      </div>
      {state.unconfirmed.has(job.id) && !job.cancellation_requested ? (
        <p role="alert">
          {t("Could not confirm that transcription stopped.")} {t("You can try stopping this transcription again.")}
        </p>
      ) : null}
    </section>
  );
}
