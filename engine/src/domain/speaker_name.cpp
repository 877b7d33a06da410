#include "domain/speaker_name.hpp"

#include <algorithm>
#include <string_view>

#include "common/text.hpp"

namespace vd::domain {

namespace {

constexpr size_t kMaxInputBytes = 512;
constexpr size_t kMaxJapaneseNameBytes = 256;
constexpr size_t kMaxNamePartBytes = 64;
constexpr size_t kMaxWarnings = 3;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// 1 to 64 bytes of ASCII letters in pieces joined by single spaces, apostrophes or hyphens.
bool valid_name_part(std::string_view part) {
  if (part.empty() || part.size() > kMaxNamePartBytes) return false;
  bool piece_open = false;
  for (char c : part) {
    if (c == ' ' || c == '\'' || c == '-') {
      if (!piece_open) return false;
      piece_open = false;
    } else if (is_ascii_letter(c)) {
      piece_open = true;
    } else {
      return false;
    }
  }
  return piece_open;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool valid_japanese_name(std::string_view name) {
  if (name.size() > kMaxJapaneseNameBytes) return false;
  if (trim_white_space(name).size() != name.size()) return false;
  bool has_kana_or_ideograph = false;
  while (!name.empty()) {
    const auto d = decode_code_point(name);
    if (!d) return false;
    const char32_t c = d->code_point;
    if (is_control(c) || c == U'(' || c == U')' || c == U'\uFF08' || c == U'\uFF09') return false;
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF)) has_kana_or_ideograph = true;
    name.remove_prefix(d->length);
  }
  return has_kana_or_ideograph;
}

}  // namespace

bool NameInput::valid() const {
  return !trim_white_space(name).empty() && name.size() <= kMaxInputBytes && !contains_control_character(name) &&
         email.size() <= kMaxInputBytes && !contains_control_character(email);
}

bool NameComponents::valid() const {
  if (!japanese_name.empty() && !valid_japanese_name(japanese_name)) return false;
  if (warnings.size() > kMaxWarnings) return false;
  for (size_t i = 0; i < warnings.size(); ++i) {
    if (std::find(warnings.begin() + static_cast<std::ptrdiff_t>(i) + 1, warnings.end(), warnings[i]) !=
        warnings.end()) {
      return false;
    }
  }
  if (status == NameStatus::Insufficient) {
    return firstname.empty() && lastname.empty() && japanese_name.empty() &&
           std::find(warnings.begin(), warnings.end(), NameWarning::IncompleteName) != warnings.end();
  }
  return valid_name_part(firstname) && valid_name_part(lastname);
}

const json::RecordDesc& json_describe(json::Tag<NameInput>) {
  static const auto d = json::record<NameInput>("NameInput", json::Unknown::Reject,
                                                {
                                                    json::field<&NameInput::name>("name"),
                                                    json::field<&NameInput::email>("email"),
                                                });
  return d;
}

const json::EnumDesc& json_describe(json::Tag<NameStatus>) {
  static const auto d = json::enumeration<NameStatus>("NameStatus", {
                                                                        {NameStatus::Suggested, "suggested"},
                                                                        {NameStatus::Insufficient, "insufficient"},
                                                                    });
  return d;
}

const json::EnumDesc& json_describe(json::Tag<NameWarning>) {
  static const auto d =
      json::enumeration<NameWarning>("NameWarning", {
                                                        {NameWarning::ReadingUnconfirmed, "reading_unconfirmed"},
                                                        {NameWarning::OrderUnconfirmed, "order_unconfirmed"},
                                                        {NameWarning::IncompleteName, "incomplete_name"},
                                                    });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<NameComponents>) {
  using N = NameComponents;
  static const auto d = json::record<N>("NameComponents", json::Unknown::Reject,
                                        {
                                            json::field<&N::status>("status"),
                                            json::field<&N::firstname>("firstname"),
                                            json::field<&N::lastname>("lastname"),
                                            json::field<&N::japanese_name>("japanese_name"),
                                            json::field<&N::warnings>("warnings"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<NameProposal>) {
  using P = NameProposal;
  static const auto d = json::record<P>("NameProposal", json::Unknown::Ignore,
                                        {
                                            json::field<&P::components>("components"),
                                            json::field<&P::display_name_ja>("display_name_ja"),
                                            json::field<&P::display_name_en>("display_name_en"),
                                            json::field<&P::suggested_id>("suggested_id"),
                                        });
  return d;
}

}  // namespace vd::domain
