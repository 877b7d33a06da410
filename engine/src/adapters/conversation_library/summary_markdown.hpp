#pragma once
// The text of a run's summary.md: a Markdown page in Japanese or English with the title, start,
// duration, summary, speakers and topics of one saved conversation. Pure: no files, no clocks.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/ports/transcription_list_store.hpp"

namespace vd::adapters::summary {

// The speakers section: each identified speaker once, in order of first appearance, with its
// display name, and whether some utterance has no identified speaker.
struct SummarySpeakers {
  std::vector<std::pair<std::string, std::string>> speakers;  // (speaker id, display name)
  bool has_unidentified = false;

  bool operator==(const SummarySpeakers&) const = default;
};

// Escapes one text for a table cell: &, < and > as entities, control characters as numeric
// entities, Markdown punctuation with a backslash.
std::string escape_markdown_cell(std::string_view text);

// Collapses every run of white space to one blank (trimming both ends), then escapes as a cell.
std::string escape_markdown(std::string_view text);

// "MM:SS" below one hour, else "HH:MM:SS" with unwrapped hours.
std::string clock_text(std::uint64_t ms);

// True for a speaker id that names no one: empty, "UNKNOWN", or "UNKNOWN_" and a decimal
// number above zero.
bool is_unidentified_speaker(std::string_view speaker_id);

// The whole file. The run's UTC offset is the one written in its run id (UTC without one).
std::string render_summary(const ports::TranscriptionRunMetadata& run, const SummarySpeakers& speakers, bool english);

}  // namespace vd::adapters::summary
