// The relabel, speaker-correction and retry views as the workspace hosts them: which dialog is open,
// the hand-over between the rerun and relabel dialogs, and the window's one retry of failed parts.
import { useRef, useState, type ReactNode } from "react";
import { t } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import { processingAccessChanged, sendWindowEvent } from "../shared/windowEvents";
import type { Job } from "../actions/jobs";
import type { Segment } from "../reader/model";
import { RerunDialog } from "./RerunDialog";
import { RelabelDialog } from "./RelabelDialog";
import { AssignDialog } from "./AssignDialog";
import { RegisterDialog, type RegisteredVoice } from "./RegisterDialog";
import type { VoicePanelResult, VoiceRequest } from "../reader/types";
import { abandonSuggestions } from "./termState";
import { pageOpener, returnFocus } from "../shared/focusReturn";
import { retryErrorText, type Purpose, type RelabelTarget } from "./model";

export interface RelabelHost {
  runTitle(runId: string): string | null;
  // A job runs on the run or its summary is being regenerated.
  runBusy(runId: string): boolean;
  putJob(job: Job): void;
  refresh(): Promise<void>;
  showSnackbar(text: string): void;
  setRunError(runId: string, text: string | null): void;
  setGlobalError(text: string | null): void;
  regenerateSummary(runId: string): void;
  // Reloads a conversation in the reader; rejects when the reload failed.
  reloadRun(runId: string): Promise<void>;
  // Called after a dialog closed when the control that opened it can no longer take focus.
  afterClose?(): void;
  // Opens the reader's inline voice registration panel at the chosen utterance.
  openVoicePanel?(request: VoiceRequest): void;
  // Separates window-long state of one backend from another's.
  scope?: string;
}

type Open =
  | { kind: "rerun"; runId: string; purpose: Purpose | null; resume?: Purpose | null }
  | { kind: "relabel"; runId: string; target: RelabelTarget; rerun: { purpose: Purpose | null } | null; back?: Open }
  | { kind: "register"; runId: string; register: "voice" | "term"; registered: RegisteredVoice | null }
  | { kind: "assign"; runId: string; segment: Segment };

// Each way in takes the control it was opened from (`opener`), when that is not the focused element (a
// menu item, which leaves with its menu); focus goes back there when the views close.
export interface RelabelViews {
  openRerun(runId: string, purpose?: "summary" | "retry" | null, opener?: HTMLElement | null): void;
  openRelabel(job: Job): void;
  openAssign(runId: string, segment: Segment): void;
  openVoice(runId: string, opener?: HTMLElement | null): void;
  openTerm(runId: string, opener?: HTMLElement | null): void;
  // The inline panel closed: the voice dialog comes back with what was registered.
  voicePanelClosed(runId: string, result: VoicePanelResult | null, lastSample: string | null): void;
  retry(runId: string): Promise<void>;
  preparing: ReadonlySet<string>;
  isOpen: boolean;
  element: ReactNode;
}

function relabelTarget(job: Job): RelabelTarget | null {
  if (job.input.kind !== "relabel") return null;
  const target = job.input.registered_voice as RelabelTarget | undefined;
  return target && typeof target === "object" && typeof target.source === "string" ? target : null;
}

