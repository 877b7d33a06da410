#include "backend/core/context.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;

std::optional<std::string> environment_value(const std::vector<std::string>& environment, std::string_view name) {
  for (const std::string& entry : environment) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

vd::platform::Environment platform_environment(const std::vector<std::string>& environment) {
  vd::platform::Environment env;
  for (const std::string& entry : environment) {
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env.set(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

Context::Context(fs::path state_directory, Bundle bundle, std::vector<std::string> environment)
    : state_directory_(std::move(state_directory)), bundle_(std::move(bundle)), environment_(std::move(environment)) {}

std::optional<std::string> Context::env(std::string_view name) const { return environment_value(environment_, name); }

Result<Connection> Context::configured() const {
  std::lock_guard lock(connection_lock_);
  if (!connection_) return vd::fail(Error::invalid("Connect the CLI to continue."));
  return *connection_;
}

std::optional<Connection> Context::connection() const {
  std::lock_guard lock(connection_lock_);
  return connection_;
}

void Context::set_connection(std::optional<Connection> connection) {
  std::lock_guard lock(connection_lock_);
  connection_ = std::move(connection);
}

Result<fs::path> desktop_state_directory(const std::vector<std::string>& environment, std::string_view bundle_identifier) {
  if (auto dir = environment_value(environment, "VIDUZA_DAZO_DESKTOP_STATE_DIR"); dir && !dir->empty()) return fs::path(*dir);
  // The XDG rules count only an absolute XDG_CONFIG_HOME.
  if (auto config = environment_value(environment, "XDG_CONFIG_HOME"); config && fs::path(*config).is_absolute()) {
    return fs::path(*config) / bundle_identifier;
  }
  auto home = environment_value(environment, "HOME");
  if (!home || !fs::path(*home).is_absolute()) {
    return vd::fail(Error::invalid("The application's configuration folder is unknown: HOME is not set"));
  }
  return fs::path(*home) / ".config" / bundle_identifier;
}

std::function<vd::Result<void, std::string>(const std::string& url)> browser_opener(const Context& ctx) {
  std::shared_ptr<Opener> opener = ctx.opener;
  return [opener](const std::string& url) -> vd::Result<void, std::string> {
    if (!opener) return vd::fail(std::string("Could not open browser"));
    auto opened = opener->open_link(url);
    if (!opened) return vd::fail(opened.error().display());
    return {};
  };
}

Result<std::string> processing_access(const Context& ctx) {
  if (!ctx.account) return std::string("login_required");
  return ctx.account->processing_access();
}

}  // namespace desktop::backend
