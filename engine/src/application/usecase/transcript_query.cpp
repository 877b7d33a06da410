#include "application/usecase/transcript_query.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <tuple>
#include <utility>

#include "common/text.hpp"
#include "common/time.hpp"

namespace vd::usecase::transcript_query {
namespace {

using ports::QuerySegment;
using ports::TranscriptionListStoreError;

constexpr uint64_t kLastDisplayableMs = 253402300799999;  // 9999-12-31 23:59:59.999 UTC
constexpr size_t kExcerptCharsBefore = 41;
constexpr size_t kExcerptCharsAfter = 80;

bool overlaps(uint64_t start, uint64_t end, const TranscriptDateRange& range) {
  return start < range.end_unix_ms && range.start_unix_ms < end;
}

bool is_anonymous_speaker(std::string_view id) {
  return id == domain::kUnknownSpeaker || id.starts_with(domain::kUnknownSpeakerPrefix);
}

void ascii_lower_into(std::string_view text, std::string& out) {
  out.assign(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// The pieces of `text` between runs of White_Space; malformed bytes count as non-space.
std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> out;
  size_t piece = 0;
  size_t i = 0;
  while (i < text.size()) {
    auto cp = decode_code_point(text.substr(i));
    size_t len = cp ? cp->length : 1;
    if (cp && is_white_space(cp->code_point)) {
      if (i > piece) out.emplace_back(text.substr(piece, i - piece));
      piece = i + len;
    }
    i += len;
  }
  if (text.size() > piece) out.emplace_back(text.substr(piece));
  return out;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte position `chars` scalar values before `pos`, or 0 when fewer precede it.
size_t back_chars(std::string_view text, size_t pos, size_t chars) {
  size_t i = pos;
  size_t seen = 0;
  while (i > 0) {
    --i;
    if (!is_continuation(text[i]) && ++seen == chars) {
      // `chars` characters start at i; only cut when more precede it.
      return i;
    }
  }
  return 0;
}

// Byte position `chars` scalar values after `pos`, or the text end.
size_t forward_chars(std::string_view text, size_t pos, size_t chars) {
  size_t i = pos;
  size_t seen = 0;
  while (i < text.size()) {
    ++i;
    while (i < text.size() && is_continuation(text[i])) ++i;
    if (++seen == chars) return i;
  }
  return text.size();
}

std::string excerpt_of(std::string_view text, size_t anchor, size_t anchor_len) {
  const size_t begin = back_chars(text, anchor, kExcerptCharsBefore);
  const size_t end = forward_chars(text, std::min(anchor + anchor_len, text.size()), kExcerptCharsAfter);
  return std::string(text.substr(begin, end - begin));
}

// The segments of a run of whole lines, or the reader's message for its first bad line.
struct ParsedChunk {
  std::vector<QuerySegment> segments;
  std::optional<std::string> error;
};

ParsedChunk parse_chunk(std::string_view jsonl) {
  ParsedChunk out;
  out.segments.reserve(static_cast<size_t>(std::count(jsonl.begin(), jsonl.end(), '\n')) + 1);
  size_t pos = 0;
  while (pos < jsonl.size()) {
    size_t nl = jsonl.find('\n', pos);
    if (nl == std::string_view::npos) nl = jsonl.size();
    const std::string_view line = jsonl.substr(pos, nl - pos);
    pos = nl + 1;
    if (trim_white_space(line).empty()) continue;
    auto parsed = json::from_text<QuerySegment>(line);
    if (!parsed.ok()) {
      out.error = std::move(parsed).error().message;
      return out;
    }
    out.segments.push_back(std::move(parsed).value());
  }
  return out;
}

void sort_by_time(std::vector<QuerySegment>& segs) {
  const auto by_time = [](const QuerySegment& a, const QuerySegment& b) {
    return std::tie(a.segment.start_ms, a.segment.end_ms) < std::tie(b.segment.start_ms, b.segment.end_ms);
  };
  // Saved transcripts are normally in order already; sorting moves every record.
  if (!std::is_sorted(segs.begin(), segs.end(), by_time)) std::stable_sort(segs.begin(), segs.end(), by_time);
}

// Entries overlapping `range`, newest first, those without a start time last, ties by run id
// descending; at most `limit`.
std::vector<ports::TranscriptionListEntry> select_entries(std::vector<ports::TranscriptionListEntry> out,
                                                          std::optional<TranscriptDateRange> range,
                                                          std::optional<uint64_t> limit) {
  if (range) {
    std::erase_if(out, [&](const ports::TranscriptionListEntry& e) {
      if (!e.started_at_unix_ms) return true;
      const uint64_t start = *e.started_at_unix_ms;
      const uint64_t end = saturating_add_ms(start, std::max<uint64_t>(e.duration_ms.value_or(1), 1));
      return !overlaps(start, end, *range);
    });
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.started_at_unix_ms.has_value() != b.started_at_unix_ms.has_value()) return a.started_at_unix_ms.has_value();
    if (a.started_at_unix_ms && *a.started_at_unix_ms != *b.started_at_unix_ms) {
      return *a.started_at_unix_ms > *b.started_at_unix_ms;
    }
    return a.run_id > b.run_id;
  });
  if (limit && out.size() > *limit) out.resize(static_cast<size_t>(*limit));
  return out;
}

// Every term occurs in `haystack`; `anchor` is the first occurrence with the smallest position
// (on equal positions the earlier term).
bool find_terms(std::string_view haystack, const std::vector<std::string>& terms, size_t& anchor,
                size_t& anchor_len) {
  anchor = std::string_view::npos;
  anchor_len = 0;
  for (const auto& term : terms) {
    const size_t at = haystack.find(term);
    if (at == std::string_view::npos) return false;
    if (anchor == std::string_view::npos || at < anchor) {
      anchor = at;
      anchor_len = term.size();
    }
  }
  return true;
}

bool passes(const SearchSpeakerFilter& filter, const domain::SourcedTranscriptSegment& seg, std::string_view run_id) {
  if (filter.speaker_id && *filter.speaker_id != seg.speaker_id) return false;
  if (filter.source && *filter.source != seg.source.key()) return false;
  if (filter.run_id && *filter.run_id != run_id) return false;
  return true;
}

// Without context a search reads the runs in batches: one run first, each batch twice the last
// up to the largest, so that it never reads more runs than twice those it needed.
constexpr size_t kFirstSearchBatch = 1;
constexpr size_t kLargestSearchBatch = 256;

// What decides whether a segment's text matches.
struct Matcher {
  std::vector<std::string> terms;
  std::optional<TranscriptDateRange> range;
  bool ignore_case = false;
};

// One run's final transcript as the search looks through it as the store reads it:
// the smallest start (the offset base) and, without context, the first matches in transcript
// order, at most `keep` of them. With context, or when the matches kept cannot be known to be
// the first ones (a transcript out of order), it only tells whether the run must be read whole.
class RunScan final : public ports::FinalSegmentVisitor {
 public:
  RunScan(const Matcher& matcher, const SearchSpeakerFilter& filter, std::string_view run_id, bool with_context,
          uint64_t keep)
      : matcher_(matcher), filter_(filter), run_id_(run_id), with_context_(with_context), keep_(keep) {
    // Without context a run the filter leaves out contributes nothing.
    foreign_run_ = !with_context && filter.run_id && *filter.run_id != run_id;
  }

