// The service terms and first-run setup commands: the stored acceptance, accepting the compiled
// edition (with the first-run diagnostics choice), the first-run answers of the interface's
// setup wizard, and opening the service's pages.

#include <cerrno>
#include <mutex>

#include "backend/core/args.hpp"
#include "backend/setup/diagnostics_consent.hpp"
#include "backend/core/json_files.hpp"
#include "backend/core/profile_locations.hpp"
#include "backend/settings/profile_settings.hpp"
#include "backend/setup/service_terms.hpp"
#include "backend/setup/startup.hpp"
#include "backend/core/table.hpp"
#include "common/hash.hpp"
#include "desktop_api/desktop_api.hpp"
#include "platform/effects/effects.hpp"
#include "platform/http/http.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;
namespace json = vd::json;

namespace service_terms {

const std::string_view kEdition =
    "{\n"
    "  \"version\": \"2026-11-20\",\n"
    "  \"status\": \"published\",\n"
    "  \"language\": \"ja\"\n"
    "}\n";

namespace {

constexpr const char* kHistoryFolder = "service-terms-history";
constexpr const char* kInitialDiagnosticsFile = "initial-diagnostics.json";

// Kept for this module: two acceptances never interleave.
std::mutex g_terms_lock;

struct Edition {
  std::string version{};
  std::string status{};
};

const json::RecordDesc& json_describe(json::Tag<Edition>) {
  static const auto d = json::record<Edition>(
      "Edition", json::Unknown::Ignore,
      {json::field<&Edition::version>("version"), json::field<&Edition::status>("status")});
  return d;
}

// The compiled edition's version while it is published; none otherwise.
Result<std::optional<std::string>> published_version() {
  auto edition = json::from_text<Edition>(kEdition);
  if (!edition) return vd::fail(Error::json(edition.error()));
  if (edition->status != "published") return std::optional<std::string>{};
  return std::optional<std::string>(edition->version);
}

Result<bool> entry_exists(const fs::path& path) {
  std::error_code ec;
  const bool there = fs::exists(fs::symlink_status(path, ec));
  if (ec && ec != std::errc::no_such_file_or_directory) return vd::fail(Error::io(path.string() + ": " + ec.message()));
  return there;
}

// An absent folder counts as empty, and so does one holding only the running desktop's
// instance lock and socket.
Result<bool> holds_nothing_but(const fs::path& folder, const fs::path& allowed) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return true;
  if (ec) return vd::fail(Error::io(folder.string() + ": " + ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == settings::kInstanceLockName || name == settings::kInstanceSocketName) continue;
    if (allowed.empty() || it->path().lexically_normal() != allowed.lexically_normal()) return false;
  }
  if (ec) return vd::fail(Error::io(folder.string() + ": " + ec.message()));
  return true;
}

// The first-run record, or none when it is missing or unparsable.
Result<std::optional<InitialDiagnostics>> read_initial(const fs::path& state) {
  VD_TRY_ASSIGN(text, read_optional_text(state / kInitialDiagnosticsFile));
  if (!text) return std::optional<InitialDiagnostics>{};
  auto record = json::from_text<InitialDiagnostics>(*text);
  if (!record) return std::optional<InitialDiagnostics>{};
  return std::optional<InitialDiagnostics>(std::move(record).value());
}

bool same_profile(const InitialDiagnostics& record, const fs::path& profile) {
  const auto normal = [](const fs::path& p) { return (p / "").lexically_normal(); };
  return record.eligible && normal(record.profile) == normal(profile);
}

Result<void> write_record(const fs::path& path, std::string_view text, bool replace_existing) {
  vd::platform::ReplaceOptions options;
  options.replace_existing = replace_existing;
  auto written = vd::platform::effects().replace_file(path, text, options);
  if (!written) {
    if (!replace_existing && written.error().code == EEXIST) return {};
    return vd::fail(Error::io(written.error()));
  }
  return {};
}

}  // namespace

