// Notices under a conversation's header: transcription in progress or stopped, registered-voice relabel
// results, a running retry, a pending Markdown export and a summary failure. The failed-parts panel
// is passed in by the reader (it sits between "stopped" and the relabel notice).
import type { ReactNode } from "react";
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { Disclosure } from "../components/Layout";
import { ReadinessButton } from "../components/ReadinessButton";
import { JobProgressLine } from "./JobProgressLine";
import { jobRunId, type Job } from "./jobs";
import type { ActionsSnapshot, ConversationActions } from "./conversationActions";
import "./actions.css";

export interface NoticeEntry {
  run_id: string;
  status?: string;
  transcription_failure?: unknown | null;
  summary_error?: string | null;
}

export interface ConversationNoticesProps {
  entry: NoticeEntry;
  hasFinalTranscript: boolean;
  summaryExportPending: boolean;
  jobs: readonly Job[];
  actions: ConversationActions;
  state: ActionsSnapshot;
  // The reader's transcript already shows segments (the in-progress notice needs them).
  hasSegments: boolean;
  // The reader's failed-parts panel, when the conversation has failed parts.
  failedParts?: ReactNode;
  // Job title for stop-outcome messages.
  title: string | null;
  onOpenRunHistory: () => void;
  onRetryRelabel: (job: Job) => void;
  onRegenerateSummary: () => void;
}

function Block({ tone = "neutral", title, children }: { tone?: "neutral" | "warning" | "error"; title?: string; children: ReactNode }) {
  return (
    <section className="job-notice" data-tone={tone}>
      {title ? <p className="job-notice-title">{title}</p> : null}
      {children}
    </section>
  );
}

