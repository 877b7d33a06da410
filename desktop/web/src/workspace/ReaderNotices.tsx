// The notices the reader shows under a conversation's header, drawn from the loaded detail and the
// workspace's job list: transcription in progress or stopped, failed parts, relabel results, a running
// retry, a pending Markdown export and a summary failure.
import { ConversationNotices } from "../actions/ConversationNotices";
import { FailedPartsPanel } from "../actions/FailedPartsPanel";
import { jobRunId, type Job } from "../actions/jobs";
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

export function ReaderNotices({ detail, jobs, actions, state, title, ...handlers }: ReaderNoticesProps) {
  const entry = detail.entry;
  const failure = entry.transcription_failure;
  const failedParts =
    failure && !hasFailedStartJob(detail, jobs) ? (
      <FailedPartsPanel
        runId={entry.run_id}
        status={entry.status}
        failure={failure}
        jobs={jobs}
        preparing={false}
        generating={state.generating.has(entry.run_id)}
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
