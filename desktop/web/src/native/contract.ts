// Every command of the desktop's native table, declared once: the argument object it takes and
// the reply it answers. The native table names the same commands with the same argument keys, and
// a test holds the two together (`commandKeys` below is what it reads). `invoke` here is the typed
// way to call one; the shell's own plugin commands ("plugin:...") go through the bridge directly.
//
// An optional key (`key?`) is one the native side may go without: a missing key and null mean the
// same there.
import { invoke as send } from "./bridge";
import type { Frame } from "./stackFrames";
import type { Access } from "./wire/access";
import type { SourceEntry } from "./wire/sources";
import type { AccountStatusReply, DevelopmentStatus, Passkey } from "./wire/account";
import type {
  AppInfo,
  ApplicationPresentation,
  Connection,
  InspectedApplication,
  LanguageSettings,
  SkillClient,
  SkillState,
} from "./wire/foundation";
import type { Job } from "./wire/jobs";
import type { Job as LibraryJob, SearchResult, TranscriptEntry } from "./wire/library";
import type { CliDestination, CliIntegration, DoctorReport, UpdateStatus } from "./wire/maintenance";
import type { AudioBytes, MediaRecord } from "./wire/player";
import type { Alignment } from "./wire/reader";
import type {
  DraftStatus,
  LoginStartState,
  MigrationPlan,
  MigrationStatus,
  SettingsChangeReply,
  StorageTarget,
} from "./wire/recordingSettings";
import type { RelabelPlanReply, RelabelRequest, RelabelTarget, SpeakerCorrection, SpeakerMatch } from "./wire/relabel";
import type { DesktopSettings, LanguageSection, ProcessingMode } from "./wire/settings";
import type { LanguageOverrides, LocalStatus, SourcesAccess } from "./wire/setup";
import type {
  CandidateAnchor,
  CandidateOrigin,
  CandidateWaveform,
  EventParticipant,
  NameProposal,
  OwnVoice,
  PersonDecision,
  PersonSummary,
  SpeakerCandidate,
  SpeakerRegistration,
  VoiceRegistration,
} from "./wire/speakers";
import type { AccountStatus, CalendarStatus, RecorderReply, RetainedRecording } from "./wire/status";
import type { Bootstrap, CandidatesReply, LocalDraft, RecordingPreview, SuggestionsReply, WaveformClip } from "./wire/timeline";
import type {
  CandidateChoice,
  CoverageReport,
  EstimateQuantities,
  EstimateRequest,
  Glossary,
  Preset,
  ReferenceRates,
  Settings,
  StartArguments,
  StartPreferences,
  TermCandidate,
} from "./wire/transcription";

type None = Record<never, never>;
type GlossaryRecord = { id: string; name: string; [field: string]: unknown };
type RangeMs = { start_unix_ms: number; end_unix_ms: number };

export interface Commands {
  // Engine connection and start-up.
  connection: { args: None; reply: Connection | null };
  connect: { args: { connection: Record<string, unknown> }; reply: unknown };
  bootstrap: { args: None; reply: Bootstrap };
  bundled_cli: { args: None; reply: unknown };
  doctor: { args: { fix: boolean }; reply: DoctorReport };
  initial_setup_state: { args: None; reply: Record<string, unknown> | null };
  save_initial_setup_state: { args: { answers: Record<string, unknown> }; reply: unknown };
  operation_readiness: { args: { operation: string; id?: string | null }; reply: Access };
  application_presentation: { args: { bundleId: string }; reply: ApplicationPresentation };
  inspect_application: { args: { selection: string }; reply: InspectedApplication };
  discover_applications: { args: None; reply: { applications?: InspectedApplication[]; [field: string]: unknown } };

