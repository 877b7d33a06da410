// The desktop job record as the interface reads it, and the rules for its progress line.
import { t } from "../i18n";
import type { Job } from "../native/wire/jobs";
export type { JobProgress, JobInput, Job } from "../native/wire/jobs";

// The run a job works on.
export function jobRunId(job: Job): string | null {
  if (job.input.kind === "retry" || job.input.kind === "relabel") return job.input.run_id;
  return job.progress?.run_id ?? null;
}

export interface JobView {
  // Shown alone while a stop is pending.
  stopping: string | null;
  status: string;
  percent: number | null;
  lines: string[];
  lite: boolean;
  bar: { label: string; value: number; indeterminate: boolean; valueText: string };
  guidance: { text: string; tone: "status" | "alert" } | null;
}

// Evaluates the job at `now` (wall-clock ms); `stopRequested` is a stop request in flight.
export function jobView(job: Job, now: number, stopRequested = false): JobView {
  const p = job.progress ?? {};
  const running = job.state === "running";
  const retry = job.input.kind === "retry";
  const relabel = job.input.kind === "relabel";
  const queued = p.queued ?? 0;
  const failed = p.failed ?? 0;
  const done = (p.succeeded ?? 0) + failed;
  const waitingAuth = running && (p.authentication_waiting ?? 0) > 0;
  const summaryPhase = running && retry && Boolean(p.summary_started);
  const allProcessed = Boolean(p.all_queued) && done >= queued;
  const counting = !waitingAuth && !summaryPhase && !(running && retry && allProcessed) && Boolean(p.all_queued) && queued > 0;
  const lite = (p.processing?.cloud_asr_mode ?? job.request?.settings?.cloud_asr_mode) === "lite_ja";
  const cloudWaiting = running && (p.cloud_waiting ?? 0) > 0;

  let stopping: string | null = null;
  if (running && job.cancellation_requested) stopping = relabel ? t("Waiting for speaker identification to stop…") : t("Waiting for transcription to stop…");
  else if (running && stopRequested) stopping = t("Requesting a stop…");

  let status: string;
  const recording = job.input.kind === "recording" ? job.input : null;
  if (!running && job.outcome === "canceled") status = t("Canceled");
  else if (!running && job.outcome === "unknown") status = t("Result unavailable");
  else if (!running && job.outcome === "partial_failure") status = t("Completed with failures");
  else if (waitingAuth) status = t("Checking authentication…");
  else if (summaryPhase) status = t("Generating summary…");
  else if (cloudWaiting && lite) status = t("Waiting for cloud capacity. Transcription will continue automatically.");
  else if (cloudWaiting) status = t("Waiting for cloud capacity…");
  else if (running && recording && recording.start_ms > now) status = t("Waiting for start time");
  else if (running && recording && recording.end_ms > now) status = t("Transcribing until end time…");
  else if (running && allProcessed) status = retry ? t("Finalizing retry…") : t("Finalizing…");
  else if (running && counting) status = relabel ? t("Relabeling…") : retry ? t("Retrying failed parts…") : t("Transcribing…");
  else if (running) status = retry ? t("Preparing retry…") : t("Preparing…");
  else if (job.exit_code != null && job.exit_code !== 0) status = relabel ? t("Relabel failed") : t("Transcription failed");
  else if (relabel && job.exit_code === 0) status = t("Relabel completed");
  else status = t("Process exited");

  const percent = counting && done > 0 && !allProcessed ? Math.min(100, Math.floor((done / queued) * 100)) : null;

  const lines: string[] = [];
  if (lite) lines.push(t("Cloud · Lite (Japanese)"));
  const retryLine = running && retry && counting ? t("{0} of {1} retry parts processed", done, queued) : null;
  if (retryLine) lines.push(retryLine);
  if (running && !relabel && counting && done === 0 && !cloudWaiting && !job.cancellation_requested) {
    lines.push(t("Processing {0} parts. Text will appear as parts finish. Please wait.", queued));
  }
  const failureLine = failed > 0 ? (retry ? t("Failed in this retry: {0}", failed) : `${failed} ${t("failed")}`) : null;
  if (failureLine) lines.push(failureLine);

  let valueText: string;
  if (retry) valueText = [status, retryLine, failureLine].filter(Boolean).join("; ");
  else if (counting) valueText = t("{0} {1} of {2} parts processed; {3} failed", status, done, queued, failed);
  else valueText = status;
  const bar = {
    label: relabel ? t("Relabel progress") : t("Transcription progress"),
    value: running ? (percent ?? 32) : 0,
    indeterminate: running && percent === null,
    valueText,
  };

  let guidance: JobView["guidance"] = null;
  if (job.outcome !== "canceled" && !job.cancellation_requested) {
    if (waitingAuth) guidance = { text: t("If macOS shows a Keychain prompt, allow access to continue. Check behind other windows for the prompt."), tone: "status" };
    else if (!running && p.authentication_access_failed) {
      guidance = {
        text: t("Could not read authentication from Keychain. Retry and allow access if macOS prompts. If this continues, check your sign-in status in Account settings."),
        tone: "alert",
      };
    }
  }
  return { stopping, status, percent, lines, lite, bar, guidance };
}

// The compact form for the list row of a finished conversation: null shows nothing.
export function compactJobText(job: Job): string | null | undefined {
  if (job.state !== "exited") return undefined;
  const relabelFailed = job.input.kind === "relabel" && job.exit_code != null && job.exit_code !== 0;
  if (["unknown", "canceled", "partial_failure"].includes(job.outcome ?? "") || relabelFailed || job.progress?.authentication_access_failed) return undefined;
  if (job.exit_code != null && job.exit_code !== 0) return t("Run failed");
  const failed = job.progress?.failed ?? 0;
  return failed > 0 ? `${failed} ${t("failed")}` : null;
}
