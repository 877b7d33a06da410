#include "domain/glossary.hpp"

#include <cstdint>
#include <optional>

#include "common/text.hpp"

namespace vd::domain {

namespace {

// The event key: a four-element array whose last element is only checked.
struct EventKey {
  std::string account;
  std::string calendar;
  std::string series;
};

class EventKeyVisitor final : public json::Visitor {
 public:
  explicit EventKeyVisitor(EventKey& out) : out_(out) {}
  std::string expecting() const override { return "a tuple of size 4"; }
  json::Status visit_seq(json::SeqAccess& seq) override {
    std::optional<uint64_t> discarded;
    std::string* texts[] = {&out_.account, &out_.calendar, &out_.series};
    bool has = false;
    for (size_t i = 0; i < 3; ++i) {
      VD_JSON_TRY(seq.next_element([&](json::Deserializer& d) { return json::Codec<std::string>::read(d, *texts[i]); },
                                   has));
      if (!has) return json::invalid_length(i, expecting());
    }
    VD_JSON_TRY(seq.next_element(
        [&](json::Deserializer& d) { return json::Codec<std::optional<uint64_t>>::read(d, discarded); }, has));
    if (!has) return json::invalid_length(3, expecting());
    return nullptr;
  }

 private:
  EventKey& out_;
};

json::Status json_read(json::Deserializer& d, EventKey& out) {
  EventKeyVisitor v(out);
  return d.deserialize_tuple(v);
}

}  // namespace

Result<GlossaryEvent, json::Error> GlossaryEvent::from_key(std::string_view key, std::string_view title) {
  auto parsed = json::from_text<EventKey>(key);
  if (!parsed) return fail(std::move(parsed).error());
  EventKey& k = *parsed;
  return GlossaryEvent{std::move(k.account), std::move(k.calendar), std::move(k.series),
                       std::string(trim_white_space(title))};
}

bool GlossaryEvent::matches(const GlossaryEvent& other) const {
  if (account != other.account || calendar != other.calendar) return false;
  if (series == other.series) return true;
  return !title.empty() && title == other.title;
}

const json::RecordDesc& json_describe(json::Tag<Glossary>) {
  static const auto d = json::record<Glossary>("Glossary", json::Unknown::Ignore,
                                               {
                                                   json::field<&Glossary::id>("id"),
                                                   json::field<&Glossary::name>("name"),
                                                   json::field<&Glossary::terms>("terms"),
                                               });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<GlossaryEvent>) {
  static const auto d = json::record<GlossaryEvent>("GlossaryEvent", json::Unknown::Ignore,
                                                    {
                                                        json::field<&GlossaryEvent::account>("account"),
                                                        json::field<&GlossaryEvent::calendar>("calendar"),
                                                        json::field<&GlossaryEvent::series>("series"),
                                                        json::field<&GlossaryEvent::title>("title"),
                                                    });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<GlossaryBinding>) {
  static const auto d = json::record<GlossaryBinding>(
      "GlossaryBinding", json::Unknown::Ignore,
      {
          json::field<&GlossaryBinding::event>("event"),
          json::field<&GlossaryBinding::glossary_ids>("glossary_ids"),
      });
  return d;
}

}  // namespace vd::domain
