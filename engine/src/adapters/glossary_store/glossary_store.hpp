#pragma once
// The glossary registry: glossaries, their event bindings and the record of completed term
// additions, in <storage root>/glossaries/glossaries.json.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/ports/glossary_store.hpp"
#include "common/file_lock.hpp"
#include "common/json.hpp"
#include "domain/glossary.hpp"

namespace vd::adapters {

namespace glossary_registry {

// One completed term addition; makes repeating an add request safe.
struct Addition {
  std::string request_id;
  std::string fingerprint;  // addition_hash of the request's content text
  std::string term_hash;    // addition_hash of the keyword text
  std::string glossary_id;
  bool operator==(const Addition&) const = default;
};

// The whole content of glossaries.json.
struct Registry {
  uint64_t next_id = 0;  // the number of the last id handed out
  std::vector<Addition> additions;
  std::vector<domain::Glossary> glossaries;
  std::vector<domain::GlossaryBinding> bindings;
  bool operator==(const Registry&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<Addition>);
const json::RecordDesc& json_describe(json::Tag<Registry>);

// Removes every binding with the same account, calendar and series as `event` (the title is
// not compared), then appends {event, glossary_ids}.
void save_binding(Registry& registry, const domain::GlossaryEvent& event, std::vector<std::string> glossary_ids);

}  // namespace glossary_registry

// Lower-case hex SHA-256 of the UTF-8 bytes of `text`.
std::string addition_hash(std::string_view text);

// The glossary named by the addition, copied, when one of its terms still hashes to the
// addition's term hash.
std::optional<domain::Glossary> resolve_addition(const std::vector<domain::Glossary>& glossaries,
                                                 const glossary_registry::Addition& addition);

class FileSystemGlossaryStore final : public ports::GlossaryStore {
 public:
  // No input or output happens here.
  explicit FileSystemGlossaryStore(std::filesystem::path storage_root);

  // Takes no lock and creates nothing.
  Result<std::vector<domain::Glossary>, ports::GlossaryError> list() override;
  // `name` must already be trimmed and not blank, `terms` keyword texts without repeats;
  // only the name's uniqueness is checked here.
  Result<domain::Glossary, ports::GlossaryError> save(const std::optional<std::string>& id, const std::string& name,
                                                      const std::vector<std::string>& terms) override;
  Result<void, ports::GlossaryError> remove(const std::string& id) override;

  // Binds the glossaries, as given (order and repeats kept), to the event's calendar identity.
  Result<void, ports::GlossaryError> bind_event(const domain::GlossaryEvent& event,
                                                const std::vector<std::string>& glossary_ids);
  // The glossaries of the latest binding that matches the event; takes no lock.
  Result<std::vector<domain::Glossary>, ports::GlossaryError> for_event(const domain::GlossaryEvent& event);

  // Adds one term, once per request id, to the glossary `glossary_id` or to a new glossary
  // named `name`, and binds that glossary to `event` when one is given.
  Result<domain::Glossary, ports::GlossaryError> add_term(std::string_view request_id,
                                                          const std::optional<std::string>& glossary_id,
                                                          std::string_view name, std::string_view term,
                                                          const std::optional<domain::GlossaryEvent>& event);
  // The answer of an earlier add request, if its glossary still holds the term.
  Result<std::optional<domain::Glossary>, ports::GlossaryError> addition_result(std::string_view request_id);

  const std::filesystem::path& directory() const { return dir_; }

 private:
  Result<glossary_registry::Registry, ports::GlossaryError> read() const;
  Result<FileLock, ports::GlossaryError> lock() const;
  Result<void, ports::GlossaryError> write(const glossary_registry::Registry& registry) const;

  std::filesystem::path dir_;
};

}  // namespace vd::adapters
