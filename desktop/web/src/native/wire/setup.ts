// What the on-device preparation commands answer.

export interface Component {
  state?: string;
  reason?: string;
  detail?: string;
}

export interface LocalStatus {
  running?: boolean;
  error?: string | null;
  phase?: string;
  received_bytes?: number;
  total_bytes?: number;
  fraction?: number;
  detail?: string;
  speech?: Component;
  diarization?: Component;
  identification?: Component;
  summary?: Component;
}

export interface LanguageOverrides {
  transcription_language?: string;
  generation_language?: string;
}

export interface SourcesAccess {
  microphone: boolean;
  applications: boolean;
  browser?: string | null;
}
