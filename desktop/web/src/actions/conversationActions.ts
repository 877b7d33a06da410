// What the interface does to saved conversations and running jobs, and how results are reported.
// The workspace owns the job list, the entries, the snackbar and the error banner; it hands them in
// as an `ActionsHost` and keeps one `ConversationActions` per window.
import { useEffect, useState, useSyncExternalStore } from "react";
import type { Facade } from "../native/facade";
import { useFacade } from "../native/FacadeContext";
import { t } from "../i18n";
import { sendWindowEvent, processingAccessChanged } from "../shared/windowEvents";
import { errorText } from "../shared/errors";
import { jobRunId, type Job } from "./jobs";

export interface ActionsHost {
  selectedRunId(): string | null;
  libraryShown(): boolean;
  // The run's title, or null when it has none (or is not listed).
  runTitle(runId: string): string | null;
  showSnackbar(text: string): void;
  setRunError(runId: string, text: string | null): void;
  setGlobalError(text: string | null): void;
  // Reloads the list and the jobs.
  refresh(): Promise<void>;
  raiseRevision(): void;
  jobs(): readonly Job[];
  // Puts a job reply into the job list.
  replaceJob(job: Job): void;
  // Opens the "Summary generation" dialog when access is not ready.
  openSummaryAccess?(runId: string): void;
  // Focus after a stop from a sidebar row menu.
  focusAfterSidebarStop?(): void;
}

export type CopyKind = "copy-text" | "copy-link" | "copy-summary" | "copy-transcript";

const copySuccess: Record<CopyKind, string> = {
  "copy-text": "Transcript copied",
  "copy-link": "Deep link copied",
  "copy-summary": "Summary file path copied",
  "copy-transcript": "Transcript file path copied",
};

export interface ActionsSnapshot {
  stopping: ReadonlySet<string>;
  unconfirmed: ReadonlySet<string>;
  generating: ReadonlySet<string>;
  lastFailure: ReadonlyMap<string, string>;
  exportRefreshing: string | null;
  exportFailed: string | null;
  exportHandled: ReadonlySet<string>;
}

export class ConversationActions {
  private state: ActionsSnapshot = {
    stopping: new Set(),
    unconfirmed: new Set(),
    generating: new Set(),
    lastFailure: new Map(),
    exportRefreshing: null,
    exportFailed: null,
    exportHandled: new Set(),
  };
  private listeners = new Set<() => void>();
  private titles = new Map<string, string>();
  private announcedRelabels = new Set<string>();
  private seenFirstList = false;
  private stopFromSidebar = new Set<string>();

  constructor(
    private facade: Facade,
    public host: ActionsHost,
  ) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  snapshot = () => this.state;

