#pragma once
// The service terms and the first-run setup: which terms edition is compiled in, the user's
// acceptance of it (`service-terms.json` in the desktop state folder, replaced editions kept in
// `service-terms-history/`), whether this installation asks the first-run diagnostics question
// (`initial-diagnostics.json`, written once at the first start), and the gate other features
// consult before they run.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/context.hpp"
#include "backend/setup/state_records.hpp"

namespace desktop::backend::service_terms {

// The edition of the service terms this build asks the user to accept.
extern const std::string_view kEdition;

// Records at the first start for this state folder whether the first-run question applies: only
// to a brand-new installation (no desktop state, no profile data). Later starts change nothing.
Result<void> prepare_initial_diagnostics(const std::filesystem::path& state, const std::filesystem::path& profile);

// The first-run record says this installation, for `profile`, asks the first-run questions.
Result<bool> setup_eligible(const std::filesystem::path& state, const std::filesystem::path& profile);
// The first-run diagnostics question is outstanding for `profile`: eligible, and no diagnostics
// choice was ever saved in its settings.
Result<bool> needs_initial_diagnostics(const std::filesystem::path& state, const std::filesystem::path& profile);

// The managed profile folder of the current connection; none for a development connection.
Result<std::optional<std::filesystem::path>> initial_profile(const Context& ctx);
Result<bool> initial_diagnostic_choice(const Context& ctx);

// The stored acceptance at `path`; none when the file is missing, unparsable or does not count.
Result<std::optional<Acceptance>> read(const std::filesystem::path& path);

// The gate: the acceptance in force once the setup is done; else `Invalid`
// "initial_diagnostics_required" or "terms_acceptance_required".
Result<Acceptance> current(const Context& ctx);

// Accepts edition `version`, saving the first-run diagnostics choice when it is outstanding.
Result<Acceptance> accept(Context& ctx, const std::string& version, std::optional<bool> diagnostics);

// Opens a web page (http or https, without credentials) or a mail address in the user's browser or
// mail program: the service documents' links, the support address and the links of summaries.
Result<void> open_service_link(const Context& ctx, const std::string& url);

inline constexpr const char* kAcceptanceFile = "service-terms.json";
inline constexpr const char* kSupportMailLink = "mailto:support@zozovezor.app";

}  // namespace desktop::backend::service_terms
