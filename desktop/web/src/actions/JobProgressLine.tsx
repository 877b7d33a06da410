// A desktop job's progress: status, percentage, detail lines, a progress bar and authentication guidance.
import { useEffect, useState } from "react";
import { ProgressBar } from "react-aria-components";
import { useLanguage } from "../i18n";
import { compactJobText, jobView, type Job } from "./jobs";
import "./actions.css";

// Job records as other views keep them (looser field types); read as the desktop's job record.
export interface ListedJob {
  id: string;
  state: string;
  input: { kind: string };
}

export interface JobProgressLineProps {
  job: Job | ListedJob;
  // A stop request for the job is in flight.
  stopRequested?: boolean;
  // The list row of a finished conversation.
  compact?: boolean;
  // No status announcement while stopping.
  silent?: boolean;
}

// "now" for a running recording job, re-read every second so its status follows the clock.
function useClock(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [active]);
  return active ? now : Date.now();
}

export function JobProgressLine({ job: listed, stopRequested = false, compact = false, silent = false }: JobProgressLineProps) {
  useLanguage();
  const job = listed as Job;
  const now = useClock(job.state === "running" && job.input.kind === "recording");
  if (compact) {
    const text = compactJobText(job);
    if (text === null) return null;
    if (text !== undefined) {
      return (
        <span className="job-compact" data-job={job.id}>
          {text}
        </span>
      );
    }
  }
  const view = jobView(job, now, stopRequested);
  if (view.stopping) {
    return (
      <div className="job-progress" data-job={job.id} data-state="stopping">
        <span role={silent ? undefined : "status"} className="job-status">
          {view.stopping}
        </span>
      </div>
    );
  }
  const running = job.state === "running";
  return (
    <div className="job-progress" data-job={job.id} data-state={running ? "running" : "exited"} data-outcome={job.outcome ?? undefined}>
      <div className="job-status-row">
        <span className="job-status" role="status">
          {view.status}
        </span>
        {view.percent !== null ? <span className="job-percent">{view.percent}%</span> : null}
      </div>
      {view.lines.map((line) => (
        <p key={line} className="job-line muted">
          {line}
        </p>
      ))}
      <ProgressBar
        className="job-bar"
        aria-label={view.bar.label}
        minValue={0}
        maxValue={100}
        value={view.bar.value}
        valueLabel={view.bar.valueText}
        data-indeterminate={view.bar.indeterminate || undefined}
      >
        <div className="job-bar-track" aria-hidden="true">
          <div className="job-bar-fill" style={{ width: `${view.bar.value}%` }} />
        </div>
      </ProgressBar>
      {view.guidance ? (
        <p className="job-guidance" role={view.guidance.tone} data-tone={view.guidance.tone}>
          {view.guidance.text}
        </p>
      ) : null}
    </div>
  );
}
