#pragma once
// The languages of recognition and of generated texts, and per-job overrides of both.

#include <optional>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace vd::domain {

enum class Language { Ja, En };
enum class RecognitionLanguage { Ja, En, Auto };

// The failure of a command-line language text; carries a fixed message only.
struct LanguageTextError {
  std::string_view message;
  bool operator==(const LanguageTextError&) const = default;
};

// Exact, case-sensitive, untrimmed: "ja" or "en"; otherwise "Expected ja or en".
Result<Language, LanguageTextError> language_from_text(std::string_view text);
// "ja", "en" or "auto"; otherwise "Expected ja, en, or auto".
Result<RecognitionLanguage, LanguageTextError> recognition_language_from_text(std::string_view text);

struct LanguageOverrides {
  std::optional<RecognitionLanguage> transcription_language;
  std::optional<Language> generation_language;
  bool operator==(const LanguageOverrides&) const = default;
};

const json::EnumDesc& json_describe(json::Tag<Language>);
const json::EnumDesc& json_describe(json::Tag<RecognitionLanguage>);
const json::RecordDesc& json_describe(json::Tag<LanguageOverrides>);

}  // namespace vd::domain