  // Starting a transcription.
  start_transcription: {
    args: { request: StartArguments["request"]; candidate?: CandidateChoice | null; reuseCandidate?: boolean | null };
    reply: { id: string; [field: string]: unknown };
  };
  transcription_readiness: {
    args: { settings: Settings; languageOverrides?: LanguageOverrides | null };
    reply: { state: string };
  };
  transcription_processing: { args: { settings: Settings }; reply: unknown };
  transcription_estimate: { args: { request: EstimateRequest; refine: boolean }; reply: EstimateQuantities };
  billing_reference_rates: { args: None; reply: ReferenceRates };
  coverage: { args: { request: Record<string, unknown> }; reply: CoverageReport };
  save_preset: { args: { name: string; settings: Settings; id?: string | null }; reply: Preset };
  save_start_preferences: { args: { preferences: StartPreferences }; reply: unknown };

  // Jobs.
  current_jobs: { args: None; reply: LibraryJob[] };
  cancel_job: { args: { id: string }; reply: Job };
  job_log: { args: { id: string }; reply: string };
  retry_transcription: { args: { id: string }; reply: Job };
  start_relabel: { args: { request: RelabelRequest }; reply: Job };
  registered_relabel_plan: { args: { runId: string; target: RelabelTarget }; reply: RelabelPlanReply };
  start_registered_relabel: { args: { runId: string; target: RelabelTarget; plan: unknown }; reply: Job };

  // The library and one saved conversation.
  list_transcripts: { args: None; reply: TranscriptEntry[] };
  search_transcripts: {
    args: { query: string; speaker?: string | null; source?: string | null; runId?: string | null };
    reply: SearchResult;
  };
  transcript_detail: { args: { id: string }; reply: unknown };
  transcript_alignment: { args: { id: string }; reply: Alignment };
  transcript_text: { args: { id: string }; reply: string };
  transcript_file_path: { args: { id: string; target: "summary" | "transcript" }; reply: string };
  transcript_audio: { args: { id: string; source: string; captureIndex: number }; reply: AudioBytes };
  transcript_waveform: { args: { id: string; source: string; captureIndex: number }; reply: { peaks: number[] } };
  audio_file_action: {
    args: { id: string; target: { kind: string; path?: string; [field: string]: unknown }; action: string };
    reply: void;
  };
  rename_transcript: { args: { id: string; title: string }; reply: void };
  delete_transcript: { args: { id: string }; reply: void };
  regenerate_summary: { args: { id: string }; reply: void };
  correct_speaker: {
    args: { id: string; correction: SpeakerCorrection; singleUtterance?: boolean | null };
    reply: { summary_error?: string | null };
  };
  speaker_matches: {
    args: {
      id: string;
      target: { source: string; start_ms: number; end_ms: number; previous_speaker_id: string };
      savedOnly?: boolean | null;
    };
    reply: { entries?: SpeakerMatch[] | null };
  };

  // Recording.
  recording_storage: { args: None; reply: RetainedRecording };
  recording_sources: { args: None; reply: { sources: SourceEntry[]; [field: string]: unknown } };
  // `expectedRevision` is handed back as `recording_sources` answered it.
  save_recording_sources: { args: { expectedRevision: number; sources: SourceEntry[] }; reply: unknown };
  recorded_sources: {
    args: { startMs: number; endMs: number };
    reply: Array<{ source: { source: string; bundle_id?: string }; display_name?: string }>;
  };
  recording_preview: { args: { source: string; atMs: number }; reply: RecordingPreview };
  recording_waveforms: { args: { startMs: number; endMs: number; sources: string[] }; reply: WaveformClip[] };
  recording_suggestions: { args: None; reply: SuggestionsReply };
  // "status" answers the recorder's state; the other actions act on it.
  recorder_control: { args: { action: string }; reply: RecorderReply };
  start_recorder: { args: None; reply: RecorderReply };
  stop_agent: { args: None; reply: void };
  recorder_running: { args: None; reply: boolean };
  reconcile_recorder: { args: None; reply: void };
  take_over_recorder: { args: None; reply: void };
  // "list" (with the range), "status", "retry" (with the id), "enable" and "disable".
  local_drafts: {
    args: { action: string; startMs?: number | null; endMs?: number | null; id?: number | null };
    reply: { items: LocalDraft[]; truncated?: boolean } | DraftStatus | null;
  };
  local_draft_audio: { args: { id: number }; reply: number[] | ArrayBuffer | Uint8Array };
  setup_sources_access: {
    args: { microphone: boolean; applications: boolean; request: boolean };
    reply: SourcesAccess;
  };
  open_setup_audio_settings: { args: { microphone: boolean }; reply: void };
  open_microphone_settings: { args: None; reply: void };

