// The start screen the workspace shows while its library is empty: the state of recording and the way
// into the first transcription.
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { startScreenState, type RecordingFacts } from "./startScreen";

export type { RecordingFacts } from "./startScreen";

export interface StartScreenProps {
  // Recorder and storage facts, from the recorder status store and the retained-recording summary.
  recording: RecordingFacts;
  // Runs the workspace's new-transcript command.
  onTranscribe(): void;
  // Asks the workspace to choose a file and open the dialog in file mode.
  onOpenFile(): void;
  // Clears a control error and opens the settings dialog at its recording page.
  onOpenRecordingSettings(): void;
  // Rechecks storage and the recorder status.
  onCheckAgain(): void;
  // Starts or resumes recording through the recorder status store.
  onRecorderControl(action: "start" | "resume"): void;
}

export function StartScreen({ recording, onTranscribe, onOpenFile, onOpenRecordingSettings, onCheckAgain, onRecorderControl }: StartScreenProps) {
  useLanguage();
  const state = startScreenState(recording);
  const main = (() => {
    switch (state.action) {
      case "transcribe":
        return <Button variant="primary" onPress={onTranscribe}>{t("Transcribe from recordings")}</Button>;
      case "settings":
        return <Button onPress={onOpenRecordingSettings}>{t("Recording & storage settings")}</Button>;
      case "check":
        return <Button onPress={onCheckAgain}>{t("Check again")}</Button>;
      case "resume":
      case "start": {
        const action = state.action;
        return (
          <Button variant="primary" isDisabled={recording.controlRunning} onPress={() => onRecorderControl(action)}>
            {t(action === "resume" ? "Resume" : "Start recording")}
          </Button>
        );
      }
      default:
        return null;
    }
  })();
  return (
    <section className="start-screen" aria-labelledby="start-screen-title">
      <h1 id="start-screen-title">{state.titleIsLabel ? state.title : t(state.title)}</h1>
      {state.text ? <p className="muted">{state.textIsRaw ? state.text : t(state.text)}</p> : null}
      <div className="start-screen-actions">
        {main}
        <Button onPress={onOpenFile}>{t("Open audio file…")}</Button>
      </div>
    </section>
  );
}
