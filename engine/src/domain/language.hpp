#pragma once
// The languages of recognition and of generated texts, per-job overrides of both, and the
// language a transcription is asked for.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// The language of a transcription: automatic detection or one language code.
struct TranscriptionLanguage {
  std::optional<std::string> code{};  // empty: automatic detection

  static TranscriptionLanguage automatic() { return {}; }
  static TranscriptionLanguage of(std::string code) { return {std::move(code)}; }
  bool is_automatic() const { return !code.has_value(); }

  // "auto" for automatic detection, otherwise the code.
  std::string text() const { return code ? *code : std::string("auto"); }
  bool operator==(const TranscriptionLanguage&) const = default;
};

const json::EnumDesc& json_describe(json::Tag<Language>);
const json::EnumDesc& json_describe(json::Tag<RecognitionLanguage>);
const json::RecordDesc& json_describe(json::Tag<LanguageOverrides>);

}  // namespace vd::domain
