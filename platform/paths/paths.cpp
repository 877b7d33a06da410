#include "platform/paths/paths.hpp"

#include <unistd.h>

#include "common/text.hpp"

namespace vd::platform {

namespace fs = std::filesystem;

void Environment::set(std::string name, std::string value) { vars_.insert_or_assign(std::move(name), std::move(value)); }

void Environment::unset(std::string_view name) {
  auto it = vars_.find(name);
  if (it != vars_.end()) vars_.erase(it);
}

const std::string* Environment::raw(std::string_view name) const {
  auto it = vars_.find(name);
  return it == vars_.end() ? nullptr : &it->second;
}

std::optional<std::string> Environment::get(std::string_view name) const {
  const std::string* v = raw(name);
  if (v == nullptr || !vd::is_valid_utf8(*v)) return std::nullopt;
  return *v;
}

fs::path home_dir(const Environment& env) {
  const std::string* home = env.raw("HOME");
  return home == nullptr ? fs::path() : fs::path(*home);
}

namespace {

fs::path xdg_dir(const Environment& env, std::string_view var, const char* fallback) {
  if (const std::string* v = env.raw(var); v != nullptr && !v->empty() && (*v)[0] == '/') return fs::path(*v);
  return home_dir(env) / fallback;
}

}  // namespace

fs::path application_support_dir(const Environment& env) { return xdg_dir(env, "XDG_DATA_HOME", ".local/share"); }
fs::path caches_dir(const Environment& env) { return xdg_dir(env, "XDG_CACHE_HOME", ".cache"); }
fs::path logs_dir(const Environment& env) { return xdg_dir(env, "XDG_STATE_HOME", ".local/state"); }

Result<fs::path, FileError> ensure_application_support_dir(const Environment& env) {
  fs::path dir = application_support_dir(env);
  auto r = ensure_private_dir(dir);
  if (!r) return fail(std::move(r).error());
  return dir;
}

}  // namespace vd::platform
