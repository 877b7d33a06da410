#include "bootstrap/commands_preset.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "adapters/glossary_store/glossary_store.hpp"
#include "adapters/preset_store/preset_store.hpp"
#include "application/usecase/glossary.hpp"
#include "application/usecase/preset.hpp"
#include "bootstrap/output.hpp"
#include "common/json.hpp"
#include "domain/glossary.hpp"
#include "domain/transcription.hpp"
#include "domain/transcription_preset.hpp"
#include "common/overloaded.hpp"

namespace vd::bootstrap {
namespace {

using ports::GlossaryError;
using ports::PresetError;

// These families report failures as plain text on standard error, never as a JSON record.
int report(const std::string& text) {
  output::error_line(text);
  return 1;
}

// Prints a described record, or a list of them, as one compact JSON line.
template <class T>
int print(const T& v) {
  return output::value(json::to_value(v));
}

int print_receipt(std::string_view key, json::Value value) {
  return output::value(json::Value(json::Object{{std::string(key), std::move(value)}}));
}

// Identifiers of the registered voice samples, which preset settings may name. The voice
// library store is not part of this build, so no speaker can have been registered yet.
Result<std::vector<std::string>, Error> registered_speaker_ids(const config::StorageRoots&) {
  return std::vector<std::string>{};
}

// Parses preset settings text and lists the registered speakers it is checked against.
struct PreparedSettings {
  domain::PresetSettings settings;
  std::vector<std::string> registered;
};

Result<PreparedSettings, PresetError> prepare_settings(const config::StorageRoots& roots,
                                                       const std::string& settings_json) {
  auto settings = json::from_text<domain::PresetSettings>(settings_json);
  if (!settings) return fail(PresetError::json(settings.error().message));
  auto registered = registered_speaker_ids(roots);
  if (!registered) return fail(PresetError::invalid(registered.error().text));
  return PreparedSettings{std::move(*settings), std::move(*registered)};
}

Result<std::vector<std::string>, GlossaryError> parse_string_array(const std::string& text) {
  auto parsed = json::from_text<std::vector<std::string>>(text);
  if (!parsed) return fail(GlossaryError::json(parsed.error().message));
  return std::move(*parsed);
}

Result<domain::GlossaryEvent, GlossaryError> parse_event(std::string_view key, std::string_view title) {
  auto event = domain::GlossaryEvent::from_key(key, title);
  if (!event) return fail(GlossaryError::json(event.error().message));
  return std::move(*event);
}

template <class Item>
const Item* find_by_id(const std::vector<Item>& items, const std::string& id) {
  for (const auto& item : items)
    if (item.id == id) return &item;
  return nullptr;
}

}  // namespace

int run_preset_action(config::StorageRoots storage_roots, cli::PresetCliCommand command) {
  adapters::FileSystemPresetStore store(storage_roots.storage_root);
  return std::visit(
      Overloaded{
          [&](const cli::PresetCliCommand::List&) -> int {
            auto presets = store.list();
            if (!presets) return report(presets.error().text());
            return print(*presets);
          },
          [&](const cli::PresetCliCommand::Show& c) -> int {
            auto presets = store.list();
            if (!presets) return report(presets.error().text());
            const auto* preset = find_by_id(*presets, c.id);
            if (!preset) return report(PresetError::not_found(c.id).text());
            return print(*preset);
          },
          [&](const cli::PresetCliCommand::Delete& c) -> int {
            if (auto removed = store.remove(c.id); !removed) return report(removed.error().text());
            return print_receipt("deleted", json::Value(c.id));
          },
          [&](const cli::PresetCliCommand::Validate& c) -> int {
            auto prepared = prepare_settings(storage_roots, c.settings_json);
            if (!prepared) return report(prepared.error().text());
            if (auto valid = prepared->settings.validate(prepared->registered); !valid)
              return report(PresetError::invalid(std::string(valid.error().text())).text());
            return print(prepared->settings);
          },
          [&](const cli::PresetCliCommand::Create& c) -> int {
            auto prepared = prepare_settings(storage_roots, c.settings_json);
            if (!prepared) return report(prepared.error().text());
            auto saved = usecase::preset::save_preset(store, std::nullopt, c.name, std::move(prepared->settings),
                                                      prepared->registered);
            if (!saved) return report(saved.error().text());
            return print(*saved);
          },
          [&](const cli::PresetCliCommand::Update& c) -> int {
            auto prepared = prepare_settings(storage_roots, c.settings_json);
            if (!prepared) return report(prepared.error().text());
            auto saved = usecase::preset::save_preset(store, c.id, c.name, std::move(prepared->settings),
                                                      prepared->registered);
            if (!saved) return report(saved.error().text());
            return print(*saved);
          },
      },
      command.value);
}

int run_glossary_action(config::StorageRoots storage_roots, cli::GlossaryCliCommand command) {
  adapters::FileSystemGlossaryStore store(storage_roots.storage_root);
  return std::visit(
      Overloaded{
          [&](const cli::GlossaryCliCommand::AdditionResult& c) -> int {
            auto result = store.addition_result(c.request_id);
            if (!result) return report(result.error().text());
            if (!*result) return output::value(json::Value(nullptr));
            return print(**result);
          },
          [&](const cli::GlossaryCliCommand::AddTerm& c) -> int {
            std::optional<domain::GlossaryEvent> event;
            if (c.event_key && c.title) {
              auto parsed = parse_event(*c.event_key, *c.title);
              if (!parsed) return report(parsed.error().text());
              event = std::move(*parsed);
            }
            auto glossary = store.add_term(c.request_id, c.id, c.name, c.term, event);
            if (!glossary) return report(glossary.error().text());
            return print(*glossary);
          },
          [&](const cli::GlossaryCliCommand::Resolve& c) -> int {
            auto event = parse_event(c.event_key, c.title);
            if (!event) return report(event.error().text());
            auto glossaries = store.for_event(*event);
            if (!glossaries) return report(glossaries.error().text());
            return print(*glossaries);
          },
          [&](const cli::GlossaryCliCommand::Bind& c) -> int {
            auto event = parse_event(c.event_key, c.title);
            if (!event) return report(event.error().text());
            auto ids = parse_string_array(c.ids_json);
            if (!ids) return report(ids.error().text());
            if (auto bound = store.bind_event(*event, *ids); !bound) return report(bound.error().text());
            return print_receipt("saved", json::Value(true));
          },
          [&](const cli::GlossaryCliCommand::List&) -> int {
            auto glossaries = store.list();
            if (!glossaries) return report(glossaries.error().text());
            return print(*glossaries);
          },
          [&](const cli::GlossaryCliCommand::Show& c) -> int {
            auto glossaries = store.list();
            if (!glossaries) return report(glossaries.error().text());
            const auto* glossary = find_by_id(*glossaries, c.id);
            if (!glossary) return report(GlossaryError::not_found(c.id).text());
            return print(*glossary);
          },
          [&](const cli::GlossaryCliCommand::Create& c) -> int {
            auto terms = parse_string_array(c.terms_json);
            if (!terms) return report(terms.error().text());
            auto saved = usecase::glossary::save_glossary(store, std::nullopt, c.name, std::move(*terms));
            if (!saved) return report(saved.error().text());
            return print(*saved);
          },
          [&](const cli::GlossaryCliCommand::Update& c) -> int {
            auto terms = parse_string_array(c.terms_json);
            if (!terms) return report(terms.error().text());
            auto saved = usecase::glossary::save_glossary(store, c.id, c.name, std::move(*terms));
            if (!saved) return report(saved.error().text());
            return print(*saved);
          },
          [&](const cli::GlossaryCliCommand::Delete& c) -> int {
            if (auto removed = store.remove(c.id); !removed) return report(removed.error().text());
            return print_receipt("deleted", json::Value(c.id));
          },
          [&](const cli::GlossaryCliCommand::Validate& c) -> int {
            auto terms = parse_string_array(c.terms_json);
            if (!terms) return report(terms.error().text());
            for (const auto& term : *terms) {
              auto keyword = domain::TranscriptionKeyword::parse(term);
              if (!keyword) return report(GlossaryError::invalid(keyword.error().text()).text());
            }
            // Printed as given: validation neither trims nor removes repeats.
            return print(*terms);
          },
      },
      command.value);
}

}  // namespace vd::bootstrap
