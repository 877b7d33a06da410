#include "application/usecase/transcript.hpp"

#include <set>

#include "application/usecase/transcript_query.hpp"
#include "common/text.hpp"

namespace vd::usecase {
namespace {

using ListResult = Result<TranscriptCommandResult, ports::TranscriptionListStoreError>;

// Adds the speakers an include or exclude filter names.
void add_filter_speakers(const domain::SpeakerOutputFilter& filter, std::set<std::string>& out) {
  if (const auto* inc = std::get_if<domain::SpeakerOutputFilter::Include>(&filter.value)) {
    out.insert(inc->speakers.begin(), inc->speakers.end());
  } else if (const auto* exc = std::get_if<domain::SpeakerOutputFilter::Exclude>(&filter.value)) {
    out.insert(exc->speakers.begin(), exc->speakers.end());
  }
}

Result<TranscriptionRunDetail, ports::TranscriptionListStoreError> inspect(const std::string& run_id,
                                                                          ports::TranscriptionListStore& store) {
  TranscriptionRunDetail d;
  auto metadata = store.run_metadata(run_id);
  if (!metadata) return fail(std::move(metadata).error());
  d.entry = std::move(metadata->entry);
  d.summary = std::move(metadata->summary);
  d.outline = std::move(metadata->outline);

  auto path = store.run_path(run_id);
  if (!path) return fail(std::move(path).error());
  d.path = std::move(*path);

  auto sources = store.sources(run_id);
  if (!sources) return fail(std::move(sources).error());
  d.sources = std::move(*sources);

  auto relabel = store.relabel_sources(run_id);
  if (!relabel) return fail(std::move(relabel).error());
  d.relabel_sources = std::move(*relabel);

  auto has_final = store.has_final_transcript(run_id);
  if (!has_final) return fail(std::move(has_final).error());
  d.has_final_transcript = *has_final;

  auto settings = store.source_settings(run_id);
  if (!settings) return fail(std::move(settings).error());
  d.source_settings = std::move(*settings);

  std::set<std::string> speaker_ids;
  for (const auto& s : d.source_settings) {
    if (s.fixed_speaker) speaker_ids.insert(*s.fixed_speaker);
    speaker_ids.insert(s.known_speakers.begin(), s.known_speakers.end());
    add_filter_speakers(s.speaker_output_filter, speaker_ids);
    add_filter_speakers(s.initial_speaker_output_filter, speaker_ids);
  }
  auto names = store.speaker_display_names(std::vector<std::string>(speaker_ids.begin(), speaker_ids.end()));
  if (!names) return fail(std::move(names).error());
  d.speaker_display_names = std::move(*names);

  if (d.has_final_transcript) {
    auto final_path = store.final_transcript_path(run_id);
    if (!final_path) return fail(std::move(final_path).error());
    d.final_transcript_path = std::move(*final_path);
  }

  auto audio = store.audio_files(run_id);
  if (!audio) return fail(std::move(audio).error());
  d.audio_files = std::move(*audio);

  auto echo = store.has_echo_cancellation(run_id);
  if (!echo) return fail(std::move(echo).error());
  d.has_echo_cancellation = *echo;

  auto execution = store.execution_metadata(run_id);
  if (!execution) return fail(std::move(execution).error());
  d.execution = std::move(*execution);
  return d;
}

ListResult run_list_command(const TranscriptCommand& command, ports::TranscriptionListStore& store) {
  return std::visit(
      [&](const auto& c) -> ListResult {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, TranscriptCommand::List>) {
          auto entries = transcript_query::list(store, std::nullopt, std::nullopt);
          if (!entries) return fail(std::move(entries).error());
          return TranscriptCommandResult{TranscriptCommandResult::List{std::move(*entries)}};
        } else if constexpr (std::is_same_v<C, TranscriptCommand::Transcript>) {
          auto jsonl = store.read_final_jsonl(c.run_id);
          if (!jsonl) return fail(std::move(jsonl).error());
          auto text = store.format_final_text(c.run_id, c.absolute_times);
          if (!text) return fail(std::move(text).error());
          return TranscriptCommandResult{
              TranscriptCommandResult::Transcript{c.run_id, std::move(*jsonl), std::move(*text)}};
        } else if constexpr (std::is_same_v<C, TranscriptCommand::Path>) {
          auto path = store.run_path(c.run_id);
          if (!path) return fail(std::move(path).error());
          return TranscriptCommandResult{TranscriptCommandResult::Path{c.run_id, std::move(*path)}};
        } else {
          auto detail = inspect(c.run_id, store);
          if (!detail) return fail(std::move(detail).error());
          return TranscriptCommandResult{TranscriptCommandResult::Inspect{std::move(*detail)}};
        }
      },
      command.value);
}

}  // namespace

std::string TranscriptUseCaseError::text() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ports::TranscriptionListStoreError>) {
          return "transcript command failed: " + e.text();
        } else if constexpr (std::is_same_v<E, ports::TranscriptionRunDeleteStoreError>) {
          return "transcript delete failed: " + e.text();
        } else if constexpr (std::is_same_v<E, ports::TranscriptionRunTitleStoreError>) {
          return "transcript rename failed: " + e.text();
        } else {
          return "transcript summary export failed: " + e.text();
        }
      },
      inner);
}

TranscriptUseCaseResult<TranscriptCommandResult> run_transcript_command(const TranscriptCommand& command,
                                                                        ports::TranscriptionListStore& store) {
  auto result = run_list_command(command, store);
  if (!result) return fail(TranscriptUseCaseError::command(std::move(result).error()));
  return std::move(*result);
}

TranscriptUseCaseResult<TranscriptCommandResult> rename_transcript_title(const std::string& run_id,
                                                                         const std::string& title,
                                                                         ports::TranscriptionRunTitleStore& store) {
  std::string trimmed(trim_white_space(title));
  auto renamed = store.rename_title(run_id, trimmed);
  if (!renamed) return fail(TranscriptUseCaseError::rename(std::move(renamed).error()));
  return TranscriptCommandResult{TranscriptCommandResult::Retitled{run_id, std::move(trimmed)}};
}

TranscriptUseCaseResult<TranscriptCommandResult> export_transcript_summary(const std::string& run_id,
                                                                           ports::TranscriptionSummaryStore& store) {
  auto path = store.export_summary(run_id);
  if (!path) return fail(TranscriptUseCaseError::summary_export(std::move(path).error()));
  return TranscriptCommandResult{TranscriptCommandResult::Path{run_id, std::move(*path)}};
}

}  // namespace vd::usecase