  bool wants(uint64_t start_ms, uint64_t end_ms, std::string_view text) override {
    if (any_segment_ && std::tie(start_ms, end_ms) < std::tie(last_start_, last_end_)) in_order_ = false;
    any_segment_ = true;
    base_ = std::min(base_, start_ms);
    last_start_ = start_ms;
    last_end_ = end_ms;
    if (foreign_run_ || full_) return false;
    if (matcher_.range && !overlaps(start_ms, end_ms, *matcher_.range)) return false;
    if (matcher_.ignore_case) {
      ascii_lower_into(text, lowered_);
      text = lowered_;
    }
    size_t anchor = 0;
    size_t anchor_len = 0;
    if (!find_terms(text, matcher_.terms, anchor, anchor_len)) return false;
    any_candidate_ = true;
    return !with_context_;
  }

  void take(QuerySegment segment) override {
    // Only segments the filter lets through are matches.
    if (!passes(filter_, segment.segment, run_id_)) return;
    candidates_.push_back(std::move(segment));
    if (candidates_.size() >= keep_) full_ = true;
  }

  void fail(TranscriptionListStoreError error) override { error_ = std::move(error); }

  const std::optional<TranscriptionListStoreError>& error() const { return error_; }
  bool any_segment() const { return any_segment_; }
  bool any_candidate() const { return any_candidate_; }
  uint64_t base() const { return base_; }
  bool needs_whole_run() const { return with_context_ || (full_ && !in_order_); }
  // The matches kept, in transcript order (sorted stably by start, then end).
  std::span<const QuerySegment> candidates() {
    if (!in_order_) sort_by_time(candidates_);
    return candidates_;
  }

