#include "adapters/glossary_store/glossary_store.hpp"

#include <algorithm>
#include <limits>

#include "adapters/preset_store/registry_file.hpp"
#include "common/hash.hpp"
#include "common/text.hpp"
#include "domain/transcription.hpp"

namespace vd::adapters {

namespace fs = std::filesystem;
using domain::Glossary;
using domain::GlossaryBinding;
using domain::GlossaryEvent;
using glossary_registry::Addition;
using glossary_registry::Registry;
using ports::GlossaryError;

namespace {

constexpr const char* kRegistryFile = "glossaries.json";
constexpr const char* kLockFile = "glossaries.lock";
constexpr const char* kTempFile = "glossaries.json.tmp";
constexpr std::string_view kIdPrefix = "glossary-";
constexpr std::size_t kMaxRequestIdBytes = 128;

GlossaryError storage_error(FileError e) { return GlossaryError::storage(std::move(e.text)); }

bool identity_complete(const GlossaryEvent& e) {
  return !e.account.empty() && !e.calendar.empty() && !e.series.empty();
}

bool valid_request_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxRequestIdBytes) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

const Glossary* find_glossary(const std::vector<Glossary>& glossaries, std::string_view id) {
  auto it = std::find_if(glossaries.begin(), glossaries.end(), [&](const Glossary& g) { return g.id == id; });
  return it == glossaries.end() ? nullptr : &*it;
}

// The latest binding whose stored event matches the asked one.
const GlossaryBinding* matching_binding(const Registry& registry, const GlossaryEvent& event) {
  for (auto it = registry.bindings.rbegin(); it != registry.bindings.rend(); ++it) {
    if (it->event.matches(event)) return &*it;
  }
  return nullptr;
}

// The request's content text: [glossary id or null, name, keyword(, event)] without white space.
std::string content_text(const std::optional<std::string>& glossary_id, std::string_view name,
                         std::string_view keyword, const std::optional<GlossaryEvent>& event) {
  std::string out = "[";
  out += json::to_compact(glossary_id);
  out += ',';
  out += json::to_compact(std::string(name));
  out += ',';
  out += json::to_compact(std::string(keyword));
  if (event) {
    out += ',';
    out += json::to_compact(*event);
  }
  out += ']';
  return out;
}

}  // namespace

namespace glossary_registry {

const json::RecordDesc& json_describe(json::Tag<Addition>) {
  static const auto d = json::record<Addition>("Addition", json::Unknown::Reject,
                                               {
                                                   json::field<&Addition::request_id>("request_id"),
                                                   json::field<&Addition::fingerprint>("fingerprint"),
                                                   json::field<&Addition::term_hash>("term_hash"),
                                                   json::field<&Addition::glossary_id>("glossary_id"),
                                               });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Registry>) {
  static const auto d = json::record<Registry>("Registry", json::Unknown::Reject,
                                               {
                                                   json::field<&Registry::next_id>("next_id"),
                                                   json::field<&Registry::additions>("additions", {.defaulted = true}),
                                                   json::field<&Registry::glossaries>("glossaries"),
                                                   json::field<&Registry::bindings>("bindings", {.defaulted = true}),
                                               });
  return d;
}

void save_binding(Registry& registry, const GlossaryEvent& event, std::vector<std::string> glossary_ids) {
  std::erase_if(registry.bindings, [&](const GlossaryBinding& b) {
    return b.event.account == event.account && b.event.calendar == event.calendar && b.event.series == event.series;
  });
  registry.bindings.push_back(GlossaryBinding{event, std::move(glossary_ids)});
}

}  // namespace glossary_registry

std::string addition_hash(std::string_view text) { return sha256_hex(text); }

std::optional<Glossary> resolve_addition(const std::vector<Glossary>& glossaries, const Addition& addition) {
  const Glossary* g = find_glossary(glossaries, addition.glossary_id);
  if (g == nullptr) return std::nullopt;
  bool holds = std::any_of(g->terms.begin(), g->terms.end(),
                           [&](const std::string& t) { return addition_hash(t) == addition.term_hash; });
  if (!holds) return std::nullopt;
  return *g;
}

FileSystemGlossaryStore::FileSystemGlossaryStore(fs::path storage_root)
    : dir_(std::move(storage_root) / "glossaries") {}

