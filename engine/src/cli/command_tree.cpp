#include "cli/command_tree.hpp"

#include "cli/value_checks.hpp"

namespace vd::cli {

using parser::Arg;
using parser::Command;
using parser::flag;
using parser::multi;
using parser::option;
using parser::positional;

namespace {

namespace ck = checks;

constexpr std::string_view kScopeHelp = "Identification scope; selected also allows an empty set of additional candidates";
constexpr std::string_view kNoDiarizationHelp =
    "Transcribe all speech without diarization, identification, or speaker names";

std::vector<parser::PossibleValue> scope_values() { return {{"all", {}}, {"selected", {}}}; }

// The twenty audio-source and speaker options, accepted at the root and after `transcribe`.
void add_transcription_options(std::vector<Arg>& a) {
  a.push_back(option("situation", "situation", "SITUATION", "Resolve situation settings using the shared rules")
                  .one_of({{"online", {}}, {"in_person", {}}, {"memo", {}}, {"media", {}}}));
  a.push_back(option("listening", "listening", "LISTENING",
                     "How you listened to others; speakers uses recorded app audio for echo cancellation")
                  .one_of({{"speakers", {}}, {"headphones", {}}, {"unknown", {}}})
                  .needs({"situation"}));
  a.push_back(option("local_presence", "local-presence", "LOCAL_PRESENCE",
                     "Who is near the microphone; alone skips speaker identification")
                  .one_of({{"alone", {}}, {"group", {}}})
                  .needs({"situation"}));
  a.push_back(multi("reference_applications", "reference-app", "BUNDLE_ID",
                    "Reference app for echo cancellation (repeatable); used only as a reference when specified alone"));
  a.push_back(option("audio_input_json", "audio-input-json", "AUDIO_INPUT_JSON",
                     "Explicit audio sources and per-source speaker settings"));
  a.push_back(flag("microphone_enabled", "microphone", "Enable microphone input"));
  a.push_back(flag("application_enabled", "application", "Enable application audio input"));
  a.push_back(multi("microphone_speakers", "microphone-speaker", "SPEAKER_ID",
                    "Candidate speaker ID for microphone identification (repeatable)"));
  a.push_back(option("microphone_candidate_scope", "microphone-candidate-scope", "MICROPHONE_CANDIDATE_SCOPE", kScopeHelp)
                  .one_of(scope_values()));
  a.push_back(option("microphone_max_speakers", "microphone-max-speakers", "COUNT", "Maximum number of microphone speakers")
                  .checked(ck::u64));
  a.push_back(option("microphone_fixed_speaker", "microphone-fixed-speaker", "SPEAKER_ID",
                     "Assign a fixed speaker to the microphone and skip diarization"));
  a.push_back(flag("microphone_no_diarization", "microphone-no-diarization", kNoDiarizationHelp));
  a.push_back(option("application_bundle_id", "application-bundle-id", "ID", "Bundle ID of the target application"));
  a.push_back(multi("application_speakers", "application-speaker", "SPEAKER_ID",
                    "Candidate speaker ID for application identification (repeatable)"));
  a.push_back(option("application_candidate_scope", "application-candidate-scope", "APPLICATION_CANDIDATE_SCOPE", kScopeHelp)
                  .one_of(scope_values()));
  a.push_back(option("application_max_speakers", "application-max-speakers", "COUNT",
                     "Maximum number of application speakers")
                  .checked(ck::u64));
  a.push_back(option("application_fixed_speaker", "application-fixed-speaker", "SPEAKER_ID",
                     "Assign a fixed speaker to the application and skip diarization"));
  a.push_back(flag("application_no_diarization", "application-no-diarization", kNoDiarizationHelp));
  a.push_back(multi("include_speakers", "include-speaker", "INCLUDE_SPEAKERS",
                    "Keep only the specified speaker (SOURCE=SPEAKER_ID)")
                  .checked(ck::speaker_filter));
  a.push_back(multi("exclude_speakers", "exclude-speaker", "EXCLUDE_SPEAKERS",
                    "Exclude the specified speaker (SOURCE=SPEAKER_ID)")
                  .checked(ck::speaker_filter));
}

Arg u64_option(std::string_view id, std::string_view long_name, std::string_view value_name,
               std::string_view help = {}) {
  return option(id, long_name, value_name, help).checked(ck::u64);
}

Command leaf(std::string_view name, std::string_view about, std::vector<Arg> args = {}) {
  Command c;
  c.name = name;
  c.about = about;
  c.args = std::move(args);
  return c;
}

Command family(std::string_view name, std::string_view about, std::vector<Command> subs) {
  Command c;
  c.name = name;
  c.about = about;
  c.subcommand_required = true;
  c.help_when_empty = true;
  c.subcommands = std::move(subs);
  return c;
}

Arg run_id() { return positional("run_id", "RUN_ID").req(); }

std::vector<parser::PossibleValue> source_choice() {
  return {{"microphone", {}}, {"application", {}}, {"mixed", {}}};
}

Command transcribe_command() {
  std::vector<Arg> a;
  a.push_back(flag("from_desktop", "from-desktop").hide());
  a.push_back(option("desktop_settings_json", "desktop-settings-json", "DESKTOP_SETTINGS_JSON",
                     "Desktop recording settings; preserve the situation and derive its audio input together")
                  .hide()
                  .needs({"from_desktop"})
                  .clashes({"audio_file", "preset", "source"}));
  a.push_back(option("transcription_language", "transcription-language", "ja|en|auto",
                     "Recognition language for this run; does not change defaults or presets")
                  .checked(ck::recognition_language));
  a.push_back(option("generation_language", "generation-language", "ja|en",
                     "Language of generated titles, summaries, and topics for this run")
                  .checked(ck::language));
  a.push_back(option("cloud_asr_mode", "cloud-asr-mode", "CLOUD_ASR_MODE").one_of({{"quality", {}}, {"lite_ja", {}}}));
  a.push_back(option("processing_location", "processing-location", "default|local|cloud",
                     "Processing location for this run: app defaults, local, or cloud")
                  .checked(ck::processing_location_choice));
  a.push_back(option("audio_file", "audio-file", "AUDIO_FILE",
                     "External M4A audio file (AAC / Apple Lossless); uses microphone speaker settings")
                  .path_value()
                  .needs({"recorded_at"})
                  .clashes({"from_unix_ms", "to_unix_ms", "from", "to", "last", "source", "preset"}));
  a.push_back(option("recorded_at", "recorded-at", "RECORDED_AT",
                     "Recording start datetime of the file, including a timezone")
                  .needs({"audio_file"})
                  .checked(ck::datetime));
  // Time range: three exclusive ways to name a range.
  a.push_back(u64_option("from_unix_ms", "from-unix-ms", "FROM_UNIX_MS")
                  .needs({"to_unix_ms"})
                  .clashes({"from", "to", "last"}));
  a.push_back(u64_option("to_unix_ms", "to-unix-ms", "TO_UNIX_MS")
                  .needs({"from_unix_ms"})
                  .clashes({"from", "to", "last"}));
  a.push_back(option("from", "from", "FROM", "Start datetime, such as 2026-09-11T15:00:00+09:00")
                  .checked(ck::datetime)
                  .needs({"to"})
                  .clashes({"last"}));
  a.push_back(option("to", "to", "TO", "End datetime, excluded from the range")
                  .checked(ck::datetime)
                  .needs({"from"})
                  .clashes({"last"}));
  a.push_back(option("last", "last", "LAST", "Lookback duration from now, such as 30m or 1h").checked(ck::duration));
  add_transcription_options(a);
  a.push_back(option("preset", "preset", "PRESET", "Saved preset ID; overrides for this run are not saved to the preset"));
  a.push_back(option("source", "source", "SOURCE",
                     "Target source; defaults to preset sources, or the microphone without a preset")
                  .one_of(source_choice()));
  a.push_back(flag("dry_run", "dry-run",
                   "Preview settings and recording coverage without external requests or saved results"));
  a.push_back(flag("json", "json", "Print the final result as JSON; progress goes to stderr"));
  a.push_back(multi("keywords", "keyword", "KEYWORDS", "Term expected in the audio (repeatable)").checked(ck::keyword));
  a.push_back(option("title", "title", "TITLE", "Display title that overrides the generated title").hyphen());
  a.push_back(option("calendar_event_json", "calendar-event-json", "CALENDAR_EVENT_JSON",
                     "Calendar event snapshot as JSON with key and title, saved separately from titles")
                  .checked(ck::calendar_event));
  a.push_back(
      option("progress_json_path", "progress-json", "PROGRESS_JSON_PATH", "Path to the progress JSON file").path_value());
  Command c = leaf("transcribe", "Transcribe a selected recording range or audio file and save the results", std::move(a));
  c.after_help = "Example: zozovezor transcribe --preset preset-1 --last 30m --dry-run";
  return c;
}

void add_filter(std::vector<Arg>& a) {
  a.push_back(option("date", "date", "DATE", "Filter runs whose recording times overlap this date (YYYY-MM-DD)"));
  a.push_back(option("timezone", "timezone", "TIMEZONE",
                     "UTC offset for the date, such as +09:00; defaults to the current local offset")
                  .needs({"date"})
                  .hyphen());
}

Command transcript_command() {
  std::vector<Command> s;
  s.push_back(leaf("speaker-matches", "Rank registered voices for one saved utterance locally, without saving a decision",
                   {run_id(), option("target_json", "target-json", "TARGET_JSON").req(),
                    flag("saved_only", "saved-only", "Only read capture-time candidates; never process audio")}));
  s.push_back(leaf("display-alignment",
                   "Build persistent display sentence times from saved local drafts only; never recognize audio",
                   {run_id()}));
  s.push_back(leaf("retime", "Recognize saved fixed-speaker audio locally and print retimed JSONL; never modify the run",
                   {run_id()}));
  s.push_back(leaf("correct-speaker", "Correct the speaker of one segment without sending audio or regenerating the summary",
                   {run_id(), option("correction_json", "correction-json", "CORRECTION_JSON").req(),
                    flag("whole_conversation", "whole-conversation",
                         "Match the confirmed voice against unknown utterances locally in this conversation"),
                    flag("json", "json", "Return the saved result and any Markdown refresh error as JSON")}));
  {
    std::vector<Arg> a;
    add_filter(a);
    a.push_back(u64_option("limit", "limit", "LIMIT"));
    a.push_back(flag("json", "json", "Print machine-readable JSON"));
    s.push_back(leaf("list", "List saved transcription runs", std::move(a)));
  }
  s.push_back(leaf("show", "Print the final transcript text",
                   {run_id(),
                    option("offset_ms", "offset", "OFFSET_MS", "Offset from the first transcript segment, such as 10m")
                        .checked(ck::offset),
                    option("duration_ms", "duration", "DURATION_MS", "Duration to display, such as 5m")
                        .checked(ck::duration),
                    option("format", "format", "FORMAT", "Select the output format")
                        .one_of({{"text", {}},
                                 {"absolute-text", "Display local absolute timestamps for matching the outline"},
                                 {"jsonl", {}}})
                        .def("text")}));
  {
    std::vector<Arg> a;
    a.push_back(flag("ignore_case", "ignore-case", "Ignore ASCII letter case"));
    a.push_back(flag("all_terms", "all-terms",
                     "Split whitespace-separated keywords and require every term in the same utterance"));
    a.push_back(flag("with_context", "with-context", "Include full matching segments and their immediate neighbors in JSON")
                    .needs({"json"}));
    a.push_back(option("speaker", "speaker", "SPEAKER", "Restrict matches to a speaker ID before applying the limit"));
    a.push_back(option("source", "source", "SOURCE", "Scope an anonymous speaker to an input source").needs({"speaker"}));
    a.push_back(option("run_id", "run-id", "RUN_ID", "Scope an anonymous speaker to a conversation").needs({"speaker"}));
    a.push_back(positional("query", "QUERY", "Literal keyword; use an empty string to search by speaker alone").req());
    add_filter(a);
    a.push_back(u64_option("limit", "limit", "LIMIT", "Maximum number of matching segments").def("20"));
    a.push_back(flag("json", "json"));
    s.push_back(leaf("search", "Search saved text using case-sensitive literal matching, without regular expressions",
                     std::move(a)));
  }
  s.push_back(leaf("export-summary", "Export summary.md from metadata, final text, and current speaker names; print its path",
                   {run_id()}));
  s.push_back(leaf("regenerate-summary",
                   "Regenerate the title, summary, and outline using the saved processing settings when available",
                   {run_id()}));
  s.push_back(leaf("retry-failed", "Retry failed saved audio parts, then generate title, summary and outline",
                   {run_id(), option("progress_json_path", "progress-json", "PROGRESS_JSON_PATH").path_value()}));
  s.push_back(leaf("relabel-registered", "Inspect or run a speaker-only relabel on the source of a registered voice",
                   {run_id(), positional("source", "SOURCE").req(),
                    positional("speaker_id", "SPEAKER_ID").unless("candidates_json").clashes({"candidates_json"}),
                    option("candidates_json", "candidates-json", "CANDIDATES_JSON",
                           "Explicit voice matching candidates for a saved source"),
                    option("expected_plan", "expected-plan", "EXPECTED_PLAN",
                           "Confirm the JSON plan returned by a prior inspection"),
                    option("progress_json_path", "progress-json", "PROGRESS_JSON_PATH")
                        .path_value()
                        .needs({"expected_plan"})}));
  s.push_back(leaf("path", "Print the saved run directory", {run_id()}));
  s.push_back(leaf("inspect", "Print saved run details", {run_id(), flag("json", "json", "Print machine-readable JSON")}));
  s.push_back(leaf("delete", "Delete the saved run and its original audio", {run_id()}));
  s.push_back(leaf("rename", "Change the display title of a saved run", {run_id(), positional("title", "TITLE").req()}));
  return family("transcript", "Search and browse saved transcripts", std::move(s));
}

Command relabel_command() {
  std::vector<Arg> a;
  a.push_back(multi("include_speakers", "include-speaker", "INCLUDE_SPEAKERS",
                    "Keep only the specified speaker (SOURCE=SPEAKER_ID)")
                  .checked(ck::speaker_filter));
  a.push_back(multi("exclude_speakers", "exclude-speaker", "EXCLUDE_SPEAKERS",
                    "Exclude the specified speaker (SOURCE=SPEAKER_ID)")
                  .checked(ck::speaker_filter));
  a.push_back(option("progress_json_path", "progress-json", "PATH",
                     "Write machine-readable capture progress to this JSON file")
                  .path_value());
  a.push_back(run_id());
  for (const char* src : {"microphone", "application"}) {
    const bool mic = src[0] == 'm';
    a.push_back(multi(mic ? "microphone_speakers" : "application_speakers",
                      mic ? "microphone-speaker" : "application-speaker", "SPEAKER_ID",
                      mic ? "Attach a registered speaker sample by ID to the saved microphone source"
                          : "Attach a registered speaker sample by ID to the saved application source"));
    a.push_back(option(mic ? "microphone_candidate_scope" : "application_candidate_scope",
                       mic ? "microphone-candidate-scope" : "application-candidate-scope",
                       mic ? "MICROPHONE_CANDIDATE_SCOPE" : "APPLICATION_CANDIDATE_SCOPE", kScopeHelp)
                    .one_of(scope_values()));
    a.push_back(u64_option(mic ? "microphone_max_speakers" : "application_max_speakers",
                           mic ? "microphone-max-speakers" : "application-max-speakers", "COUNT",
                           mic ? "Limit diarization speaker count for the saved microphone source"
                               : "Limit diarization speaker count for the saved application source"));
    a.push_back(option(mic ? "microphone_fixed_speaker" : "application_fixed_speaker",
                       mic ? "microphone-fixed-speaker" : "application-fixed-speaker", "SPEAKER_ID",
                       mic ? "Assign a fixed speaker ID to the saved microphone source during relabel"
                           : "Assign a fixed speaker ID to the saved application source during relabel"));
    a.push_back(flag(mic ? "microphone_no_diarization" : "application_no_diarization",
                     mic ? "microphone-no-diarization" : "application-no-diarization", kNoDiarizationHelp));
  }
  return leaf("relabel", "Regenerate speaker labels while preserving the saved transcript text", std::move(a));
}

Command speaker_command() {
  std::vector<Command> s;
  s.push_back(leaf("registrations", "List durable voice registrations originating from one conversation", {run_id()}));
  s.push_back(leaf("register-candidate", "Register a reviewed isolated candidate without changing the conversation",
                   {option("request_json", "request-json", "REQUEST_JSON").req()}));
  s.push_back(leaf("summary", "Read, enable, disable, update, or run due person summaries. Always returns JSON",
                   {positional("action", "ACTION")
                        .req()
                        .one_of({{"show", {}}, {"enable", {}}, {"disable", {}}, {"update", {}}, {"tick", {}}}),
                    positional("speaker_id", "SPEAKER_ID")}));
  s.push_back(leaf("replace", "Replace the voice sample while keeping the speaker ID and display name",
                   {positional("speaker_id", "SPEAKER_ID").req(), positional("wav_path", "WAV_PATH").req().path_value(),
                    positional("start_second", "START_SECOND").req().checked(ck::u64),
                    u64_option("sample_duration_ms", "sample-duration-ms", "SAMPLE_DURATION_MS")}));
  s.push_back(leaf("rename", "Rename a speaker, including the display name in saved transcripts",
                   {positional("speaker_id", "SPEAKER_ID").req(), positional("display_name", "DISPLAY_NAME").req()}));
  s.push_back(leaf("add", "Cut a sample wav from the source file and register it",
                   {positional("speaker_id", "SPEAKER_ID", "Immutable ID used in settings and command arguments").req(),
                    option("display_name", "display-name", "DISPLAY_NAME", "Initial display name; defaults to the ID"),
                    positional("wav_path", "WAV_PATH").req().path_value(),
                    positional("start_second", "START_SECOND").req().checked(ck::u64),
                    u64_option("sample_duration_ms", "sample-duration-ms", "SAMPLE_DURATION_MS",
                               "Override the configured duration when registering an already reviewed candidate clip")}));
  s.push_back(leaf("list", "List registered speaker samples", {flag("json", "json", "Print machine-readable JSON")}));
  s.push_back(leaf("candidates", "List isolated sample candidates for tracked unknown speakers in a saved run",
                   {run_id(),
                    u64_option("near_ms", "near-ms", "NEAR_MS", "Prefer isolated samples near this offset from the start of the run"),
                    flag("json", "json", "Print machine-readable JSON")}));
  s.push_back(leaf("remove", "Remove a registered speaker sample", {positional("speaker_id", "SPEAKER_ID").req()}));
  return family("speaker", "Manage speaker samples", std::move(s));
}

Command preset_command() {
  const auto id = [] { return positional("id", "ID").req(); };
  const auto name = [] { return option("name", "name", "NAME").req(); };
  const auto settings = [] { return option("settings_json", "settings-json", "SETTINGS_JSON").req(); };
  return family("preset", "Save and browse transcription settings without a time range",
                {leaf("list", {}), leaf("show", {}, {id()}), leaf("create", {}, {name(), settings()}),
                 leaf("update", {}, {id(), name(), settings()}), leaf("delete", {}, {id()}),
                 leaf("validate", {}, {settings()})});
}

Command glossary_command() {
  const auto id = [] { return positional("id", "ID").req(); };
  const auto name = [] { return option("name", "name", "NAME").req(); };
  const auto terms = [] { return option("terms_json", "terms-json", "TERMS_JSON").req(); };
  return family(
      "glossary", "Manage transcription glossaries explicitly; output is JSON",
      {leaf("addition-result", {}, {positional("request_id", "REQUEST_ID").req()}),
       leaf("add-term", {},
            {option("request_id", "request-id", "REQUEST_ID").req(), option("id", "id", "ID"), name(),
             option("term", "term", "TERM").req(), option("event_key", "event-key", "EVENT_KEY").needs({"title"}),
             option("title", "title", "TITLE").needs({"event_key"})}),
       leaf("resolve", {}, {option("event_key", "event-key", "EVENT_KEY").req(), option("title", "title", "TITLE").req()}),
       leaf("bind", {},
            {option("event_key", "event-key", "EVENT_KEY").req(), option("title", "title", "TITLE").req(),
             option("ids_json", "ids-json", "IDS_JSON").req()}),
       leaf("list", {}), leaf("show", {}, {id()}), leaf("create", {}, {name(), terms()}),
       leaf("update", {}, {id(), name(), terms()}), leaf("delete", {}, {id()}), leaf("validate", {}, {terms()})});
}

Command config_command() {
  const auto root = [] { return option("root", "root", "ROOT").req().path_value(); };
  return family(
      "config", "Print resolved settings",
      {leaf("set-processing-location", "Save one processing location for transcription, diarization, and summaries",
            {root(), positional("location", "LOCATION").req().one_of({{"local", {}}, {"cloud", {}}})}),
       leaf("local-models", "Inspect local capabilities without downloading; --prepare installs speech assets only",
            {option("language", "language", "LANGUAGE").req(),
             option("generation_language", "generation-language", "GENERATION_LANGUAGE").def("ja"),
             flag("prepare", "prepare"), option("progress_path", "progress-path", "PROGRESS_PATH").path_value()}),
       leaf("storage-plan", "Preview a conversation or audio migration into a new dedicated folder. Outputs JSON",
            {root(), option("target", "target", "TARGET").req().one_of({{"conversations", {}}, {"audio", {}}}),
             option("parent", "parent", "PARENT").req().path_value()}),
       leaf("storage-migrate", "Execute a reviewed plan. Originals are kept; output reports the active location",
            {root(), option("plan_json", "plan-json", "PLAN_JSON").req()}),
       leaf("storage-status", "Read the last migration and active location, including after interruption", {root()}),
       leaf("resolve-root", "Resolve the app profile location without creating or migrating data (JSON path)",
            {option("support", "support", "SUPPORT").req().path_value(), option("identifier", "identifier", "IDENTIFIER").req()}),
       leaf("initialize", "Initialize a desktop profile without overwriting existing settings", {root()}),
       leaf("set-audio-compression", "Save the format for new audio in a managed desktop profile",
            {root(), option("enabled", "enabled", "ENABLED").req().one_of({{"true", {}}, {"false", {}}})}),
       leaf("set-retention", "Save retention settings for a managed desktop profile",
            {root(), u64_option("hours", "hours", "HOURS").req(), u64_option("max_gib", "max-gib", "MAX_GIB")}),
       leaf("show", "Print resolved settings", {flag("json", "json", "Print machine-readable JSON")})});
}

Command sources_command() {
  const auto root = [] { return option("root", "root", "ROOT").req().path_value(); };
  const auto from = [] { return u64_option("from_unix_ms", "from-unix-ms", "FROM_UNIX_MS").req(); };
  const auto to = [] { return u64_option("to_unix_ms", "to-unix-ms", "TO_UNIX_MS").req(); };
  const auto keys = [] { return option("keys_json", "keys-json", "KEYS_JSON").req(); };
  return family(
      "sources", "Manage registered microphone and application recording sources",
      {leaf("location", "Resolve recording storage and source settings paths without API configuration"),
       leaf("storage", "Summarize retained finalized recording files, excluding overlaps and gaps", {root()}),
       leaf("estimate", "Estimate request audio durations locally; never upload or create a job",
            {root(), option("request_json", "request-json", "REQUEST_JSON").req(), flag("refine", "refine")}),
       leaf("recorded", {}, {root(), from(), to()}),
       leaf("coverage", {}, {root(), from(), to(), keys()}),
       leaf("waveforms", "Read compact waveforms of finalized recordings; cache is shared with playback",
            {root(), option("cache_directory", "cache-directory", "CACHE_DIRECTORY").req().path_value(), from(), to(), keys()}),
       leaf("preview", "Read the finalized original audio chunk containing a timestamp, with absolute bounds (JSON)",
            {root(), u64_option("at_unix_ms", "at-unix-ms", "AT_UNIX_MS").req(),
             option("source_json", "source-json", "SOURCE_JSON").req()}),
       leaf("snapshot", "Copy finalized audio into an independent recording index without modifying the source",
            {root(), option("destination_parent", "destination-parent", "DESTINATION_PARENT").req().path_value(), from(), to(),
             keys()}),
       leaf("suggestions", "Suggest recording ranges without writing the audio activity cache", {root(), from(), to()}),
       leaf("discover", {}), leaf("inspect", {}, {positional("selection", "SELECTION").req()}),
       leaf("list", {}, {option("path", "path", "PATH").req().path_value()}),
       leaf("save", {},
            {option("path", "path", "PATH").req().path_value(),
             u64_option("expected_revision", "expected-revision", "EXPECTED_REVISION").req(),
             option("sources_json", "sources-json", "SOURCES_JSON").req()})});
}

Command draft_command() {
  const auto id = [] { return positional("id", "ID").req().checked(ck::i64); };
  return family("draft", "Manage continuous local drafts separately from the conversation library",
                {leaf("status", {}), leaf("enable", {}), leaf("disable", {}),
                 leaf("list", {},
                      {u64_option("from_unix_ms", "from-unix-ms", "FROM_UNIX_MS").req(),
                       u64_option("to_unix_ms", "to-unix-ms", "TO_UNIX_MS").req()}),
                 leaf("retry", {}, {id()}), leaf("audio", "Write the original audio to stdout as WAV", {id()}),
                 leaf("watch", "Run the agent worker until its parent process exits",
                      {option("parent_pid", "parent-pid", "PARENT_PID").req().checked(ck::u32)})});
}

Command recorder_command() {
  return family("recorder", "Run and control the continuous recording service",
                {leaf("apply-sources", "Apply changes to the saved recording sources"),
                 leaf("run", "Run the continuous recording service in the foreground"),
                 leaf("request-permission", "Request screen and system audio recording permission once"),
                 leaf("status", "Print the continuous recording service status", {flag("json", "json")}),
                 leaf("pause", "Pause continuous recording"), leaf("resume", "Resume paused continuous recording"),
                 leaf("rotate", "Finalize the current recording chunk immediately"),
                 leaf("shutdown", "Shut down the continuous recording service safely")});
}

Command recording_command() {
  return family(
      "recording", "Inspect coverage of rolling recordings",
      {leaf("coverage", "Check whether finalized chunks cover the specified absolute time range",
            {u64_option("from_unix_ms", "from-unix-ms", "FROM_UNIX_MS").req(),
             u64_option("to_unix_ms", "to-unix-ms", "TO_UNIX_MS").req(),
             option("source", "source", "SOURCE").one_of(source_choice()).def("mixed"),
             flag("finalize_open_chunks", "finalize-open-chunks",
                  "Request finalization before checking coverage if open chunks overlap the range"),
             flag("json", "json")}),
       leaf("suggestions", "Suggest transcription ranges from recorded audio activity for review",
            {u64_option("from_unix_ms", "from-unix-ms", "FROM_UNIX_MS").req(),
             u64_option("to_unix_ms", "to-unix-ms", "TO_UNIX_MS").req(), flag("json", "json")})});
}

std::vector<parser::PossibleValue> diagnostic_codes() {
  return {{"ui-exception", {}},
          {"ui-rejection", {}},
          {"engine_panic", {}},  // written as the diagnostic code writes it
          {"runtime-exit", {}},
          {"recording-start-failed", {}},
          {"recording-stalled", {}},
          {"recorder-exit", {}},
          {"recording-failed", {}},
          {"recording-permission-denied", {}},
          {"recording-storage-failed", {}},
          {"cloud-failed", {}},
          {"cloud-asr-failed", {}},
          {"cloud-diarization-failed", {}},
          {"cloud-summary-failed", {}},
          {"audio-read-failed", {}},
          {"recovery-preparation-failed", {}},
          {"result-save-failed", {}},
          {"execution-summary", {}}};
}

Command build_root() {
  Command root;
  root.name = "zozovezor";
  root.about = "Transcribe selected ranges of continuous recordings and browse saved conversations.";
  root.after_help =
      "For usage and workflows, run: zozovezor manual (bundled Markdown manual). Build identity: zozovezor --build-info";
  add_transcription_options(root.args);
  root.args.push_back(option("config_path", "config", "CONFIG_PATH",
                             "Load settings JSON or an explicit development dotenv file")
                          .glob()
                          .aka("dotenv-path")
                          .path_value());

  auto& s = root.subcommands;
  {
    Command d = leaf("diagnostics", "Internal dadoduvovo diagnostic bridge. Never accepts messages or paths",
                     {flag("status", "status", "Print local delivery state as JSON without sending events")
                          .clashes({"code", "generation"}),
                      option("code", "code", "CODE").one_of(diagnostic_codes()),
                      u64_option("generation", "generation", "GENERATION")});
    d.hidden = true;
    s.push_back(std::move(d));
  }
  s.push_back(leaf("candidate-settings", "Suggest conversation settings from bounded JSON on stdin; returns JSON"));
  s.push_back(leaf("name-proposal", "Generate editable name components from bounded name/email JSON on stdin"));
  s.push_back(leaf("term-suggestions", "Suggest terminology from an explicitly supplied JSON transcript on stdin"));
  s.push_back(leaf("person-proposal",
                   "Suggest editable speaker registration defaults and optional identity matches from JSON on stdin"));
  s.push_back(leaf("calendar-watch", "Synchronize Google Calendar events in the background",
                   {option("directory", "directory", "DIRECTORY").req().path_value(), option("service", "service", "SERVICE").req()}));
  s.push_back(leaf("manual", "Print bundled Markdown without configuration or authentication",
                   {flag("agent_skill", "agent-skill", "Print the Zozovezor skill for Claude Code and Codex")}));
  s.push_back(config_command());
  s.push_back(preset_command());
  s.push_back(glossary_command());
  s.push_back(sources_command());
  s.push_back(draft_command());
  s.push_back(leaf("doctor", "Check prerequisites; this does not guarantee recording or external API requests will succeed",
                   {flag("fix", "fix", "Print the currently known automatic repair plan")}));
  s.push_back(speaker_command());
  s.push_back(relabel_command());
  s.push_back(transcript_command());
  s.push_back(recorder_command());
  s.push_back(recording_command());
  s.push_back(transcribe_command());
  return root;
}

}  // namespace

const Command& cli_command() {
  // Kept for the life of the process: tearing the tree down at exit is work for nothing.
  static const Command& root = *new Command(build_root());
  return root;
}

}  // namespace vd::cli