export function ConversationNotices(props: ConversationNoticesProps) {
  useLanguage();
  const { entry, jobs, actions, state } = props;
  const runId = entry.run_id;
  const onRun = jobs.filter((job) => jobRunId(job) === runId);
  const running = onRun.find((job) => job.state === "running") ?? null;
  const transcription = onRun.find((job) => job.state === "running" && (job.input.kind === "recording" || job.input.kind === "file")) ?? null;
  const generating = state.generating.has(runId);
  const busy = running !== null || generating;
  const refreshing = state.exportRefreshing !== null;
  const notices: ReactNode[] = [];

  if (transcription && props.hasSegments) {
    const stopping = state.stopping.has(transcription.id) || Boolean(transcription.cancellation_requested);
    notices.push(
      <Block key="progress">
        {stopping ? (
          <p role="status">{transcription.cancellation_requested ? t("Waiting for transcription to stop…") : t("Requesting a stop…")}</p>
        ) : null}
        <p>{t("Recording continues. Any text already saved will remain.")}</p>
        <div>
          <Button isDisabled={stopping} onPress={() => void actions.stopJob(transcription, props.title)}>
            {t("Stop transcription")}
          </Button>
        </div>
        {state.unconfirmed.has(transcription.id) && !transcription.cancellation_requested ? (
          <p role="alert">
            {t("Could not confirm that transcription stopped.")} {t("You can try stopping this transcription again.")}
          </p>
        ) : null}
      </Block>,
    );
  }

  // A stopped transcription stays worth a notice until a retry has completed the run.
  const firstTranscription = onRun.find((job) => job.input.kind === "recording" || job.input.kind === "file");
  const complete = entry.status === "completed" && !entry.transcription_failure;
  if (!running && !complete && firstTranscription?.outcome === "canceled") {
    notices.push(
      <Block key="stopped" tone="warning" title={t("Transcription stopped")}>
        <p>{t("Any text already saved is kept here. To start again with the same settings, open Run History.")}</p>
        <div>
          <Button onPress={props.onOpenRunHistory}>{t("Run History")}</Button>
        </div>
      </Block>,
    );
  }

  if (props.failedParts && !transcription) notices.push(<div key="failed">{props.failedParts}</div>);

  const relabel = onRun.find((job) => job.input.kind === "relabel" && job.input.registered_voice !== undefined);
  if (relabel) {
    if (relabel.state === "running") {
      const stopping = state.stopping.has(relabel.id) || Boolean(relabel.cancellation_requested);
      notices.push(
        <Block key="relabel">
          <JobProgressLine job={relabel} stopRequested={state.stopping.has(relabel.id)} />
          <div>
            <Button isDisabled={stopping} onPress={() => void actions.stopJob(relabel, null)}>
              {t("Stop speaker identification")}
            </Button>
          </div>
          {state.unconfirmed.has(relabel.id) && !relabel.cancellation_requested ? <p role="alert">{t("Could not request a stop. Try again.")}</p> : null}
        </Block>,
      );
    } else if (relabel.exit_code === 3 && !state.exportHandled.has(relabel.id)) {
      notices.push(
        <Block key="relabel" tone="warning" title={t("Speaker labels were saved, but the Markdown export could not be refreshed.")}>
          <ExportButton actions={actions} runId={runId} relabelJob={relabel.id} state={state} disabled={refreshing || busy} />
        </Block>,
      );
    } else if (relabel.exit_code !== 0 && relabel.exit_code !== 3 && !running) {
      const text =
        relabel.outcome === "canceled"
          ? t("Speaker identification stopped. The saved result is unchanged.")
          : relabel.outcome === "unknown" || relabel.exit_code == null
            ? t("The result of speaker identification could not be confirmed.")
            : t("Speaker identification failed. The saved result is unchanged.");
      notices.push(
        <Block key="relabel" tone={relabel.outcome === "canceled" ? "neutral" : "warning"} title={text}>
          <div className="readiness-controls">
            <Button onPress={() => props.onRetryRelabel(relabel)}>{t("Review and try again")}</Button>
            <Button onPress={props.onOpenRunHistory}>{t("Run History")}</Button>
          </div>
        </Block>,
      );
    }
  }

  const retry = onRun.find((job) => job.state === "running" && job.input.kind === "retry");
  if (retry && !entry.transcription_failure) notices.push(<Block key="retry"><JobProgressLine job={retry} stopRequested={state.stopping.has(retry.id)} /></Block>);

  if (props.summaryExportPending && props.hasFinalTranscript && !running) {
    notices.push(
      <Block key="export" tone="warning" title={t("The Markdown export needs to be refreshed.")}>
        <ExportButton actions={actions} runId={runId} state={state} disabled={refreshing || busy} />
      </Block>,
    );
  }

  const failure = state.lastFailure.get(runId) ?? entry.summary_error ?? null;
  if (!entry.transcription_failure && !running && (generating || failure)) {
    const login = !generating && (failure ?? "").includes("summary_login_required");
    // Not a failure: this computer has no on-device language model.
    const notHere = !generating && (failure ?? "").includes("local_summary_unavailable");
    notices.push(
      <Block key="summary" tone={generating || notHere ? "neutral" : "warning"} title={t("Summary generation")}>
        <p role="status">{generating ? t("Generating summary…") : login || notHere ? t("Summary not generated") : t("Summary generation failed")}</p>
        <p>{notHere ? t("On-device summaries are not available on this computer. Your transcript is saved; use your own API key or Zozovezor cloud processing for summaries.") : t("Your transcript is saved. Retry to generate its title, summary and outline.")}</p>
        {!generating && !login && !notHere && failure ? (
          <Disclosure title={t("Error details")}>
            <pre className="error-details">{failure}</pre>
          </Disclosure>
        ) : null}
        {notHere ? null : (
          <ReadinessButton
            operation="summary"
            id={runId}
            label={t("Regenerate summary")}
            pendingLabel={t("Generating…")}
            pending={generating}
            isDisabled={busy || !props.hasFinalTranscript || Boolean(entry.transcription_failure)}
            action={props.onRegenerateSummary}
          />
        )}
      </Block>,
    );
  }
  return notices.length > 0 ? <div className="conversation-notices">{notices}</div> : null;
}

function ExportButton({ actions, runId, relabelJob, state, disabled }: { actions: ConversationActions; runId: string; relabelJob?: string; state: ActionsSnapshot; disabled: boolean }) {
  const mine = relabelJob ?? runId;
  return (
    <>
      <div>
        <Button
          isDisabled={disabled}
          pending={state.exportRefreshing === mine}
          pendingLabel={t("Refresh Markdown export")}
          onPress={() => void actions.refreshExport(runId, relabelJob)}
        >
          {t("Refresh Markdown export")}
        </Button>
      </div>
      {state.exportFailed === mine ? <p role="alert">{t("Could not refresh the Markdown export. Try again.")}</p> : null}
    </>
  );
}