export function useRelabelViews(host: RelabelHost): RelabelViews {
  const facade = useFacade();
  const [open, setOpen] = useState<Open | null>(null);
  const [preparing, setPreparing] = useState<ReadonlySet<string>>(new Set());
  const retrying = useRef(false);
  const hostRef = useRef(host);
  hostRef.current = host;
  // The control the open views came from. A way in from inside them (the rerun dialog handing over to
  // the relabel dialog, the inline voice panel coming back) keeps it.
  const opener = useRef<HTMLElement | null>(null);
  const from = (given?: HTMLElement | null) => {
    const element = given ?? pageOpener();
    if (element) opener.current = element;
  };

  const close = () => {
    if (open?.kind === "register" && open.register === "term") abandonSuggestions(hostRef.current.scope ?? "", open.runId);
    setOpen(null);
    const back = opener.current;
    opener.current = null;
    returnFocus(back, () => hostRef.current.afterClose?.());
  };

  // One retry at a time in the window.
  const retry = async (runId: string) => {
    const h = hostRef.current;
    if (retrying.current) return;
    retrying.current = true;
    setPreparing(new Set([runId]));
    h.setRunError(runId, null);
    try {
      const job = await facade.retryTranscription(runId);
      h.putJob(job);
      h.setGlobalError(null);
      void h.refresh().catch(() => undefined);
    } catch (failure) {
      h.setRunError(runId, retryErrorText(failure, facade.accountState()));
      sendWindowEvent(processingAccessChanged);
    } finally {
      retrying.current = false;
      setPreparing(new Set());
    }
  };

  const started = (job: Job) => {
    const h = hostRef.current;
    h.putJob(job);
    h.showSnackbar(t("Relabel started…"));
    void h.refresh().catch(() => undefined);
    close();
  };

  let element: ReactNode = null;
  if (open?.kind === "rerun") {
    const runId = open.runId;
    element = (
      <RerunDialog
        key={`rerun:${runId}`}
        runId={runId}
        purpose={open.purpose}
        resume={open.resume ?? null}
        blocked={host.runBusy(runId)}
        onClose={close}
        onReviewSpeakers={(target) => setOpen({ kind: "relabel", runId, target, rerun: { purpose: open.purpose } })}
        onRelabelStarted={started}
        onExecute={(purpose) => {
          close();
          if (purpose === "summary") hostRef.current.regenerateSummary(runId);
          else void retry(runId);
        }}
      />
    );
  } else if (open?.kind === "relabel") {
    const back = open.rerun;
    const runId = open.runId;
    element = (
      <RelabelDialog
        key={`relabel:${runId}`}
        runId={runId}
        title={host.runTitle(runId)}
        target={open.target}
        onBack={"candidates" in open.target && back ? () => setOpen({ kind: "rerun", runId, purpose: back.purpose, resume: "speakers" }) : undefined}
        onStarted={started}
        onClose={open.back ? () => setOpen(open.back!) : close}
      />
    );
  } else if (open?.kind === "register") {
    const current = open;
    element = (
      <RegisterDialog
        key={`register:${current.register}:${current.runId}`}
        runId={current.runId}
        kind={current.register}
        title={host.runTitle(current.runId)}
        scope={host.scope ?? ""}
        registered={current.registered}
        onClose={close}
        onChooseVoice={(request) => {
          setOpen(null);
          hostRef.current.openVoicePanel?.(request);
        }}
        onRelabel={(target) => setOpen({ kind: "relabel", runId: current.runId, target, rerun: null, back: current })}
      />
    );
  } else if (open?.kind === "assign") {
    element = <AssignDialog key={`assign:${open.runId}`} runId={open.runId} segment={open.segment} reload={(id) => hostRef.current.reloadRun(id)} onClose={close} />;
  }

  return {
    openRerun: (runId, purpose = null, given) => {
      from(given);
      setOpen({ kind: "rerun", runId, purpose });
    },
    openRelabel: (job) => {
      const target = relabelTarget(job);
      if (!target || job.input.kind !== "relabel") return;
      from();
      setOpen({ kind: "relabel", runId: job.input.run_id, target, rerun: null });
    },
    openAssign: (runId, segment) => {
      from();
      setOpen({ kind: "assign", runId, segment });
    },
    openVoice: (runId, given) => {
      from(given);
      setOpen({ kind: "register", runId, register: "voice", registered: null });
    },
    openTerm: (runId, given) => {
      from(given);
      setOpen({ kind: "register", runId, register: "term", registered: null });
    },
    voicePanelClosed: (runId, result, lastSample) =>
      setOpen({
        kind: "register",
        runId,
        register: "voice",
        registered: { name: result?.displayName ?? "", target: result ? { source: result.source, speaker_id: result.speakerId } : null, lastSample },
      }),
    retry,
    preparing,
    isOpen: open !== null,
    element,
  };
}
