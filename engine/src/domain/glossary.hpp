#pragma once
// Glossaries: named lists of recognition terms, and their binding to calendar events.

#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace vd::domain {

struct Glossary {
  std::string id;
  std::string name;
  // Keyword texts in the user's order; reading does not check them.
  std::vector<std::string> terms;
  bool operator==(const Glossary&) const = default;
};

// The calendar event a glossary is bound to. Its compact JSON text is part of stored
// fingerprints, so its keys and their order must not change.
struct GlossaryEvent {
  std::string account;
  std::string calendar;
  std::string series;
  std::string title;

  // `key` is the JSON array [account, calendar, series, null or a non-negative integer];
  // the fourth element is discarded. The title is trimmed of White_Space and may be empty.
  static Result<GlossaryEvent, json::Error> from_key(std::string_view key, std::string_view title);

  // Same account and calendar, and either the same series or the same non-empty title.
  bool matches(const GlossaryEvent& other) const;

  bool operator==(const GlossaryEvent&) const = default;
};

struct GlossaryBinding {
  GlossaryEvent event;
  std::vector<std::string> glossary_ids;
  bool operator==(const GlossaryBinding&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<Glossary>);
const json::RecordDesc& json_describe(json::Tag<GlossaryEvent>);
const json::RecordDesc& json_describe(json::Tag<GlossaryBinding>);

}  // namespace vd::domain
