// Run history texts: an entry's input line, its status and counts, and which actions it offers.
import { t } from "../i18n";
import { clockText, dateTimeText } from "../shared/format";
import { jobRunId, jobView, type Job } from "../actions/jobs";

export function startedAtMs(value: string | number | null | undefined): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && value !== "") {
    const ms = Date.parse(value);
    return Number.isFinite(ms) ? ms : null;
  }
  return null;
}

export function startText(job: Job): string {
  const ms = startedAtMs(job.started_at);
  return ms === null ? "—" : dateTimeText(ms);
}

export function inputText(job: Job): string {
  const input = job.input;
  if (input.kind === "recording") return `${dateTimeText(input.start_ms)} – ${clockText(input.end_ms)}`;
  if (input.kind === "file") return input.path;
  if (input.kind === "retry") return t("Retry failed parts");
  if (input.kind === "relabel") return t("history.relabel");
  return "";
}

export interface EntryStatus {
  text: string;
  running: boolean;
  guidance: { text: string; tone: "status" | "alert" } | null;
  counts: string | null;
}

export function entryStatus(job: Job): EntryStatus {
  const running = job.state === "running";
  const relabel = job.input.kind === "relabel";
  const progress = job.progress ?? null;
  const waitingAuth = (progress?.authentication_waiting ?? 0) > 0;
  const { guidance } = jobView(job, Date.now());
  let text: string;
  if (running) {
    if (job.cancellation_requested) text = t("Waiting for transcription to stop…");
    else if (guidance) text = t("Checking authentication…");
    else if (waitingAuth) text = t("Preparing…");
    else if (job.input.kind === "retry") text = t("Recovering transcription and generating summary…");
    else if (relabel) text = t("Relabeling…");
    else text = t("Transcribing…");
  } else if (job.outcome === "canceled") text = t("Canceled");
  else if (job.outcome === "unknown") text = t("Result unknown");
  else if (job.outcome === "partial_failure") text = t("Partially completed");
  else if (job.exit_code !== null && job.exit_code !== undefined && job.exit_code !== 0) text = relabel ? t("Relabel failed") : t("Transcription failed");
  else if (job.exit_code === 0) text = relabel ? t("Relabel completed") : t("Transcription completed");
  else text = t("Process exited");
  let counts: string | null = null;
  if (progress && !waitingAuth) {
    const succeeded = progress.succeeded ?? 0;
    const failed = progress.failed ?? 0;
    const remaining = Math.max(0, (progress.queued ?? 0) - succeeded - failed);
    counts = `${succeeded} ${t("completed ·")} ${failed} ${t("failed ·")} ${remaining} ${t("remaining")}`;
  }
  return { text, running, guidance, counts };
}

// The transcript an entry can open, when it is in the library.
export function openableRun(job: Job, transcripts: ReadonlySet<string>): string | null {
  const run = jobRunId(job);
  return run !== null && transcripts.has(run) ? run : null;
}

// A finished recording or file job that did not succeed can be reviewed and started again, unless it
// partly failed and its transcript can be opened.
export function offersReview(job: Job, transcripts: ReadonlySet<string>): boolean {
  if (job.state !== "exited") return false;
  if (job.input.kind !== "recording" && job.input.kind !== "file") return false;
  const failed = job.outcome === "canceled" || (job.exit_code !== null && job.exit_code !== undefined && job.exit_code !== 0);
  if (!failed) return false;
  return !(job.outcome === "partial_failure" && openableRun(job, transcripts) !== null);
}
