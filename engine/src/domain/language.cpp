#include "domain/language.hpp"

namespace vd::domain {

Result<Language, LanguageTextError> language_from_text(std::string_view text) {
  if (text == "ja") return Language::Ja;
  if (text == "en") return Language::En;
  return fail(LanguageTextError{"Expected ja or en"});
}

Result<RecognitionLanguage, LanguageTextError> recognition_language_from_text(std::string_view text) {
  if (text == "ja") return RecognitionLanguage::Ja;
  if (text == "en") return RecognitionLanguage::En;
  if (text == "auto") return RecognitionLanguage::Auto;
  return fail(LanguageTextError{"Expected ja, en, or auto"});
}

const json::EnumDesc& json_describe(json::Tag<Language>) {
  static const auto d = json::enumeration<Language>("Language", {{Language::Ja, "ja"}, {Language::En, "en"}});
  return d;
}

const json::EnumDesc& json_describe(json::Tag<RecognitionLanguage>) {
  static const auto d = json::enumeration<RecognitionLanguage>(
      "RecognitionLanguage",
      {{RecognitionLanguage::Ja, "ja"}, {RecognitionLanguage::En, "en"}, {RecognitionLanguage::Auto, "auto"}});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<LanguageOverrides>) {
  static const auto d = json::record<LanguageOverrides>(
      "LanguageOverrides", json::Unknown::Ignore,
      {
          json::field<&LanguageOverrides::transcription_language>("transcription_language",
                                                                   {.defaulted = true, .skip = json::Skip::IfAbsent}),
          json::field<&LanguageOverrides::generation_language>("generation_language",
                                                               {.defaulted = true, .skip = json::Skip::IfAbsent}),
      });
  return d;
}

}  // namespace vd::domain
