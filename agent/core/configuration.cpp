#include "agent/core/configuration.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/subprocess.hpp"
#include "platform/session/sound_server.hpp"
#include "platform/effects/effects.hpp"

namespace agent {

namespace fs = std::filesystem;

namespace {

// The profile error: the profile named cannot be used, and why.
std::string profile_error(const fs::path& profile, const std::string& why) {
  return "the profile " + profile.string() + " cannot be used: " + why;
}

// The engine's own words on standard error: its last non-empty line, or its exit when it said
// nothing.
std::string engine_words(const std::string& stderr_text, int exit_code) {
  std::string_view text = stderr_text;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  const auto start = text.find_last_of('\n');
  if (start != std::string_view::npos) text.remove_prefix(start + 1);
  if (text.empty()) return "the engine ended with status " + std::to_string(exit_code);
  return std::string(text.substr(0, 400));
}
const char* const kInvalidFileName = "The file name is invalid.";
const char* const kReadUnknown = "The file couldn’t be opened.";

bool is_development_identifier(const std::string& text) {
  static const std::regex pattern(
      R"(^com\.vuradizozez\.viduza-dazo\.desktop\.dev-(empty-)?[0-9a-f]{10}(\.qa-[0-9a-f]{12})?$)");
  return std::regex_match(text, pattern);
}

std::string last_component(const fs::path& p) {
  fs::path normal = p.lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();
  return normal.filename().string();
}

fs::path without_trailing_slash(const fs::path& p) {
  fs::path normal = p.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) return normal.parent_path();
  return normal;
}

// Runs the engine with HOME and PATH only and returns its standard output when it exits 0.
struct EngineRun {
  bool started = false;
  bool succeeded = false;
  std::string output;
  std::string start_error;
  std::string failure;  // what the engine said when it failed
};
EngineRun run_engine(std::vector<std::string> argv) {
  // A hung engine is killed rather than waited for without end.
  vd::Subprocess p{.argv = std::move(argv), .env = childEnvironment(), .time_limit = std::chrono::seconds(60)};
  auto r = p.run();
  if (!r.ok()) return {false, false, {}, r.error().text, {}};
  const bool succeeded = r->succeeded();
  return {true, succeeded, std::move(r->stdout_data), {},
          succeeded ? std::string() : engine_words(r->stderr_data, r->exit_code)};
}

}  // namespace

bool Configuration::usable() const {
  return schema_version == 1 && recording_root.starts_with("/") && cli_path.starts_with("/");
}

const vd::json::RecordDesc& json_describe(vd::json::Tag<Configuration>) {
  static const auto d = vd::json::record<Configuration>("Configuration", vd::json::Unknown::Ignore,
                                                        {
                                                            vd::json::field<&Configuration::schema_version>(
                                                                "schema_version"),
                                                            vd::json::field<&Configuration::owner>("owner"),
                                                            vd::json::field<&Configuration::cli_path>("cli_path"),
                                                            vd::json::field<&Configuration::config_path>(
                                                                "config_path"),
                                                            vd::json::field<&Configuration::recording_root>(
                                                                "recording_root"),
                                                            vd::json::field<&Configuration::state_directory>(
                                                                "state_directory"),
                                                            vd::json::field<&Configuration::parent_app>("parent_app"),
                                                        });
  return d;
}

fs::path homeDirectory() {
  if (const auto home = vd::platform::effects().env("HOME"); home && home->starts_with('/')) return *home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return {};
}

std::vector<std::string> childEnvironment() {
  return {"HOME=" + homeDirectory().string(), std::string("PATH=") + kChildPath};
}

std::vector<std::string> soundServerEnvironment() {
  std::vector<std::string> env;
  for (const char* name : vd::platform::kSoundServerVariables) {
    if (const auto value = vd::platform::effects().env(name); value && !value->empty())
      env.push_back(std::string(name) + "=" + *value);
  }
  return env;
}

std::vector<std::string> applicationDataEnvironment() {
  std::vector<std::string> env;
  for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
    if (const auto value = vd::platform::effects().env(name); value && !value->empty())
      env.push_back(std::string(name) + "=" + *value);
  }
  return env;
}

std::optional<std::string> profileIdentifier(const std::optional<vd::platform::InfoPlist>& info) {
  if (!info || info->empty()) return std::nullopt;
  auto identifier = info->text("CFBundleIdentifier");
  if (!identifier) return std::nullopt;
  if (!identifier->starts_with(kQaSlotPrefix)) return identifier;
  auto verification = info->text("ZozovezorVerificationIdentifier");
  if (!verification || !is_development_identifier(*verification)) return std::nullopt;
  return verification;
}

