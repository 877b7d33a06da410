#include "backend/setup/startup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "backend/core/json_files.hpp"
#include "backend/core/profile_locations.hpp"
#include "backend/core/runner.hpp"
#include "backend/setup/service_terms.hpp"
#include "backend/setup/terms_gate.hpp"
#include "backend/calendar/calendar.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "desktop_api/desktop_api.hpp"
#include "platform/paths/paths.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLegacyIdentifier = "com.vuradizozez.viduza-dazo.desktop";

bool carries_runtime(const fs::path& resources) {
  std::error_code ec;
  return fs::is_regular_file(resources / "runtime" / "runtime-manifest.json", ec) ||
         fs::is_regular_file(resources / "runtime-release.json", ec);
}

// The profile the engine printed: only the two paths matter here.
struct PrintedProfile {
  std::string root{};
  std::string config_path{};
};

const vd::json::RecordDesc& json_describe(vd::json::Tag<PrintedProfile>) {
  static const auto d = vd::json::record<PrintedProfile>(
      "Profile", vd::json::Unknown::Ignore,
      {vd::json::field<&PrintedProfile::root>("root"), vd::json::field<&PrintedProfile::config_path>("config_path")});
  return d;
}

bool inside_or_equal(const fs::path& a, const fs::path& b) {
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

Result<void> write_ready_file(const fs::path& path) {
  vd::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, vd::kPrivateFileMode));
  if (fd.get() < 0) return vd::fail(Error::io(vd::FileError::from_errno("create", path, errno)));
  if (!vd::write_all(fd.get(), "ready")) return vd::fail(Error::io(vd::FileError::from_errno("write", path, errno)));
  return {};
}

}  // namespace

Result<fs::path> execution_directory(const Context& ctx) {
  fs::path dir;
  if (ctx.bundle().identifier == kLegacyIdentifier) {
    if (auto state = ctx.env("VIDUZA_DAZO_DESKTOP_STATE_DIR")) {
      dir = fs::path(*state) / "execution";
    } else {
      auto home = ctx.env("HOME");
      if (!home || home->empty()) return vd::fail(Error::invalid("The home folder is unknown"));
      dir = vd::platform::application_support_dir(platform_environment(ctx.environment())) / "viduza-dazo";
    }
  } else {
    dir = ctx.state_directory() / "execution";
  }
  auto made = vd::create_private_dirs(dir);
  if (!made) return vd::fail(Error::io(made.error()));
  return dir;
}

Result<Connection> initialize_connection(const Context& ctx, const fs::path& profile_root) {
  const fs::path resources = ctx.bundle().resource_directory;
  Connection engine;
  engine.cli_path = (resources / kEngineProgram).string();
  engine.working_directory = resources.string();
  engine.managed = true;  // a cleared environment, no API keys
  VD_TRY_ASSIGN(printed, json_run(ctx, engine, {"config", "initialize", "--root", profile_root.string()}));
  auto profile = vd::json::from_value<PrintedProfile>(printed);
  if (!profile) return vd::fail(Error::json(profile.error()));
  // The engine must have made the profile asked for, not one somewhere else.
  if (fs::path(profile->root) != profile_root || fs::path(profile->config_path) != profile_root / "settings.json") {
    return vd::fail(Error::invalid("The managed profile is not isolated"));
  }
  VD_TRY(settings::check_isolation(ctx.bundle(), profile_root));
  Connection c;
  c.cli_path = engine.cli_path;
  c.working_directory = profile_root.string();
  c.config_path = profile->config_path;
  c.dependency_directory = resources.string();
  c.managed = true;
  return c;
}

void start_accepted_services(const Context& ctx) {
  if (auto c = ctx.connection(); c && c->managed) {
    const fs::path config(c->config_path);
    if (config.has_parent_path()) vd::diagnostics::start(config.parent_path());
  }
  (void)desktop::calendar::launch(ctx);
}

