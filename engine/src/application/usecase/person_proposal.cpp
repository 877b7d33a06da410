#include "application/usecase/person_proposal.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_set>

#include "common/text.hpp"

namespace vd::usecase {

namespace {

constexpr std::size_t kMaxBaseBytes = 48;

// Lower-case ASCII letters and digits kept, capitals lowered, every other character one "_";
// then no "_" leads, trails or repeats.
std::string slug(std::string_view text) {
  std::string out;
  bool pending_separator = false;
  while (!text.empty()) {
    const auto d = decode_code_point(text);
    const std::size_t length = d ? d->length : 1;
    const char c = text[0];
    const bool keep = length == 1 && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'));
    if (keep) {
      if (pending_separator && !out.empty()) out += '_';
      pending_separator = false;
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else {
      pending_separator = true;
    }
    text.remove_prefix(length);
  }
  return out;
}

// `text` without control characters (U+0000..U+001F, U+007F..U+009F), trimmed.
std::string without_controls(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const auto d = decode_code_point(text);
    const std::size_t length = d ? d->length : 1;
    const bool control = d && (d->code_point < 0x20 || (d->code_point >= 0x7F && d->code_point <= 0x9F));
    if (!control) out.append(text.substr(0, length));
    text.remove_prefix(length);
  }
  return std::string(trim_white_space(out));
}

// A name with all whitespace removed and lower-cased, to spot two speakers of one name.
std::string name_key(std::string_view name) {
  std::string out;
  while (!name.empty()) {
    const auto d = decode_code_point(name);
    if (!d) {
      out += name[0];
      name.remove_prefix(1);
      continue;
    }
    if (!is_white_space(d->code_point)) append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(d->code_point))));
    name.remove_prefix(d->length);
  }
  return out;
}

}  // namespace

std::string free_identifier(const std::string& base, const ReservedIds& reserved) {
  std::unordered_set<std::string> taken;
  for (const std::string& id : reserved) taken.insert(ascii_lower(id));
  std::string candidate = base;
  for (std::uint64_t counter = 2; taken.contains(ascii_lower(candidate)); ++counter) {
    candidate = base + "_" + std::to_string(counter);
  }
  return candidate;
}

namespace person_proposal {

domain::PersonProposal defaults(const domain::PersonProposalInput& input, const ReservedIds& reserved) {
  const std::string_view name = trim_white_space(input.person.name);
  const std::string_view email = trim_white_space(input.person.email);

  domain::PersonProposal p;
  p.display_name = without_controls(name.empty() ? email : name);

  std::string base = slug(name);
  if (base.empty()) base = slug(email.substr(0, email.find('@')));
  if (base.empty()) base = "person";
  if (base.size() > kMaxBaseBytes) base.resize(kMaxBaseBytes);
  p.suggested_id = free_identifier(base, reserved);

  p.speaker_id = input.confirmed_speaker_id;
  p.match_status = input.confirmed_speaker_id ? domain::PersonMatch::Confirmed : domain::PersonMatch::Manual;
  return p;
}

Result<domain::PersonProposal, ports::CandidateClassificationError> suggest(
    const domain::PersonProposalInput& input, const ReservedIds& reserved,
    std::vector<domain::CandidateSpeaker> registered, ports::CandidateClassifier& classifier) {
  domain::PersonProposal p = defaults(input, reserved);
  if (input.confirmed_speaker_id || !input.match_existing) return p;
  p.match_status = domain::PersonMatch::Unresolved;
  if (registered.empty()) return p;

  domain::CandidateBatch batch;
  batch.attendees.push_back(input.person);
  batch.speakers = registered;
  if (!classifier.fits(batch)) return fail(ports::CandidateClassificationError{});
  auto decisions = classifier.classify(batch);
  if (!decisions) return fail(std::move(decisions).error());
  if (decisions->speaker_ids.size() != 1) return fail(ports::CandidateClassificationError{});
  const std::optional<std::string>& answered = decisions->speaker_ids.front();
  if (!answered) return p;

  const auto speaker = std::find_if(registered.begin(), registered.end(),
                                    [&](const domain::CandidateSpeaker& s) { return s.id == *answered; });
  if (speaker == registered.end()) return fail(ports::CandidateClassificationError{});
  const std::string key = name_key(speaker->name);
  const auto same_name = std::count_if(registered.begin(), registered.end(),
                                       [&](const domain::CandidateSpeaker& s) { return name_key(s.name) == key; });
  if (same_name < 2) {
    p.match_status = domain::PersonMatch::Suggested;
    p.speaker_id = *answered;
  }
  return p;
}

}  // namespace person_proposal

}  // namespace vd::usecase