  // Glossaries.
  list_glossaries: { args: None; reply: Glossary[] };
  save_glossary: { args: { name: string; terms: string[]; id?: string | null }; reply: Glossary };
  event_glossaries: { args: { eventKey: string; title: string; ids?: string[] | null }; reply: Glossary[] | null };
  term_suggestions: {
    args: { input: { transcript: string; request_id: string } };
    reply: { candidates: TermCandidate[] };
  };
  glossary_addition_result: { args: { requestId: string }; reply: GlossaryRecord | null };
  add_glossary_term: {
    args: {
      requestId: string;
      id?: string | null;
      name: string;
      term: string;
      eventKey?: string | null;
      eventTitle?: string | null;
    };
    reply: GlossaryRecord;
  };

  // Speakers.
  list_speakers: { args: None; reply: Array<{ id: string; [field: string]: unknown }> };
  own_speaker: { args: None; reply: OwnVoice };
  save_own_speaker: { args: { id?: string | null }; reply: void };
  save_speaker: { args: { request: SpeakerRegistration }; reply: void };
  rename_speaker: { args: { id: string; name: string }; reply: void };
  remove_speaker: { args: { id: string }; reply: void };
  speaker_audio: { args: { id: string }; reply: number[] };
  preview_speaker_audio: { args: { path: string; startSecond: number; durationMs: number }; reply: number[] };
  speaker_candidates: { args: { id: string; nearMs?: number | null }; reply: { entries: SpeakerCandidate[] } };
  preview_voice_candidate: { args: { origin: CandidateOrigin; anchor?: CandidateAnchor | null }; reply: number[] };
  voice_candidate_waveform: {
    args: { origin: CandidateOrigin; anchor?: CandidateAnchor | null };
    reply: CandidateWaveform;
  };
  register_voice_candidate: {
    args: {
      request: { speaker_id?: string; display_name: string; origin: CandidateOrigin; anchor?: CandidateAnchor };
    };
    reply: { speaker_id: string };
  };
  voice_registrations: { args: { id: string }; reply: VoiceRegistration[] };
  speaker_people: { args: None; reply: { entries: EventParticipant[] } };
  update_speaker_person: {
    args: { request: { key: string; expected: PersonDecision; speaker_id: string | null; defer: boolean } };
    reply: void;
  };
  speaker_name_proposal: { args: { input: { name: string; email: string | null } }; reply: NameProposal };
  speaker_summary: { args: { id: string; action: string }; reply: PersonSummary };
  person_summary_settings: { args: { enabled?: boolean | null }; reply: boolean };

  // Calendar and conversation candidates.
  calendar_status: { args: None; reply: CalendarStatus };
  calendar_connect: { args: None; reply: CalendarStatus | null };
  calendar_disconnect: { args: None; reply: void };
  calendar_sync: { args: None; reply: CalendarStatus | null };
  calendar_configure: { args: { selected: string[] }; reply: CalendarStatus | null };
  calendar_credential_access: { args: None; reply: boolean };
  calendar_open_event: { args: { key: string }; reply: void };
  conversation_candidates: { args: None; reply: CandidatesReply };
  dismiss_conversation_candidate: { args: { id: string; dismissed: boolean }; reply: unknown };
  candidate_settings: {
    args: { candidate: CandidateChoice; settings: Settings; ownSpeakerId?: string | null; range?: RangeMs | null };
    reply: { settings: Settings; matched_speakers?: string[] };
  };

  // Account.
  account_status: { args: None; reply: AccountStatus };
  account_send_code: { args: { email: string }; reply: void };
  account_sign_in: { args: { email: string; code: string }; reply: AccountStatusReply };
  account_passkey_sign_in: { args: None; reply: AccountStatusReply };
  account_passkey_register: { args: { reauth?: "passkey" | "email" | null; otp?: string | null }; reply: void };
  account_passkey_cancel: { args: None; reply: void };
  account_passkey_list: { args: None; reply: Passkey[] };
  account_passkey_delete: { args: { id: string }; reply: void };
  account_sign_out: { args: None; reply: AccountStatusReply };
  account_development_status: { args: None; reply: DevelopmentStatus };
  account_development_sign_in: { args: None; reply: AccountStatusReply };

