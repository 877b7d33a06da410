#include "backend/session/opener.hpp"

#include <unistd.h>

#include <chrono>

#include "backend/account/account_access.hpp"
#include "backend/session/audio_handler.hpp"
#include "backend/jobs/jobs_commands.hpp"
#include "backend/core/runner.hpp"
#include "common/subprocess.hpp"
#include "common/text.hpp"
#include "desktop_api/desktop_api.hpp"
#include "platform/login_item/login_item.hpp"
#include "platform/session/session.hpp"
#include "recorder_service/recorder_service.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;

namespace {

constexpr auto kToolTimeLimit = std::chrono::seconds(60);

// Runs a desktop tool; a tool that fails is `Cli` with its standard error.
Result<void> run_tool(const std::vector<std::string>& environment, std::vector<std::string> argv) {
  vd::Subprocess p{.argv = std::move(argv), .env = environment, .time_limit = kToolTimeLimit};
  VD_TRY_ASSIGN(r, run_process(p));
  if (!r.succeeded()) return vd::fail(Error::cli(vd::replace_invalid_bytes(r.stderr_data)));
  return {};
}

// Opens `target` (a link or a folder) with xdg-open, else with `gio open`, found on the
// desktop's PATH.
Result<void> open_with_desktop(const std::vector<std::string>& environment, const std::string& target) {
  if (auto xdg_open = find_program(environment, "xdg-open")) return launch_detached(environment, {xdg_open->string(), target});
  if (auto gio = find_program(environment, "gio")) return launch_detached(environment, {gio->string(), "open", target});
  return vd::fail(Error::io("neither xdg-open nor gio is installed"));
}

class SystemOpener final : public Opener {
 public:
  explicit SystemOpener(std::vector<std::string> environment) : environment_(std::move(environment)) {}

  // Audio files only, in the default audio application: never a generic opener, which would
  // start whatever the file's type names.
  Result<void> open(const fs::path& path) override { return open_with_audio_handler(path); }

  Result<void> reveal(const fs::path& path) override {
    // The file manager selects the file; without one on the bus, its folder opens.
    auto shown = run_tool(environment_, {"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                                         "--object-path", "/org/freedesktop/FileManager1", "--method",
                                         "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(path) + "']", ""});
    if (shown) return {};
    // A folder's handler is the file manager.
    std::error_code ec;
    const fs::path folder = path.parent_path();
    if (!fs::is_directory(folder, ec)) return vd::fail(Error::invalid("Not a folder: " + folder.string()));
    return open_with_desktop(environment_, folder.string());
  }

  // Where xdg-open knows no desktop it runs the browser itself and lasts as long as it does, so
  // the opener is started and left running: waiting for it, or stopping it, would end the
  // user's browser.
  Result<void> open_link(const std::string& url) override {
    // Only links to pages and mail: anything else could start an arbitrary handler.
    const bool page = url.starts_with("https://") || url.starts_with("http://");
    if (!page && !url.starts_with("mailto:")) return vd::fail(Error::invalid("Invalid service link"));
    return open_with_desktop(environment_, url);
  }

 private:
  std::vector<std::string> environment_;
};

// The login item is the XDG autostart entry that starts the bundle's login starter. It is
// "enabled" only when it starts this bundle's starter and the desktop's settings let it run; an
// entry turned off there awaits the user's approval, and one that starts another program (a
// moved or removed bundle) or cannot be read is not found, and is written anew on registering.
class SystemLoginItem final : public LoginItem {
 public:
  SystemLoginItem(const std::vector<std::string>& environment, std::string identifier, fs::path starter)
      : env_(platform_environment(environment)), identifier_(std::move(identifier)), starter_(std::move(starter)) {}
  Result<Status> status() override {
    using State = vd::platform::LoginItemState;
    switch (vd::platform::login_item_state(env_, identifier_, starter_)) {
      case State::Missing: return Status::NotRegistered;
      case State::Enabled: return Status::Enabled;
      case State::Disabled: return Status::RequiresApproval;
      case State::Stale: return Status::NotFound;
    }
    return Status::NotFound;
  }
  Result<Status> unregister() override {
    VD_TRY_ASSIGN(now, status());
    if (now == Status::NotRegistered) return now;
    if (auto removed = vd::platform::unregister_login_item(env_, identifier_); !removed)
      return vd::fail(Error::io(removed.error()));
    return status();
  }
  Result<Status> register_item() override {
    VD_TRY_ASSIGN(now, status());
    if (now == Status::Enabled || now == Status::RequiresApproval) return now;
    if (auto added = vd::platform::register_login_item(env_, identifier_, starter_); !added)
      return vd::fail(Error::invalid(added.error().text));
    return status();
  }
  // Outside a login session (the kernel keeps no session id: containers, systems without
  // pam_loginuid) there is no login to defer to, and the login starter defers nothing there.
  Result<std::optional<std::string>> session_identity() override {
    auto session = agent::currentLoginSessionID();
    if (session && *session == static_cast<std::int32_t>(vd::platform::kUnsetSessionId))
      return std::optional<std::string>();
    std::optional<std::string> key = session ? login::loginSessionKey(*session) : std::nullopt;
    if (!key) return vd::fail(Error::invalid("このコンピュータのログイン状態を確認できませんでした。"));
    return key;
  }
  std::filesystem::path autostart_folder() const override {
    return vd::platform::autostart_entry_path(env_, identifier_).parent_path();
  }

 private:
  vd::platform::Environment env_;
  std::string identifier_;
  fs::path starter_;
};

}  // namespace

std::string file_uri(const fs::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path.string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  return uri;
}

std::optional<fs::path> find_program(const std::vector<std::string>& environment, std::string_view name) {
  const std::string path = environment_value(environment, "PATH").value_or("/usr/bin:/bin");
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t colon = std::min(path.find(':', at), path.size());
    const fs::path folder(path.substr(at, colon - at));
    at = colon + 1;
    if (!folder.is_absolute()) continue;
    const fs::path candidate = folder / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

Result<void> launch_detached(const std::vector<std::string>& environment, const std::vector<std::string>& argv) {
  const vd::Subprocess program{.argv = argv, .env = environment};
  if (auto started = program.start_released(); !started) return vd::fail(Error::io(started.error().text));
  return {};
}

std::shared_ptr<Opener> system_opener(const Context& ctx) { return std::make_shared<SystemOpener>(ctx.environment()); }

std::shared_ptr<LoginItem> system_login_item(const Context& ctx) {
  // Only an installed bundle carries the login starter; without it there is no login item.
  std::error_code ec;
  auto bundle = recorder_service::parent_app(fs::read_symlink("/proc/self/exe", ec));
  if (ec || !bundle) return nullptr;
  const fs::path starter = *bundle / "Contents/Library/LoginItems/Vezaravadi.app";
  if (!fs::is_directory(starter, ec)) return nullptr;
  return std::make_shared<SystemLoginItem>(ctx.environment(), ctx.bundle().identifier + ".login",
                                           starter / "Contents/MacOS/Vezaravadi");
}

void install_system_providers(Context& ctx) {
  ctx.opener = system_opener(ctx);
  ctx.login_item = system_login_item(ctx);
  ctx.jobs = file_job_view(ctx.state_directory());
  ctx.account = system_account_access(ctx);
  std::error_code ec;
  ctx.agent = recorder_service::system_agent(ctx, std::filesystem::read_symlink("/proc/self/exe", ec));
}

}  // namespace desktop::backend
