#pragma once
// Saving a glossary: the name is trimmed and every term parsed as a keyword before the store
// sees them.

#include <optional>
#include <string>
#include <vector>

#include "application/ports/glossary_store.hpp"
#include "domain/glossary.hpp"

namespace vd::usecase::glossary {

// Trims the name (an empty one fails with "Glossary name is required."), parses each term
// (the first bad one fails with the keyword error's text), drops exact repeats keeping the
// first, then saves through the store.
Result<domain::Glossary, ports::GlossaryError> save_glossary(ports::GlossaryStore& store,
                                                             const std::optional<std::string>& id,
                                                             std::string_view name, std::vector<std::string> terms);

}  // namespace vd::usecase::glossary