Result<void> setup(Context& ctx, const std::vector<std::string>& arguments,
                   const std::function<void()>& shell_services) {
  // A verification profile is not refreshed while this desktop uses it.
  VD_TRY_ASSIGN(verification, settings::verification_profile(ctx.bundle()));
  if (verification) {
    auto usage = vd::config::profile::development_usage_lock(*verification);
    if (!usage) return vd::fail(Error::invalid(usage.error().text()));
    ctx.development_usage_lock = std::move(*usage);
  }
  // Before anything is written to the state folder: whether this is a brand-new installation.
  VD_TRY_ASSIGN(profile_root, settings::managed_profile_root(ctx));
  VD_TRY(service_terms::prepare_initial_diagnostics(ctx.state_directory(), profile_root));
  const bool chosen = ctx.env("VIDUZA_DAZO_DESKTOP_STATE_DIR").has_value();
  VD_TRY(ensure_state_directory(ctx.state_directory(), chosen));
  VD_TRY_ASSIGN(execution, execution_directory(ctx));
  const std::optional<std::string> dotenv = ctx.env("VIDUZA_DAZO_DOTENV_PATH");

  std::optional<Connection> connection;
  VD_TRY_ASSIGN(stored, read_optional_text(ctx.state_directory() / kConnectionFile));
  if (stored && vd::trim_white_space(*stored) != "null") {
    auto read = read_connection_text(*stored);
    if (!read) return vd::fail(Error::json(read.error()));
    VD_TRY_ASSIGN(resolved, resolve_connection(std::move(read).value(), execution, dotenv));
    connection = std::move(resolved);
  }
  const fs::path resources = ctx.bundle().resource_directory;
  if (!connection && !carries_runtime(resources)) {
    VD_TRY_ASSIGN(fallback, existing_default_connection(resources, execution, dotenv));
    connection = std::move(fallback);
  }

  std::optional<std::string> reference;
  bool option_given = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != "--verification-recordings") continue;
    if (i + 1 >= arguments.size()) return vd::fail(Error::invalid("Missing recording reference path"));
    reference = arguments[i + 1];
    option_given = true;
    break;
  }
  if (!option_given && connection) reference = connection->recording_reference_root;
  if (reference) {
    const std::string& id = ctx.bundle().identifier;
    if (!settings::verification_identifier(id) || !carries_runtime(resources)) {
      return vd::fail(Error::invalid("Recording references require an isolated distribution bundle."));
    }
  }

  if (option_given || !connection || connection->managed) {
    VD_TRY_ASSIGN(managed, initialize_connection(ctx, profile_root));
    connection = std::move(managed);
  }

  if (reference) {
    std::error_code ec;
    const fs::path folder(*reference);
    if (!folder.is_absolute() || !fs::is_regular_file(folder / "index.sqlite3", ec)) {
      return vd::fail(Error::invalid("Recording reference must contain an existing index.sqlite3."));
    }
    const fs::path canonical = fs::canonical(folder, ec);
    if (ec) return vd::fail(Error::io(ec.message()));
    const fs::path config(connection->config_path);
    if (!config.has_relative_path() || config.parent_path().empty()) return vd::fail(Error::invalid("Missing profile"));
    const fs::path profile = fs::canonical(config.parent_path(), ec);
    if (ec) return vd::fail(Error::io(ec.message()));
    if (inside_or_equal(canonical, profile) || inside_or_equal(profile, canonical)) {
      return vd::fail(Error::invalid("Reference recordings must be separate from the verification profile."));
    }
    connection->recording_reference_root = canonical.string();
  }

  restore_missing_cli(*connection, resources);
  VD_TRY(write_json_text(ctx.state_directory() / kConnectionFile, connection_pretty(*connection)));
  ctx.set_connection(connection);

  if (shell_services) shell_services();
  // Only once the terms are accepted and the first diagnostics choice is made.
  if (service_terms_current(ctx)) start_accepted_services(ctx);
  if (auto ready = ctx.env("VIDUZA_DAZO_DESKTOP_READY_FILE")) VD_TRY(write_ready_file(*ready));
  return {};
}

Result<void> load_or_setup(Context& ctx) {
  VD_TRY_ASSIGN(stored, read_optional_text(ctx.state_directory() / kConnectionFile));
  if (!stored) return setup(ctx, {});
  if (vd::trim_white_space(*stored) == "null") return {};
  auto read = read_connection_text(*stored);
  if (!read) return vd::fail(Error::json(read.error()));
  VD_TRY_ASSIGN(execution, execution_directory(ctx));
  VD_TRY_ASSIGN(resolved, resolve_connection(std::move(read).value(), execution, ctx.env("VIDUZA_DAZO_DOTENV_PATH")));
  // A managed connection works in its profile folder, which the stored form does not keep.
  if (resolved.managed) resolved.working_directory = fs::path(resolved.config_path).parent_path().string();
  ctx.set_connection(std::move(resolved));
  return {};
}

}  // namespace desktop::backend
