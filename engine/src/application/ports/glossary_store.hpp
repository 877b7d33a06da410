#pragma once
// Where glossaries (named term lists) live, and the error of storing them.

#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "domain/glossary.hpp"

namespace vd::ports {

struct GlossaryError {
  enum class Kind { Storage, Json, Invalid, NotFound, NameExists };
  Kind kind = Kind::Storage;
  // Storage: the I/O error text; Json: the JSON error text; Invalid: the message;
  // NotFound: the glossary id; NameExists: the name.
  std::string detail{};

  static GlossaryError storage(std::string text) { return {Kind::Storage, std::move(text)}; }
  static GlossaryError json(std::string text) { return {Kind::Json, std::move(text)}; }
  static GlossaryError invalid(std::string message) { return {Kind::Invalid, std::move(message)}; }
  static GlossaryError not_found(std::string id) { return {Kind::NotFound, std::move(id)}; }
  static GlossaryError name_exists(std::string name) { return {Kind::NameExists, std::move(name)}; }

  std::string text() const;
  bool operator==(const GlossaryError&) const = default;
};

class GlossaryStore {
 public:
  virtual ~GlossaryStore() = default;
  // All glossaries in registry order.
  virtual Result<std::vector<domain::Glossary>, GlossaryError> list() = 0;
  // Without an id creates a glossary; with one replaces the glossary of that id.
  // `terms` are keyword texts without repeats.
  virtual Result<domain::Glossary, GlossaryError> save(const std::optional<std::string>& id, const std::string& name,
                                                       const std::vector<std::string>& terms) = 0;
  // Deletes the glossary of that id.
  virtual Result<void, GlossaryError> remove(const std::string& id) = 0;
};

}  // namespace vd::ports
