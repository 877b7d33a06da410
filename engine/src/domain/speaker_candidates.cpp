#include "domain/speaker_candidates.hpp"

#include <optional>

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

// The "mode" of a resolved value, read as a variant name.
struct ResolvedMode {
  size_t index = 0;
};

const std::vector<std::string_view>& resolved_mode_names() {
  static const std::vector<std::string_view> names = {"all", "selected"};
  return names;
}

json::Status json_read(json::Deserializer& d, ResolvedMode& out) {
  json::VariantIdVisitor id(resolved_mode_names());
  VD_JSON_TRY(d.deserialize_identifier(id));
  out.index = id.index;
  return nullptr;
}

void json_write(json::Writer& w, const ResolvedMode& v) { w.string(resolved_mode_names()[v.index]); }

struct ResolvedWire {
  ResolvedMode mode;
  std::optional<std::vector<std::string>> speakers;
};

const json::RecordDesc& json_describe(json::Tag<ResolvedWire>) {
  static const auto d = json::record<ResolvedWire>(
      "ResolvedSpeakerCandidates", json::Unknown::Ignore,
      {json::field<&ResolvedWire::mode>("mode"),
       json::field<&ResolvedWire::speakers>("speakers", {.skip = json::Skip::IfAbsent})});
  return d;
}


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

json::Status json_read(json::Deserializer& d, ResolvedSpeakerCandidates& out) {
  ResolvedWire wire;
  VD_JSON_TRY(json::Codec<ResolvedWire>::read(d, wire));
  if (wire.mode.index == 0) {
    if (wire.speakers) return json::invalid_type(json::Unexpected::seq(), "unit variant ResolvedSpeakerCandidates::All");
    out.value = ResolvedSpeakerCandidates::All{};
    return nullptr;
  }
  if (!wire.speakers) return json::missing_field("speakers");
  out.value = ResolvedSpeakerCandidates::Selected{std::move(*wire.speakers)};
  return nullptr;
}

void json_write(json::Writer& w, const ResolvedSpeakerCandidates& v) {
  ResolvedWire wire;
  if (const auto* names = v.selected_names()) {
    wire.mode.index = 1;
    wire.speakers = *names;
  }
  json::Codec<ResolvedWire>::write(w, wire);
}

}  // namespace vd::domain
