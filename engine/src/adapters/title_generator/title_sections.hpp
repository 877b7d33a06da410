#pragma once
// The transport-free half of title generation: input lines of a transcript, greedy cutting into
// requests under a character limit, validation of one model answer into a section summary,
// the JSON lines of sections to combine, and the final outline. Lengths are Unicode scalar
// values, never bytes.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/error.hpp"
#include "common/result.hpp"
#include "domain/merge_records.hpp"
#include "application/ports/title_generator.hpp"

namespace vd::adapters::title_generator {

inline constexpr std::size_t kTitleLimit = 120;
inline constexpr std::size_t kSummaryLimit = 1600;
inline constexpr std::size_t kHeadingLimit = 120;
inline constexpr const char* kItemOverLimit =
    "one input item exceeds title generation character limit; increase VIDUZA_DAZO_TITLE_GENERATION_MAX_INPUT_CHARS";
inline constexpr const char* kCombineLimitTooSmall = "character limit is too small to combine section summaries";

struct OutlineResponse {
  std::uint64_t segment_index = 0;
  std::string heading;

  bool operator==(const OutlineResponse&) const = default;
};

// One model answer; after validation, one section summary.
struct TitleResponse {
  std::string title;
  std::string summary;
  std::vector<OutlineResponse> outline;

  bool operator==(const TitleResponse&) const = default;
};

// Both refuse members of other names; both also read an array of their members in order.
const json::RecordDesc& json_describe(json::Tag<OutlineResponse>);
const json::RecordDesc& json_describe(json::Tag<TitleResponse>);

// Unicode scalar values of `text` (bytes of malformed sequences count one each).
std::size_t char_count(std::string_view text);

// Runs of Unicode white space become one space; leading and trailing ones go.
std::string normalize_whitespace(std::string_view text);

// `text` when it has at most `limit` characters, otherwise its first `limit` - 1 and "…".
std::string shorten_with_ellipsis(std::string_view text, std::size_t limit);

// "[segment_index=<i> <start>-<end> <source folder> <speaker>] <normalised text>\n".
std::string input_line(std::size_t index, const domain::SourcedTranscriptSegment& segment);

// Greedy, order-preserving cut of items (given by their character counts) into non-empty
// half-open ranges of at most `limit` characters. An item over the limit: the message.
Result<std::vector<std::pair<std::size_t, std::size_t>>, Error> pack_inputs(
    const std::vector<std::size_t>& item_chars, std::uint64_t limit);

// Checks and normalises one answer: title (cut to 120), summary (never cut), outline entries
// restricted to `allowed` segment indices, starting at the first, strictly later in time, with
// entries of equal start merged. Failure: the message of the broken rule.
Result<TitleResponse, Error> validate_response(const TitleResponse& answer, const std::vector<std::uint64_t>& allowed,
                                                     const std::vector<domain::SourcedTranscriptSegment>& segments);

// The compact JSON line of a section: title, summary, outline; then a line feed.
std::string section_line(const TitleResponse& section);

// The outline of the final section relative to `recording_start`.
Result<std::vector<ports::TranscriptOutlineEntry>, Error> convert_outline(
    const TitleResponse& section, std::uint64_t recording_start,
    const std::vector<domain::SourcedTranscriptSegment>& segments);

}  // namespace vd::adapters::title_generator

namespace vd::adapters::title_generator {

// One model request: the input text in, the answer (not yet validated) out.
using ModelRequest =
    std::function<Result<TitleResponse, ports::TranscriptTitleGeneratorError>(const std::string& input)>;

struct SectionsResult {
  std::string title;
  std::string summary;
  std::vector<ports::TranscriptOutlineEntry> outline;
  std::uint64_t input_chars = 0;
};

// Everything after authorisation: input lines, chunks under `max_input_chars`, one request per
// chunk, combining passes until one section remains, and the outline relative to
// `recording_start`. The first failure ends the call.
Result<SectionsResult, ports::TranscriptTitleGeneratorError> summarize_transcript(
    std::uint64_t recording_start, const std::vector<domain::SourcedTranscriptSegment>& segments,
    std::uint64_t max_input_chars, const ModelRequest& request);

}  // namespace vd::adapters::title_generator
