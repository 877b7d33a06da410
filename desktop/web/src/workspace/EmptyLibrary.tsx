// The start screen in place of the reader while a managed library is empty: recorder facts from the
// window's recorder status store, storage facts from the retained-recording summary.
import { useState } from "react";
import { StartScreen } from "../timeline/StartScreen";
import { recordingLabel, useRecorderStatus } from "../status/recorderStatus";
import { useRetainedRecording } from "../status/retained";
import { errorText } from "../shared/errors";

export interface EmptyLibraryProps {
  onTranscribe(): void;
  onOpenFile(): void;
  onOpenRecordingSettings(): void;
}

export function EmptyLibrary({ onTranscribe, onOpenFile, onOpenRecordingSettings }: EmptyLibraryProps) {
  const recorder = useRecorderStatus();
  const retained = useRetainedRecording(true);
  const [controlError, setControlError] = useState<string | null>(null);
  const [controlRunning, setControlRunning] = useState(false);
  const label = recordingLabel(recorder);
  const status = recorder.value?.status ?? null;
  const recorderState = recorder.stopped ? "stopped" : (status?.state ?? null);
  return (
    <StartScreen
      recording={{
        label: { text: label.text, alert: label.state === "alert", state: label.state },
        recorderState,
        recorderFailed: recorder.error !== "",
        controlError,
        controlRunning,
        settingsChangePending: recorder.settingsChange !== null,
        sourcesConfigured: (status?.sources ?? []).length > 0,
        storage: retained.value ? { savedDurationMs: retained.value.duration_ms, unavailableChunks: retained.value.unavailable_chunks ?? 0 } : null,
        storageFailed: retained.failed,
      }}
      onTranscribe={onTranscribe}
      onOpenFile={onOpenFile}
      onOpenRecordingSettings={() => {
        setControlError(null);
        onOpenRecordingSettings();
      }}
      onCheckAgain={() => {
        retained.retry();
        void recorder.store.refresh();
      }}
      onRecorderControl={(action) => {
        setControlRunning(true);
        setControlError(null);
        recorder
          .control(action)
          .catch((failure: unknown) => setControlError(errorText(failure)))
          .finally(() => setControlRunning(false));
      }}
    />
  );
}