  // Service terms and first-run questions.
  service_terms_acceptance: { args: None; reply: { version: string } | null };
  accept_service_terms: { args: { version: string; diagnostics?: boolean | null }; reply: { version: string } };
  initial_diagnostic_choice: { args: None; reply: boolean };
  open_service_link: { args: { url: string }; reply: void };

  // Settings.
  desktop_settings: { args: None; reply: DesktopSettings };
  language_settings: { args: None; reply: LanguageSettings };
  save_language_settings: { args: { settings: LanguageSettings; section?: LanguageSection | null }; reply: null };
  save_processing_mode: { args: { mode: ProcessingMode }; reply: null };
  save_api_key: { args: { provider: string; value?: string | null }; reply: null };
  apply_retention: { args: { hours: number }; reply: SettingsChangeReply };
  preview_retention_shortening: { args: { hours: number }; reply: number };
  apply_audio_compression: { args: { enabled: boolean }; reply: SettingsChangeReply };
  // "status", "plan" (with the target and its parent folder) and "migrate" (with the plan).
  storage_migration: {
    args: { action: string; target?: StorageTarget | null; parent?: string | null; plan?: MigrationPlan | null };
    reply: MigrationStatus | MigrationPlan | null;
  };
  login_start_state: { args: None; reply: LoginStartState };
  save_login_start: { args: { enabled: boolean; nextLoginOnly?: boolean | null }; reply: string };
  open_login_settings: { args: None; reply: string };
  cli_integration: { args: None; reply: CliIntegration };
  change_cli_registration: { args: { destination: CliDestination; remove: boolean }; reply: CliIntegration };
  open_cli_manual: { args: None; reply: void };
  agent_skill: {
    args: { client: SkillClient; action: string; confirmedRevision?: string | null };
    reply: SkillState;
  };
  local_model_status: { args: { languageOverrides?: LanguageOverrides | null }; reply: LocalStatus };
  prepare_local_models: { args: { languageOverrides?: LanguageOverrides | null }; reply: null };
  local_setup_seen: { args: { acknowledge: boolean }; reply: boolean };
  open_intelligence_settings: { args: None; reply: void };

  // Diagnostics.
  diagnostic_settings: { args: None; reply: boolean };
  save_diagnostic_settings: { args: { enabled: boolean }; reply: null };
  diagnostic_consent: { args: None; reply: number | null };
  report_diagnostic: {
    // `generation` is handed back as `diagnostic_consent` answered it.
    args: { code: "ui_exception" | "ui_rejection"; frames: Frame[]; generation: number };
    reply: unknown;
  };

  // Application updates.
  app_update_status: { args: None; reply: UpdateStatus };
  check_app_update: { args: None; reply: UpdateStatus };
  download_app_update: { args: None; reply: UpdateStatus };
  cancel_app_update: { args: None; reply: void };
  apply_app_update: { args: None; reply: void };
  save_update_credentials: { args: { username: string; password: string }; reply: void };

  // The shell's own: the About window, deep links, media controls.
  app_info: { args: None; reply: AppInfo };
  close_about: { args: None; reply: void };
  show_update_window: { args: None; reply: void };
  transcript_link: { args: { id: string }; reply: string };
  current_deep_link: { args: None; reply: string | null };
  update_media_controls: { args: { session: string; playback?: MediaRecord | null }; reply: void };
}

export type CommandName = keyof Commands;
export type Args<C extends CommandName> = Commands[C]["args"];
export type Reply<C extends CommandName> = Commands[C]["reply"];

// Calls a command of the native table; the argument object may be left out when every key is optional.
export function invoke<C extends CommandName>(
  command: C,
  ...args: None extends Args<C> ? [args?: Args<C>] : [args: Args<C>]
): Promise<Reply<C>> {
  return send<Reply<C>>(command, (args[0] ?? {}) as Record<string, unknown>);
}

