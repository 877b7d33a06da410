// A desktop job as the commands that start or cancel one answer it.
import { replyChecks } from "./replyError";

// Types, not interfaces, so that a job also fits where the library reads one as an open record.
export type JobProgress = {
  run_id?: string | null;
  queued?: number;
  succeeded?: number;
  failed?: number;
  all_queued?: boolean;
  cloud_waiting?: number;
  authentication_waiting?: number;
  authentication_access_failed?: boolean;
  summary_started?: boolean;
  error?: string | null;
  processing?: { cloud_asr_mode?: string | null } | null;
};

export type JobInput =
  | { kind: "recording"; start_ms: number; end_ms: number }
  | { kind: "file"; path: string }
  | { kind: "retry"; run_id: string }
  | { kind: "relabel"; run_id: string; registered_voice?: unknown };

export type Job = {
  id: string;
  state: "running" | "exited";
  outcome?: "succeeded" | "canceled" | "failed" | "partial_failure" | "unknown" | null;
  exit_code?: number | null;
  cancellation_requested?: boolean;
  started_at?: string | number | null;
  input: JobInput;
  calendar_event?: { title?: string | null } | null;
  request?: { settings?: { cloud_asr_mode?: string | null } | null } | null;
  progress?: JobProgress | null;
};

const jobStates = ["running", "exited", "canceled", "unknown"];

// The reply of a command that starts a job, checked: it is the new job, with its id, state and input,
// or the start failed (a ReplyError naming the field, whatever else the reply holds).
export function startedJob(value: unknown): Job {
  const { fail, object, string } = replyChecks("Could not start transcription. Review the conditions and try again.", "The start reply is not a job");
  const job = object(value, "the reply");
  string(job.id, "id");
  if (typeof job.state !== "string" || !jobStates.includes(job.state)) fail("state");
  string(object(job.input, "input").kind, "input.kind");
  return value as Job;
}
