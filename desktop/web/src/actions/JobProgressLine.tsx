// STUB (minimal stand-in until the job notices land; replaced at merge). Props: the job, `compact` for a
// finished list row, `silentStop` to keep quiet about stopping.
import type { Job } from "../workspace/model";

export function JobProgressLine({ job }: { job: Job; compact?: boolean; silentStop?: boolean }) {
  return (
    <span className="job-progress small muted" data-job={job.id}>
      {job.state === "running" ? "…" : ""}
    </span>
  );
}