// For each command, each argument key, whether the native side may go without it and the kind of
// value it takes ("required string", "optional number", ...). Its type is derived from `Commands`, so it
// cannot name a command or key the contract lacks, leave one out or give a key another kind.
type Kind<T> = unknown extends T ? "any" : KindOf<NonNullable<T>>;
type KindOf<T> = [T] extends [string]
  ? "string"
  : [T] extends [boolean]
    ? "boolean"
    : [T] extends [number]
      ? "number"
      : [T] extends [readonly unknown[]]
        ? "list"
        : [T] extends [object]
          ? "object"
          : "any";
type KeyFlags<A> = {
  [K in keyof A]-?: `${None extends Pick<A, K> ? "optional" : "required"} ${Kind<A[K]>}`;
};
export const commandKeys: { [C in CommandName]: KeyFlags<Args<C>> } = {
  connection: {},
  connect: { connection: "required object" },
  bootstrap: {},
  bundled_cli: {},
  doctor: { fix: "required boolean" },
  initial_setup_state: {},
  save_initial_setup_state: { answers: "required object" },
  operation_readiness: { operation: "required string", id: "optional string" },
  application_presentation: { bundleId: "required string" },
  inspect_application: { selection: "required string" },
  discover_applications: {},
  start_transcription: { request: "required object", candidate: "optional object", reuseCandidate: "optional boolean" },
  transcription_readiness: { settings: "required object", languageOverrides: "optional object" },
  transcription_processing: { settings: "required object" },
  transcription_estimate: { request: "required object", refine: "required boolean" },
  billing_reference_rates: {},
  coverage: { request: "required object" },
  save_preset: { name: "required string", settings: "required object", id: "optional string" },
  save_start_preferences: { preferences: "required object" },
  current_jobs: {},
  cancel_job: { id: "required string" },
  job_log: { id: "required string" },
  retry_transcription: { id: "required string" },
  start_relabel: { request: "required object" },
  registered_relabel_plan: { runId: "required string", target: "required object" },
  start_registered_relabel: { runId: "required string", target: "required object", plan: "required any" },
  list_transcripts: {},
  search_transcripts: { query: "required string", speaker: "optional string", source: "optional string", runId: "optional string" },
  transcript_detail: { id: "required string" },
  transcript_alignment: { id: "required string" },
  transcript_text: { id: "required string" },
  transcript_file_path: { id: "required string", target: "required string" },
  transcript_audio: { id: "required string", source: "required string", captureIndex: "required number" },
  transcript_waveform: { id: "required string", source: "required string", captureIndex: "required number" },
  audio_file_action: { id: "required string", target: "required object", action: "required string" },
  rename_transcript: { id: "required string", title: "required string" },
  delete_transcript: { id: "required string" },
  regenerate_summary: { id: "required string" },
  correct_speaker: { id: "required string", correction: "required object", singleUtterance: "optional boolean" },
  speaker_matches: { id: "required string", target: "required object", savedOnly: "optional boolean" },
  recording_storage: {},
  recording_sources: {},
  save_recording_sources: { expectedRevision: "required number", sources: "required list" },
  recorded_sources: { startMs: "required number", endMs: "required number" },
  recording_preview: { source: "required string", atMs: "required number" },
  recording_waveforms: { startMs: "required number", endMs: "required number", sources: "required list" },
  recording_suggestions: {},
  recorder_control: { action: "required string" },
  start_recorder: {},
  stop_agent: {},
  recorder_running: {},
  reconcile_recorder: {},
  take_over_recorder: {},
  local_drafts: { action: "required string", startMs: "optional number", endMs: "optional number", id: "optional number" },
  local_draft_audio: { id: "required number" },
  setup_sources_access: { microphone: "required boolean", applications: "required boolean", request: "required boolean" },
  open_setup_audio_settings: { microphone: "required boolean" },
  open_microphone_settings: {},
  list_glossaries: {},
  save_glossary: { name: "required string", terms: "required list", id: "optional string" },
  event_glossaries: { eventKey: "required string", title: "required string", ids: "optional list" },
  term_suggestions: { input: "required object" },
  glossary_addition_result: { requestId: "required string" },
  add_glossary_term: {
    requestId: "required string",
    id: "optional string",
    name: "required string",
    term: "required string",
    eventKey: "optional string",
    eventTitle: "optional string",
  },
  list_speakers: {},
  own_speaker: {},
  save_own_speaker: { id: "optional string" },
  save_speaker: { request: "required object" },
  rename_speaker: { id: "required string", name: "required string" },
  remove_speaker: { id: "required string" },
  speaker_audio: { id: "required string" },
  preview_speaker_audio: { path: "required string", startSecond: "required number", durationMs: "required number" },
  speaker_candidates: { id: "required string", nearMs: "optional number" },
  preview_voice_candidate: { origin: "required object", anchor: "optional object" },
  voice_candidate_waveform: { origin: "required object", anchor: "optional object" },
  register_voice_candidate: { request: "required object" },
  voice_registrations: { id: "required string" },
  speaker_people: {},
  update_speaker_person: { request: "required object" },
  speaker_name_proposal: { input: "required object" },
  speaker_summary: { id: "required string", action: "required string" },
  person_summary_settings: { enabled: "optional boolean" },
  calendar_status: {},
  calendar_connect: {},
  calendar_disconnect: {},
  calendar_sync: {},
  calendar_configure: { selected: "required list" },
  calendar_credential_access: {},
  calendar_open_event: { key: "required string" },
  conversation_candidates: {},
  dismiss_conversation_candidate: { id: "required string", dismissed: "required boolean" },
  candidate_settings: { candidate: "required object", settings: "required object", ownSpeakerId: "optional string", range: "optional object" },
  account_status: {},
  account_send_code: { email: "required string" },
  account_sign_in: { email: "required string", code: "required string" },
  account_passkey_sign_in: {},
  account_passkey_register: { reauth: "optional string", otp: "optional string" },
  account_passkey_cancel: {},
  account_passkey_list: {},
  account_passkey_delete: { id: "required string" },
  account_sign_out: {},
  account_development_status: {},
  account_development_sign_in: {},
  service_terms_acceptance: {},
  accept_service_terms: { version: "required string", diagnostics: "optional boolean" },
  initial_diagnostic_choice: {},
  open_service_link: { url: "required string" },
  desktop_settings: {},
  language_settings: {},
  save_language_settings: { settings: "required object", section: "optional string" },
  save_processing_mode: { mode: "required string" },
  save_api_key: { provider: "required string", value: "optional string" },
  apply_retention: { hours: "required number" },
  preview_retention_shortening: { hours: "required number" },
  apply_audio_compression: { enabled: "required boolean" },
  storage_migration: { action: "required string", target: "optional string", parent: "optional string", plan: "optional object" },
  login_start_state: {},
  save_login_start: { enabled: "required boolean", nextLoginOnly: "optional boolean" },
  open_login_settings: {},
  cli_integration: {},
  change_cli_registration: { destination: "required string", remove: "required boolean" },
  open_cli_manual: {},
  agent_skill: { client: "required string", action: "required string", confirmedRevision: "optional string" },
  local_model_status: { languageOverrides: "optional object" },
  prepare_local_models: { languageOverrides: "optional object" },
  local_setup_seen: { acknowledge: "required boolean" },
  open_intelligence_settings: {},
  diagnostic_settings: {},
  save_diagnostic_settings: { enabled: "required boolean" },
  diagnostic_consent: {},
  report_diagnostic: { code: "required string", frames: "required list", generation: "required number" },
  app_update_status: {},
  check_app_update: {},
  download_app_update: {},
  cancel_app_update: {},
  apply_app_update: {},
  save_update_credentials: { username: "required string", password: "required string" },
  app_info: {},
  close_about: {},
  show_update_window: {},
  transcript_link: { id: "required string" },
  current_deep_link: {},
  update_media_controls: { session: "required string", playback: "optional object" },
};
