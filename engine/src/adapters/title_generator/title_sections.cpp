#include "adapters/title_generator/title_sections.hpp"

#include <algorithm>
#include <optional>

#include "common/text.hpp"

namespace vd::adapters::title_generator {

using ports::TranscriptTitleGeneratorError;

const json::RecordDesc& json_describe(json::Tag<OutlineResponse>) {
  static const auto d = json::record<OutlineResponse>("OutlineResponse", json::Unknown::Reject,
                                                      {
                                                          json::field<&OutlineResponse::segment_index>("segment_index"),
                                                          json::field<&OutlineResponse::heading>("heading"),
                                                      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<TitleResponse>) {
  static const auto d = json::record<TitleResponse>("TitleResponse", json::Unknown::Reject,
                                                    {
                                                        json::field<&TitleResponse::title>("title"),
                                                        json::field<&TitleResponse::summary>("summary"),
                                                        json::field<&TitleResponse::outline>("outline"),
                                                    });
  return d;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  while (!text.empty()) {
    const auto cp = decode_code_point(text);
    text.remove_prefix(cp ? cp->length : 1);
    ++n;
  }
  return n;
}

std::string normalize_whitespace(std::string_view text) {
  std::string out;
  bool pending_space = false;
  while (!text.empty()) {
    const auto cp = decode_code_point(text);
    const std::size_t len = cp ? cp->length : 1;
    if (cp && is_white_space(cp->code_point)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(text.substr(0, len));
    }
    text.remove_prefix(len);
  }
  return out;
}

std::string shorten_with_ellipsis(std::string_view text, std::size_t limit) {
  if (char_count(text) <= limit) return std::string(text);
  std::string out;
  std::size_t kept = 0;
  while (kept + 1 < limit && !text.empty()) {
    const auto cp = decode_code_point(text);
    const std::size_t len = cp ? cp->length : 1;
    out.append(text.substr(0, len));
    text.remove_prefix(len);
    ++kept;
  }
  out += "\u2026";
  return out;
}

std::string input_line(std::size_t index, const domain::SourcedTranscriptSegment& segment) {
  return "[segment_index=" + std::to_string(index) + " " + std::to_string(segment.start_ms) + "-" +
         std::to_string(segment.end_ms) + " " + segment.source.as_storage_dir_name() + " " + segment.speaker_id +
         "] " + normalize_whitespace(segment.text) + "\n";
}

Result<std::vector<std::pair<std::size_t, std::size_t>>, Error> pack_inputs(
    const std::vector<std::size_t>& item_chars, std::uint64_t limit) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::size_t start = 0;
  std::uint64_t sum = 0;
  for (std::size_t n = 0; n < item_chars.size(); ++n) {
    const std::uint64_t c = item_chars[n];
    if (c > limit) return fail(std::string(kItemOverLimit));
    if (sum + c > limit) {
      ranges.emplace_back(start, n);
      start = n;
      sum = 0;
    }
    sum += c;
  }
  if (start < item_chars.size()) ranges.emplace_back(start, item_chars.size());
  return ranges;
}

Result<TitleResponse, Error> validate_response(const TitleResponse& answer,
                                                     const std::vector<std::uint64_t>& allowed,
                                                     const std::vector<domain::SourcedTranscriptSegment>& segments) {
  TitleResponse out;
  const std::string title = normalize_whitespace(answer.title);
  if (title.empty()) return fail(std::string("empty title"));
  out.title = shorten_with_ellipsis(title, kTitleLimit);

  out.summary = normalize_whitespace(answer.summary);
  if (out.summary.empty()) return fail(std::string("empty summary"));
  if (char_count(out.summary) > kSummaryLimit) return fail(std::string("summary exceeds 1600 characters"));

  const bool starts_right = answer.outline.empty()
                                ? allowed.empty()
                                : !allowed.empty() && answer.outline.front().segment_index == allowed.front();
  if (!starts_right) return fail(std::string("outline must start at the first input segment"));

  std::optional<std::uint64_t> previous_start;
  for (const OutlineResponse& entry : answer.outline) {
    if (std::find(allowed.begin(), allowed.end(), entry.segment_index) == allowed.end() ||
        entry.segment_index >= segments.size()) {
      return fail(std::string("outline references a segment outside its input"));
    }
    const std::uint64_t start = segments[entry.segment_index].start_ms;
    if (previous_start && start < *previous_start) {
      return fail(std::string("outline timestamps must be strictly increasing"));
    }
    const std::string heading = normalize_whitespace(entry.heading);
    if (heading.empty() || char_count(heading) > kHeadingLimit) return fail(std::string("invalid outline heading"));
    if (previous_start && start == *previous_start) {
      OutlineResponse& last = out.outline.back();
      if (last.heading != heading) last.heading = shorten_with_ellipsis(last.heading + " / " + heading, kHeadingLimit);
      continue;
    }
    out.outline.push_back({entry.segment_index, heading});
    previous_start = start;
  }
  return out;
}

std::string section_line(const TitleResponse& section) { return json::to_compact(section) + "\n"; }

Result<std::vector<ports::TranscriptOutlineEntry>, Error> convert_outline(
    const TitleResponse& section, std::uint64_t recording_start,
    const std::vector<domain::SourcedTranscriptSegment>& segments) {
  std::vector<ports::TranscriptOutlineEntry> out;
  for (const OutlineResponse& entry : section.outline) {
    const std::uint64_t start = segments.at(entry.segment_index).start_ms;
    if (start < recording_start) return fail(std::string("outline precedes recording start"));
    out.push_back({start - recording_start, entry.heading});
  }
  return out;
}

Result<SectionsResult, TranscriptTitleGeneratorError> summarize_transcript(
    std::uint64_t recording_start, const std::vector<domain::SourcedTranscriptSegment>& segments,
    std::uint64_t max_input_chars, const ModelRequest& request) {
  const auto invalid = [](std::string m) { return fail(TranscriptTitleGeneratorError::parse(std::move(m))); };
  if (segments.empty()) return invalid("no transcript segments to summarize");
  for (std::size_t i = 1; i < segments.size(); ++i) {
    if (segments[i].start_ms < segments[i - 1].start_ms) return invalid("transcript segments are not chronological");
  }

  SectionsResult result;
  std::vector<std::string> lines;
  std::vector<std::size_t> line_chars;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    lines.push_back(input_line(i, segments[i]));
    line_chars.push_back(char_count(lines.back()));
    result.input_chars += line_chars.back();
  }
  auto chunks = pack_inputs(line_chars, max_input_chars);
  if (!chunks) return invalid(chunks.error().text);

  std::vector<TitleResponse> sections;
  for (const auto& [begin, end] : *chunks) {
    std::string input;
    std::vector<std::uint64_t> allowed;
    for (std::size_t i = begin; i < end; ++i) {
      input += lines[i];
      allowed.push_back(i);
    }
    auto answer = request(input);
    if (!answer) return fail(std::move(answer).error());
    auto section = validate_response(*answer, allowed, segments);
    if (!section) return invalid(section.error().text);
    sections.push_back(std::move(*section));
  }

  while (sections.size() > 1) {
    std::vector<std::string> section_lines;
    std::vector<std::size_t> section_chars;
    for (const TitleResponse& s : sections) {
      section_lines.push_back(section_line(s));
      section_chars.push_back(char_count(section_lines.back()));
    }
    auto groups = pack_inputs(section_chars, max_input_chars);
    if (!groups) return invalid(groups.error().text);
    if (groups->size() >= sections.size()) return invalid(kCombineLimitTooSmall);

    std::vector<TitleResponse> combined;
    for (const auto& [begin, end] : *groups) {
      if (end - begin == 1) {
        combined.push_back(std::move(sections[begin]));
        continue;
      }
      std::string input;
      std::vector<std::uint64_t> allowed;
      for (std::size_t i = begin; i < end; ++i) {
        input += section_lines[i];
        for (const OutlineResponse& entry : sections[i].outline) allowed.push_back(entry.segment_index);
      }
      auto answer = request(input);
      if (!answer) return fail(std::move(answer).error());
      auto section = validate_response(*answer, allowed, segments);
      if (!section) return invalid(section.error().text);
      combined.push_back(std::move(*section));
    }
    sections = std::move(combined);
  }

  auto outline = convert_outline(sections.front(), recording_start, segments);
  if (!outline) return invalid(outline.error().text);
  result.title = std::move(sections.front().title);
  result.summary = std::move(sections.front().summary);
  result.outline = std::move(*outline);
  return result;
}

}  // namespace vd::adapters::title_generator