Result<Registry, GlossaryError> FileSystemGlossaryStore::read() const {
  auto bytes = registry::read_registry_file(dir_ / kRegistryFile);
  if (!bytes) return fail(storage_error(std::move(bytes).error()));
  if (!*bytes) return Registry{};
  auto parsed = json::from_text<Registry>(**bytes);
  if (!parsed) return fail(GlossaryError::json(std::move(parsed).error().message));
  if (!registry::registry_consistent(parsed->glossaries, kIdPrefix, parsed->next_id)) {
    return fail(GlossaryError::invalid("Inconsistent glossary registry; no changes were written."));
  }
  return std::move(*parsed);
}

Result<FileLock, GlossaryError> FileSystemGlossaryStore::lock() const {
  auto lock = registry::lock_registry(dir_, kLockFile);
  if (!lock) return fail(storage_error(std::move(lock).error()));
  return std::move(*lock);
}

Result<void, GlossaryError> FileSystemGlossaryStore::write(const Registry& registry) const {
  auto w = registry::replace_registry_file(dir_ / kTempFile, dir_ / kRegistryFile, json::to_pretty(registry));
  if (!w) return fail(storage_error(std::move(w).error()));
  return {};
}

Result<std::vector<Glossary>, GlossaryError> FileSystemGlossaryStore::list() {
  auto registry = read();
  if (!registry) return fail(std::move(registry).error());
  return std::move(registry->glossaries);
}

Result<Glossary, GlossaryError> FileSystemGlossaryStore::save(const std::optional<std::string>& id,
                                                              const std::string& name,
                                                              const std::vector<std::string>& terms) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto registry = read();
  if (!registry) return fail(std::move(registry).error());
  auto& glossaries = registry->glossaries;

  Glossary stored;
  if (id) {
    auto found = std::find_if(glossaries.begin(), glossaries.end(), [&](const Glossary& g) { return g.id == *id; });
    if (found == glossaries.end()) return fail(GlossaryError::not_found(*id));
    bool taken = std::any_of(glossaries.begin(), glossaries.end(),
                             [&](const Glossary& g) { return g.id != *id && g.name == name; });
    if (taken) return fail(GlossaryError::name_exists(name));
    *found = Glossary{*id, name, terms};
    stored = *found;
  } else {
    bool taken = std::any_of(glossaries.begin(), glossaries.end(), [&](const Glossary& g) { return g.name == name; });
    if (taken) return fail(GlossaryError::name_exists(name));
    if (registry->next_id == std::numeric_limits<uint64_t>::max()) {
      return fail(GlossaryError::invalid("Glossary ID sequence is exhausted."));
    }
    registry->next_id += 1;
    glossaries.push_back(Glossary{std::string(kIdPrefix) + std::to_string(registry->next_id), name, terms});
    stored = glossaries.back();
  }
  VD_TRY(write(*registry));
  return stored;
}

Result<void, GlossaryError> FileSystemGlossaryStore::remove(const std::string& id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto registry = read();
  if (!registry) return fail(std::move(registry).error());
  auto& glossaries = registry->glossaries;
  auto found = std::find_if(glossaries.begin(), glossaries.end(), [&](const Glossary& g) { return g.id == id; });
  if (found == glossaries.end()) return fail(GlossaryError::not_found(id));
  glossaries.erase(found);
  return write(*registry);
}

Result<void, GlossaryError> FileSystemGlossaryStore::bind_event(const GlossaryEvent& event,
                                                                const std::vector<std::string>& glossary_ids) {
  if (!identity_complete(event)) return fail(GlossaryError::invalid("Calendar identity is incomplete."));
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto registry = read();
  if (!registry) return fail(std::move(registry).error());
  for (const auto& id : glossary_ids) {
    if (find_glossary(registry->glossaries, id) == nullptr) return fail(GlossaryError::not_found(id));
  }
  glossary_registry::save_binding(*registry, event, glossary_ids);
  return write(*registry);
}

