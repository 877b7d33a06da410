// The transcript reader: the selected conversation loaded through the detail store, its loading,
// error and empty states, and the loaded document (./Document.tsx: header, summary, topics, text,
// find, scroll rail and the conversation player), with the status it reports to the workspace.
import { useCallback, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { t, useLanguage } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import { Button } from "../components/Button";
import { Notice } from "../components/Status";
import type { TranscriptDetail } from "./model";
import { DetailStore, useRunDetail } from "./store";
import { Document } from "./Document";
import type { LiveStatus, ReaderProps } from "./types";
import "./reader.css";

export type { LiveStatus, ReaderProps, ReaderRequest, ReaderStatus, ReadingState, SearchTarget } from "./types";

export function Reader(given: ReaderProps) {
  useLanguage();
  const facade = useFacade();
  const own = useMemo(() => new DetailStore(facade), [facade]);
  const store = given.store ?? own;
  const props = useWorkspaceRequests(given);
  const { runId } = props;
  const entrySignature = props.entrySignature ?? (props.entry === undefined ? "" : JSON.stringify(props.entry));
  const versionKey = `${props.revision ?? 0}:${entrySignature}`;
  const loadable = props.loadable ?? props.entry !== null;
  const state = useRunDetail(store, runId, versionKey, loadable);
  const [live, setLive] = useState<LiveStatus>({ hasMatches: false, playing: false });
  const report = useCallback((next: LiveStatus) => setLive((old) => (old.hasMatches === next.hasMatches && old.playing === next.playing ? old : next)), []);
  const { error, pending } = state;
  // A newly shown conversation is drawn in the background, in slices that leave the page responsive,
  // while the loading line stands in for it (the store's updates would otherwise draw it in one go).
  const fresh = useMemo(() => ({ runId, detail: state.detail }), [runId, state.detail]);
  const deferred = useDeferredValue(fresh);
  const detail = deferred.runId === runId ? deferred.detail : null;
  const loading = runId !== null && detail === null && (pending || !error);
  // Focus given to the loading line moves on to the loaded heading, which replaces it.
  const root = useRef<HTMLDivElement>(null);
  const carryFocus = useRef(false);
  useLayoutEffect(() => {
    if (!carryFocus.current || loading) return;
    carryFocus.current = false;
    const active = document.activeElement;
    if (active === null || active === document.body) root.current?.querySelector<HTMLElement>(".reader-focus-target")?.focus();
  });

  let body: ReactNode;
  if (runId !== null && detail) {
    body = <Document key={runId} {...props} store={store} runId={runId} detail={detail} busy={pending} report={report} />;
  } else if (runId !== null && loading) {
    body = (
      <p
        className="reader-loading reader-focus-target"
        tabIndex={-1}
        role="status"
        onFocus={() => (carryFocus.current = true)}
        onBlur={(event) => {
          if (event.relatedTarget !== null) carryFocus.current = false;
        }}
      >
        {t("Loading transcript…")}
      </p>
    );
  } else if (!error && props.emptyState) {
    body = props.emptyState;
  } else if (!error) {
    body = (
      <div className="reader-empty">
        <h1 className="reader-focus-target" tabIndex={-1}>
          {t("Your conversations, in words.")}
        </h1>
        <p>{props.ready === false ? t("Could not load settings. Please restart the app.") : t("Choose a transcript or start a new transcription.")}</p>
        <Button variant="primary" isDisabled={props.ready === false} onPress={() => props.onNewTranscription?.()}>
          {t("New Transcription")}
        </Button>
      </div>
    );
  }

  return (
    <div
      ref={root}
      className="reader"
      hidden={props.searchShown}
      inert={props.switching || props.searchShown || undefined}
      aria-busy={props.switching || undefined}
    >
      {error && runId !== null && !props.switching && (
        <Notice
          title={detail ? t("Could not refresh the conversation. Showing the previously loaded transcript.") : t("Could not load the conversation.")}
          heading={detail ? undefined : 1}
          actions={
            <Button variant="secondary" onPress={() => void store.load(runId, versionKey, true)}>
              {t("Reload conversation")}
            </Button>
          }
        >
          {t("Try loading this conversation again. Technical details are available in run history.")}
          <span className="reader-error-detail">{error}</span>
        </Notice>
      )}
      {body}
      <StatusReport runId={runId} detail={detail} extra={live} onStatus={props.onStatus} />
    </div>
  );
}

// Maps the workspace's request and inert flag onto the reader's own request counters.
function useWorkspaceRequests(props: ReaderProps): ReaderProps {
  const request = props.request;
  const mapped = useMemo(() => {
    if (!request) return {};
    const { kind, sequence } = request;
    if (kind === "find") return { findRequest: sequence };
    if (kind === "topics") return { topicRequest: sequence };
    if (kind === "nextMatch" || kind === "previousMatch") return { moveRequest: { sequence, direction: kind === "nextMatch" ? 1 : -1 } as const };
    if (kind === "audioPanel") return { playerPanelRequest: sequence };
    if (kind === "playback" && props.runId !== null) return { playbackRequest: { runId: props.runId, action: request.action ?? "toggle", sequence } };
    return {};
  }, [request]); // eslint-disable-line react-hooks/exhaustive-deps
  return { ...props, ...mapped, switching: props.switching ?? props.inert };
}


function StatusReport({ runId, detail, extra, onStatus }: { runId: string | null; detail: TranscriptDetail | null; extra: LiveStatus; onStatus?: ReaderProps["onStatus"] }) {
  useEffect(() => {
    onStatus?.({
      runId,
      loaded: detail !== null,
      hasFinal: detail?.has_final_transcript ?? false,
      hasSegments: (detail?.segments.length ?? 0) > 0,
      hasTopics: (detail?.outline.length ?? 0) > 0,
      hasAudio: (detail?.audio_files.length ?? 0) > 0,
      ...extra,
    });
  }, [runId, detail, extra, onStatus]);
  return null;
}

export { DetailStore } from "./store";
