#pragma once
// Read-only queries over the conversation library: listing runs, a time window of one run,
// a run's parsed final transcript, and literal text search across runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/ports/transcription_list_store.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/source.hpp"

namespace vd::usecase::transcript_query {

template <class T>
using QueryResult = vd::Result<T, ports::TranscriptionListStoreError>;

// A half-open range [start_unix_ms, end_unix_ms) of Unix milliseconds.
struct TranscriptDateRange {
  uint64_t start_unix_ms = 0;
  uint64_t end_unix_ms = 0;
};

// The same selected segments as JSONL (one QuerySegment per line) and as display lines.
struct TranscriptWindow {
  std::string jsonl;
  std::string text;
};

// The raw query text; with `all_terms` its whitespace-separated words may occur anywhere in
// a segment, in any order.
struct TranscriptSearchQuery {
  std::string text;
  bool all_terms = false;
};

struct TranscriptMatch {
  std::string run_id;
  std::string title;
  uint64_t offset_ms = 0;  // from the run's first segment start
  uint64_t start_unix_ms = 0;
  uint64_t end_unix_ms = 0;
  std::string speaker_id;
  std::string speaker_display_name;
  domain::TranscriptSource source;
  std::string excerpt;

  bool operator==(const TranscriptMatch&) const = default;
};

// A transcript segment with its position in the run's sorted transcript.
struct SearchSegment {
  uint64_t index = 0;
  ports::QuerySegment segment;

  bool operator==(const SearchSegment&) const = default;
};

struct SearchConversation {
  std::string run_id;
  std::string title;
  std::optional<uint64_t> started_at_unix_ms;
  std::vector<uint64_t> matched_indices;
  std::vector<SearchSegment> segments;  // the matches and their neighbours

  bool operator==(const SearchConversation&) const = default;
};

// A speaker seen among the matching segments. Anonymous speakers ("UNKNOWN", "UNKNOWN_<n>")
// belong to one source of one run; registered speakers carry no source, run or title.
struct SearchSpeaker {
  std::string speaker_id;
  std::string display_name;
  std::optional<domain::TranscriptSource> source;
  std::optional<std::string> run_id;
  std::optional<std::string> title;

  bool operator==(const SearchSpeaker&) const = default;
};

struct SearchSpeakerFilter {
  std::optional<std::string> speaker_id;
  std::optional<std::string> source;  // source key
  std::optional<std::string> run_id;
};

struct TranscriptSearchResult {
  std::optional<std::vector<SearchConversation>> conversations;  // only with context
  std::optional<std::vector<SearchSpeaker>> speakers;            // only with context
  std::vector<TranscriptMatch> matches;
  bool has_more = false;  // more matching segments exist than the limit let through

  bool operator==(const TranscriptSearchResult&) const = default;
};

// Entries overlapping `range` (entries without a start time are dropped by a range), newest
// first, those without a start time last, ties by run id descending; at most `limit`.
QueryResult<std::vector<ports::TranscriptionListEntry>> list(ports::TranscriptionListStore& store,
                                                        std::optional<TranscriptDateRange> range,
                                                        std::optional<uint64_t> limit);

// The run's final transcript, sorted stably by start, then end.
QueryResult<std::vector<ports::QuerySegment>> segments(ports::TranscriptionListStore& store, const std::string& run_id);

// Parses JSONL text of QuerySegment lines (blank lines skipped) and sorts it as `segments`.
QueryResult<std::vector<ports::QuerySegment>> parse_query_segments(std::string_view jsonl);

// The segments overlapping [first start + offset, + duration), taken whole.
QueryResult<TranscriptWindow> window(ports::TranscriptionListStore& store, const std::string& run_id, uint64_t offset_ms,
                                std::optional<uint64_t> duration_ms, bool absolute);

// "HH:MM:SS" elapsed since `base_unix_ms`, or the local wall-clock "YYYY-MM-DD HH:MM:SS".
QueryResult<std::string> display_time(uint64_t time_unix_ms, uint64_t base_unix_ms, bool absolute);

QueryResult<TranscriptSearchResult> search_with_speaker(ports::TranscriptionListStore& store,
                                                   const TranscriptSearchQuery& query,
                                                   std::optional<TranscriptDateRange> range, uint64_t limit,
                                                   bool ignore_case, bool with_context,
                                                   const SearchSpeakerFilter& filter);

const json::RecordDesc& json_describe(json::Tag<TranscriptMatch>);
const json::RecordDesc& json_describe(json::Tag<SearchSegment>);
const json::RecordDesc& json_describe(json::Tag<SearchConversation>);
const json::RecordDesc& json_describe(json::Tag<SearchSpeaker>);
const json::RecordDesc& json_describe(json::Tag<TranscriptSearchResult>);

}  // namespace vd::usecase::transcript_query
