#include "backend/core/profile_locations.hpp"

#include <system_error>

#include "common/files.hpp"
#include "common/text.hpp"
#include "desktop_api/desktop_api.hpp"
#include "platform/paths/paths.hpp"

namespace desktop::backend::settings {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLegacyIdentifier = "com.vuradizozez.viduza-dazo.desktop";
constexpr std::string_view kVerificationPrefix = "com.vuradizozez.viduza-dazo.desktop.dev-";
constexpr const char* kVerificationFile = "verification-profile.json";
constexpr const char* kInvalidPath = "Invalid verification profile path";

// The path without trailing separators.
fs::path without_trailing_separator(fs::path p) {
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

}  // namespace

bool verification_identifier(std::string_view id) { return id.size() >= 40 && id.starts_with(kVerificationPrefix); }

bool isolated_identifier(std::string_view identifier) {
  return identifier != kBundleIdentifier && identifier != kLegacyIdentifier;
}

Result<void> check_isolation(const Bundle& bundle, const fs::path& root) {
  if (!isolated_identifier(bundle.identifier)) return {};
  auto checked = vd::config::profile::validate_isolation(root);
  if (!checked) return vd::fail(Error::invalid(checked.error().text()));
  return {};
}

Result<std::optional<fs::path>> verification_profile(const Bundle& bundle) {
  if (!verification_identifier(bundle.identifier)) return std::optional<fs::path>();
  if (bundle.resource_directory.empty()) return vd::fail(Error::invalid("unknown path"));
  const fs::path file = bundle.resource_directory / kVerificationFile;
  std::error_code ec;
  (void)fs::status(file, ec);
  if (ec) return std::optional<fs::path>();
  auto text = vd::read_file(file);
  if (!text) return vd::fail(Error::io(text.error()));
  auto named = vd::json::from_text<std::string>(*text);
  if (!named) return vd::fail(Error::json(named.error()));
  const fs::path path = without_trailing_separator(fs::path(*named));
  const std::string last = path.filename().string();
  if (!path.is_absolute() || (last != "profile" && last != "empty") || !vd::is_valid_utf8(last) ||
      path.parent_path().filename() != ".dev") {
    return vd::fail(Error::invalid(kInvalidPath));
  }
  auto checked = vd::config::profile::validate_isolation(path);
  if (!checked) return vd::fail(Error::invalid(checked.error().text()));
  return std::optional<fs::path>(path);
}

Result<fs::path> desktop_state_directory(const std::vector<std::string>& environment, const Bundle& bundle) {
  VD_TRY_ASSIGN(verification, verification_profile(bundle));
  if (verification) return *verification / "desktop-state";
  return backend::desktop_state_directory(environment, bundle.identifier);
}

Result<fs::path> managed_profile_root(const Context& ctx) {
  VD_TRY_ASSIGN(verification, verification_profile(ctx.bundle()));
  if (verification) return *verification;
  const auto env = platform_environment(ctx.environment());
  const fs::path home = vd::platform::home_dir(env);
  if (home.empty() || !home.is_absolute()) return vd::fail(Error::invalid("unknown path"));
  const fs::path root =
      vd::config::profile::resolve_root(vd::platform::application_support_dir(env), ctx.bundle().identifier);
  VD_TRY(check_isolation(ctx.bundle(), root));
  return root;
}

}  // namespace desktop::backend::settings
