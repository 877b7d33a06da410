#pragma once
// Whether a new transcription can run where its settings want it: on the device (the engine's
// local models must be prepared) or in the cloud (the account must grant processing access).
// The engine is only asked for facts; the decision is made here.

#include <memory>
#include <string>

#include "backend/context.hpp"
#include "common/json.hpp"
#include "domain/language.hpp"
#include "domain/transcription_preset.hpp"

namespace desktop::backend {

// The account's processing access: "ready", "login_required" or "unavailable".
class ProcessingAccess {
 public:
  virtual ~ProcessingAccess() = default;
  virtual Result<std::string> processing_access() = 0;
};

// The access the desktop uses; until an account is signed in, cloud processing needs a login.
std::shared_ptr<ProcessingAccess> processing_access_provider();
// Tests and the account module hand in their own.
void set_processing_access_provider(std::shared_ptr<ProcessingAccess> provider);

// "ready", "local_preparation_required", "login_required" or "unavailable", from the engine's
// resolved settings (the answer of `config show --json`) and the preset's wishes.
Result<std::string> readiness_from_config(const Context& ctx, const Connection& connection,
                                          const vd::json::Value& resolved_settings,
                                          const vd::domain::PresetSettings& settings,
                                          const vd::domain::LanguageOverrides& overrides);

}  // namespace desktop::backend