Result<std::vector<Glossary>, GlossaryError> FileSystemGlossaryStore::for_event(const GlossaryEvent& event) {
  auto registry = read();
  if (!registry) return fail(std::move(registry).error());
  const GlossaryBinding* binding = matching_binding(*registry, event);
  std::vector<Glossary> out;
  if (binding == nullptr) return out;
  for (const auto& id : binding->glossary_ids) {
    const Glossary* g = find_glossary(registry->glossaries, id);
    if (g == nullptr) return fail(GlossaryError::not_found(id));
    out.push_back(*g);
  }
  return out;
}

Result<Glossary, GlossaryError> FileSystemGlossaryStore::add_term(std::string_view request_id,
                                                                  const std::optional<std::string>& glossary_id,
                                                                  std::string_view name, std::string_view term,
                                                                  const std::optional<GlossaryEvent>& event) {
  // Every check of the request comes before the registry is touched.
  std::string trimmed_name(trim_white_space(name));
  auto keyword = domain::TranscriptionKeyword::parse(term);
  if (!keyword) return fail(GlossaryError::invalid(keyword.error().text()));
  const std::string& keyword_text = keyword->text();
  if (trimmed_name.empty() || !valid_request_id(request_id)) {
    return fail(GlossaryError::invalid("Invalid glossary addition."));
  }
  std::string fingerprint = addition_hash(content_text(glossary_id, trimmed_name, keyword_text, event));
  if (event && !identity_complete(*event)) return fail(GlossaryError::invalid("Calendar identity is incomplete."));

  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto registry = read();
  if (!registry) return fail(std::move(registry).error());

  auto earlier = std::find_if(registry->additions.begin(), registry->additions.end(),
                              [&](const Addition& a) { return a.request_id == request_id; });
  if (earlier != registry->additions.end()) {
    if (earlier->fingerprint != fingerprint) {
      return fail(GlossaryError::invalid("Save operation changed. Reopen the term form."));
    }
    auto answer = resolve_addition(registry->glossaries, *earlier);
    if (!answer) return fail(GlossaryError::invalid("The saved term or glossary has since been removed."));
    VD_TRY(write(*registry));
    return std::move(*answer);
  }

  Glossary result;
  if (glossary_id) {
    auto found = std::find_if(registry->glossaries.begin(), registry->glossaries.end(),
                              [&](const Glossary& g) { return g.id == *glossary_id; });
    if (found == registry->glossaries.end()) return fail(GlossaryError::not_found(*glossary_id));
    if (std::find(found->terms.begin(), found->terms.end(), keyword_text) == found->terms.end()) {
      found->terms.push_back(keyword_text);
    }
    result = *found;
  } else {
    bool taken = std::any_of(registry->glossaries.begin(), registry->glossaries.end(),
                             [&](const Glossary& g) { return g.name == trimmed_name; });
    if (taken) return fail(GlossaryError::name_exists(trimmed_name));
    if (registry->next_id == std::numeric_limits<uint64_t>::max()) {
      return fail(GlossaryError::invalid("Glossary ID sequence is exhausted."));
    }
    registry->next_id += 1;
    registry->glossaries.push_back(
        Glossary{std::string(kIdPrefix) + std::to_string(registry->next_id), trimmed_name, {keyword_text}});
    result = registry->glossaries.back();
  }

  if (event) {
    std::vector<std::string> ids;
    if (const GlossaryBinding* binding = matching_binding(*registry, *event)) ids = binding->glossary_ids;
    std::erase_if(ids, [&](const std::string& id) { return find_glossary(registry->glossaries, id) == nullptr; });
    if (std::find(ids.begin(), ids.end(), result.id) == ids.end()) {
      ids.push_back(result.id);
      glossary_registry::save_binding(*registry, *event, std::move(ids));
    }
  }

  registry->additions.push_back(Addition{std::string(request_id), fingerprint, addition_hash(keyword_text), result.id});
  VD_TRY(write(*registry));
  return result;
}

Result<std::optional<Glossary>, GlossaryError> FileSystemGlossaryStore::addition_result(std::string_view request_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto registry = read();
  if (!registry) return fail(std::move(registry).error());
  std::optional<Glossary> answer;
  auto earlier = std::find_if(registry->additions.begin(), registry->additions.end(),
                              [&](const Addition& a) { return a.request_id == request_id; });
  if (earlier != registry->additions.end()) answer = resolve_addition(registry->glossaries, *earlier);
  VD_TRY(write(*registry));
  return answer;
}

}  // namespace vd::adapters
