// The settings dialog's Run history page: the jobs the workspace polls, each with its status, the
// transcript it made, a way to start it again, and its run log.
import { useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import { t, useLanguage } from "../../i18n";
import { useFacade } from "../../native/FacadeContext";
import { LoadingWave, Button } from "../../components/Button";
import { Notice, PendingStatus } from "../../components/Status";
import type { Job } from "../../actions/jobs";
import { entryStatus, inputText, offersReview, openableRun, startText } from "../runHistory";
import type { SettingsPageProps } from "../types";
import "../maintenance.css";
import { useLatestRequest } from "../../shared/useLatestRequest";

declare module "../types" {
  interface SettingsPageProps {
    // Set when the job list could not be loaded.
    jobsError?: boolean;
    // The transcripts in the library; when absent the page reads the library itself.
    transcriptIds?: ReadonlySet<string>;
  }
}

export type HistoryLoad = "loading" | "error" | "ready";

// The library's transcript ids, read while the page is shown and whenever the jobs change.
function useLibraryIds(active: boolean, given: ReadonlySet<string> | undefined, jobs: unknown): ReadonlySet<string> {
  const facade = useFacade();
  const [ids, setIds] = useState<ReadonlySet<string>>(new Set());
  useEffect(() => {
    if (given || !active) return;
    let live = true;
    facade.listTranscripts().then(
      (entries) => {
        if (live) setIds(new Set(entries.map((entry) => entry.run_id)));
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [active, facade, given, jobs]);
  return given ?? ids;
}

export function HistoryPage(props: SettingsPageProps) {
  const transcripts = useLibraryIds(props.active, props.transcriptIds, props.jobs);
  const load: HistoryLoad = props.jobsError ? "error" : props.jobsLoaded ? "ready" : "loading";
  return (
    <RunHistory
      jobs={props.jobs as unknown as Job[]}
      load={load}
      transcripts={transcripts}
      active={props.active}
      openTranscript={props.openTranscript}
      restart={(job) => props.restartRun(job.input)}
    />
  );
}

export interface RunHistoryProps {
  jobs: readonly Job[];
  load: HistoryLoad;
  transcripts: ReadonlySet<string>;
  active: boolean;
  openTranscript(runId: string): void;
  restart(job: Job): void;
}

export function RunHistory({ jobs, load, transcripts, active, openTranscript, restart }: RunHistoryProps) {
  useLanguage();
  const [logJob, setLogJob] = useState<Job | null>(null);
  const returnTo = useRef<string | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const headingId = useId();

  useLayoutEffect(() => {
    if (logJob !== null || returnTo.current === null) return;
    const id = returnTo.current;
    returnTo.current = null;
    list.current?.querySelector<HTMLElement>(`[data-log-job="${CSS.escape(id)}"]`)?.focus();
  }, [logJob]);

  if (logJob) {
    return (
      <RunLog
        job={logJob}
        active={active}
        onBack={() => {
          returnTo.current = logJob.id;
          setLogJob(null);
        }}
      />
    );
  }
  return (
    <div className="run-history" ref={list}>
      <header className="page-heading">
        <h2 id={headingId}>{t("Run history")}</h2>
        <p className="muted">{t("Review transcription results and run logs.")}</p>
      </header>
      {load === "loading" ? (
        <p role="status" className="muted">
          <LoadingWave /> {t("Loading run history…")}
        </p>
      ) : null}
      {load === "error" && active ? <p role="alert">{t("Could not load run history.")}</p> : null}
      {load === "ready" && jobs.length === 0 ? <p className="muted">{t("No run history yet.")}</p> : null}
      {load === "ready" && jobs.length > 0 ? (
        <section aria-label={t("Transcription jobs")}>
          <ul className="run-history-list">
            {jobs.map((job) => (
              <HistoryEntry key={job.id} job={job} transcripts={transcripts} openTranscript={openTranscript} restart={restart} showLog={() => setLogJob(job)} />
            ))}
          </ul>
        </section>
      ) : null}
    </div>
  );
}

function HistoryEntry({
  job,
  transcripts,
  openTranscript,
  restart,
  showLog,
}: {
  job: Job;
  transcripts: ReadonlySet<string>;
  openTranscript(runId: string): void;
  restart(job: Job): void;
  showLog(): void;
}) {
  const status = entryStatus(job);
  const run = openableRun(job, transcripts);
  return (
    <li className="run-history-entry" data-job={job.id}>
      <span className="run-history-meta">
        {startText(job)} · {inputText(job)}
      </span>
      <span className="run-history-status">
        {status.running ? (
          <span role="status">
            <LoadingWave /> {status.text}
          </span>
        ) : (
          <span className="muted">{status.text}</span>
        )}
        {status.counts ? <span className="small muted">{status.counts}</span> : null}
      </span>
      {status.guidance ? (
        <p className="small" role={status.guidance.tone === "alert" ? "alert" : "status"}>
          {status.guidance.text}
        </p>
      ) : null}
      <span className="run-history-actions">
        {run !== null ? <Button onPress={() => openTranscript(run)}>{t("Open transcript")}</Button> : null}
        {offersReview(job, transcripts) ? <Button onPress={() => restart(job)}>{t("Review input and conditions")}</Button> : null}
        <Button variant="link" data-log-job={job.id} onPress={showLog}>
          {t("View run log")}
        </Button>
      </span>
    </li>
  );
}

function RunLog({ job, active, onBack }: { job: Job; active: boolean; onBack(): void }) {
  const facade = useFacade();
  const heading = useRef<HTMLHeadingElement>(null);
  const request = useLatestRequest();
  const [text, setText] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const reload = async () => {
    const mine = request.begin();
    setLoading(true);
    setFailure(null);
    try {
      const reply = await facade.jobLog(job.id);
      if (!mine()) return;
      setText(typeof reply === "string" ? reply : "");
    } catch (error) {
      if (!mine()) return;
      setFailure(String(error));
    } finally {
      if (mine()) setLoading(false);
    }
  };

  useEffect(() => {
    heading.current?.focus();
    void reload();
    return () => {
      request.drop();
    };
  }, [job.id]); // eslint-disable-line react-hooks/exhaustive-deps

  const relabel = job.input.kind === "relabel";
  return (
    <section className="run-log" aria-label={t("Run log")}>
      <h2 ref={heading} tabIndex={-1}>
        {relabel ? t("Relabel Log") : t("Transcription Log")} <span className="muted small">{startText(job)}</span>
      </h2>
      <PendingStatus pending={loading && text === null}>{t("Loading log…")}</PendingStatus>
      {failure !== null && active ? (
        <Notice tone="error" title={t("Could not load the log")}>
          {failure}
        </Notice>
      ) : null}
      {text !== null ? text === "" ? <p className="muted">{t("No log output yet.")}</p> : <pre>{text}</pre> : null}
      <div className="run-log-footer">
        <Button onPress={onBack}>{t("Back to history")}</Button>
        <Button variant="primary" pending={loading} pendingLabel={t("Loading…")} onPress={() => void reload()}>
          {t("Refresh")}
        </Button>
      </div>
    </section>
  );
}
