// What the start screen of an empty library says: the first matching rule sets title, text and action.

export interface RecordingFacts {
  // The recording status label of the status surfaces: its text, whether it is an alert, and its state.
  label: { text: string; alert: boolean; state: string };
  // Recorder: its state ("recording", "paused", "stopped", ...) or null while unknown; failed when its status could not be read.
  recorderState: string | null;
  recorderFailed: boolean;
  // The error of a failed start or resume of recording.
  controlError: string | null;
  controlRunning: boolean;
  settingsChangePending: boolean;
  sourcesConfigured: boolean;
  // Retained-recording summary: null while unknown.
  storage: { savedDurationMs: number; unavailableChunks: number } | null;
  storageFailed: boolean;
}

export type StartAction = "transcribe" | "settings" | "check" | "resume" | "start" | null;

export interface StartScreenState {
  title: string; // a dictionary key, or the label's own text when `titleIsLabel`
  titleIsLabel: boolean;
  text: string | null; // a dictionary key, or the raw error when `textIsRaw`
  textIsRaw?: boolean;
  action: StartAction;
}

export function startScreenState(f: RecordingFacts): StartScreenState {
  const label = { title: f.label.text, titleIsLabel: true };
  if (f.storage && f.storage.savedDurationMs > 0) {
    return { title: "Revisit a conversation", titleIsLabel: false, text: "Choose a time from your recordings to transcribe a conversation.", action: "transcribe" };
  }
  if (f.controlError) return { title: "Could not start recording", titleIsLabel: false, text: f.controlError, textIsRaw: true, action: "settings" };
  if (f.recorderFailed || f.storageFailed || (f.storage && f.storage.unavailableChunks > 0)) {
    return { title: "Recording availability could not be confirmed", titleIsLabel: false, text: "You can still choose a recording time manually.", action: "check" };
  }
  if (f.label.alert) return { ...label, text: null, action: "settings" };
  if (f.storage && !f.settingsChangePending && (f.recorderState === "stopped" || f.recorderState === "paused")) {
    return {
      ...(f.recorderState === "stopped" ? { title: "Recording is stopped.", titleIsLabel: false } : label),
      text: "No recordings are available yet. Start recording when you want to keep your next conversation.",
      action: f.recorderState === "paused" ? "resume" : "start",
    };
  }
  if (f.storage && f.label.state === "recording") {
    return { ...label, text: "Go ahead with your conversation. Afterwards, choose Transcribe from recordings.", action: null };
  }
  if (f.storage && f.recorderState !== null && !f.settingsChangePending && !f.sourcesConfigured) return { ...label, text: null, action: "settings" };
  if (!f.storage) return { ...label, text: "Loading recording storage…", action: null };
  return { ...label, text: null, action: null };
}