 private:
  const Matcher& matcher_;
  const SearchSpeakerFilter& filter_;
  std::string run_id_;
  bool with_context_;
  uint64_t keep_;
  bool foreign_run_ = false;
  bool any_segment_ = false;
  bool any_candidate_ = false;
  bool in_order_ = true;
  bool full_ = false;
  uint64_t base_ = std::numeric_limits<uint64_t>::max();
  uint64_t last_start_ = 0;
  uint64_t last_end_ = 0;
  std::string lowered_;
  std::vector<QuerySegment> candidates_;
  std::optional<TranscriptionListStoreError> error_;
};

}  // namespace

QueryResult<std::vector<ports::TranscriptionListEntry>> list(ports::TranscriptionListStore& store,
                                                        std::optional<TranscriptDateRange> range,
                                                        std::optional<uint64_t> limit) {
  auto entries = store.list_entries();
  if (!entries.ok()) return fail(std::move(entries).error());
  return select_entries(std::move(entries).value(), range, limit);
}

QueryResult<std::vector<QuerySegment>> parse_query_segments(std::string_view jsonl) {
  ParsedChunk chunk = parse_chunk(jsonl);
  if (chunk.error) return fail(TranscriptionListStoreError::parse_run(std::move(*chunk.error)));
  sort_by_time(chunk.segments);
  return std::move(chunk.segments);
}

QueryResult<std::vector<QuerySegment>> segments(ports::TranscriptionListStore& store, const std::string& run_id) {
  auto text = store.read_final_jsonl(run_id);
  if (!text.ok()) return fail(std::move(text).error());
  return parse_query_segments(*text);
}

QueryResult<std::string> display_time(uint64_t time_unix_ms, uint64_t base_unix_ms, bool absolute) {
  char buf[64];
  if (!absolute) {
    const uint64_t elapsed = saturating_sub_ms(time_unix_ms, base_unix_ms);
    std::snprintf(buf, sizeof buf, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, elapsed / 3600000,
                  elapsed / 60000 % 60, elapsed / 1000 % 60);
    return std::string(buf);
  }
  if (time_unix_ms > kLastDisplayableMs) {
    return fail(TranscriptionListStoreError::parse_run("timestamp was not in range"));
  }
  const auto offset = utc_offset_seconds(time_unix_ms);
  if (!offset || *offset > kMaxUtcOffsetSeconds || *offset < -kMaxUtcOffsetSeconds) {
    return fail(TranscriptionListStoreError::read_run("The system's UTC offset could not be determined"));
  }
  // A local wall-clock time past the year 9999 has no four-digit form.
  const auto local = time_at_offset(time_unix_ms, *offset);
  if (!local) return fail(TranscriptionListStoreError::parse_run("timestamp was not in range"));
  return format_time(*local, "%Y-%m-%d %H:%M:%S");
}

QueryResult<TranscriptWindow> window(ports::TranscriptionListStore& store, const std::string& run_id, uint64_t offset_ms,
                                std::optional<uint64_t> duration_ms, bool absolute) {
  auto segs = segments(store, run_id);
  if (!segs.ok()) return fail(std::move(segs).error());
  const uint64_t base = segs->empty() ? 0 : segs->front().segment.start_ms;

  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (offset_ms > kMax - base) return fail(TranscriptionListStoreError::parse_run("offset is too large"));
  const uint64_t start = base + offset_ms;
  uint64_t end = kMax;
  if (duration_ms) {
    if (*duration_ms > kMax - start) return fail(TranscriptionListStoreError::parse_run("duration is too large"));
    end = start + *duration_ms;
  }

  auto settings = store.source_settings(run_id);
  if (!settings.ok()) return fail(std::move(settings).error());
  std::set<std::string, std::less<>> fixed_sources;
  for (const auto& s : *settings) {
    if (s.fixed_speaker) fixed_sources.insert(s.source);
  }

  TranscriptWindow out;
  for (const QuerySegment& q : *segs) {
    const auto& seg = q.segment;
    if (!(seg.start_ms < end && start < seg.end_ms)) continue;
    json::append_compact(out.jsonl, q);
    out.jsonl.push_back('\n');

    auto time = display_time(seg.start_ms, base, absolute);
    if (!time.ok()) return fail(std::move(time).error());
    std::string stamp = std::move(time).value();
    if (seg.speech_turn_joined || fixed_sources.contains(seg.source.key())) {
      auto end_time = display_time(seg.end_ms, base, absolute);
      if (!end_time.ok()) return fail(std::move(end_time).error());
      stamp += "\u2013";
      stamp += *end_time;
    }
    out.text += "[" + stamp + "] " + q.speaker_display_name + ": " + seg.text + "\n";
  }
  return out;
}

QueryResult<TranscriptSearchResult> search_with_speaker(ports::TranscriptionListStore& store,
                                                   const TranscriptSearchQuery& query,
                                                   std::optional<TranscriptDateRange> range, uint64_t limit,
                                                   bool ignore_case, bool with_context,
                                                   const SearchSpeakerFilter& filter) {
  TranscriptSearchResult result;
  if (with_context) {
    result.conversations.emplace();
    result.speakers.emplace();
  }

  const bool blank_query = trim_white_space(query.text).empty();
  if (!with_context && blank_query && !filter.speaker_id) return result;

  std::string needle;
  if (ignore_case) ascii_lower_into(query.text, needle);
  else needle = query.text;
  Matcher matcher;
  matcher.range = range;
  matcher.ignore_case = ignore_case;
  if (blank_query) matcher.terms.emplace_back();
  else if (query.all_terms) matcher.terms = split_white_space(needle);
  else matcher.terms.push_back(std::move(needle));
  // With neither a speaker nor a query, only speakers are gathered.
  const bool matching_possible = filter.speaker_id.has_value() || !blank_query;

  std::mutex scans_mutex;
  std::map<std::string, std::unique_ptr<RunScan>, std::less<>> scans;
  const uint64_t keep = limit == std::numeric_limits<uint64_t>::max() ? limit : limit + 1;
  const auto visitor_for = [&](const std::string& run_id) -> ports::FinalSegmentVisitor* {
    auto scan = std::make_unique<RunScan>(matcher, filter, run_id, with_context, keep);
    RunScan* visitor = scan.get();
    std::lock_guard lock(scans_mutex);
    scans[run_id] = std::move(scan);
    return visitor;
  };

  // (registered?, speaker id, source key, run id) of the speakers already listed.
  std::set<std::tuple<bool, std::string, std::string, std::string>> seen_speakers;
  std::string lowered;

  // Looks through one run, in list order; true once a match beyond the limit was seen and the
  // search ends (without context only).
  const auto search_run = [&](const ports::TranscriptionListEntry& entry) -> QueryResult<bool> {
    const auto found = scans.find(entry.run_id);
    RunScan* scan = found == scans.end() ? nullptr : found->second.get();
    std::vector<QuerySegment> read;
    std::span<const QuerySegment> segs;
    uint64_t base = 0;
    if (scan != nullptr && scan->error()) return fail(*scan->error());
    if (scan != nullptr && !scan->needs_whole_run()) {
      // Without context the matching segments are all a run contributes.
      if (!scan->any_segment()) return false;
      segs = scan->candidates();
      base = scan->base();
    } else {
      if (scan != nullptr && !scan->any_candidate()) return false;
      auto all = store.final_query_segments(entry.run_id);
      if (!all.ok()) return fail(std::move(all).error());
      read = std::move(all).value();
      if (read.empty()) return false;
      segs = read;
      base = read.front().segment.start_ms;
    }

    std::vector<uint64_t> matched;
    bool limit_reached = false;
    for (size_t i = 0; i < segs.size(); ++i) {
      const auto& seg = segs[i].segment;
      if (range && !overlaps(seg.start_ms, seg.end_ms, *range)) continue;

      std::string_view haystack = seg.text;
      if (ignore_case) {
        ascii_lower_into(seg.text, lowered);
        haystack = lowered;
      }
      size_t anchor = std::string_view::npos;
      size_t anchor_len = 0;
      if (!find_terms(haystack, matcher.terms, anchor, anchor_len)) continue;

      if (with_context) {
        const bool anonymous = is_anonymous_speaker(seg.speaker_id);
        auto key = anonymous ? std::make_tuple(false, seg.speaker_id, seg.source.key(), entry.run_id)
                             : std::make_tuple(true, seg.speaker_id, std::string(), std::string());
        if (seen_speakers.insert(std::move(key)).second) {
          SearchSpeaker speaker{seg.speaker_id, segs[i].speaker_display_name, std::nullopt, std::nullopt,
                                std::nullopt};
          if (anonymous) {
            speaker.source = seg.source;
            speaker.run_id = entry.run_id;
            speaker.title = entry.title;
          }
          result.speakers->push_back(std::move(speaker));
        }
      }

      if (!matching_possible) continue;
      if (!passes(filter, seg, entry.run_id)) continue;

      if (result.matches.size() >= limit) {
        result.has_more = true;
        if (!with_context) {
          limit_reached = true;
          break;
        }
        continue;
      }
      result.matches.push_back(TranscriptMatch{
          entry.run_id, entry.title, saturating_sub_ms(seg.start_ms, base), seg.start_ms, seg.end_ms, seg.speaker_id,
          segs[i].speaker_display_name, seg.source, excerpt_of(seg.text, anchor, anchor_len)});
      matched.push_back(i);
    }

    if (with_context && !matched.empty()) {
      SearchConversation conversation{entry.run_id, entry.title, entry.started_at_unix_ms, matched, {}};
      std::vector<uint64_t> indices;
      for (uint64_t i : matched) {
        const uint64_t lo = i == 0 ? 0 : i - 1;
        const uint64_t hi = std::min<uint64_t>(i + 1, segs.size() - 1);
        for (uint64_t j = lo; j <= hi; ++j) {
          if (indices.empty() || indices.back() < j) indices.push_back(j);
        }
      }
      conversation.segments.reserve(indices.size());
      for (uint64_t j : indices) conversation.segments.push_back(SearchSegment{j, segs[j]});
      result.conversations->push_back(std::move(conversation));
    }
    return limit_reached;
  };

  if (with_context) {
    // Every run is looked through to complete the speakers: the runs are listed and their
    // transcripts read in one reading, then taken in list order.
    auto listed = store.list_entries_visiting(visitor_for);
    if (!listed.ok()) return fail(std::move(listed).error());
    for (const auto& entry : select_entries(std::move(listed).value(), range, std::nullopt)) {
      if (auto searched = search_run(entry); !searched.ok()) return fail(std::move(searched).error());
    }
    return result;
  }

  // Without context the search ends once a match beyond the limit was seen: the runs are read
  // in list order a batch at a time (a store may read a batch's runs at once).
  auto listed = store.list_transcribed_entries();
  if (!listed.ok()) return fail(std::move(listed).error());
  const std::vector<ports::TranscriptionListEntry> runs =
      select_entries(std::move(listed).value(), range, std::nullopt);
  size_t batch = kFirstSearchBatch;
  for (size_t begin = 0; begin < runs.size(); begin += batch, batch = std::min(batch * 2, kLargestSearchBatch)) {
    const size_t end = std::min(runs.size(), begin + batch);
    std::vector<std::string> ids;
    for (size_t i = begin; i < end; ++i) ids.push_back(runs[i].run_id);
    scans.clear();
    store.visit_final_transcripts(ids, visitor_for);
    for (size_t i = begin; i < end; ++i) {
      auto searched = search_run(runs[i]);
      if (!searched.ok()) return fail(std::move(searched).error());
      if (*searched) return result;
    }
  }
  return result;
}

const json::RecordDesc& json_describe(json::Tag<TranscriptMatch>) {
  using M = TranscriptMatch;
  static const auto d = json::record<M>("TranscriptMatch", json::Unknown::Ignore,
                                        {
                                            json::field<&M::run_id>("run_id"),
                                            json::field<&M::title>("title"),
                                            json::field<&M::offset_ms>("offset_ms"),
                                            json::field<&M::start_unix_ms>("start_unix_ms"),
                                            json::field<&M::end_unix_ms>("end_unix_ms"),
                                            json::field<&M::speaker_id>("speaker_id"),
                                            json::field<&M::speaker_display_name>("speaker_display_name"),
                                            json::field<&M::source>("source"),
                                            json::field<&M::excerpt>("excerpt"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<SearchSegment>) {
  static const auto d = json::record<SearchSegment>("SearchSegment", json::Unknown::Ignore,
                                                    {
                                                        json::field<&SearchSegment::index>("index"),
                                                        json::flatten<&SearchSegment::segment>("segment"),
                                                    });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<SearchConversation>) {
  using M = SearchConversation;
  static const auto d = json::record<M>("SearchConversation", json::Unknown::Ignore,
                                        {
                                            json::field<&M::run_id>("run_id"),
                                            json::field<&M::title>("title"),
                                            json::field<&M::started_at_unix_ms>("started_at_unix_ms"),
                                            json::field<&M::matched_indices>("matched_indices"),
                                            json::field<&M::segments>("segments"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<SearchSpeaker>) {
  using M = SearchSpeaker;
  static const auto d = json::record<M>("SearchSpeaker", json::Unknown::Ignore,
                                        {
                                            json::field<&M::speaker_id>("speaker_id"),
                                            json::field<&M::display_name>("display_name"),
                                            json::field<&M::source>("source"),
                                            json::field<&M::run_id>("run_id"),
                                            json::field<&M::title>("title"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<TranscriptSearchResult>) {
  using M = TranscriptSearchResult;
  static const auto d = json::record<M>(
      "TranscriptSearchResult", json::Unknown::Ignore,
      {
          json::field<&M::conversations>("conversations", {.skip = json::Skip::IfAbsent}),
          json::field<&M::speakers>("speakers", {.skip = json::Skip::IfAbsent}),
          json::field<&M::matches>("matches"),
          json::field<&M::has_more>("has_more"),
      });
  return d;
}

}  // namespace vd::usecase::transcript_query
