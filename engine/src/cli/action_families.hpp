#pragma once
// Inside the command-line reader: typed readers of parser matches, the per-source option steps
// shared by the root, `transcribe` and `relabel`, and one reader per command family.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/action.hpp"
#include "cli/parser.hpp"

namespace vd::cli::detail {

using parser::Matches;

// ---- typed readers (action_readers.cpp)
// The parser has already checked every value, so a value that does not read here means the
// table and the reader disagree: a defect, reported as such.
std::string text(const Matches& m, std::string_view id);
std::optional<std::string> opt_text(const Matches& m, std::string_view id);
std::vector<std::string> texts(const Matches& m, std::string_view id);
std::optional<uint64_t> opt_u64(const Matches& m, std::string_view id);
uint64_t u64(const Matches& m, std::string_view id);
int64_t i64(const Matches& m, std::string_view id);
std::optional<uint64_t> opt_ms(const Matches& m, std::string_view id, Result<uint64_t, std::string> (*read)(std::string_view));
std::optional<CliCandidateScope> opt_scope(const Matches& m, std::string_view id);
SourceChoice source_choice(std::string_view v);
std::vector<SourceSpeakerFilterValue> filters(const Matches& m, std::string_view id);
TranscriptionOptions read_options(const Matches& m);
std::string_view sub_name(const Matches& m);

// ---- per-source options (action_source_options.cpp)
bool any_application_option(const TranscriptionOptions& o);
bool any_filter_for(const TranscriptionOptions& o, SpeakerFilterSource side);
Result<void, CliArgumentError> check_conflicts(const TranscriptionOptions& o);
Result<AudioInputConfig, CliArgumentError> read_audio_input(std::string_view text);

// The speaker configuration each source's options describe; absent where they ask for nothing.
struct SourceSpeakerConfigs {
  std::optional<SourceSpeakerConfig> microphone;
  std::optional<SourceSpeakerConfig> application;
};
Result<SourceSpeakerConfigs, CliArgumentError> build_source_speaker_configs(
    const TranscriptionOptions& o, const CliSpeakerOutputFilter& microphone_filter,
    const CliSpeakerOutputFilter& application_filter);

// The audio input of the run and the two per-source output filters.
struct ResolvedAudioInput {
  AudioInputConfig input;
  CliSpeakerOutputFilter microphone_filter;
  CliSpeakerOutputFilter application_filter;
};
Result<ResolvedAudioInput, CliArgumentError> resolve_audio_input(const TranscriptionOptions& o,
                                                                 std::optional<AudioInputConfig> from_json,
                                                                 bool relabel);

// ---- situations and desktop settings (action_presets.cpp, beside `resolve_preset`)
// Checks the situation options and, when a situation is named, replaces it by the explicit
// audio input it resolves to. Returns the prepared situation.
Result<std::optional<domain::PresetSituation>, CliArgumentError> prepare_situation(TranscriptionOptions& o);
// Desktop recording settings stand for the audio input and the situation of the run.
Result<std::optional<domain::PresetSituation>, CliArgumentError> apply_desktop_settings(TranscriptionOptions& o,
                                                                                       std::string_view text);

// ---- families; each takes the family's matches (its subcommand below it)
Result<TranscriptCliCommand, CliArgumentError> transcript_action(const Matches& f);
Result<SpeakerCliCommand, CliArgumentError> speaker_action(const Matches& f);
PresetCliCommand preset_action(const Matches& f);
GlossaryCliCommand glossary_action(const Matches& f);
ConfigCliCommand config_action(const Matches& f);
SourcesCliCommand sources_action(const Matches& f);
DraftCliCommand draft_action(const Matches& f);
RecorderCommand recorder_action(const Matches& f);
RecordingCommand recording_action(const Matches& f);
// `transcribe` and `relabel` take their own matches.
Result<RetroactiveTranscribeCliCommand, CliArgumentError> transcribe_action(
    const Matches& m, const TranscriptionOptions& options, ResolvedAudioInput resolved,
    std::optional<domain::PresetSituation> situation);
Result<RelabelCliCommand, CliArgumentError> relabel_action(const Matches& m, const ResolvedAudioInput& resolved);

}  // namespace vd::cli::detail
