// Recorder, recording storage, account and calendar commands read by the status surfaces.
import { invoke } from "../contract";
import type { AccountStatus, CalendarStatus, RecorderReply, RetainedRecording } from "../wire/status";

export interface StatusMethods {
  recorderControl(action: string): Promise<RecorderReply>;
  startRecorder(): Promise<RecorderReply>;
  stopAgent(): Promise<void>;
  recorderRunning(): Promise<boolean>;
  reconcileRecorder(): Promise<void>;
  takeOverRecorder(): Promise<void>;
  recordingStorage(): Promise<RetainedRecording>;
  openSetupAudioSettings(microphone: boolean): Promise<void>;
  accountStatus(): Promise<AccountStatus>;
  calendarStatus(): Promise<CalendarStatus>;
  calendarConnect(): Promise<CalendarStatus | null>;
  calendarSync(): Promise<CalendarStatus | null>;
  calendarConfigure(selected: string[]): Promise<CalendarStatus | null>;
  calendarDisconnect(): Promise<void>;
}

export const methods: StatusMethods = {
  recorderControl: (action) => invoke("recorder_control", { action }),
  startRecorder: () => invoke("start_recorder"),
  stopAgent: () => invoke("stop_agent"),
  recorderRunning: () => invoke("recorder_running"),
  reconcileRecorder: () => invoke("reconcile_recorder"),
  takeOverRecorder: () => invoke("take_over_recorder"),
  recordingStorage: () => invoke("recording_storage"),
  openSetupAudioSettings: (microphone) => invoke("open_setup_audio_settings", { microphone }),
  accountStatus: () => invoke("account_status"),
  calendarStatus: () => invoke("calendar_status"),
  calendarConnect: () => invoke("calendar_connect"),
  calendarSync: () => invoke("calendar_sync"),
  calendarConfigure: (selected) => invoke("calendar_configure", { selected }),
  calendarDisconnect: () => invoke("calendar_disconnect"),
};
