#include "application/usecase/speaker_name.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace vd::usecase::speaker_name {

namespace {

constexpr std::size_t kMaxBaseBytes = 96;

std::string without_white_space(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const auto d = decode_code_point(text);
    const std::size_t length = d ? d->length : 1;
    if (!d || !is_white_space(d->code_point)) out.append(text.substr(0, length));
    text.remove_prefix(length);
  }
  return out;
}

bool holds_ideograph(std::string_view text) {
  while (!text.empty()) {
    const auto d = decode_code_point(text);
    if (d && d->code_point >= 0x3400 && d->code_point <= 0x9FFF) return true;
    text.remove_prefix(d ? d->length : 1);
  }
  return false;
}

// Capitals lowered; spaces, hyphens and apostrophes become "_".
std::string name_slug(const std::string& text) {
  std::string out = ascii_lower(text);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == ' ' || c == '-' || c == '\''; }, '_');
  return out;
}

}  // namespace

std::optional<domain::NameProposal> propose(const domain::NameInput& input, const ReservedIds& reserved,
                                            ports::NameGenerator& generator) {
  if (!input.valid()) return std::nullopt;
  auto generated = generator.generate(input);
  if (!generated || !generated->valid()) return std::nullopt;
  domain::NameComponents components = std::move(*generated);

  if (!components.japanese_name.empty() &&
      without_white_space(input.name).find(without_white_space(components.japanese_name)) == std::string::npos) {
    return std::nullopt;
  }
  if (holds_ideograph(input.name) && components.status == domain::NameStatus::Suggested &&
      std::find(components.warnings.begin(), components.warnings.end(), domain::NameWarning::ReadingUnconfirmed) ==
          components.warnings.end()) {
    components.warnings.push_back(domain::NameWarning::ReadingUnconfirmed);
  }

  domain::NameProposal proposal;
  if (components.status == domain::NameStatus::Insufficient) {
    proposal.components = std::move(components);
    return proposal;
  }

  const std::string base = name_slug(components.firstname) + "_" + name_slug(components.lastname);
  if (base.size() > kMaxBaseBytes || base == "unknown" || base.starts_with("unknown_")) return std::nullopt;
  proposal.suggested_id = free_identifier(base, reserved);
  proposal.display_name_en = components.firstname + " " + components.lastname;
  proposal.display_name_ja = components.japanese_name.empty()
                                 ? proposal.display_name_en
                                 : components.japanese_name + "(" + ascii_lower(components.lastname) + ")";
  proposal.components = std::move(components);
  return proposal;
}

}  // namespace vd::usecase::speaker_name
