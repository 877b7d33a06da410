// Person summaries and name proposals: showing a registered speaker's summary (engine), reading
// or switching the person-summary feature (the engine's store, read and written here with its
// own code under the shared storage-use locks), and proposing display-name components for a new
// speaker from a name and an e-mail address (engine, request on standard input).

#include "desktop_api/desktop_api.hpp"
#include "backend/core/args.hpp"
#include "backend/readiness/readiness.hpp"
#include "backend/core/runner.hpp"
#include "backend/speakers/speaker_requests.hpp"
#include "backend/core/table.hpp"
#include "backend/setup/terms_gate.hpp"

namespace desktop::backend {

namespace json = vd::json;

namespace {

Result<Answer> speaker_summary(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(id, args::string(a, "id"));
  VD_TRY_ASSIGN(action, args::string(a, "action"));
  if (action != "show") return vd::fail(Error::invalid("Unsupported person summary action"));
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(answer, json_run(ctx, c, {"speaker", "summary", "show", "--", id}));
  return Answer(std::move(answer));
}

Result<Answer> person_summary_settings(Context& ctx, const json::Value& a) {
  std::optional<bool> enabled;
  if (const json::Value* v = a.find("enabled"); v != nullptr && !v->is_null()) {
    VD_TRY_ASSIGN(value, args::boolean(a, "enabled"));
    enabled = value;
  }
  if (enabled == true) {
    auto terms = service_terms_current(ctx);
    if (!terms) return vd::fail(Error::invalid(terms.error().display()));
  }
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(store_config, speakers::locked_config(ctx, c));
  const vd::adapters::speaker_summary::Roots roots{store_config.config.storage_root,
                                                    store_config.config.audio_storage_root};
  if (enabled) {
    auto written = vd::adapters::speaker_summary::configure(roots, *enabled);
    if (!written) return vd::fail(Error::invalid(written.error().text()));
    return Answer(json::Value(*enabled));
  }
  auto current = vd::adapters::speaker_summary::enabled(roots);
  if (!current) return vd::fail(Error::invalid(current.error().text()));
  return Answer(json::Value(*current));
}

Result<Answer> speaker_name_proposal(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(value, args::value(a, "input"));
  auto input = json::from_value<vd::domain::NameInput>(value);
  if (!input) return vd::fail(Error::invalid("invalid args `input`: " + input.error().message));
  if (!input->valid()) return vd::fail(Error::invalid("Enter a name of at most 512 UTF-8 bytes."));
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY(ensure_operation_access(ctx, c, "name_proposal", std::nullopt));
  VD_TRY_ASSIGN(answer, run_with_input(ctx, c, {"name-proposal"}, json::to_compact(*input),
                               "Could not suggest a name. Continue manually or try again."));
  return Answer(std::move(answer));
}

constexpr Command kPersonSummaryCommands[] = {
    {"speaker_summary", speaker_summary, {{"id", Arg::String}, {"action", Arg::String}}},
    in_process({"person_summary_settings", person_summary_settings, {{"enabled", Arg::Boolean, true}}}),
    {"speaker_name_proposal", speaker_name_proposal, {{"input", Arg::Object}}},
};

}  // namespace

std::span<const Command> person_summary_commands() { return kPersonSummaryCommands; }

}  // namespace desktop::backend
