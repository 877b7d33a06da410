// The settings dialog's Recording page: recording controls and sources, login start, audio
// compression, continuous transcription, retention, storage location, or the recorder's own storage
// limits for connections the app does not manage.
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import { t, useLanguage } from "../../i18n";
import { LoadingWave } from "../../components/Button";
import { SettingsRow, SettingsSection } from "../../components/Layout";
import { Notice } from "../../components/Status";
import { useSnackbar } from "../../components/Snackbar";
import { useFacade } from "../../native/FacadeContext";
import { AgentUpdateBlock, RetainedRecordingSummary, useRecorderStatus } from "../../status";
import { AgentUpdateContext } from "../../status/agentUpdate";
import type { SettingsPageProps } from "../types";
import { PageContext, useDesktopSettings, type RecordingPageContext } from "../recording/shared";
import { RecordingControls, RecordingSources } from "../recording/RecordingSources";
import { LoginStart } from "../recording/LoginStart";
import { AudioCompression } from "../recording/AudioCompression";
import { ContinuousTranscription } from "../recording/ContinuousTranscription";
import { RetentionSection } from "../recording/RetentionSection";
import { StorageLocation } from "../recording/StorageLocation";
import { capacityText } from "../recording/model";
import "../recording/recording.css";

// The recorder's storage limits, for connections whose recorder this app does not configure.
function RecordingStorageSummary() {
  useLanguage();
  const recorder = useRecorderStatus();
  const status = recorder.value?.status;
  const hours = status?.retention_hours;
  return (
    <SettingsSection title={t("Recording storage")}>
      {status && !recorder.stopped ? (
        <>
          <SettingsRow label={t("Recording capacity limit (GiB)")} status={<span>{capacityText(status.max_bytes)}</span>} />
          <SettingsRow label={t("Retention")} status={<span>{typeof hours === "number" ? t("{0} hours", hours) : t("Storage: Unavailable")}</span>} />
        </>
      ) : (
        <p role="status" className="muted">
          {recorder.settingsChange ? (
            <>
              <LoadingWave /> {recorder.settingsChange}
            </>
          ) : recorder.stopped ? (
            t("Stopped")
          ) : (
            <>
              <LoadingWave /> {t("Loading recording storage…")}
            </>
          )}
        </p>
      )}
      {recorder.error ? <Notice title={t("Could not retrieve recording status")}>{recorder.error}</Notice> : null}
    </SettingsSection>
  );
}

export function RecordingPage(props: SettingsPageProps) {
  useLanguage();
  const facade = useFacade();
  const agentUpdate = useContext(AgentUpdateContext);
  // Sections load once the page is first shown and keep their data while the dialog is open.
  const [shown, setShown] = useState(props.active);
  useEffect(() => {
    if (props.active) setShown(true);
  }, [props.active]);
  const settings = useDesktopSettings(facade, shown);
  const snackbar = useSnackbar(props.active);
  const holds = useRef(0);
  const { setBusy } = props;
  const hold = useCallback(() => {
    holds.current++;
    if (holds.current === 1) setBusy(true);
    let released = false;
    return () => {
      if (released) return;
      released = true;
      holds.current--;
      if (holds.current === 0) setBusy(false);
    };
  }, [setBusy]);
  const managed = props.connection?.managed ?? settings.value?.managed ?? false;
  const context: RecordingPageContext = useMemo(
    () => ({ active: props.active, managed, settings, hold, showSnackbar: snackbar.show }),
    [props.active, managed, settings, hold, snackbar.show],
  );
  const [enabledSources, setEnabledSources] = useState<number | null>(null);
  const [compressionValue, setCompressionValue] = useState<boolean | null>(null);
  const profile = settings.value?.profile;
  const compressionShown = managed;
  const compressed = compressionShown ? compressionValue : profile ? profile.audio_compression_enabled === true : null;
  const onEnabledCount = useCallback((count: number | null) => setEnabledSources(count), []);
  const onCompression = useCallback((value: boolean | null) => setCompressionValue(value), []);

  if (!shown) return null;
  const paths = settings.value?.storage_paths;

  return (
    <PageContext.Provider value={context}>
      <div className="recording-page" hidden={!props.active || undefined}>
        <RetainedRecordingSummary settingsPage />
        {agentUpdate ? <AgentUpdateBlock update={agentUpdate} form="settings" /> : null}
        <SettingsSection title={t("Recording source settings")} level={2} grouped={false}>
          <div className="settings-rows" data-grouped>
            <RecordingControls />
          </div>
          <RecordingSources focusSource={props.focusSource} onEnabledCount={onEnabledCount} />
        </SettingsSection>
        <LoginStart />
        {compressionShown ? <AudioCompression onValue={onCompression} /> : null}
        <ContinuousTranscription active={props.active} onReviewDrafts={props.openDrafts} />
        {managed ? <RetentionSection enabledSources={enabledSources} compressed={compressed} /> : <RecordingStorageSummary />}
        {paths ? <StorageLocation paths={paths} /> : null}
        {snackbar.element}
      </div>
    </PageContext.Provider>
  );
}
