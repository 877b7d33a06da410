#pragma once
// Recognition keywords: terms that speech recognition should expect.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd::domain {

struct TranscriptionKeywordError {
  enum class Kind { Empty, ForbiddenCharacter };
  Kind kind = Kind::Empty;
  // For ForbiddenCharacter: one of '<', '>', '\r', '\n'.
  char character = 0;

  // "transcription keyword must not be empty", or
  // "transcription keyword must not contain forbidden character '<'" (with '\r', '\n' escaped).
  std::string text() const;
  bool operator==(const TranscriptionKeywordError&) const = default;
};

// A term that is not blank, has no White_Space at either end and holds none of "<", ">",
// carriage return or line feed. Made only by parse().
class TranscriptionKeyword {
 public:
  // Trims White_Space from both ends, then refuses an empty text and looks for "<", ">",
  // "\r", "\n" in that order, each over the whole text; the first one found is reported.
  static Result<TranscriptionKeyword, TranscriptionKeywordError> parse(std::string_view text);

  const std::string& text() const { return text_; }
  bool operator==(const TranscriptionKeyword&) const = default;

 private:
  explicit TranscriptionKeyword(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace vd::domain
