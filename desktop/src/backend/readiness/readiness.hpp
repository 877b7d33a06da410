#pragma once
// Where work that needs speech recognition, diarization, speaker identification or text
// generation runs, and whether it can run there now: on the device (the engine's local models
// must be prepared) or in the cloud (the account must grant processing access). The engine is
// only asked for facts; the decision is made here.

#include <optional>
#include <string>
#include <vector>

#include "backend/core/context.hpp"
#include "common/json.hpp"
#include "desktop_api/desktop_api.hpp"

namespace desktop::backend {

// The access answer of an operation on saved conversations or an auxiliary feature ("retry",
// "summary", "relabel", "relabel_fixed", "relabel_registered", "name_proposal",
// "term_suggestions", "candidate"): {"location","route"?,"state"}. Its state may also be
// "local_unavailable": an on-device part cannot run on this computer ("summary" without an
// on-device language model; the other operations go on without their summary).
Result<vd::json::Value> operation_access(const Context& ctx, const Connection& connection,
                                         std::string_view operation, const std::optional<std::string>& id);

// `operation_access` as a go or an `Invalid` error whose text is the code the interface
// matches: "processing_login_required", "local_preparation_required",
// "local_processing_unavailable" (the work cannot run on this computer) or
// "processing_unavailable".
Result<void> ensure_operation_access(const Context& ctx, const Connection& connection, std::string_view operation,
                                     const std::optional<std::string>& id);

// The distinct saved transcription languages of a conversation's inspect answer, ascending.
Result<std::vector<std::string>> retry_languages(const vd::json::Value& inspect);

// "ready", "local_preparation_required", "local_unavailable", "login_required" or
// "unavailable", from the engine's resolved settings (the answer of `config show --json`) and
// the preset's wishes. "local_unavailable": a required on-device component cannot run on this
// computer at all (on-device speech here is English only); an on-device summary that cannot run
// here does not hold the transcription back, which is then saved without one.
Result<std::string> readiness_from_config(const Context& ctx, const Connection& connection,
                                          const vd::json::Value& resolved_settings,
                                          const vd::domain::PresetSettings& settings,
                                          const vd::domain::LanguageOverrides& overrides);

// {"default_location","location"}: where the preset's work is planned to run.
Result<vd::json::Value> processing_preview(const vd::json::Value& resolved_settings,
                                           const vd::domain::PresetSettings& settings);

}  // namespace desktop::backend
