#include "adapters/speaker_summary/scheduler.hpp"

#include <algorithm>
#include <tuple>

#include "adapters/conversation_library/transcription_list_store.hpp"
#include "common/hash.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters::speaker_summary {

namespace fs = std::filesystem;
namespace core = usecase::speaker_summary;
using core::Evidence;
using core::Item;
using core::Summary;

namespace {

constexpr std::uint64_t kLeaseMs = 900000;
constexpr std::uint64_t kCheckIntervalMs = 259200000;
constexpr std::uint64_t kShortRetryMs = 60000;
constexpr std::size_t kMaxNewRequests = 5;
constexpr std::size_t kUnitBudget = 100000;
constexpr std::size_t kUnitBase = 64;
constexpr std::size_t kRecordOverhead = 24;
constexpr std::size_t kMaxRecordChars = kUnitBudget - kUnitBase - kRecordOverhead;
constexpr std::uint64_t kBlockPositions = 256;
constexpr std::size_t kReduceGroup = 8;

json::Value person(const ports::QuerySegment& s) {
  return json::Value(json::Object{{"speaker_id", json::Value(s.segment.speaker_id)},
                                  {"name", json::Value(s.speaker_display_name)},
                                  {"text", json::Value(s.segment.text)}});
}

bool same_utterance(const ports::QuerySegment& a, const ports::QuerySegment& b) {
  return a.segment.start_ms == b.segment.start_ms && a.segment.end_ms == b.segment.end_ms &&
         a.segment.speaker_id == b.segment.speaker_id;
}

// The record one piece of evidence is sent as, numbered `id` within its unit.
json::Value record(const Evidence& e, const std::string& source, std::uint64_t id) {
  json::Array context;
  for (const auto& c : e.context) {
    if (!same_utterance(c, e.segment)) context.push_back(person(c));
  }
  return json::Value(json::Object{{"id", json::Value(id)},
                                  {"source", json::Value(source)},
                                  {"date_ms", json::Value(e.segment.segment.start_ms)},
                                  {"target", person(e.segment)},
                                  {"context", json::Value(std::move(context))}});
}

struct Unit {
  json::Array records;
  std::vector<std::uint64_t> source_ids;  // positions in the evidence list
  std::size_t chars = kUnitBase;
};

// Cuts the evidence into units of one conversation and one block of 256 transcript positions
// whose records fit the input budget together.
Result<std::vector<Unit>, Error> units(const std::vector<Evidence>& evidence) {
  std::vector<Unit> out;
  Unit unit;
  const auto close = [&] {
    if (!unit.records.empty()) out.push_back(std::exchange(unit, Unit{}));
  };
  for (std::size_t i = 0; i < evidence.size(); ++i) {
    const Evidence& e = evidence[i];
    if (!unit.source_ids.empty()) {
      const Evidence& last = evidence[unit.source_ids.back()];
      if (last.run_id != e.run_id || last.index / kBlockPositions != e.index / kBlockPositions) close();
    }
    auto source = core::fingerprint({e}, "");
    if (!source) return fail(std::move(source).error());
    const auto measure = [&](std::uint64_t id) -> Result<std::pair<json::Value, std::size_t>, Error> {
      json::Value r = record(e, *source, id);
      const auto chars = count_scalar_values(r.to_compact());
      if (!chars) return fail(invalid_data());
      return std::make_pair(std::move(r), *chars);
    };
    auto measured = measure(unit.records.size());
    if (!measured) return fail(std::move(measured).error());
    if (!unit.records.empty() && unit.chars + measured->second + kRecordOverhead > kUnitBudget) {
      close();
      measured = measure(0);
      if (!measured) return fail(std::move(measured).error());
    }
    if (measured->second > kMaxRecordChars) return fail(Error::failed(core::kInputTooLarge));
    unit.chars += measured->second + kRecordOverhead;
    unit.records.push_back(std::move(measured->first));
    unit.source_ids.push_back(i);
  }
  close();
  return out;
}

// Generates every unit, then reduces the partial summaries eight at a time until one is left.
Result<Summary, Error> summarize(const std::vector<Evidence>& evidence, core::Generator& generator) {
  if (evidence.empty()) return Summary{};
  auto cut = units(evidence);
  if (!cut) return fail(std::move(cut).error());
  std::vector<Summary> parts;
  for (const Unit& u : *cut) {
    auto part = core::generate_part(u.records, u.source_ids, generator);
    if (!part) return fail(std::move(part).error());
    parts.push_back(std::move(*part));
  }
  while (parts.size() > 1) {
    std::vector<Summary> reduced;
    for (std::size_t at = 0; at < parts.size(); at += kReduceGroup) {
      const auto end = std::min(parts.size(), at + kReduceGroup);
      std::vector<Summary> group(std::make_move_iterator(parts.begin() + static_cast<std::ptrdiff_t>(at)),
                                 std::make_move_iterator(parts.begin() + static_cast<std::ptrdiff_t>(end)));
      auto one = core::reduce(group, evidence, generator);
      if (!one) return fail(std::move(one).error());
      reduced.push_back(std::move(*one));
    }
    parts = std::move(reduced);
  }
  return std::move(parts.front());
}

Result<std::string, Error> material_fingerprint(const Roots& roots, const std::string& speaker_id,
                                                std::vector<Evidence>* evidence_out) {
  auto evidence = material(roots, speaker_id);
  if (!evidence) return fail(std::move(evidence).error());
  auto fp = core::fingerprint(*evidence, roots.language);
  if (!fp) return fail(std::move(fp).error());
  if (evidence_out) *evidence_out = std::move(*evidence);
  return std::move(*fp);
}

// Regenerates the summary when its material or the policy changed, and publishes it into
// `state` (saved) once the material is confirmed unchanged.
Result<void, Error> generation_pass(const Roots& roots, const std::string& speaker_id, State& state,
                                    core::Generator& cloud) {
  auto policy = cloud.policy();
  if (!policy) return fail(std::move(policy).error());
  std::vector<Evidence> evidence;
  auto fp = material_fingerprint(roots, speaker_id, &evidence);
  if (!fp) return fail(std::move(fp).error());
  if (state.summary && *fp == state.fingerprint && *policy == state.generation_policy) return {};

  auto cached = CachedGenerator::open(roots, cache_path(roots.storage_root, speaker_id), cloud, roots.language, *policy);
  if (!cached) return fail(std::move(cached).error());
  auto summary = summarize(evidence, *cached);
  if (!summary) return fail(std::move(summary).error());

  if (auto r = registered(roots, speaker_id); !r) return fail(std::move(r).error());
  auto on = enabled(roots);
  if (!on) return fail(std::move(on).error());
  if (!*on) return fail(Error::paused());
  auto again = material_fingerprint(roots, speaker_id, nullptr);
  if (!again) return fail(std::move(again).error());
  if (*again != *fp) return fail(Error::retry_later(kSourceChanged, saturating_add_ms(platform::effects().wall_ms(), kShortRetryMs)));

  const std::uint64_t now = platform::effects().wall_ms();
  state.evidence = std::move(evidence);
  state.summary = std::move(*summary);
  state.fingerprint = std::move(*fp);
  state.generation_policy = std::move(*policy);
  state.generated_at_ms = now;
  state.error.reset();
  state.stale = false;
  state.next_check_ms = saturating_add_ms(now, kCheckIntervalMs);
  if (auto r = save(path(roots.storage_root, speaker_id), state); !r) return fail(std::move(r).error());
  return cached->prune();
}

// Records the pass's outcome in the state; a deadline to share is returned for daily-limit.json.
std::optional<std::uint64_t> record_outcome(State& state, const Result<void, Error>& outcome) {
  const std::uint64_t now = platform::effects().wall_ms();
  if (outcome) {
    state.next_check_ms = saturating_add_ms(now, kCheckIntervalMs);
    state.error.reset();
    state.stale = false;
    return std::nullopt;
  }
  const Error& e = outcome.error();
  state.stale = true;
  switch (e.kind) {
    case Error::Kind::Paused:
      state.next_check_ms = now;
      state.error.reset();
      return std::nullopt;
    case Error::Kind::DailyLimit:
      state.next_check_ms = e.until_ms;
      state.error = core::kRateLimited;
      return e.until_ms;
    case Error::Kind::RetryLater:
      state.next_check_ms = e.until_ms;
      if (e.code == kPending) {
        state.error.reset();
        return std::nullopt;
      }
      state.error = e.code;
      if (e.code == core::kRateLimited) return e.until_ms;
      return std::nullopt;
    case Error::Kind::Failed: break;
  }
  state.next_check_ms = saturating_add_ms(now, kCheckIntervalMs);
  state.error = e.code;
  return std::nullopt;
}

}  // namespace

