#include "domain/speaker_candidates.hpp"

namespace vd::domain {

// Found by argument-dependent lookup, so it must live in this namespace, not an unnamed one.
const json::RecordDesc& json_describe(json::Tag<SpeakerCandidates::Selected>) {
  static const auto d = json::record<SpeakerCandidates::Selected>(
      "Selected", json::Unknown::Reject,
      {json::field<&SpeakerCandidates::Selected::additional_speakers>("additional_speakers")});
  return d;
}

namespace {

// The tagged form, which is also the only written form.
struct Explicit {
  std::variant<SpeakerCandidates::All, SpeakerCandidates::Selected> value;
};

const json::UnionDesc& json_describe(json::Tag<Explicit>) {
  static const auto d = json::tagged_union<Explicit>("Explicit", "mode", {json::unit("all"), json::fields("selected")});
  return d;
}

constexpr std::string_view kNoVariantMatched = "data did not match any variant of untagged enum Input";

}  // namespace

SpeakerCandidates SpeakerCandidates::from(std::vector<std::string> names) {
  if (names.empty()) return all();
  return selected(std::move(names));
}

const std::vector<std::string>* SpeakerCandidates::selected_names() const {
  const auto* s = std::get_if<Selected>(&value);
  return s ? &s->additional_speakers : nullptr;
}

ResolvedSpeakerCandidates SpeakerCandidates::resolve(const std::vector<std::string>& further) const {
  const auto* own = selected_names();
  if (!own) return ResolvedSpeakerCandidates{ResolvedSpeakerCandidates::All{}};
  std::vector<std::string> out;
  auto add = [&out](const std::string& name) {
    for (const std::string& have : out)
      if (have == name) return;
    out.push_back(name);
  };
  for (const std::string& name : further) add(name);
  for (const std::string& name : *own) add(name);
  return ResolvedSpeakerCandidates{ResolvedSpeakerCandidates::Selected{std::move(out)}};
}

const std::vector<std::string>* ResolvedSpeakerCandidates::selected_names() const {
  const auto* s = std::get_if<Selected>(&value);
  return s ? &s->speakers : nullptr;
}

json::Status json_read(json::Deserializer& d, SpeakerCandidates& out) {
  // Either form may fit, so the value is buffered once and tried against each in turn;
  // the reason a single form failed is not reported.
  json::Content content;
  VD_JSON_TRY(json::buffer_content(d, content));
  {
    Explicit tagged;
    json::ContentDeserializer cd(content);
    if (!json::Codec<Explicit>::read(cd, tagged)) {
      out.value = std::move(tagged.value);
      return nullptr;
    }
  }
  {
    std::vector<std::string> names;
    json::ContentDeserializer cd(content);
    if (!json::Codec<std::vector<std::string>>::read(cd, names)) {
      out = SpeakerCandidates::from(std::move(names));
      return nullptr;
    }
  }
  return json::custom_error(std::string(kNoVariantMatched));
}

void json_write(json::Writer& w, const SpeakerCandidates& v) { json::Codec<Explicit>::write(w, Explicit{v.value}); }

const json::AdjacentDesc& json_describe(json::Tag<ResolvedSpeakerCandidates>) {
  using R = ResolvedSpeakerCandidates;
  static const auto d = json::adjacently_tagged<R>("ResolvedSpeakerCandidates", "mode", "speakers",
                                                   {json::unit("all"), json::content<&R::Selected::speakers>("selected")});
  return d;
}

}  // namespace vd::domain