Result<void> prepare_initial_diagnostics(const fs::path& state, const fs::path& profile) {
  VD_TRY_ASSIGN(recorded, entry_exists(state / kInitialDiagnosticsFile));
  if (recorded) return {};
  bool eligible = true;
  for (const char* name : {"connection.json", kAcceptanceFile, kHistoryFolder}) {
    VD_TRY_ASSIGN(there, entry_exists(state / name));
    if (there) eligible = false;
  }
  if (eligible) {
    VD_TRY_ASSIGN(empty, holds_nothing_but(state, {}));
    VD_TRY_ASSIGN(fresh, holds_nothing_but(profile, state));
    eligible = empty && fresh;
  }
  // The state folder is the desktop's own unless the environment names it.
  auto made = vd::create_private_dirs(state);
  if (!made) return vd::fail(Error::io(made.error()));
  const InitialDiagnostics record{profile.string(), eligible, eligible};
  return write_record(state / kInitialDiagnosticsFile, json::to_compact(record), true);
}

Result<bool> setup_eligible(const fs::path& state, const fs::path& profile) {
  auto record = read_initial(state);
  if (!record) return vd::fail(std::move(record).error());
  return *record && same_profile(**record, profile);
}

Result<bool> needs_initial_diagnostics(const fs::path& state, const fs::path& profile) {
  auto eligible = setup_eligible(state, profile);
  if (!eligible || !*eligible) return eligible;
  auto settings = vd::config::Settings::read(profile / "settings.json");
  if (!settings) return vd::fail(Error::invalid(settings.error().text()));
  return !settings->diagnostics_enabled && settings->diagnostics_generation == 0;
}

Result<std::optional<fs::path>> initial_profile(const Context& ctx) {
  VD_TRY_ASSIGN(c, ctx.configured());
  if (!c.managed) return std::optional<fs::path>{};
  const fs::path config(c.config_path);
  if (!config.has_relative_path() || config.parent_path().empty()) return std::optional<fs::path>{};
  return std::optional<fs::path>(config.parent_path());
}

Result<bool> initial_diagnostic_choice(const Context& ctx) {
  VD_TRY_ASSIGN(profile, initial_profile(ctx));
  if (!profile) return false;
  return needs_initial_diagnostics(ctx.state_directory(), *profile);
}

Result<std::optional<Acceptance>> read(const fs::path& path) {
  VD_TRY_ASSIGN(text, read_optional_text(path));
  if (!text) return std::optional<Acceptance>{};
  auto acceptance = json::from_text<Acceptance>(*text);
  if (!acceptance || !acceptance->counts()) return std::optional<Acceptance>{};
  return std::optional<Acceptance>(std::move(acceptance).value());
}

Result<Acceptance> current(const Context& ctx) {
  VD_TRY_ASSIGN(outstanding, initial_diagnostic_choice(ctx));
  if (outstanding) return vd::fail(Error::invalid("initial_diagnostics_required"));
  VD_TRY_ASSIGN(stored, read(ctx.state_directory() / kAcceptanceFile));
  if (!stored) return vd::fail(Error::invalid("terms_acceptance_required"));
  VD_TRY_ASSIGN(edition, published_version());
  if (!edition || *edition != (stored)->version) return vd::fail(Error::invalid("terms_acceptance_required"));
  return std::move(*stored);
}

