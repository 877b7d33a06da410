#include "domain/fixed_speech.hpp"

namespace vd::domain {

namespace {

TimedTextPart shifted_part(const TimedTextPart& p, uint64_t offset_ms) {
  TimedTextPart out = p;
  out.start_ms = saturating_add(p.start_ms, offset_ms);
  out.end_ms = saturating_add(p.end_ms, offset_ms);
  return out;
}

}  // namespace

FixedSpeech FixedSpeech::shifted(uint64_t offset_ms) const {
  FixedSpeech out;
  out.parts.reserve(parts.size());
  for (const auto& p : parts) out.parts.push_back(shifted_part(p, offset_ms));
  out.anchors.reserve(anchors.size());
  for (const auto& a : anchors) out.anchors.push_back(shifted_part(a, offset_ms));
  out.bounds_verified = bounds_verified;
  if (related_to) {
    TurnReference turn = *related_to;
    turn.start_ms = saturating_add(turn.start_ms, offset_ms);
    turn.end_ms = saturating_add(turn.end_ms, offset_ms);
    out.related_to = std::move(turn);
  }
  return out;
}

const json::RecordDesc& json_describe(json::Tag<TimedTextPart>) {
  static const auto d = json::record<TimedTextPart>(
      "TimedTextPart", json::Unknown::Ignore,
      {
          json::field<&TimedTextPart::start_byte, json::Usize>("start_byte"),
          json::field<&TimedTextPart::end_byte, json::Usize>("end_byte"),
          json::field<&TimedTextPart::start_ms>("start_ms"),
          json::field<&TimedTextPart::end_ms>("end_ms"),
          json::field<&TimedTextPart::bounds_verified>("bounds_verified",
                                                       {.defaulted = true, .skip = json::Skip::IfDefault}),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<TurnReference>) {
  static const auto d = json::record<TurnReference>("TurnReference", json::Unknown::Ignore,
                                                    {
                                                        json::field<&TurnReference::source>("source"),
                                                        json::field<&TurnReference::speaker_id>("speaker_id"),
                                                        json::field<&TurnReference::start_ms>("start_ms"),
                                                        json::field<&TurnReference::end_ms>("end_ms"),
                                                    });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<FixedSpeech>) {
  static const auto d = json::record<FixedSpeech>(
      "FixedSpeech", json::Unknown::Ignore,
      {
          json::field<&FixedSpeech::parts>("parts"),
          json::field<&FixedSpeech::anchors>("anchors", {.defaulted = true, .skip = json::Skip::IfEmpty}),
          json::field<&FixedSpeech::bounds_verified>("bounds_verified",
                                                     {.defaulted = true, .skip = json::Skip::IfDefault}),
          json::field<&FixedSpeech::related_to>("related_to", {.defaulted = true, .skip = json::Skip::IfAbsent}),
      });
  return d;
}

}  // namespace vd::domain
