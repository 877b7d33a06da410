#include "cli/value_checks.hpp"

#include "cli/parser.hpp"
#include "cli/time_input.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "domain/calendar.hpp"

namespace vd::cli {

namespace {

std::optional<std::string> integer_message(std::string_view v, bool negative_allowed) {
  std::string_view digits = v;
  if (!digits.empty() && (digits.front() == '+' || (negative_allowed && digits.front() == '-'))) digits.remove_prefix(1);
  if (v.empty()) return std::string("cannot parse integer from empty string");
  if (digits.empty()) return std::string("invalid digit found in string");
  for (char c : digits)
    if (c < '0' || c > '9') return std::string("invalid digit found in string");
  if (negative_allowed && v.front() == '-') return std::string("number too small to fit in target type");
  return std::string("number too large to fit in target type");
}

template <class R>
std::optional<std::string> message_of(const R& r) {
  if (r.ok()) return std::nullopt;
  return r.error();
}

}  // namespace

Result<SourceSpeakerFilterValue, std::string> parse_speaker_filter(std::string_view text) {
  const auto eq = text.find('=');
  if (eq == std::string_view::npos) return fail(std::string("speaker filter must use SOURCE=SPEAKER_ID"));
  const std::string_view source = trim_white_space(text.substr(0, eq));
  const std::string_view id = trim_white_space(text.substr(eq + 1));
  SourceSpeakerFilterValue out;
  if (source == "microphone")
    out.source = SpeakerFilterSource::Microphone;
  else if (source == "application")
    out.source = SpeakerFilterSource::Application;
  else
    return fail("speaker filter source must be microphone or application: " + std::string(source));
  if (id.empty()) return fail(std::string("speaker filter ID must not be empty"));
  out.speaker_id = std::string(id);
  return out;
}

Result<std::string, std::string> parse_keyword(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return fail(std::string("transcription keyword must not be empty"));
  static constexpr std::pair<char, std::string_view> kForbidden[] = {
      {'<', "'<'"}, {'>', "'>'"}, {'\r', "'\\r'"}, {'\n', "'\\n'"}};
  for (const auto& [c, literal] : kForbidden)
    if (t.find(c) != std::string_view::npos)
      return fail("transcription keyword must not contain forbidden character " + std::string(literal));
  return std::string(t);
}

namespace checks {

std::optional<std::string> u64(std::string_view v) {
  if (parser::parse_u64(v)) return std::nullopt;
  return integer_message(v, false);
}

std::optional<std::string> u32(std::string_view v) {
  const auto n = parser::parse_i64(v);
  if (!n) return integer_message(v, true);
  if (*n < 0 || *n > 4294967295LL) return std::string(v) + " is not in 0..=4294967295";
  return std::nullopt;
}

std::optional<std::string> i64(std::string_view v) {
  if (parser::parse_i64(v)) return std::nullopt;
  return integer_message(v, true);
}

std::optional<std::string> datetime(std::string_view v) { return message_of(time_input::parse_datetime(v)); }
std::optional<std::string> duration(std::string_view v) { return message_of(time_input::parse_duration(v)); }
std::optional<std::string> offset(std::string_view v) { return message_of(time_input::parse_offset(v)); }
std::optional<std::string> speaker_filter(std::string_view v) { return message_of(parse_speaker_filter(v)); }
std::optional<std::string> keyword(std::string_view v) { return message_of(parse_keyword(v)); }

std::optional<std::string> language(std::string_view v) {
  if (v == "ja" || v == "en") return std::nullopt;
  return std::string("Expected ja or en");
}

std::optional<std::string> recognition_language(std::string_view v) {
  if (v == "ja" || v == "en" || v == "auto") return std::nullopt;
  return std::string("Expected ja, en, or auto");
}

std::optional<std::string> processing_location_choice(std::string_view v) {
  if (v == "default" || v == "local" || v == "cloud") return std::nullopt;
  return std::string("processing location must be default, local, or cloud");
}

std::optional<std::string> calendar_event(std::string_view v) {
  auto event = json::from_text<domain::CalendarEventOrigin>(v);
  if (!event.ok()) return "Invalid calendar event: " + event.error().message;
  if (trim_white_space(event.value().key).empty()) return std::string("Calendar event key must not be empty");
  return std::nullopt;
}

}  // namespace checks

}  // namespace vd::cli
