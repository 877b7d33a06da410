// The brand line at the top of the sidebar: symbol, wordmark, recording status line, one icon per
// recorder source and, when recording needs attention, a button to its settings.
import { useTransitionStore } from "../shared/useTransitionStore";
import { Button as AriaButton, Dialog, DialogTrigger, Popover, PopoverContext, useSlottedContext, type PopoverProps } from "react-aria-components";
import { t, useLanguage } from "../i18n";
import { SourceLabel } from "../components/SourceLabel";
import { sourceKey } from "../shared/sources";
import { ReelSymbol, Wordmark } from "./Brand";
import { recordingLabel, sourceClass, statusLine, useRecorderStatus, type RecorderSource } from "./recorderStatus";
import type { AppStatusStore } from "./appStatus";
import { useAgentUpdateContext } from "./agentUpdate";
import { ApplicationStatusPopover, attentionSummary } from "./ApplicationStatusPopover";
import type { OpenSettings } from "./openSettings";
import "./status.css";

export interface BrandLineProps {
  // The workspace's application status store; without it the symbol and wordmark are no trigger.
  appStatus?: AppStatusStore;
  onOpenSettings?: OpenSettings;
  // The engine could not be reached at start-up: the summary says so, not that connections are checked.
  engineUnreachable?: boolean;
}

function firstFailedSource(sources: RecorderSource[]): string | undefined {
  const source = sources.find((s) => {
    const kind = sourceClass(s);
    return kind === "failed" || kind === "permission_required";
  });
  return source ? (typeof source.source === "string" ? source.source : sourceKey(source.source)) : undefined;
}

const ignore: OpenSettings = () => undefined;

export function BrandLine({ appStatus, onOpenSettings = ignore, engineUnreachable = false }: BrandLineProps) {
  useLanguage();
  const recorder = useRecorderStatus(true, true);
  const label = recordingLabel(recorder);
  const line = statusLine(recorder);
  const current = !recorder.error && !recorder.stopped;
  const sources = current ? (recorder.value?.status?.sources ?? []) : [];
  const tooltip = recorder.error && !recorder.settingsChange ? recorder.error : undefined;

  const identity = (
    <>
      <ReelSymbol state={label.state} />
      <Wordmark />
    </>
  );
  return (
    <div className="brand-line drag-region" data-state={label.state}>
      {appStatus ? <ApplicationStatusTrigger store={appStatus} onOpenSettings={onOpenSettings} engineUnreachable={engineUnreachable}>{identity}</ApplicationStatusTrigger> : <div className="brand-identity">{identity}</div>}
      <div className="brand-status">
        <span className="brand-status-line" title={tooltip} data-testid="brand-status-line">
          {line.pulsing ? <span className="recording-pulse" aria-hidden="true" /> : null}
          {line.text}
        </span>
        <span className="brand-sources">
          {sources.map((source, index) => (
            <span key={index} className="brand-source" data-active={sourceClass(source) === "active" || undefined}>
              <SourceLabel source={source.source} iconStatus={sourceClass(source) === "active" ? t("Recording") : t("Not recording")} />
            </span>
          ))}
        </span>
        {label.state === "alert" ? (
          <AriaButton
            className="button brand-warning"
            data-variant="icon"
            aria-label={`${label.text} · ${t("Open recording and storage settings")}`}
            onPress={() => onOpenSettings("recording", firstFailedSource(recorder.value?.status?.sources ?? []))}
          >
            <span aria-hidden="true">⚠</span>
          </AriaButton>
        ) : null}
      </div>
    </div>
  );
}

// The trigger's name holds its visible text in order (the wordmark, then the summary) and then says
// what it opens.
function ApplicationStatusTrigger(p: { store: AppStatusStore; onOpenSettings: OpenSettings; engineUnreachable: boolean; children: React.ReactNode }) {
  const { store, onOpenSettings, engineUnreachable, children } = p;
  // The summary follows the status as a transition, outside the tasks that load the workspace.
  const snapshot = useTransitionStore(store.subscribe, store.snapshot);
  const update = useAgentUpdateContext();
  const summary = engineUnreachable ? { text: t("Engine offline"), attention: true } : attentionSummary(snapshot, update);
  return (
    <DialogTrigger>
      <AriaButton className="brand-identity brand-trigger" aria-label={summary ? `Zozovezor · ${summary.text} · ${t("Application status")}` : `Zozovezor · ${t("Application status")}`}>
        {children}
        {summary?.attention ? <span className="brand-attention" aria-hidden="true">⚠</span> : null}
        {/* Cut short beside the toolbar's search; its whole text is in the button's name and tooltip. */}
        {summary ? (
          <span className="brand-summary" title={summary.text}>
            {summary.text}
          </span>
        ) : null}
      </AriaButton>
      <UnlabelledPopover className="popover app-status-popover" placement="bottom start" isNonModal={false}>
        <Dialog className="app-status-dialog" aria-label={t("Application status")}>
          {({ close }) => <ApplicationStatusPopover store={store} onOpenSettings={onOpenSettings} close={close} engineUnreachable={engineUnreachable} />}
        </Dialog>
      </UnlabelledPopover>
    </DialogTrigger>
  );
}

// The trigger hands its popover the trigger's name, but here the dialog inside is what is named: a label on
// the popover's plain box would make that box content outside every landmark (with the hidden dismiss
// buttons beside the dialog).
function UnlabelledPopover(props: PopoverProps) {
  const context = useSlottedContext(PopoverContext);
  return (
    <PopoverContext.Provider value={{ ...context, "aria-labelledby": undefined }}>
      <Popover {...props} />
    </PopoverContext.Provider>
  );
}
