#pragma once
// Value checks plugged into the command tree. Each returns the message that the parser
// appends to its invalid-value error, or nothing when the value is acceptable.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd::cli {

enum class SpeakerFilterSource { Microphone, Application };

struct SourceSpeakerFilterValue {
  SpeakerFilterSource source = SpeakerFilterSource::Microphone;
  std::string speaker_id;
  bool operator==(const SourceSpeakerFilterValue&) const = default;
};

// "SOURCE=SPEAKER_ID" with SOURCE microphone or application; both parts trimmed.
Result<SourceSpeakerFilterValue, std::string> parse_speaker_filter(std::string_view text);
// A transcription keyword: trimmed, not empty, none of '<', '>', '\r', '\n'.
Result<std::string, std::string> parse_keyword(std::string_view text);

namespace checks {
std::optional<std::string> u64(std::string_view v);
std::optional<std::string> u32(std::string_view v);
std::optional<std::string> i64(std::string_view v);
std::optional<std::string> datetime(std::string_view v);
std::optional<std::string> duration(std::string_view v);
std::optional<std::string> offset(std::string_view v);
std::optional<std::string> speaker_filter(std::string_view v);
std::optional<std::string> keyword(std::string_view v);
std::optional<std::string> language(std::string_view v);
std::optional<std::string> recognition_language(std::string_view v);
std::optional<std::string> processing_location_choice(std::string_view v);
std::optional<std::string> calendar_event(std::string_view v);
}  // namespace checks

}  // namespace vd::cli