Result<Acceptance> accept(Context& ctx, const std::string& version, std::optional<bool> diagnostics) {
  std::lock_guard terms(g_terms_lock);
  // Whether the setup was already done, so that the services start with the acceptance that
  // completes it and only then.
  const bool done_before = current(ctx).ok();
  VD_TRY_ASSIGN(profile, initial_profile(ctx));
  const fs::path path = ctx.state_directory() / kAcceptanceFile;

  bool save_choice = false;
  if (profile) {
    VD_TRY_ASSIGN(needed, needs_initial_diagnostics(ctx.state_directory(), *profile));
    if (needed && !diagnostics) return vd::fail(Error::invalid("initial_diagnostics_required"));
    save_choice = needed;
  }
  VD_TRY_ASSIGN(edition, published_version());
  if (!edition || *edition != version) return vd::fail(Error::invalid("Terms edition is not available"));
  if (!valid_terms_version(version)) return vd::fail(Error::invalid("Invalid terms version"));

  auto stored = read(path);
  if (!stored) return vd::fail(std::move(stored).error());
  Acceptance in_force;
  if (*stored && (*stored)->version == version) {
    in_force = **stored;
  } else {
    const std::uint64_t now_ns = vd::platform::effects().wall_ns();
    if (now_ns == 0) return vd::fail(Error::invalid("Invalid system clock"));
    if (path.parent_path().empty()) return vd::fail(Error::invalid("Invalid acceptance path"));
    auto made = vd::create_private_dirs(path.parent_path());
    if (!made) return vd::fail(Error::io(made.error()));
    stored = read(path);
    if (!stored) return vd::fail(std::move(stored).error());
    if (*stored) {
      // The replaced edition's acceptance is kept once; a later replacement leaves it as it is.
      const fs::path history = path.parent_path() / kHistoryFolder;
      auto history_made = vd::create_private_dirs(history);
      if (!history_made) return vd::fail(Error::io(history_made.error()));
      VD_TRY(write_record(history / ("acceptance-" + vd::to_hex((*stored)->version) + ".json"), json::to_compact(**stored),
                          false));
    }
    in_force = Acceptance{version, now_ns / 1'000'000'000ULL};
    VD_TRY(write_record(path, json::to_compact(in_force), true));
  }
  // The acceptance stays written when saving the choice fails.
  if (save_choice) VD_TRY(save_diagnostics_consent(ctx, *profile, *diagnostics));
  if (!done_before) start_accepted_services(ctx);
  return in_force;
}

namespace {

// A link the user's browser or mail program may be given: a web address with a host and no
// credentials, or any mail address. Nothing with spaces or control characters, which a handler could
// read as more than the one link.
bool openable_link(const std::string& url) {
  for (unsigned char c : url)
    if (c <= ' ' || c == 0x7f) return false;
  if (url.starts_with("mailto:")) return url.size() > std::string_view("mailto:").size();
  const std::size_t authority = url.starts_with("https://") ? 8 : url.starts_with("http://") ? 7 : 0;
  if (authority == 0 || authority == url.size() || url[authority] == '/') return false;
  auto parts = vd::platform::http::parse_url_parts(url);
  return parts && (parts->scheme == "https" || parts->scheme == "http") && parts->host && !parts->host->empty() &&
         (!parts->user || parts->user->empty()) && !parts->password;
}

}  // namespace

Result<void> open_service_link(const Context& ctx, const std::string& url) {
  if (!openable_link(url)) return vd::fail(Error::invalid("Invalid service link"));
  if (!ctx.opener) return vd::fail(Error::invalid("Could not open service link"));
  return ctx.opener->open_link(url);
}

}  // namespace service_terms

