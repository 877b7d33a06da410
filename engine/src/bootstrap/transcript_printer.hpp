#pragma once
// The printer every transcript use-case result goes through, and the one-line text forms the
// transcript commands share.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "application/usecase/transcript.hpp"
#include "domain/speech.hpp"

namespace vd::bootstrap {

enum class ShowFormat { Text, AbsoluteText, Jsonl };

// Prints one result; 0, or 1 after a failed write to standard output.
int complete_transcript_command(const usecase::TranscriptCommandResult& result, bool json,
                                std::optional<ShowFormat> show_format);

// Local "YYYY-MM-DD HH:MM" of a start time, with the UTC offset in effect at that time; "-"
// when absent or not displayable.
std::string transcript_list_started_at(std::optional<std::uint64_t> unix_ms);
// "MM:SS" below an hour, else "H:MM:SS"; "-" when absent.
std::string transcript_list_duration(std::optional<std::uint64_t> ms);
// "name (id)" when the map gives the id another name, else the id.
std::string speaker_reference_text(const std::string& speaker_id, const std::map<std::string, std::string>& names);
// "all", "include:a,b" or "exclude:a,b".
std::string speaker_output_filter_summary(const domain::SpeakerOutputFilter& filter,
                                          const std::map<std::string, std::string>& names);
// A title or excerpt made safe for one line of terminal output: tab and line feed become a
// space, every other control character U+FFFD.
std::string single_line_text(std::string_view text);

}  // namespace vd::bootstrap
