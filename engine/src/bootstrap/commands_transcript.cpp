#include "bootstrap/commands_transcript.hpp"

#include <variant>

#include "adapters/conversation_library/transcription_list_store.hpp"
#include "application/usecase/transcript_query.hpp"
#include "bootstrap/output.hpp"
#include "bootstrap/transcript_printer.hpp"
#include "common/json.hpp"
#include "common/overloaded.hpp"

namespace vd::bootstrap {
namespace {

namespace tq = usecase::transcript_query;
using usecase::TranscriptCommandResult;

tq::TranscriptDateRange date_range(const cli::TranscriptDateRange& r) { return {r.start_unix_ms, r.end_unix_ms}; }

int run_search(adapters::FileSystemTranscriptionListStore& store, const cli::TranscriptCliCommand::Search& s) {
  std::optional<tq::TranscriptDateRange> range;
  if (s.date) range = date_range(*s.date);
  tq::SearchSpeakerFilter filter{s.speaker, s.source, s.run_id};
  auto result = tq::search_with_speaker(store, tq::TranscriptSearchQuery{s.query, s.all_terms}, range, s.limit,
                                        s.ignore_case, s.with_context, filter);
  if (!result) return output::failure(s.json, "transcript_error", result.error().text(), 1);
  if (s.json) return output::value(json::to_value(*result));
  if (result->has_more) {
    output::write_stderr("Additional matching segments were omitted. Increase --limit to retrieve more.\n");
  }
  std::string out;
  for (const auto& m : result->matches) {
    out += m.run_id + " [" + std::to_string(m.offset_ms) + "ms] " + m.speaker_display_name + ": " +
           single_line_text(m.excerpt) + "\n";
  }
  return output::text(out);
}

}  // namespace

int run_transcript_action(const config::StorageRoots& roots, const TranscriptReadCommand& command) {
  using C = cli::TranscriptCliCommand;
  auto store = adapters::FileSystemTranscriptionListStore::new_with_audio_root(roots.storage_root,
                                                                                roots.audio_storage_root);
  using UseCaseResult = usecase::TranscriptUseCaseResult<TranscriptCommandResult>;
  const auto finish = [](UseCaseResult result, bool json, std::optional<ShowFormat> format) {
    if (!result) return output::failure(json, "transcript_error", result.error().text(), 1);
    return complete_transcript_command(*result, json, format);
  };
  return std::visit(
      Overloaded{
          [&](const C::List& l) -> int {
            std::optional<tq::TranscriptDateRange> range;
            if (l.date) range = date_range(*l.date);
            auto entries = tq::list(store, range, l.limit);
            if (!entries) return finish(fail(usecase::TranscriptUseCaseError::command(entries.error())), l.json, {});
            return finish(TranscriptCommandResult{TranscriptCommandResult::List{std::move(*entries)}}, l.json, {});
          },
          [&](const C::Show& s) -> int {
            const bool json = s.format == cli::TranscriptShowFormat::Jsonl;
            const bool absolute = s.format == cli::TranscriptShowFormat::AbsoluteText;
            const ShowFormat format = json ? ShowFormat::Jsonl : absolute ? ShowFormat::AbsoluteText : ShowFormat::Text;
            if (s.offset_ms || s.duration_ms) {
              auto window = tq::window(store, s.run_id, s.offset_ms.value_or(0), s.duration_ms, absolute);
              if (!window) return finish(fail(usecase::TranscriptUseCaseError::command(window.error())), json, format);
              return finish(TranscriptCommandResult{TranscriptCommandResult::Transcript{
                                s.run_id, std::move(window->jsonl), std::move(window->text)}},
                            json, format);
            }
            return finish(usecase::run_transcript_command(
                              usecase::TranscriptCommand{usecase::TranscriptCommand::Transcript{s.run_id, absolute}},
                              store),
                          json, format);
          },
          [&](const C::Search& s) -> int { return run_search(store, s); },
          [&](const C::Path& p) -> int {
            return finish(
                usecase::run_transcript_command(usecase::TranscriptCommand{usecase::TranscriptCommand::Path{p.run_id}},
                                                store),
                false, {});
          },
          [&](const C::Inspect& i) -> int {
            return finish(usecase::run_transcript_command(
                              usecase::TranscriptCommand{usecase::TranscriptCommand::Inspect{i.run_id}}, store),
                          i.json, {});
          },
      },
      command);
}

}  // namespace vd::bootstrap
