// Glossaries: listing, creating or updating one, adding a term under a request id (so that a
// repeated addition is recognised), asking for an addition's outcome, and resolving or binding
// the glossaries of a calendar event. The engine owns them all; each body builds one command
// line and passes the engine's JSON answer on unread. Term suggestions send a transcript to the
// engine's cloud request on standard input, once the processing access allows it.

#include "desktop_api/desktop_api.hpp"
#include "backend/core/args.hpp"
#include "backend/readiness/readiness.hpp"
#include "backend/core/runner.hpp"
#include "backend/core/table.hpp"

namespace desktop::backend {

namespace json = vd::json;

namespace {

// A list of strings argument as one compact JSON array; none when the key is absent or null.
Result<std::optional<std::string>> string_list(const json::Value& a, std::string_view key) {
  const json::Value* v = a.find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  const Error refused = Error::invalid("invalid args `" + std::string(key) + "`: expected a list of strings");
  if (!v->is_array()) return vd::fail(refused);
  for (const json::Value& item : *v->as_array()) {
    if (!item.is_string()) return vd::fail(refused);
  }
  return std::optional<std::string>(v->to_compact());
}

Result<Answer> engine_answer(const Context& ctx, const std::vector<std::string>& arguments) {
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(answer, json_run(ctx, c, arguments));
  return Answer(std::move(answer));
}

Result<Answer> list_glossaries(Context& ctx, const json::Value&) { return engine_answer(ctx, {"glossary", "list"}); }

Result<Answer> save_glossary(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(name, args::string(a, "name"));
  VD_TRY_ASSIGN(terms, string_list(a, "terms"));
  if (!terms) return vd::fail(Error::invalid("invalid args `terms`: expected a list of strings"));
  VD_TRY_ASSIGN(id, args::optional_string(a, "id"));
  // Values joined to their options and the id behind "--": a name or id that begins with "-"
  // stays a value.
  std::vector<std::string> arguments{"glossary", id ? "update" : "create", "--name=" + name,
                                     "--terms-json=" + *terms};
  if (id) arguments.insert(arguments.end(), {"--", *id});
  return engine_answer(ctx, arguments);
}

Result<Answer> add_glossary_term(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(request_id, args::string(a, "requestId"));
  VD_TRY_ASSIGN(id, args::optional_string(a, "id"));
  VD_TRY_ASSIGN(name, args::string(a, "name"));
  VD_TRY_ASSIGN(term, args::string(a, "term"));
  VD_TRY_ASSIGN(event_key, args::optional_string(a, "eventKey"));
  VD_TRY_ASSIGN(event_title, args::optional_string(a, "eventTitle"));
  // Each value joined to its option, so a value that begins with "-" is never read as one.
  std::vector<std::string> arguments{"glossary", "add-term", "--request-id=" + request_id, "--name=" + name,
                                     "--term=" + term};
  if (id) arguments.push_back("--id=" + *id);
  if (event_key) arguments.push_back("--event-key=" + *event_key);
  if (event_title) arguments.push_back("--title=" + *event_title);
  return engine_answer(ctx, arguments);
}

Result<Answer> glossary_addition_result(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(request_id, args::string(a, "requestId"));
  return engine_answer(ctx, {"glossary", "addition-result", "--", request_id});
}

Result<Answer> event_glossaries(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(event_key, args::string(a, "eventKey"));
  VD_TRY_ASSIGN(title, args::string(a, "title"));
  VD_TRY_ASSIGN(ids, string_list(a, "ids"));
  // An event title is free text ("-- planning --"): joined to its option, never read as one.
  std::vector<std::string> arguments{"glossary", ids ? "bind" : "resolve", "--event-key=" + event_key,
                                     "--title=" + title};
  if (ids) arguments.push_back("--ids-json=" + *ids);
  return engine_answer(ctx, arguments);
}

Result<Answer> term_suggestions(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(value, args::value(a, "input"));
  auto input = json::from_value<vd::adapters::term_suggestions::TermInput>(value);
  if (!input) return vd::fail(Error::invalid("invalid args `input`: " + input.error().message));
  if (!input->valid()) return vd::fail(Error::invalid("Select a nonempty transcript of at most 60000 UTF-8 bytes."));
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY(ensure_operation_access(ctx, c, "term_suggestions", std::nullopt));
  // A failed request may still have been charged: the engine's message is not shown, and
  // nothing is retried here.
  VD_TRY_ASSIGN(answer, run_with_input(ctx, c, {"term-suggestions"}, json::to_compact(*input),
                               "Term suggestions could not be confirmed. A retry may incur another charge. "
                               "Continue manually or explicitly retry."));
  return Answer(std::move(answer));
}

constexpr Command kGlossaryCommands[] = {
    {"list_glossaries", list_glossaries},
    {"save_glossary", save_glossary, {{"name", Arg::String}, {"terms", Arg::StringList}, {"id", Arg::String, true}}},
    {"add_glossary_term", add_glossary_term, {{"requestId", Arg::String}, {"id", Arg::String, true}, {"name", Arg::String}, {"term", Arg::String}, {"eventKey", Arg::String, true}, {"eventTitle", Arg::String, true}}},
    {"glossary_addition_result", glossary_addition_result, {{"requestId", Arg::String}}},
    {"event_glossaries", event_glossaries, {{"eventKey", Arg::String}, {"title", Arg::String}, {"ids", Arg::StringList, true}}},
    {"term_suggestions", term_suggestions, {{"input", Arg::Object}}},
};

}  // namespace

std::span<const Command> glossary_commands() { return kGlossaryCommands; }

}  // namespace desktop::backend
