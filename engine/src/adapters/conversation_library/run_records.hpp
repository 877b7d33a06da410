#pragma once
// What the conversation library derives from a saved run's metadata.json: start, length,
// titles, summary and its failure, outline, and whether a speaker output filter may have
// emptied the transcript. The run files are read through the lenient reading forms of
// run_store/run_metadata.hpp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/run_store/run_metadata.hpp"
#include "application/ports/transcription_list_store.hpp"
#include "common/error.hpp"
#include "common/result.hpp"
#include "domain/calendar.hpp"
#include "domain/language.hpp"

namespace vd::adapters {

struct RunMetadataTitle {
  std::optional<std::uint64_t> started_at_unix_ms{};
  std::optional<std::uint64_t> duration_ms{};
  std::vector<ports::TranscriptOutlineEntry> outline{};
  std::optional<std::string> title{};  // the stored generated title, when not blank
  std::optional<domain::CalendarEventOrigin> calendar_event{};
  std::optional<std::string> summary_error{};
  std::optional<std::string> display_title{};  // the title to show
  std::optional<std::string> summary{};
  std::optional<domain::Language> language{};  // the language the title and summary were made in
  bool speaker_output_filtered = false;
  // The run wrote its closing record: its title generation is no longer "pending".
  bool finished = false;

  bool operator==(const RunMetadataTitle&) const = default;
};

// Empty or only White_Space.
bool is_blank(std::string_view text);

RunMetadataTitle derive_metadata_title(const StoredRunMetadata& metadata);

// The summary of <run dir>/metadata.json; nullopt when the file does not exist. With `text`, the
// file's text is kept there too (left as it was when there is no file).
Result<std::optional<RunMetadataTitle>, ports::TranscriptionListStoreError> read_metadata_title(
    const std::filesystem::path& path, std::optional<std::string>* text = nullptr);

// Parses a run's metadata.json text; the error is the reader's message.
Result<StoredRunMetadata, Error> parse_run_metadata(std::string_view text);

}  // namespace vd::adapters
