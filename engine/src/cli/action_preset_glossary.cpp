// The `preset` and `glossary` families.

#include "cli/action_families.hpp"

namespace vd::cli::detail {

PresetCliCommand preset_action(const Matches& f) {
  const Matches& m = *f.sub;
  const std::string_view n = m.command->name;
  using P = PresetCliCommand;
  if (n == "list") return P{P::List{}};
  if (n == "show") return P{P::Show{text(m, "id")}};
  if (n == "create") return P{P::Create{text(m, "name"), text(m, "settings_json")}};
  if (n == "update") return P{P::Update{text(m, "id"), text(m, "name"), text(m, "settings_json")}};
  if (n == "delete") return P{P::Delete{text(m, "id")}};
  return P{P::Validate{text(m, "settings_json")}};
}

GlossaryCliCommand glossary_action(const Matches& f) {
  const Matches& m = *f.sub;
  const std::string_view n = m.command->name;
  using G = GlossaryCliCommand;
  if (n == "addition-result") return G{G::AdditionResult{text(m, "request_id")}};
  if (n == "add-term")
    return G{G::AddTerm{text(m, "request_id"), opt_text(m, "id"), text(m, "name"), text(m, "term"),
                        opt_text(m, "event_key"), opt_text(m, "title")}};
  if (n == "resolve") return G{G::Resolve{text(m, "event_key"), text(m, "title")}};
  if (n == "bind") return G{G::Bind{text(m, "event_key"), text(m, "title"), text(m, "ids_json")}};
  if (n == "list") return G{G::List{}};
  if (n == "show") return G{G::Show{text(m, "id")}};
  if (n == "create") return G{G::Create{text(m, "name"), text(m, "terms_json")}};
  if (n == "update") return G{G::Update{text(m, "id"), text(m, "name"), text(m, "terms_json")}};
  if (n == "delete") return G{G::Delete{text(m, "id")}};
  return G{G::Validate{text(m, "terms_json")}};
}

}  // namespace vd::cli::detail
