// The reader's region in the workspace: the reader with what the workspace puts into it (the empty
// library's start screen, register buttons, the actions button, the speaker control, a running
// transcription's state and the conversation's notices).
import type { ReactNode, RefObject } from "react";
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { dateTimeText } from "../shared/format";
import { Reader, type ReaderRequest, type ReaderStatus, type SearchTarget } from "../reader/Reader";
import type { Segment } from "../reader/model";
import type { ActionsSnapshot, ConversationActions } from "../actions/conversationActions";
import type { Job as ActionJob } from "../actions/jobs";
import type { RelabelViews } from "../relabel";
import type { VoiceRequest } from "../reader/types";
import { termRegistrationOffered } from "../relabel/terms";
import { shortcutAria, shortcutText, type Job, type TranscriptEntry } from "./model";
import { inputLabel } from "./Sidebar";
import { ReaderNotices, TranscriptionInProgress, transcriptionWithoutText } from "./ReaderNotices";

export function WorkspaceReader(p: {
  regionRef: RefObject<HTMLElement | null>;
  hidden: boolean;
  inert: boolean;
  switching: boolean;
  scope: string;
  runId: string | null;
  entry: TranscriptEntry | null;
  entries: TranscriptEntry[];
  jobs: Job[];
  request: ReaderRequest | null;
  searchTarget: SearchTarget | null;
  onStatus(status: ReaderStatus): void;
  onNewTranscription(): void;
  ready: boolean;
  emptyState: ReactNode;
  revision: number;
  voiceRequest: (VoiceRequest & { sequence: number }) | null;
  relabelViews: RelabelViews;
  onSummaryLink(href: string): void;
  onActions(runId: string, anchor: Element): void;
  renderSpeakerName(segment: Segment, index: number, follow: () => void): ReactNode;
  actions: ConversationActions;
  actionState: ActionsSnapshot;
  // The rerun dialog (failed parts, summary) and the relabel dialog for a job that did not finish.
  openRerun(runId: string, purpose: "retry" | "summary"): void;
  openRelabel(job: Job & ActionJob): void;
  openSettings(page: string): void;
}) {
  useLanguage();
  const { runId, jobs, entries, actions, actionState, relabelViews } = p;
  return (
    <section
      ref={p.regionRef}
      className="reader-region"
      aria-label={t("Transcript")}
      tabIndex={-1}
      hidden={p.hidden}
      inert={p.inert || undefined}
      aria-busy={p.switching || undefined}
      data-scope={p.scope}
    >
      <Reader
        runId={runId}
        entry={p.entry}
        inert={p.inert}
        request={p.request}
        searchTarget={p.searchTarget}
        onStatus={p.onStatus}
        onNewTranscription={p.onNewTranscription}
        ready={p.ready}
        emptyState={p.emptyState}
        revision={p.revision}
        voiceRequest={p.voiceRequest}
        onVoicePanelClose={relabelViews.voicePanelClosed}
        onSummaryLink={p.onSummaryLink}
        documentActions={(detail) => {
          if (!detail.has_final_transcript || detail.segments.length === 0) return null;
          const terms = termRegistrationOffered(detail.processing);
          const runId = detail.entry.run_id;
          return (
            <>
              <Button variant="secondary" aria-keyshortcuts={shortcutAria({ key: "i", shift: true })} aria-haspopup="dialog" onPress={() => relabelViews.openVoice(runId)}>
                {t("Register voice")}
              </Button>
              {terms ? (
                <Button variant="secondary" aria-haspopup="dialog" onPress={() => relabelViews.openTerm(runId)}>
                  {t("Register term")}
                </Button>
              ) : null}
            </>
          );
        }}
        actions={
          runId !== null ? (
            <Button
              variant="icon"
              className="reader-actions-button"
              aria-label={t("Transcript actions")}
              aria-keyshortcuts={shortcutAria({ key: "k" })}
              aria-haspopup="dialog"
              onPress={(event) => p.onActions(runId, event.target as Element)}
            >
              <span aria-hidden="true" title={`${t("Transcript actions")} (${shortcutText({ key: "k" })})`}>
                ⋯
              </span>
            </Button>
          ) : undefined
        }
        renderSpeakerName={p.renderSpeakerName}
        renderInProgress={(detail) => {
          const job = transcriptionWithoutText(detail, jobs as unknown as ActionJob[]);
          const title = detail.entry.title || entries.find((candidate) => candidate.run_id === detail.entry.run_id)?.title || job?.calendar_event?.title || null;
          return job ? <TranscriptionInProgress job={job} actions={actions} state={actionState} title={title} /> : null;
        }}
        inProgressHeading={(detail) => {
          const job = transcriptionWithoutText(detail, jobs as unknown as ActionJob[]);
          if (!job) return null;
          const label = inputLabel(job as unknown as Job);
          const event = job.calendar_event?.title?.trim() || detail.entry.calendar_event?.title?.trim() || "";
          const input = job.input;
          return { title: event || t("Recording: {0}", input.kind === "recording" ? dateTimeText(input.start_ms) : label), label };
        }}
        renderNotices={(detail) => (
          <ReaderNotices
            detail={detail}
            jobs={jobs as unknown as ActionJob[]}
            actions={actions}
            state={actionState}
            title={detail.entry.title || null}
            onOpenRunHistory={() => p.openSettings("history")}
            preparing={relabelViews.preparing.has(detail.entry.run_id)}
            onRetry={(runId) => p.openRerun(runId, "retry")}
            onRegenerateSummary={(runId) => p.openRerun(runId, "summary")}
            onRetryRelabel={(job) => p.openRelabel(job as unknown as Job & ActionJob)}
          />
        )}
      />
    </section>
  );
}