Result<std::vector<Evidence>, Error> material(const Roots& roots, const std::string& speaker_id) {
  const Error read_failed = Error::failed(kReadFailed);
  auto store = FileSystemTranscriptionListStore::new_with_audio_root(roots.storage_root, roots.audio_root);
  auto entries = store.list_entries();
  if (!entries) return fail(read_failed);
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) {
    return std::tie(a.started_at_unix_ms, a.run_id) < std::tie(b.started_at_unix_ms, b.run_id);
  });
  std::vector<Evidence> out;
  for (const auto& entry : *entries) {
    auto saved = store.has_final_transcript(entry.run_id);
    if (!saved) return fail(read_failed);
    if (!*saved) continue;
    auto segments = store.final_query_segments(entry.run_id);
    if (!segments) {
      return fail(segments.error().kind == ports::TranscriptionListStoreError::Kind::ParseRun ? invalid_data()
                                                                                             : read_failed);
    }
    const auto& all = *segments;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].segment.speaker_id != speaker_id) continue;
      Evidence e;
      e.run_id = entry.run_id;
      e.title = entry.title;
      e.index = i;
      e.segment = all[i];
      for (std::size_t c = i == 0 ? 0 : i - 1; c <= i + 1 && c < all.size(); ++c) e.context.push_back(all[c]);
      out.push_back(std::move(e));
    }
  }
  return out;
}

