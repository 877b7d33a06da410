#pragma once
// The parsed command line: family records and the one `CliAction` handed to the dispatcher.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cli/audio_input.hpp"
#include "cli/errors.hpp"
#include "cli/speaker_correction.hpp"
#include "cli/time_input.hpp"
#include "cli/value_checks.hpp"
#include "common/result.hpp"
#include "domain/calendar.hpp"
#include "domain/transcription_preset.hpp"

namespace vd::cli {

using CoverageSourceSelection = SourceChoice;
enum class TranscriptShowFormat : uint8_t { Text, AbsoluteText, Jsonl };
enum class ProcessingLocationChoice : uint8_t { AppDefault, Local, Cloud };

// The twenty audio-source and speaker options (root and `transcribe`).
struct TranscriptionOptions {
  std::optional<std::string> situation;
  std::optional<std::string> listening;
  std::optional<std::string> local_presence;
  std::vector<std::string> reference_applications;
  std::optional<std::string> audio_input_json;
  bool microphone_enabled = false;
  bool application_enabled = false;
  std::vector<std::string> microphone_speakers;
  std::optional<CliCandidateScope> microphone_candidate_scope;
  std::optional<uint64_t> microphone_max_speakers;
  std::optional<std::string> microphone_fixed_speaker;
  bool microphone_no_diarization = false;
  std::optional<std::string> application_bundle_id;
  std::vector<std::string> application_speakers;
  std::optional<CliCandidateScope> application_candidate_scope;
  std::optional<uint64_t> application_max_speakers;
  std::optional<std::string> application_fixed_speaker;
  bool application_no_diarization = false;
  std::vector<SourceSpeakerFilterValue> include_speakers;
  std::vector<SourceSpeakerFilterValue> exclude_speakers;
  bool operator==(const TranscriptionOptions&) const = default;