namespace {

constexpr const char* kInitialSetupFile = "initial-setup.json";

// The stored first-run answers while this installation runs its first-run setup; else null.
Result<json::Value> setup_state(const Context& ctx) {
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(profile, profile_folder(c));
  if (!c.managed) return json::Value();
  VD_TRY_ASSIGN(eligible, service_terms::setup_eligible(ctx.state_directory(), profile));
  if (!eligible) return json::Value();
  auto answers = read_optional(ctx.state_directory() / kInitialSetupFile);
  if (!answers) return vd::fail(std::move(answers).error());
  return *answers ? std::move(**answers) : json::Value(json::Object{});
}

// The first-run language (recognition and generated text) and retention, written only while neither the recording agent nor the
// recorder runs (their locks are free).
Result<void> save_initial_preferences(const fs::path& root, const std::string& language, std::uint64_t hours) {
  namespace profile = vd::config::profile;
  using vd::config::ProfileError;
  if (hours < 1 || hours > 720) {
    return vd::fail(Error::invalid(ProfileError::invalid("Recording retention must be 1\u2013720 hours").text()));
  }
  if (!root.is_absolute()) return vd::fail(Error::invalid(ProfileError::invalid("profile root must be absolute").text()));
  auto settings_lock = profile::lock(root / "settings.lock", profile::kSettingsBusy);
  if (!settings_lock) return vd::fail(Error::invalid(settings_lock.error().text()));
  auto settings = vd::config::Settings::read(root / "settings.json");
  if (!settings) return vd::fail(Error::invalid(ProfileError::from_settings(settings.error()).text()));
  auto agent = profile::lock(root / "state" / "agent.lock", "stop the recording agent before initial setup");
  if (!agent) return vd::fail(Error::invalid(agent.error().text()));
  auto recorder =
      profile::lock(fs::path(settings->recording_root) / "recorder-runtime.lock", "stop the recorder before initial setup");
  if (!recorder) return vd::fail(Error::invalid(recorder.error().text()));
  settings->transcription_language = language;
  // Titles and summaries follow the conversation language the user chose; "auto" names no
  // output language, so the stored one stays.
  if (auto generation = vd::domain::language_from_text(language)) settings->generation_language = *generation;
  settings->recording_retention_hours = hours;
  auto written = profile::write_settings(root, *settings);
  if (!written) return vd::fail(Error::invalid(written.error().text()));
  return {};
}

Result<Answer> service_terms_acceptance(Context& ctx, const json::Value&) {
  auto stored = service_terms::read(ctx.state_directory() / service_terms::kAcceptanceFile);
  if (!stored) return vd::fail(std::move(stored).error());
  return *stored ? Answer::raw(json::to_compact(**stored)) : Answer();
}

Result<Answer> accept_service_terms(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(version, args::string(a, "version"));
  std::optional<bool> diagnostics;
  if (const json::Value* d = a.find("diagnostics"); d != nullptr && !d->is_null()) {
    VD_TRY_ASSIGN(given, args::boolean(a, "diagnostics"));
    diagnostics = given;
  }
  VD_TRY_ASSIGN(accepted, service_terms::accept(ctx, version, diagnostics));
  return Answer::raw(json::to_compact(accepted));
}

Result<Answer> initial_diagnostic_choice(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(outstanding, service_terms::initial_diagnostic_choice(ctx));
  return Answer(json::Value(outstanding));
}

Result<Answer> open_service_link(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(url, args::string(a, "url"));
  VD_TRY(service_terms::open_service_link(ctx, url));
  return Answer();
}

Result<Answer> initial_setup_state(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(state, setup_state(ctx));
  return Answer(std::move(state));
}

Result<Answer> save_initial_setup_state(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(answers, args::value(a, "answers"));
  std::lock_guard launch(ctx.launch_lock());
  VD_TRY_ASSIGN(state, setup_state(ctx));
  const json::Value* complete_before = state.find("complete");
  if (state.is_null() || (complete_before != nullptr && *complete_before == json::Value(true)) ||
      !answers.is_object()) {
    return vd::fail(Error::invalid("Initial setup is no longer pending"));
  }
  if (const json::Value* complete = answers.find("complete"); complete != nullptr && *complete == json::Value(true)) {
    VD_TRY_ASSIGN(c, ctx.configured());
    VD_TRY_ASSIGN(profile, profile_folder(c));
    const json::Value* language = answers.find("language");
    if (language == nullptr || !language->is_string()) return vd::fail(Error::invalid("Missing language"));
    const json::Value* hours_value = answers.find("retention_hours");
    auto hours = hours_value != nullptr ? json::from_value<std::uint64_t>(*hours_value)
                                        : json::from_value<std::uint64_t>(json::Value());
    if (!hours) return vd::fail(Error::json(hours.error()));
    VD_TRY(save_initial_preferences(profile, *language->as_string(), *hours));
  }
  VD_TRY(write_json(ctx.state_directory() / kInitialSetupFile, answers));
  return Answer();
}

constexpr Command kTermsCommands[] = {
    in_process({"service_terms_acceptance", service_terms_acceptance, {}, Runs::Main}),
    {"accept_service_terms", accept_service_terms, {{"version", Arg::String}, {"diagnostics", Arg::Boolean, true}}, Runs::Main},
    in_process({"initial_diagnostic_choice", initial_diagnostic_choice, {}, Runs::Main}),
    in_process({"open_service_link", open_service_link, {{"url", Arg::String}}, Runs::Main}),
    in_process({"initial_setup_state", initial_setup_state, {}, Runs::Main}),
    in_process({"save_initial_setup_state", save_initial_setup_state, {{"answers", Arg::Any}}, Runs::Main}),
};

}  // namespace

std::span<const Command> terms_commands() { return kTermsCommands; }

}  // namespace desktop::backend