Result<CachedGenerator, Error> CachedGenerator::open(const Roots& roots, fs::path cache_path, core::Generator& cloud,
                                                     const std::string& language, const std::string& policy) {
  CachedGenerator generator(roots, std::move(cache_path), cloud, "v2:" + language + ":" + policy);
  auto text = read_text(generator.path_);
  if (!text) return fail(std::move(text).error());
  if (!*text) return generator;
  auto parsed = json::parse(**text);
  if (!parsed || !parsed->as_object()) return fail(invalid_data());
  for (const auto& [key, value] : *parsed->as_object()) {
    auto items = json::from_value<std::vector<Item>>(value);
    if (!items) return fail(invalid_data());
    generator.cache_.emplace(key, std::move(*items));
  }
  return generator;
}

Result<Summary, Error> CachedGenerator::generate(const std::string& input) {
  auto on = enabled(roots_);
  if (!on) return fail(std::move(on).error());
  if (!*on) return fail(Error::paused());

  auto parsed = json::parse(input);
  const json::Value* listed = parsed ? parsed->find("evidence_ids") : nullptr;
  if (!listed) return fail(invalid_data());
  auto ids = json::from_value<std::vector<std::uint64_t>>(*listed);
  if (!ids) return fail(invalid_data());

  const std::string key =
      sha256_hex(json::Value(json::Array{json::Value(namespace_), json::Value(input)}).to_compact());
  used_.insert(key);
  if (auto hit = cache_.find(key); hit != cache_.end()) {
    Summary cached{hit->second};
    if (core::valid(cached, *ids)) return cached;
  }
  if (new_requests_ >= kMaxNewRequests) {
    return fail(Error::retry_later(kPending, saturating_add_ms(platform::effects().wall_ms(), kShortRetryMs)));
  }
  ++new_requests_;
  auto fresh = cloud_->generate(input);
  if (!fresh) return fail(std::move(fresh).error());
  if (!core::valid(*fresh, *ids)) return fail(Error::failed(core::kInvalidOutput));
  cache_[key] = fresh->items;
  if (auto r = persist(); !r) return fail(std::move(r).error());
  return std::move(*fresh);
}