  private set(patch: Partial<ActionsSnapshot>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  private prefixed(runId: string, text: string): string {
    return `${this.host.runTitle(runId) ?? t("Untitled transcript")}: ${text}`;
  }

  // Success: only while the library is shown and the selection is the one the action started with.
  reportSuccess(runId: string, selectedAtStart: string | null, text: string): void {
    if (!this.host.libraryShown() || this.host.selectedRunId() !== selectedAtStart) return;
    this.host.showSnackbar(runId === selectedAtStart ? text : this.prefixed(runId, text));
  }

  // Failure: the run's error (shown while selected); announced when the run is not the selected one.
  reportFailure(runId: string, text: string): void {
    this.host.setRunError(runId, text);
    if (this.host.selectedRunId() !== runId) this.host.showSnackbar(this.prefixed(runId, text));
  }

  private clearErrors(runId: string): void {
    this.host.setGlobalError(null);
    this.host.setRunError(runId, null);
  }

  async copy(kind: CopyKind, runId: string): Promise<void> {
    const selected = this.host.selectedRunId();
    this.clearErrors(runId);
    try {
      if (kind === "copy-text") await this.facade.copyTranscriptText(runId);
      else if (kind === "copy-link") await this.facade.copyLink(runId);
      else await this.facade.copyTranscriptFilePath(runId, kind === "copy-summary" ? "summary" : "transcript");
    } catch (failure) {
      this.reportFailure(runId, errorText(failure));
      return;
    }
    this.reportSuccess(runId, selected, t(copySuccess[kind]));
  }

  async openCalendarEvent(runId: string, key: string): Promise<void> {
    this.clearErrors(runId);
    try {
      await this.facade.calendarOpenEvent(key);
    } catch (failure) {
      this.reportFailure(runId, t("Could not open Calendar event: {0}", errorText(failure)));
    }
  }

  // Rejects with the failure text, which the rename dialog shows.
  async rename(runId: string, title: string): Promise<void> {
    const selected = this.host.selectedRunId();
    await this.facade.renameTranscript(runId, title.trim());
    this.reportSuccess(runId, selected, t("Transcript title renamed"));
    this.host.raiseRevision();
    await this.host.refresh();
  }

  // Stopping a running job; one request per job at a time.
  async stopJob(job: Job, title: string | null, fromSidebar = false): Promise<void> {
    if (job.state !== "running" || job.cancellation_requested || this.state.stopping.has(job.id)) return;
    const stopping = new Set(this.state.stopping).add(job.id);
    const unconfirmed = new Set(this.state.unconfirmed);
    unconfirmed.delete(job.id);
    this.set({ stopping, unconfirmed });
    if (job.input.kind !== "relabel" && title) this.titles.set(job.id, title);
    if (fromSidebar) this.stopFromSidebar.add(job.id);
    try {
      const reply = await this.facade.cancelJob(job.id);
      const listed = this.host.jobs().find((candidate) => candidate.id === job.id);
      if (listed && (listed.state === "running" || (listed.outcome === "unknown" && reply.state === "exited"))) this.host.replaceJob(reply);
    } catch {
      this.set({ unconfirmed: new Set(this.state.unconfirmed).add(job.id) });
    } finally {
      const rest = new Set(this.state.stopping);
      rest.delete(job.id);
      this.set({ stopping: rest });
      await this.host.refresh().catch(() => undefined);
      if (this.stopFromSidebar.delete(job.id) && (document.activeElement === null || document.activeElement === document.body)) {
        this.host.focusAfterSidebarStop?.();
      }
    }
  }

  // Called with every new job list: stop-outcome messages, relabel announcements and forgotten failures.
  observeJobs(jobs: readonly Job[]): void {
    const messages: string[] = [];
    for (const [id, title] of [...this.titles]) {
      const job = jobs.find((candidate) => candidate.id === id);
      if (!job || job.state === "running") continue;
      this.titles.delete(id);
      if (job.outcome === "succeeded") messages.push(t("“{0}” finished transcribing before it could be stopped.", title));
      else if (job.outcome === "canceled") messages.push(t("Stopped transcribing “{0}”. To start again, open Run History.", title));
      else messages.push(t("“{0}” is no longer running. Check the result in Run History.", title));
    }
    const unconfirmed = new Set([...this.state.unconfirmed].filter((id) => jobs.some((job) => job.id === id && job.state === "running" && !job.cancellation_requested)));
    const lastFailure = new Map(this.state.lastFailure);
    let revision = false;
    for (const job of jobs) {
      if (job.state !== "exited") continue;
      const runId = jobRunId(job);
      if (job.input.kind === "retry" && runId) lastFailure.delete(runId);
      if (job.input.kind !== "relabel" || this.announcedRelabels.has(job.id)) continue;
      this.announcedRelabels.add(job.id);
      if (!this.seenFirstList) continue;
      revision = true;
      const registered = job.input.registered_voice !== undefined;
      if (job.exit_code === 0 && !registered && runId) lastFailure.delete(runId);
      if (job.exit_code === 0) messages.push(registered ? t("Relabel completed") : t("Relabel completed. Conversation updated."));
      else if (job.exit_code == null) messages.push(t("Relabel process exited. Result could not be confirmed; check the run log."));
    }
    this.seenFirstList = true;
    // Only a change reaches the views: every list of jobs passes through here, and a new snapshot makes
    // the whole workspace render again at once.
    const patch: Partial<ActionsSnapshot> = {};
    if (!sameEntries(unconfirmed, this.state.unconfirmed)) patch.unconfirmed = unconfirmed;
    if (!sameEntries(lastFailure, this.state.lastFailure)) patch.lastFailure = lastFailure;
    if (patch.unconfirmed || patch.lastFailure) this.set(patch);
    if (revision) this.host.raiseRevision();
    if (messages.length > 0) this.host.showSnackbar(messages.join(" "));
  }

  // Summary regeneration, after an access check.
  async regenerateSummary(runId: string): Promise<void> {
    if (this.state.generating.has(runId)) return;
    const selected = this.host.selectedRunId();
    let ready = false;
    try {
      ready = (await this.facade.operationReadiness("summary", runId)).state === "ready";
    } catch {
      ready = false;
    }
    if (!ready) {
      this.host.openSummaryAccess?.(runId);
      return;
    }
    const lastFailure = new Map(this.state.lastFailure);
    lastFailure.delete(runId);
    this.set({ generating: new Set(this.state.generating).add(runId), lastFailure });
    try {
      await this.facade.regenerateSummary(runId);
      this.reportSuccess(runId, selected, t("Summary regenerated."));
    } catch (failure) {
      const text = errorText(failure);
      if (text.includes("Summary saved, but summary.md refresh failed:")) {
        this.reportSuccess(runId, selected, t("The summary was saved. Refresh the Markdown export to finish."));
      } else {
        this.set({ lastFailure: new Map(this.state.lastFailure).set(runId, text) });
        if (this.host.selectedRunId() !== runId) this.host.showSnackbar(this.prefixed(runId, text));
      }
      sendWindowEvent(processingAccessChanged);
    } finally {
      const generating = new Set(this.state.generating);
      generating.delete(runId);
      this.set({ generating });
      await this.host.refresh().catch(() => undefined);
      this.host.raiseRevision();
    }
  }

  // Rewrites summary.md; `relabelJob` marks that relabel notice handled on success.
  async refreshExport(runId: string, relabelJob?: string): Promise<void> {
    if (this.state.exportRefreshing !== null) return;
    this.set({ exportRefreshing: relabelJob ?? runId });
    try {
      await this.facade.refreshMarkdownExport(runId);
      this.set({
        exportFailed: null,
        exportHandled: relabelJob ? new Set(this.state.exportHandled).add(relabelJob) : this.state.exportHandled,
      });
      this.host.raiseRevision();
    } catch {
      this.set({ exportFailed: relabelJob ?? runId });
    } finally {
      this.set({ exportRefreshing: null });
    }
  }
}

function sameEntries<K, V>(a: ReadonlySet<K> | ReadonlyMap<K, V>, b: ReadonlySet<K> | ReadonlyMap<K, V>): boolean {
  if (a.size !== b.size) return false;
  if (a instanceof Map && b instanceof Map) return [...a].every(([key, value]) => b.has(key) && b.get(key) === value);
  return [...a.keys()].every((key) => b.has(key as K));
}

// One instance per window; the host object may change between renders.
export function useConversationActions(host: ActionsHost): { actions: ConversationActions; state: ActionsSnapshot } {
  const facade = useFacade();
  const [actions] = useState(() => new ConversationActions(facade, host));
  actions.host = host;
  const state = useSyncExternalStore(actions.subscribe, actions.snapshot, actions.snapshot);
  const jobs = host.jobs();
  useEffect(() => {
    actions.observeJobs(jobs);
  }, [actions, jobs]);
  return { actions, state };
}