vd::Result<std::optional<fs::path>, ProfileError> verificationProfile(const fs::path& parent,
                                                                      const std::string& identifier) {
  if (!identifier.starts_with(kDevelopmentPrefix)) return std::optional<fs::path>{};
  const fs::path file = parent / "Contents" / "Resources" / "verification-profile.json";
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::optional<fs::path>{};
  auto bytes = vd::read_file(file);
  if (!bytes.ok()) return vd::fail(ProfileError{bytes.error().text});
  auto text = vd::json::from_text<std::string>(*bytes);
  if (!text.ok()) return vd::fail(ProfileError{text.error().message});
  const fs::path path(*text);
  const std::string last = last_component(path);
  const std::string parent_name = last_component(without_trailing_slash(path).parent_path());
  bool valid = text->starts_with("/") && (last == "profile" || last == "empty") && parent_name == ".dev";
  if (valid) {
    const fs::path standard = without_trailing_slash(path);
    const fs::path resolved = fs::weakly_canonical(standard, ec);
    valid = !ec && resolved == standard;
  }
  if (!valid) return vd::fail(ProfileError{kInvalidFileName});
  return std::optional<fs::path>(without_trailing_slash(path));
}

vd::Result<fs::path, ProfileError> managedProfile(const fs::path& parent, const std::string& identifier) {
  auto verification = verificationProfile(parent, identifier);
  if (!verification.ok()) return vd::fail(verification.error());
  if (*verification) return **verification;
  const fs::path support = homeDirectory() / ".local" / "share";
  const auto xdg = vd::platform::effects().env("XDG_DATA_HOME");
  const fs::path support_dir = (xdg && xdg->starts_with('/')) ? fs::path(*xdg) : support;
  auto run = run_engine({(parent / "Contents" / "Resources" / "viduza-dazo").string(), "config", "resolve-root",
                         "--support", support_dir.string(), "--identifier", identifier});
  if (!run.started) return vd::fail(ProfileError{run.start_error});
  if (!run.succeeded) return vd::fail(ProfileError{kReadUnknown});
  auto text = vd::json::from_text<std::string>(run.output);
  if (!text.ok()) return vd::fail(ProfileError{text.error().message});
  if (!text->starts_with("/")) return vd::fail(ProfileError{kInvalidFileName});
  return fs::path(*text);
}

vd::Result<int, ProfileError> developmentUsageLock(const fs::path& profile) {
  const std::string last = last_component(profile);
  if (last != "profile" && last != "empty") return -1;
  const fs::path dev = without_trailing_slash(profile).parent_path();
  if (last_component(dev) != ".dev") return -1;
  const fs::path lock = dev / (last + "-use.lock");
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return vd::fail(ProfileError{"The file couldn’t be saved."});
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    ::close(fd);
    return vd::fail(ProfileError{"You don’t have permission to save the file."});
  }
  return fd;
}

vd::Result<Configuration, Configuration::Error> Configuration::managed(const fs::path& profile,
                                                                     const fs::path& parent) {
  const fs::path settings = profile / "settings.json";
  if (!profile.string().starts_with("/")) return vd::fail(Error{profile_error(profile, "its path is not absolute")});
  const fs::path engine = parent / "Contents" / "Resources" / "viduza-dazo";
  auto run = run_engine({engine.string(), "--config", settings.string(), "config", "show", "--json"});
  if (!run.started) return vd::fail(Error{run.start_error});
  if (!run.succeeded) return vd::fail(Error{profile_error(profile, run.failure)});
  auto answer = vd::json::parse(run.output);
  if (!answer.ok()) return vd::fail(Error{answer.error().message});
  const auto* root = answer->find("recording_root");
  if (!answer->is_object() || root == nullptr || !root->is_string() || !root->as_string()->starts_with("/"))
    return vd::fail(Error{profile_error(profile, "its settings name no absolute recording_root")});

  const fs::path agent_executable =
      parent / "Contents" / "Library" / "LoginItems" / "Dadoduvovo.app" / "Contents" / "MacOS" / "dadoduvovo";
  auto owner = ownerIdentity(engine, settings.string(), agent_executable);
  if (!owner.ok()) return vd::fail(std::move(owner).error());

  Configuration c;
  c.schema_version = 1;
  c.owner = std::move(owner).value();
  c.cli_path = engine.string();
  c.config_path = settings.string();
  c.recording_root = *root->as_string();
  c.state_directory = (profile / "state").string();
  c.parent_app = parent.string();
  return c;
}

vd::Result<std::string, Configuration::Error> ownerIdentity(const fs::path& engine, const std::string& configPath,
                                                            const fs::path& agentExecutable) {
  auto engine_bytes = vd::read_file(engine, 1024ull * 1024 * 1024);
  if (!engine_bytes.ok()) return vd::fail(Configuration::Error{engine_bytes.error().text});
  auto agent_bytes = vd::read_file(agentExecutable, 1024ull * 1024 * 1024);
  if (!agent_bytes.ok()) return vd::fail(Configuration::Error{agent_bytes.error().text});
  std::string hashed = std::move(*engine_bytes);
  hashed += configPath;
  hashed += *agent_bytes;
  return vd::sha256_hex(hashed);
}

fs::path bundleOfExecutable(const fs::path& executable) {
  return executable.parent_path().parent_path().parent_path();
}

fs::path ownExecutable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return p;
}

}  // namespace agent
