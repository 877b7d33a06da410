#include "domain/transcription.hpp"

#include "common/text.hpp"

namespace vd::domain {

std::string TranscriptionKeywordError::text() const {
  if (kind == Kind::Empty) return "transcription keyword must not be empty";
  std::string shown;
  switch (character) {
    case '\r': shown = "\\r"; break;
    case '\n': shown = "\\n"; break;
    default: shown.assign(1, character); break;
  }
  return "transcription keyword must not contain forbidden character '" + shown + "'";
}

Result<TranscriptionKeyword, TranscriptionKeywordError> TranscriptionKeyword::parse(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return fail(TranscriptionKeywordError{TranscriptionKeywordError::Kind::Empty, 0});
  for (char forbidden : {'<', '>', '\r', '\n'}) {
    if (trimmed.find(forbidden) != std::string_view::npos)
      return fail(TranscriptionKeywordError{TranscriptionKeywordError::Kind::ForbiddenCharacter, forbidden});
  }
  return TranscriptionKeyword(std::string(trimmed));
}

}  // namespace vd::domain
