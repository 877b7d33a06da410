#include "application/usecase/glossary.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "domain/transcription.hpp"

namespace vd::usecase::glossary {

Result<domain::Glossary, ports::GlossaryError> save_glossary(ports::GlossaryStore& store,
                                                             const std::optional<std::string>& id,
                                                             std::string_view name, std::vector<std::string> terms) {
  std::string trimmed(trim_white_space(name));
  if (trimmed.empty()) return fail(ports::GlossaryError::invalid("Glossary name is required."));
  std::vector<std::string> kept;
  for (const auto& term : terms) {
    auto keyword = domain::TranscriptionKeyword::parse(term);
    if (!keyword) return fail(ports::GlossaryError::invalid(keyword.error().text()));
    if (std::find(kept.begin(), kept.end(), keyword->text()) == kept.end()) kept.push_back(keyword->text());
  }
  return store.save(id, trimmed, kept);
}

}  // namespace vd::usecase::glossary