Result<void, Error> CachedGenerator::persist() const {
  json::Object file;
  for (const auto& [key, items] : cache_) file.emplace(key, json::to_value(items));
  return write_text(path_, json::Value(std::move(file)).to_compact());
}

Result<void, Error> CachedGenerator::prune() {
  std::erase_if(cache_, [&](const auto& entry) { return !used_.contains(entry.first); });
  return persist();
}

Result<State, Error> update(const Roots& roots, const std::string& speaker_id, bool force) {
  if (auto r = registered(roots, speaker_id); !r) return fail(std::move(r).error());
  const fs::path daily = daily_limit_path(roots.storage_root);
  auto daily_guard = lock(daily);
  if (!daily_guard) return fail(std::move(daily_guard).error());
  const fs::path state_path = path(roots.storage_root, speaker_id);
  auto person_guard = lock(state_path);
  if (!person_guard) return fail(std::move(person_guard).error());

  auto state = load(state_path);
  if (!state) return fail(std::move(state).error());
  auto on = enabled(roots);
  if (!on) return fail(std::move(on).error());
  if (!*on) return std::move(*state);
  const std::uint64_t now = platform::effects().wall_ms();
  if (!force && now < state->next_check_ms) return std::move(*state);
  auto deadline = read_cooldown(daily);
  if (!deadline) return fail(std::move(deadline).error());
  if (now < *deadline) return std::move(*state);

  state->enabled = true;
  state->next_check_ms = saturating_add_ms(now, kLeaseMs);
  if (auto r = save(state_path, *state); !r) return fail(std::move(r).error());

  CloudGenerator cloud(roots.language);
  const auto outcome = generation_pass(roots, speaker_id, *state, cloud);
  if (const auto shared = record_outcome(*state, outcome)) {
    if (auto r = save_cooldown(daily, *shared); !r) return fail(std::move(r).error());
  }
  if (auto r = save(state_path, *state); !r) return fail(std::move(r).error());
  return std::move(*state);
}

Result<void, Error> tick(const Roots& roots) {
  auto on = enabled(roots);
  if (!on) return fail(std::move(on).error());
  if (!*on) return {};
  auto ids = registered_speakers(roots);
  if (!ids) return fail(std::move(ids).error());

  std::vector<std::pair<std::uint64_t, std::string>> order;
  for (const std::string& id : *ids) {
    auto state = load(path(roots.storage_root, id));
    if (state) order.emplace_back(state->next_check_ms, id);
  }
  std::sort(order.begin(), order.end());
  const fs::path daily = daily_limit_path(roots.storage_root);
  for (const auto& [ignored, id] : order) {
    auto deadline = read_cooldown(daily);
    if (!deadline) return fail(std::move(deadline).error());
    const std::uint64_t now = platform::effects().wall_ms();
    if (now < *deadline) break;
    auto state = load(path(roots.storage_root, id));
    if (!state) continue;
    if (now >= state->next_check_ms) (void)update(roots, id, false);
  }
  return {};
}

Result<State, Error> read(const Roots& roots, const std::string& speaker_id) {
  if (auto r = registered(roots, speaker_id); !r) return fail(std::move(r).error());
  const fs::path state_path = path(roots.storage_root, speaker_id);
  auto state = load(state_path);
  if (!state) return fail(std::move(state).error());
  auto on = enabled(roots);
  if (!on) return fail(std::move(on).error());
  state->enabled = *on;

  // Probe the person's lock without creating its file: held elsewhere means an update runs.
  fs::path lock_path = state_path;
  lock_path.replace_extension("lock");
  if (auto probe = FileLock::open_existing(lock_path)) {
    if (auto attempt = probe->try_exclusive()) state->updating = *attempt == FileLock::Attempt::Busy;
  }

  if (state->summary) {
    auto fp = material_fingerprint(roots, speaker_id, nullptr);
    if (!fp) {
      state->stale = true;
      state->error = fp.error().text();
    } else if (*fp != state->fingerprint) {
      state->stale = true;
    }
  }
  return std::move(*state);
}

}  // namespace vd::adapters::speaker_summary
