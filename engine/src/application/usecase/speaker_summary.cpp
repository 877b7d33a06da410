#include "application/usecase/speaker_summary.hpp"

#include <algorithm>
#include <set>

#include "common/hash.hpp"
#include "common/text.hpp"

namespace vd::usecase::speaker_summary {

namespace {

constexpr std::size_t kMaxInputChars = 100000;
constexpr std::size_t kMaxItems = 30;
constexpr std::size_t kMaxTextChars = 800;
constexpr std::size_t kMaxEvidencePerItem = 20;

json::Value ids_value(const std::vector<std::uint64_t>& ids) {
  json::Array out;
  for (std::uint64_t id : ids) out.emplace_back(id);
  return json::Value(std::move(out));
}

std::vector<std::uint64_t> local_ids(std::size_t n) {
  std::vector<std::uint64_t> ids(n);
  for (std::size_t i = 0; i < n; ++i) ids[i] = i;
  return ids;
}

}  // namespace

std::string Error::text() const {
  switch (kind) {
    case Kind::DailyLimit: return kRateLimited;
    case Kind::Paused: return kPaused;
    case Kind::Failed:
    case Kind::RetryLater: break;
  }
  return code;
}

const json::RecordDesc& json_describe(json::Tag<Evidence>) {
  using E = Evidence;
  static const auto d = json::record<E>("Evidence", json::Unknown::Ignore,
                                        {
                                            json::field<&E::run_id>("run_id"),
                                            json::field<&E::title>("title"),
                                            json::field<&E::index>("index"),
                                            json::field<&E::segment>("segment"),
                                            json::field<&E::context>("context"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Item>) {
  static const auto d = json::record<Item>("Item", json::Unknown::Ignore,
                                           {
                                               json::field<&Item::section>("section"),
                                               json::field<&Item::text>("text"),
                                               json::field<&Item::evidence_ids>("evidence_ids"),
                                           });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Summary>) {
  static const auto d = json::record<Summary>("Summary", json::Unknown::Ignore, {json::field<&Summary::items>("items")});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<State>) {
  using S = State;
  static const auto d = json::record<S>("State", json::Unknown::Ignore,
                                        {
                                            json::field<&S::enabled>("enabled"),
                                            json::field<&S::next_check_ms>("next_check_ms"),
                                            json::field<&S::generated_at_ms>("generated_at_ms"),
                                            json::field<&S::fingerprint>("fingerprint"),
                                            json::field<&S::generation_policy>("generation_policy", {.defaulted = true}),
                                            json::field<&S::evidence>("evidence"),
                                            json::field<&S::summary>("summary"),
                                            json::field<&S::error>("error"),
                                            json::field<&S::stale>("stale", {.defaulted = true}),
                                            json::field<&S::updating>("updating", {.defaulted = true}),
                                        });
  return d;
}

Result<std::string, Error> fingerprint(const std::vector<Evidence>& evidence, const std::string& label) {
  const std::string text = "[2," + json::to_compact(label) + "," + json::to_compact(evidence) + "]";
  return sha256_hex(text);
}

Result<std::string, Error> input(const json::Array& records, const std::vector<std::uint64_t>& ids) {
  std::string text =
      json::Value(json::Object{{"evidence_ids", ids_value(ids)}, {"records", json::Value(records)}}).to_compact();
  const auto chars = count_scalar_values(text);
  if (!chars || *chars > kMaxInputChars) return fail(Error::failed(kInputTooLarge));
  return text;
}

bool valid(const Summary& summary, const std::vector<std::uint64_t>& allowed_ids) {
  if (summary.items.size() > kMaxItems) return false;
  const std::set<std::uint64_t> allowed(allowed_ids.begin(), allowed_ids.end());
  for (const Item& item : summary.items) {
    if (item.section != "about" && item.section != "recent" && item.section != "changes") return false;
    const auto chars = count_scalar_values(item.text);
    if (trim_white_space(item.text).empty() || !chars || *chars > kMaxTextChars) return false;
    if (item.evidence_ids.empty() || item.evidence_ids.size() > kMaxEvidencePerItem) return false;
    for (std::uint64_t id : item.evidence_ids) {
      if (!allowed.contains(id)) return false;
    }
  }
  return true;
}

Result<Summary, Error> generate_part(const json::Array& records, const std::vector<std::uint64_t>& source_ids,
                                     Generator& generator) {
  const std::vector<std::uint64_t> local = local_ids(source_ids.size());
  auto text = input(records, local);
  if (!text) return fail(std::move(text).error());
  auto summary = generator.generate(*text);
  if (!summary) return fail(std::move(summary).error());
  if (!valid(*summary, local)) return fail(Error::failed(kInvalidOutput));
  for (Item& item : summary->items) {
    for (std::uint64_t& id : item.evidence_ids) id = source_ids[static_cast<std::size_t>(id)];
  }
  return std::move(*summary);
}

Result<Summary, Error> reduce(const std::vector<Summary>& parts, const std::vector<Evidence>& evidence,
                              Generator& generator) {
  if (parts.size() == 1) return parts.front();

  std::vector<std::uint64_t> combined;
  for (const Summary& part : parts) {
    for (const Item& item : part.items) combined.insert(combined.end(), item.evidence_ids.begin(), item.evidence_ids.end());
  }
  std::sort(combined.begin(), combined.end());
  combined.erase(std::unique(combined.begin(), combined.end()), combined.end());
  if (combined.empty()) return Summary{};
  // Ids are positions in the evidence list; one beyond it cannot be cited.
  if (combined.back() >= evidence.size()) return fail(Error::failed(kInvalidOutput));

  json::Array records;
  for (const Summary& part : parts) {
    for (const Item& item : part.items) {
      json::Array claim_ids;
      json::Array dates;
      std::vector<Evidence> cited;
      for (std::uint64_t id : item.evidence_ids) {
        const auto position = std::lower_bound(combined.begin(), combined.end(), id) - combined.begin();
        claim_ids.emplace_back(static_cast<std::uint64_t>(position));
        cited.push_back(evidence[static_cast<std::size_t>(id)]);
        dates.emplace_back(cited.back().segment.segment.start_ms);
      }
      auto sources = fingerprint(cited, "");
      if (!sources) return fail(std::move(sources).error());
      json::Object claim{{"section", json::Value(item.section)},
                         {"text", json::Value(item.text)},
                         {"evidence_ids", json::Value(std::move(claim_ids))}};
      records.emplace_back(json::Object{{"claim", json::Value(std::move(claim))},
                                        {"dates_ms", json::Value(std::move(dates))},
                                        {"sources", json::Value(std::move(*sources))}});
    }
  }

  if (input(records, local_ids(combined.size())) || parts.size() <= 2) {
    return generate_part(records, combined, generator);
  }
  const auto half = static_cast<std::ptrdiff_t>(parts.size() / 2);
  auto first = reduce(std::vector<Summary>(parts.begin(), parts.begin() + half), evidence, generator);
  if (!first) return fail(std::move(first).error());
  auto second = reduce(std::vector<Summary>(parts.begin() + half, parts.end()), evidence, generator);
  if (!second) return fail(std::move(second).error());
  return reduce({std::move(*first), std::move(*second)}, evidence, generator);
}

}  // namespace vd::usecase::speaker_summary
