#include "adapters/conversation_library/run_records.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

namespace vd::adapters {
namespace {

using ports::TranscriptionListStoreError;

// A member of an unparsed value that counts only as a non-negative JSON integer.
std::optional<std::uint64_t> integer_member(const std::optional<json::Value>& value, std::string_view key) {
  if (!value) return std::nullopt;
  const json::Value* member = value->find(key);
  if (member == nullptr) return std::nullopt;
  if (const auto* u = member->as_u64()) return *u;
  return std::nullopt;
}

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (text && !is_blank(*text)) return text;
  return std::nullopt;
}

bool filters(const domain::SpeakerOutputFilter& filter) {
  return !std::holds_alternative<domain::SpeakerOutputFilter::All>(filter.value);
}

std::optional<std::uint64_t> derive_start(const StoredRunMetadata& m) {
  if (auto origin = integer_member(m.origin, "start_unix_ms")) return origin;
  if (m.started_at_unix_ms) return m.started_at_unix_ms;
  if (m.source_outcomes && !m.source_outcomes->empty()) {
    std::uint64_t earliest = std::numeric_limits<std::uint64_t>::max();
    for (const auto& o : *m.source_outcomes) earliest = std::min(earliest, o.started_at_unix_ms);
    return earliest;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> derive_duration(const StoredRunMetadata& m) {
  const auto start = integer_member(m.origin, "start_unix_ms");
  const auto end = integer_member(m.origin, "end_unix_ms");
  if (start && end && *end >= *start) return *end - *start;
  if (m.recording_duration_ms) return m.recording_duration_ms;
  if (!m.source_outcomes || !m.source_settings || m.source_outcomes->empty()) return std::nullopt;

  std::uint64_t earliest = std::numeric_limits<std::uint64_t>::max();
  for (const auto& o : *m.source_outcomes) earliest = std::min(earliest, o.started_at_unix_ms);
  std::optional<std::uint64_t> latest_end;
  for (const auto& o : *m.source_outcomes) {
    const auto match = std::find_if(m.source_settings->begin(), m.source_settings->end(),
                                    [&](const StoredMixedSourceSettings& s) { return s.source == o.source; });
    if (match == m.source_settings->end()) continue;
    const std::uint64_t ends = saturating_add_ms(o.started_at_unix_ms, match->recording_duration_ms);
    latest_end = std::max(latest_end.value_or(0), ends);
  }
  if (!latest_end) return std::nullopt;
  return *latest_end > earliest ? *latest_end - earliest : 0;
}

// The language named under `key` of `record`, when it names one.
std::optional<domain::Language> language_at(const json::Value& record, std::string_view key) {
  const json::Value* language = record.find(key);
  const std::string* code = language ? language->as_string() : nullptr;
  if (code == nullptr) return std::nullopt;
  auto parsed = domain::language_from_text(*code);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::optional<std::string> derive_summary_error(const StoredRunMetadata& m) {
  if (m.last_summary_error) return m.last_summary_error;
  if (!m.title_generation) return std::nullopt;
  const json::Value* method = m.title_generation->find("method");
  const std::string* method_text = method ? method->as_string() : nullptr;
  if (method_text == nullptr || (*method_text != "failed" && *method_text != "not_generated")) return std::nullopt;
  const json::Value* message = m.title_generation->find("error_message");
  if (message != nullptr && message->as_string() != nullptr) return *message->as_string();
  return std::string("Summary generation failed");
}

}  // namespace

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

RunMetadataTitle derive_metadata_title(const StoredRunMetadata& m) {
  RunMetadataTitle t;
  t.started_at_unix_ms = derive_start(m);
  t.duration_ms = derive_duration(m);
  t.summary_error = derive_summary_error(m);
  if (m.title_generation) {
    const json::Value* method = m.title_generation->find("method");
    const std::string* method_text = method ? method->as_string() : nullptr;
    t.finished = method_text != nullptr && *method_text != "pending";
    t.language = language_at(*m.title_generation, "language");
  }
  t.title = non_blank(m.title);
  t.display_title = non_blank(m.display_title);
  if (!t.display_title) t.display_title = t.title;
  if (!t.display_title && m.calendar_event) t.display_title = non_blank(m.calendar_event->title);
  t.summary = non_blank(m.summary);
  t.outline = m.outline;
  t.calendar_event = m.calendar_event;
  t.speaker_output_filtered = filters(m.speaker_output_filter);
  if (m.source_settings) {
    for (const auto& s : *m.source_settings) t.speaker_output_filtered |= filters(s.speaker_output_filter);
  }
  return t;
}

Result<StoredRunMetadata, Error> parse_run_metadata(std::string_view text) {
  auto parsed = json::from_text<StoredRunMetadata>(text);
  if (!parsed) return fail(std::move(parsed).error().message);
  return std::move(parsed).value();
}

Result<std::optional<RunMetadataTitle>, TranscriptionListStoreError> read_metadata_title(
    const std::filesystem::path& path, std::optional<std::string>* text_out) {
  auto text = read_file(path);
  if (!text) {
    if (text.error().code == ENOENT) return std::optional<RunMetadataTitle>();
    return fail(TranscriptionListStoreError::read_run(text.error().text));
  }
  auto parsed = parse_run_metadata(*text);
  if (!parsed) return fail(TranscriptionListStoreError::parse_run(std::move(parsed).error().text));
  RunMetadataTitle title = derive_metadata_title(*parsed);
  // Before anything was generated, the language the run asked for when it started.
  if (!title.language) {
    if (auto value = json::parse(*text); value) {
      if (const json::Value* conditions = value->find("start_conditions"))
        title.language = language_at(*conditions, "generation_language");
    }
  }
  if (text_out != nullptr) *text_out = std::move(*text);
  return std::optional<RunMetadataTitle>(std::move(title));
}

}  // namespace vd::adapters