  // True when any option that selects or configures a source is present.
  bool any_source_option() const;
  // Merges the options given after `transcribe` into these (root) options.
  void combine(TranscriptionOptions&& after_transcribe);
};

// ---- transcript
struct TranscriptDateRange {
  uint64_t start_unix_ms = 0;
  uint64_t end_unix_ms = 0;
  bool operator==(const TranscriptDateRange&) const = default;
};

struct TranscriptCliCommand {
  struct SpeakerMatches { std::string run_id; SpeakerMatchTarget target; bool saved_only = false; bool operator==(const SpeakerMatches&) const = default; };
  struct DisplayAlignment { std::string run_id; bool operator==(const DisplayAlignment&) const = default; };
  struct Retime { std::string run_id; bool operator==(const Retime&) const = default; };
  struct CorrectSpeaker { std::string run_id; SpeakerCorrection correction; bool whole_conversation = false; bool json = false; bool operator==(const CorrectSpeaker&) const = default; };
  struct List { std::optional<TranscriptDateRange> date; std::optional<uint64_t> limit; bool json = false; bool operator==(const List&) const = default; };
  struct Show { std::string run_id; std::optional<uint64_t> offset_ms; std::optional<uint64_t> duration_ms; TranscriptShowFormat format = TranscriptShowFormat::Text; bool operator==(const Show&) const = default; };
  struct Search {
    std::string query;
    std::optional<std::string> speaker;
    std::optional<std::string> source;
    std::optional<std::string> run_id;
    std::optional<TranscriptDateRange> date;
    uint64_t limit = 20;
    bool ignore_case = false;
    bool all_terms = false;
    bool with_context = false;
    bool json = false;
    bool operator==(const Search&) const = default;
  };
  struct ExportSummary { std::string run_id; bool operator==(const ExportSummary&) const = default; };
  struct RegenerateSummary { std::string run_id; bool operator==(const RegenerateSummary&) const = default; };
  struct RetryFailed { std::string run_id; std::optional<std::string> progress_json_path; bool operator==(const RetryFailed&) const = default; };
  struct RelabelRegistered {
    std::string run_id;
    std::string source;
    std::optional<std::string> speaker_id;
    std::optional<std::string> candidates_json;
    std::optional<std::string> expected_plan;
    std::optional<std::string> progress_json_path;
    bool operator==(const RelabelRegistered&) const = default;
  };
  struct Path { std::string run_id; bool operator==(const Path&) const = default; };
  struct Inspect { std::string run_id; bool json = false; bool operator==(const Inspect&) const = default; };
  struct Delete { std::string run_id; bool operator==(const Delete&) const = default; };
  struct Rename { std::string run_id; std::string title; bool operator==(const Rename&) const = default; };
  std::variant<SpeakerMatches, DisplayAlignment, Retime, CorrectSpeaker, List, Show, Search, ExportSummary,
               RegenerateSummary, RetryFailed, RelabelRegistered, Path, Inspect, Delete, Rename>
      value;
  bool operator==(const TranscriptCliCommand&) const = default;
};

// ---- speaker
struct SpeakerCliCommand {
  struct Registrations { std::string run_id; bool operator==(const Registrations&) const = default; };
  struct RegisterCandidate { std::string request_json; bool operator==(const RegisterCandidate&) const = default; };
  struct Summary { std::string action; std::optional<std::string> speaker_id; bool operator==(const Summary&) const = default; };
  struct Replace { std::string speaker_id; std::string wav_path; uint64_t start_second = 0; std::optional<uint64_t> sample_duration_ms; bool operator==(const Replace&) const = default; };
  struct Rename { std::string speaker_id; std::string display_name; bool operator==(const Rename&) const = default; };
  struct Add { std::string speaker_id; std::string display_name; std::string wav_path; uint64_t start_second = 0; std::optional<uint64_t> sample_duration_ms; bool operator==(const Add&) const = default; };
  struct List { bool json = false; bool operator==(const List&) const = default; };
  struct Candidates { std::string run_id; std::optional<uint64_t> near_ms; bool json = false; bool operator==(const Candidates&) const = default; };
  struct Remove { std::string speaker_id; bool operator==(const Remove&) const = default; };
  std::variant<Registrations, RegisterCandidate, Summary, Replace, Rename, Add, List, Candidates, Remove> value;
  bool operator==(const SpeakerCliCommand&) const = default;
};

// ---- preset, glossary
struct PresetCliCommand {
  struct List { bool operator==(const List&) const = default; };
  struct Show { std::string id; bool operator==(const Show&) const = default; };
  struct Create { std::string name; std::string settings_json; bool operator==(const Create&) const = default; };
  struct Update { std::string id; std::string name; std::string settings_json; bool operator==(const Update&) const = default; };
  struct Delete { std::string id; bool operator==(const Delete&) const = default; };
  struct Validate { std::string settings_json; bool operator==(const Validate&) const = default; };
  std::variant<List, Show, Create, Update, Delete, Validate> value;
  bool operator==(const PresetCliCommand&) const = default;
};

struct GlossaryCliCommand {
  struct AdditionResult { std::string request_id; bool operator==(const AdditionResult&) const = default; };
  struct AddTerm {
    std::string request_id;
    std::optional<std::string> id;
    std::string name;
    std::string term;
    std::optional<std::string> event_key;
    std::optional<std::string> title;
    bool operator==(const AddTerm&) const = default;
  };
  struct Resolve { std::string event_key; std::string title; bool operator==(const Resolve&) const = default; };
  struct Bind { std::string event_key; std::string title; std::string ids_json; bool operator==(const Bind&) const = default; };
  struct List { bool operator==(const List&) const = default; };
  struct Show { std::string id; bool operator==(const Show&) const = default; };
  struct Create { std::string name; std::string terms_json; bool operator==(const Create&) const = default; };
  struct Update { std::string id; std::string name; std::string terms_json; bool operator==(const Update&) const = default; };
  struct Delete { std::string id; bool operator==(const Delete&) const = default; };
  struct Validate { std::string terms_json; bool operator==(const Validate&) const = default; };
  std::variant<AdditionResult, AddTerm, Resolve, Bind, List, Show, Create, Update, Delete, Validate> value;
  bool operator==(const GlossaryCliCommand&) const = default;
};

// ---- config
enum class StorageTarget : uint8_t { Conversations, Audio };
enum class SavedProcessingLocation : uint8_t { Local, Cloud };

struct ConfigCliCommand {
  struct SetProcessingLocation { std::string root; SavedProcessingLocation location = SavedProcessingLocation::Local; bool operator==(const SetProcessingLocation&) const = default; };
  struct LocalModels { std::string language; std::string generation_language = "ja"; std::optional<std::string> progress_path; bool prepare = false; bool operator==(const LocalModels&) const = default; };
  struct ResolveRoot { std::string support; std::string identifier; bool operator==(const ResolveRoot&) const = default; };
  struct StoragePlan { std::string root; StorageTarget target = StorageTarget::Conversations; std::string parent; bool operator==(const StoragePlan&) const = default; };
  struct StorageMigrate { std::string root; std::string plan_json; bool operator==(const StorageMigrate&) const = default; };
  struct StorageStatus { std::string root; bool operator==(const StorageStatus&) const = default; };
  struct Initialize { std::string root; bool operator==(const Initialize&) const = default; };
  struct SetAudioCompression { std::string root; bool enabled = false; bool operator==(const SetAudioCompression&) const = default; };
  struct SetRetention { uint64_t hours = 0; std::optional<uint64_t> max_gib; std::string root; bool operator==(const SetRetention&) const = default; };
  struct Show { bool json = false; bool operator==(const Show&) const = default; };
  std::variant<SetProcessingLocation, LocalModels, ResolveRoot, StoragePlan, StorageMigrate, StorageStatus, Initialize,
               SetAudioCompression, SetRetention, Show>
      value;
  bool operator==(const ConfigCliCommand&) const = default;
};

// ---- sources, draft
struct SourcesCliCommand {
  struct Location { bool operator==(const Location&) const = default; };
  struct Storage { std::string root; bool operator==(const Storage&) const = default; };
  struct Estimate { std::string root; std::string request_json; bool refine = false; bool operator==(const Estimate&) const = default; };
  struct Recorded { std::string root; uint64_t from_unix_ms = 0; uint64_t to_unix_ms = 0; bool operator==(const Recorded&) const = default; };
  struct Coverage { std::string root; uint64_t from_unix_ms = 0; uint64_t to_unix_ms = 0; std::string keys_json; bool operator==(const Coverage&) const = default; };
  struct Waveforms { std::string root; std::string cache_directory; uint64_t from_unix_ms = 0; uint64_t to_unix_ms = 0; std::string keys_json; bool operator==(const Waveforms&) const = default; };
  struct Preview { std::string root; uint64_t at_unix_ms = 0; std::string source_json; bool operator==(const Preview&) const = default; };
  struct Snapshot { std::string root; std::string destination_parent; uint64_t from_unix_ms = 0; uint64_t to_unix_ms = 0; std::string keys_json; bool operator==(const Snapshot&) const = default; };
  struct Suggestions { std::string root; uint64_t from_unix_ms = 0; uint64_t to_unix_ms = 0; bool operator==(const Suggestions&) const = default; };
  struct Discover { bool operator==(const Discover&) const = default; };
  struct Inspect { std::string selection; bool operator==(const Inspect&) const = default; };
  struct List { std::string path; bool operator==(const List&) const = default; };
  struct Save { std::string path; uint64_t expected_revision = 0; std::string sources_json; bool operator==(const Save&) const = default; };
  std::variant<Location, Storage, Estimate, Recorded, Coverage, Waveforms, Preview, Snapshot, Suggestions, Discover,
               Inspect, List, Save>
      value;
  bool operator==(const SourcesCliCommand&) const = default;
};

struct DraftCliCommand {
  struct Status { bool operator==(const Status&) const = default; };
  struct Enable { bool operator==(const Enable&) const = default; };
  struct Disable { bool operator==(const Disable&) const = default; };
  struct List { uint64_t from_unix_ms = 0; uint64_t to_unix_ms = 0; bool operator==(const List&) const = default; };
  struct Retry { int64_t id = 0; bool operator==(const Retry&) const = default; };
  struct Audio { int64_t id = 0; bool operator==(const Audio&) const = default; };
  struct Watch { uint32_t parent_pid = 0; bool operator==(const Watch&) const = default; };
  std::variant<Status, Enable, Disable, List, Retry, Audio, Watch> value;
  bool operator==(const DraftCliCommand&) const = default;
};

// ---- recorder, recording
struct RecorderCommand {
  struct Run { bool operator==(const Run&) const = default; };
  struct ApplySources { bool operator==(const ApplySources&) const = default; };
  struct RequestPermission { bool operator==(const RequestPermission&) const = default; };
  struct Status { bool json = false; bool operator==(const Status&) const = default; };
  struct Pause { bool operator==(const Pause&) const = default; };
  struct Resume { bool operator==(const Resume&) const = default; };
  struct Rotate { bool operator==(const Rotate&) const = default; };
  struct Shutdown { bool operator==(const Shutdown&) const = default; };
  std::variant<Run, ApplySources, RequestPermission, Status, Pause, Resume, Rotate, Shutdown> value;
  bool operator==(const RecorderCommand&) const = default;
};

struct RecordingCommand {
  struct Coverage { uint64_t from_unix_ms = 0; uint64_t to_unix_ms = 0; CoverageSourceSelection source = CoverageSourceSelection::Mixed; bool finalize_open_chunks = false; bool json = false; bool operator==(const Coverage&) const = default; };
  struct Suggestions { uint64_t from_unix_ms = 0; uint64_t to_unix_ms = 0; bool json = false; bool operator==(const Suggestions&) const = default; };
  std::variant<Coverage, Suggestions> value;
  bool operator==(const RecordingCommand&) const = default;
};

// ---- relabel, transcribe
struct RelabelCliCommand {
  std::string run_id;
  std::optional<std::string> progress_json_path;
  SourceSpeakerConfig microphone;
  SourceSpeakerConfig application;
  bool operator==(const RelabelCliCommand&) const = default;
};

struct TranscribeFileInput {
  std::string audio_file;
  uint64_t recorded_at_unix_ms = 0;
  bool operator==(const TranscribeFileInput&) const = default;
};

// Kept by a transcribe command that names a preset until the preset is loaded.
struct TranscribePresetInput {
  std::string preset;
  TranscriptionOptions options;  // as they stand after the conflict checks
  std::optional<SourceChoice> source;
  bool operator==(const TranscribePresetInput&) const = default;
};

// What a loaded preset contributes to one run.
struct PresetExecutionSettings {
  AudioInputConfig audio_input;  // `audio_input(settings)` of the preset
  std::vector<std::string> keywords;
  std::optional<domain::PresetSituation> situation;
  domain::CloudAsrMode cloud_asr_mode = domain::CloudAsrMode::Quality;
  domain::ProcessingLocation processing_location = domain::ProcessingLocation::Default;
  domain::PresetPipeline pipeline = domain::PresetPipeline::Default;
  bool operator==(const PresetExecutionSettings&) const = default;
};

struct RetroactiveTranscribeCliCommand {
  AudioInputConfig audio_input;  // after source selection
  std::vector<std::string> keywords;
  std::optional<std::string> title;
  std::optional<domain::CalendarEventOrigin> calendar_event;
  std::variant<time_input::Range, TranscribeFileInput> input;
  std::optional<std::string> progress_json_path;
  std::optional<domain::PresetPipeline> pipeline;  // set only by `resolve_preset`
  std::optional<domain::PresetSituation> situation;
  std::optional<TranscribePresetInput> preset_input;
  std::optional<std::string> generation_language;
  std::optional<std::string> transcription_language;
  std::optional<domain::CloudAsrMode> cloud_asr_mode;
  std::optional<ProcessingLocationChoice> processing_location;
  bool from_desktop = false;
  bool dry_run = false;
  bool json = false;

