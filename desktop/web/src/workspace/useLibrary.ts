// The transcript list and the job list: loaded once ready, then refreshed 3 s after each refresh ends.
// Each list refresh carries a generation; a reply of a superseded refresh is dropped, and a background
// refresh never overlaps another one. Job refreshes never overlap either.
import { startTransition, useCallback, useEffect, useRef, useState } from "react";
import type { Facade } from "../native/facade";
import { keepUnchanged, type Job, type TranscriptEntry } from "./model";
import { useLatestRequest } from "../shared/useLatestRequest";

export const pollPeriodMs = 3000;

export type RefreshKind = "first" | "user" | "background";

export interface LibraryState {
  entries: TranscriptEntry[];
  loaded: boolean;
  firstLoading: boolean;
  refreshing: boolean;
  error: string | null;
  jobs: Job[];
  jobStatus: "loading" | "ready" | "error";
  jobError: string | null;
  refresh(kind: RefreshKind): Promise<void>;
  refreshJobs(): Promise<void>;
  setEntries(update: (entries: TranscriptEntry[]) => TranscriptEntry[]): void;
  putJob(job: Job): void;
  // Replaces a listed job in place (a stop's reply).
  replaceJob(job: Job): void;
  announcedRelabels: Set<string>;
}

// Whether a job list reply says exactly what the shown one says.
export function sameJobs(shown: readonly Job[], reply: readonly Job[]): boolean {
  return shown.length === reply.length && JSON.stringify(shown) === JSON.stringify(reply);
}

export function useLibrary(facade: Facade, ready: boolean, onList: (entries: TranscriptEntry[], kind: RefreshKind) => void): LibraryState {
  const [entries, setEntries] = useState<TranscriptEntry[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [firstLoading, setFirstLoading] = useState(true);
  const [refreshing, setRefreshing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [jobs, setJobs] = useState<Job[]>([]);
  const [jobStatus, setJobStatus] = useState<"loading" | "ready" | "error">("loading");
  const [jobError, setJobError] = useState<string | null>(null);
  const generation = useLatestRequest();
  const running = useRef(false);
  const jobsRunning = useRef<Promise<void> | null>(null);
  const jobsSeen = useRef(false);
  const announcedRelabels = useRef(new Set<string>());
  const mounted = useRef(true);
  const latestOnList = useRef(onList);
  latestOnList.current = onList;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const refreshJobs = useCallback((): Promise<void> => {
    if (jobsRunning.current) return jobsRunning.current;
    const done = facade.currentJobs().then(
      (reply) => {
        if (!mounted.current) return;
        if (!jobsSeen.current) {
          jobsSeen.current = true;
          for (const job of reply) if (job.input.kind === "relabel" && job.state === "exited") announcedRelabels.current.add(job.id);
        }
        // An unchanged list keeps its object: an idle poll then draws nothing. A changed one redraws the
        // workspace in the background, in slices that leave the page responsive.
        startTransition(() => {
          setJobs((current) => (sameJobs(current, reply) ? current : reply));
          setJobStatus("ready");
          setJobError(null);
        });
      },
      (failure: unknown) => {
        if (!mounted.current) return;
        setJobStatus("error");
        setJobError(String(failure));
      },
    );
    const guarded = done.finally(() => {
      jobsRunning.current = null;
    });
    jobsRunning.current = guarded;
    return guarded;
  }, [facade]);

  const refresh = useCallback(
    async (kind: RefreshKind): Promise<void> => {
      if (kind === "background" && running.current) return;
      const mine = generation.begin();
      running.current = true;
      if (kind === "user") {
        setRefreshing(true);
        setError(null);
      }
      void refreshJobs();
      // What the reply changes is drawn as one transition, in slices that leave the page responsive.
      try {
        const reply = await facade.listTranscripts();
        if (!mounted.current || !mine()) return;
        startTransition(() => {
          setEntries((current) => keepUnchanged(current, reply));
          setLoaded(true);
          setError(null);
          latestOnList.current(reply, kind);
        });
      } catch (failure) {
        if (!mounted.current || !mine()) return;
        startTransition(() => setError(String(failure)));
      } finally {
        if (mounted.current && mine()) {
          running.current = false;
          startTransition(() => {
            setRefreshing(false);
            setFirstLoading(false);
          });
        }
      }
    },
    [facade, refreshJobs],
  );

  useEffect(() => {
    if (!ready) return;
    let stopped = false;
    let timer: number | undefined;
    const tick = async (kind: RefreshKind) => {
      await refresh(kind);
      if (!stopped) timer = window.setTimeout(() => void tick("background"), pollPeriodMs);
    };
    void tick("first");
    return () => {
      stopped = true;
      window.clearTimeout(timer);
    };
  }, [ready, refresh]);

  const putJob = useCallback((job: Job) => setJobs((current) => [job, ...current.filter((other) => other.id !== job.id)]), []);
  const replaceJob = useCallback((job: Job) => setJobs((current) => current.map((other) => (other.id === job.id ? job : other))), []);

  return {
    entries,
    loaded,
    firstLoading,
    refreshing,
    error,
    jobs,
    jobStatus,
    jobError,
    refresh,
    refreshJobs,
    setEntries,
    putJob,
    replaceJob,
    announcedRelabels: announcedRelabels.current,
  };
}
