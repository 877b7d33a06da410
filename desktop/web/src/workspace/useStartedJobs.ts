// Transcriptions started from the new-transcription dialog of this window. Each goes first in the job
// list, "Starting transcription…" shows and the list is refreshed. A job that ends in failure before
// it made a conversation (the engine refused the range: nothing recorded, too long, too many jobs)
// leaves nothing in the list or the reader to show it, so its failure, read from the job's log and
// worded as the dialog words a refused start, becomes the window's error.
import { useEffect, useRef } from "react";
import { t } from "../i18n";
import type { Facade } from "../native/facade";
import { startFailureMessage } from "../newTranscription/model";
import { jobRun, type Job } from "./model";
import type { LibraryState } from "./useLibrary";

// Whether a job ended in failure without a conversation of its own.
export function failedBeforeRun(job: Job): boolean {
  if (job.state !== "exited" || jobRun(job) !== null) return false;
  if (job.outcome === "canceled" || job.outcome === "succeeded" || job.outcome === "partial_failure") return false;
  const code = typeof job.exit_code === "number" ? job.exit_code : null;
  return job.outcome === "failed" || (code !== null && code !== 0);
}

export type StartedJobs = { subscribe(listener: (job: Job) => void): () => void };

export function useStartedJobs(p: {
  started: StartedJobs | undefined;
  facade: Facade;
  library: LibraryState;
  showSnackbar(text: string): void;
  setGlobalError(error: string | null): void;
}): void {
  const watched = useRef(new Set<string>());
  const latest = useRef(p);
  latest.current = p;

  useEffect(
    () =>
      p.started?.subscribe((job) => {
        const { library, showSnackbar } = latest.current;
        watched.current.add(job.id);
        library.putJob(job);
        showSnackbar(t("Starting transcription…"));
        void library.refresh("user");
      }),
    [p.started],
  );

  const { jobs } = p.library;
  useEffect(() => {
    for (const job of jobs) {
      if (!watched.current.has(job.id) || job.state !== "exited") continue;
      watched.current.delete(job.id);
      if (!failedBeforeRun(job)) continue;
      const { facade, setGlobalError } = latest.current;
      facade.jobLog(job.id).then(
        (log) => setGlobalError(t(startFailureMessage(log))),
        () => setGlobalError(t(startFailureMessage(""))),
      );
    }
  }, [jobs]);
}