  // Merges a loaded preset into the command: per-run options first, then the preset.
  // A command without preset input is returned unchanged.
  static Result<RetroactiveTranscribeCliCommand, CliArgumentError> resolve_preset(
      RetroactiveTranscribeCliCommand command, const PresetExecutionSettings& settings);

  bool operator==(const RetroactiveTranscribeCliCommand&) const = default;
};

// ---- the action
struct CliAction {
  struct Diagnostics { std::optional<uint64_t> generation; bool status = false; std::optional<std::string> code; bool operator==(const Diagnostics&) const = default; };
  struct CandidateSettings { bool operator==(const CandidateSettings&) const = default; };
  struct PersonProposal { bool operator==(const PersonProposal&) const = default; };
  struct NameProposal { bool operator==(const NameProposal&) const = default; };
  struct TermSuggestions { bool operator==(const TermSuggestions&) const = default; };
  struct CalendarWatch { std::string directory; std::string service; bool operator==(const CalendarWatch&) const = default; };
  struct Doctor { AudioInputConfig audio_input; bool fix = false; bool operator==(const Doctor&) const = default; };
  struct Print { std::string text; bool operator==(const Print&) const = default; };
  std::variant<Diagnostics, CandidateSettings, PersonProposal, NameProposal, TermSuggestions, CalendarWatch, Doctor,
               ConfigCliCommand, PresetCliCommand, GlossaryCliCommand, SourcesCliCommand, DraftCliCommand,
               RelabelCliCommand, SpeakerCliCommand, TranscriptCliCommand, RecorderCommand, RecordingCommand,
               RetroactiveTranscribeCliCommand, Print>
      value;
  bool operator==(const CliAction&) const = default;
};

struct CliRequest {
  CliAction action;
  std::optional<std::string> config_path;
  bool operator==(const CliRequest&) const = default;
};

// Parses the whole process argument list (program path first). Pure: prints nothing,
// reads no file; `--last` and an absent `--timezone` read the clock and local offset.
// `display_version` is the build's display version, used by `--version`.
Result<CliRequest, CliArgumentError> parse_cli_request(const std::vector<std::string>& arguments,
                                                       std::string_view display_version);

// Keeps the first occurrence of each keyword (exact comparison).
std::vector<std::string> deduplicate_keywords(std::vector<std::string> keywords);

}  // namespace vd::cli
