#include "desktop_update/pending.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <set>

#include "desktop_api/desktop_api.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "desktop_update/client.hpp"
#include "platform/bundle/info_plist.hpp"
#include "platform/effects/effects.hpp"

namespace desktop::desktop_update::pending {

namespace fs = std::filesystem;
namespace json = vd::json;
using vd::fail;

namespace {

constexpr std::string_view kBusy =
    "別のZozovezorウィンドウまたは処理が動いています。処理の完了後にZozovezorを終了して開き直してください。";
constexpr std::string_view kFailurePrefix = "更新を完了できませんでした。更新データは保持されています。";
constexpr std::string_view kAgent = "/Contents/Library/LoginItems/Dadoduvovo.app/Contents/MacOS/dadoduvovo";

Error io_error(std::string text) { return Error{Error::Kind::Io, std::move(text)}; }
Error io_errno(int code) { return io_error(vd::errno_text(code)); }
Error file_error(const vd::FileError& e) { return io_error(e.text); }

std::string staged_name(std::string_view identifier) {
  return identifier == "com.vidazir.zozovezor.prd" ? "Zozovezor.app" : "Zozovezor STG.app";
}

// Paths compared component by component, without following links.
bool same_path(const fs::path& a, const fs::path& b) {
  auto normal = [](const fs::path& p) {
    fs::path n = p.lexically_normal();
    if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
    return n;
  };
  return normal(a) == normal(b);
}

std::optional<std::string> env_value(const std::vector<std::string>& environment, std::string_view name) {
  for (const auto& entry : environment) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::optional<uint32_t> process_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(n);
}

// The command line of a process as its arguments joined by spaces; none once it has ended.
std::optional<std::string> command_line(uint32_t pid) {
  auto raw = vd::read_file("/proc/" + std::to_string(pid) + "/cmdline", 1 << 20);
  if (!raw || raw->empty()) return std::nullopt;
  std::string line = std::move(*raw);
  while (!line.empty() && line.back() == '\0') line.pop_back();
  for (char& c : line)
    if (c == '\0') c = ' ';
  return vd::replace_invalid_bytes(line);
}

// The parent of a process from /proc/<pid>/stat; none once it has ended.
vd::Result<std::optional<uint32_t>, Error> parent_of(uint32_t pid) {
  auto stat = vd::read_file("/proc/" + std::to_string(pid) + "/stat", 1 << 16);
  if (!stat) return std::optional<uint32_t>();
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return fail(invalid("Invalid process parent"));
  // ") <state> <ppid> ..."
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  auto fields = vd::split_at(vd::trim_white_space(rest), ' ');
  if (fields.size() < 2) return fail(invalid("Invalid process parent"));
  auto parent = process_id(fields[1]);
  if (!parent) return fail(invalid("Invalid process parent"));
  return std::optional<uint32_t>(*parent);
}

std::string quoted_command(const vd::Subprocess& command) {
  std::string out;
  for (const auto& a : command.argv) {
    if (!out.empty()) out += ' ';
    out += '"' + a + '"';
  }
  return out;
}

}  // namespace

Error invalid(std::string text) { return Error{Error::Kind::Message, std::move(text)}; }

vd::Result<PendingLock, Error> lock(const fs::path& path, std::chrono::milliseconds wait) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(io_error(ec.message()));
  auto file = vd::FileLock::open(path);
  if (!file) return fail(file_error(file.error()));
  const auto start = vd::platform::effects().monotonic_now();
  for (;;) {
    auto attempt = file->try_exclusive();
    if (!attempt) return fail(file_error(attempt.error()));
    if (*attempt == vd::FileLock::Attempt::Locked) return PendingLock{std::move(*file)};
    if (vd::platform::effects().monotonic_now() - start >= wait) return fail(io_errno(EWOULDBLOCK));
    vd::platform::effects().sleep(std::chrono::milliseconds(200));
  }
}

vd::Result<bool, Error> held(const fs::path& path) {
  auto file = vd::FileLock::open_existing(path);
  if (!file) {
    if (file.error().code == ENOENT) return false;
    return fail(file_error(file.error()));
  }
  auto attempt = file->try_exclusive();
  if (!attempt) return fail(file_error(attempt.error()));
  return *attempt == vd::FileLock::Attempt::Busy;
}

vd::Result<json::Value, Error> read(const fs::path& path) {
  auto text = vd::read_file(path, 16 << 20);
  if (!text) return fail(file_error(text.error()));
  auto value = json::parse(*text);
  if (!value) return fail(Error{Error::Kind::Json, value.error().message});
  return std::move(*value);
}

vd::Result<std::string, Error> output(const vd::Subprocess& command) {
  auto run = command.run();
  if (!run) {
    const std::string program = command.argv.empty() ? std::string() : command.argv.front();
    return fail(Error{Error::Kind::Tool, "Could not run " + program + ": " + run.error().text});
  }
  if (!run->succeeded())
    return fail(invalid(quoted_command(command) + ": " +
                        std::string(vd::trim_white_space(vd::replace_invalid_bytes(run->stderr_data)))));
  return std::string(vd::trim_white_space(vd::replace_invalid_bytes(run->stdout_data)));
}

vd::Result<std::vector<Process>, Error> processes(const fs::path& bundle) {
  std::error_code ec;
  fs::directory_iterator it("/proc", ec);
  if (ec) return fail(io_error(ec.message()));
  const std::string prefix = bundle.string() + "/Contents/";
  const uint32_t self = static_cast<uint32_t>(::getpid());
  std::vector<Process> list;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(io_error(ec.message()));
    auto pid = process_id(it->path().filename().string());
    if (!pid || *pid == self) continue;
    auto line = command_line(*pid);
    if (line && line->starts_with(prefix)) list.push_back({*pid, std::move(*line)});
  }
  return list;
}

vd::Result<void, Error> check_processes(const fs::path& bundle) {
  VD_TRY_ASSIGN(list, processes(bundle));
  const std::string agent = bundle.string() + std::string(kAgent);
  std::set<uint32_t> agents;
  for (const auto& p : list)
    if (p.command.starts_with(agent)) agents.insert(p.pid);
  const std::string engine = bundle.string() + "/Contents/Resources/viduza-dazo --config ";
  for (const auto& p : list) {
    bool of_agent = false;
    std::set<uint32_t> visited;
    for (uint32_t x = p.pid; x >= 2 && visited.insert(x).second;) {
      if (agents.count(x)) {
        of_agent = true;
        break;
      }
      VD_TRY_ASSIGN(parent, parent_of(x));
      if (!parent) break;
      x = *parent;
    }
    if (of_agent) continue;
    bool allowed = false;
    if (p.command.starts_with(engine)) {
      for (std::string_view marker : {" recorder run", " recorder status", " draft ", " diagnostics", " calendar-watch "})
        allowed = allowed || p.command.find(marker) != std::string::npos;
    }
    if (!allowed) return fail(invalid(std::string(kBusy)));
  }
  return {};
}

vd::Result<void, Code> can_apply(const fs::path& bundle) {
  if (!check_processes(bundle)) return fail(Code("update_jobs_running"));
  return {};
}

bool calendar(const fs::path& bundle, std::string_view line) {
  return line.starts_with(bundle.string() + "/Contents/Resources/viduza-dazo --config ") &&
         line.find(" calendar-watch ") != std::string_view::npos;
}

vd::Result<void, Error> atomic_json(const fs::path& path, const json::Value& value) {
  if (auto written = client::atomic_json(path, value); !written) return fail(io_error("could not write " + path.string()));
  return {};
}

vd::Result<void, Error> atomic_json(const fs::path& path, const vd::build_info::BuildInfo& build) {
  auto value = json::parse(json::to_compact(build));
  if (!value) return fail(Error{Error::Kind::Json, value.error().message});
  return atomic_json(path, *value);
}

vd::Result<std::vector<fs::path>, Error> stop_resident(const fs::path& bundle, const fs::path& profile) {
  const fs::path state = profile / "state";
  std::error_code ec;
  (void)fs::symlink_status(state / "agent-config.json", ec);
  if (ec) return std::vector<fs::path>();
  VD_TRY_ASSIGN(config, read(state / "agent-config.json"));
  const auto text = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* v = config.find(key);
    if (!v || !v->is_string()) return std::nullopt;
    return *v->as_string();
  };
  const json::Value* schema = config.find("schema_version");
  const auto owner = text("owner");
  if (!schema || !schema->as_u64() || *schema->as_u64() != 1 || !owner || owner->empty())
    return fail(invalid("常駐録音の設定を確認できません。設定ファイルを削除せず、診断情報を添えてお問い合わせください。"));
  const auto config_path = text("config_path");
  const auto state_directory = text("state_directory");
  if (!config_path || !same_path(*config_path, profile / "settings.json") || !state_directory ||
      !same_path(*state_directory, state))
    return fail(invalid(
        "常駐録音の設定が、このアプリの保存先と一致しません。設定ファイルを削除せず、診断情報を添えてお問い合わせください。"));
  const auto recording_root = text("recording_root");
  if (!recording_root) return fail(invalid("Missing recording root"));
  if (!fs::path(*recording_root).is_absolute()) return fail(invalid("Invalid recording root"));
  const auto parent_app = text("parent_app");
  if (!parent_app || !fs::path(*parent_app).is_absolute())
    return fail(invalid(
        "常駐録音の配置情報を確認できません。設定ファイルを削除せず、診断情報を添えてお問い合わせください。"));
  const fs::path root(*recording_root);
  std::vector<fs::path> locks = {state / "agent.lock", root / "recorder-runtime.lock", root / ".local-draft.lock"};
  bool any = false;
  for (const auto& l : locks) {
    VD_TRY_ASSIGN(h, held(l));
    any = any || h;
  }
  if (!any) return locks;
  if (!same_path(*parent_app, bundle))
    return fail(invalid(
        "別の場所から起動したZozovezorの常駐録音または保存処理が動いています。メニューバーのZozovezorで「録音を停止して常駐を終了」を選び、"
        "音声の保存が終わってから、このアプリを終了して開き直してください。"));
  if (!fs::exists(state / "agent-stop", ec)) {
    VD_TRY(atomic_json(state / "agent-upgrade.json", config));
  }
  if (fs::exists(state / "agent-upgrade.json", ec)) {
    if (auto written = vd::write_file_in_place(state / "agent-stop", "upgrade"); !written)
      return fail(file_error(written.error()));
  }
  return locks;
}

vd::Result<void, Error> wait_for_shutdown(const fs::path& bundle, const std::vector<fs::path>& locks,
                                          std::chrono::milliseconds limit) {
  const auto start = vd::platform::effects().monotonic_now();
  for (;;) {
    VD_TRY_ASSIGN(list, processes(bundle));
    if (list.empty()) {
      bool any = false;
      for (const auto& l : locks) {
        VD_TRY_ASSIGN(h, held(l));
        any = any || h;
      }
      if (!any) return {};
    }
    if (vd::platform::effects().monotonic_now() - start >= limit)
      return fail(invalid("録音または下書きを保存しています。保存が終わってからZozovezorを終了して開き直してください。"));
    vd::platform::effects().sleep(std::chrono::milliseconds(200));
  }
}

namespace {

void at_step(const Options& options, std::string_view step) {
  if (options.step) options.step(step);
}

// A new folder "update-XXXXXX" under the backup root, and the path there for the bundle.
vd::Result<fs::path, Error> backup_path(const fs::path& bundle, const fs::path& home) {
  const fs::path backups = home / ".local/state/zozovezor/app-backups";
  std::error_code ec;
  fs::create_directories(backups, ec);
  if (ec) return fail(io_error(ec.message()));
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path candidate = backups / ("update-" + vd::platform::random_name_suffix(6));
    if (::mkdir(candidate.c_str(), 0700) == 0) return candidate / (bundle.filename().string() + ".disabled");
    if (errno != EEXIST) return fail(io_errno(errno));
  }
  return fail(io_errno(EEXIST));
}

// Moves a folder with /bin/mv, which copies across file systems.
vd::Result<std::string, Error> move(const fs::path& from, const fs::path& to, const Options& options) {
  vd::Subprocess mv;
  mv.argv = {"/bin/mv", from.string(), to.string()};
  mv.env = options.environment;
  return output(mv);
}

// Where the previous bundle waits for its move to the backup folder when the file system cannot
// exchange two names: beside the staged bundle, inside the generation folder.
fs::path fallback_previous(const fs::path& staged) { return staged.parent_path() / "previous"; }

// The exchange is not there: a file system or kernel without RENAME_EXCHANGE.
bool exchange_unsupported(const std::error_code& e) {
  return e == std::errc::invalid_argument || e == std::errc::not_supported ||
         e == std::errc::operation_not_supported || e == std::errc::function_not_supported;
}

std::error_code exchange_paths(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
    return std::error_code(errno, std::generic_category());
  return {};
}

// Moves what the exchange left at `previous` (the bundle that was installed) to `backup`; a
// failure is reported and leaves it where it is.
bool keep_previous(const fs::path& previous, const fs::path& backup, const Options& options) {
  auto moved = move(previous, backup, options);
  if (!moved) {
    std::cerr << "Update installed; the previous app stays at " << previous.string() << ": " << moved.error().text
              << "\n";
    return false;
  }
  return true;
}

}  // namespace

vd::Result<bool, Error> replace(const fs::path& bundle, const fs::path& staged, const fs::path& home,
                                const Options& options) {
  VD_TRY_ASSIGN(backup, backup_path(bundle, home));
  at_step(options, "backup-folder");
  // Both bundles lie inside the installation folder: one atomic exchange of the two names.
  std::error_code exchanged = options.exchange ? options.exchange(staged, bundle) : exchange_paths(staged, bundle);
  fs::path previous = staged;
  if (exchange_unsupported(exchanged)) {
    // A file system without exchange: two renames inside the installation folder, the second
    // right after the first. The previous bundle then waits in the generation folder, where an
    // install stopped now is finished by the next start (see apply).
    previous = fallback_previous(staged);
    std::error_code ec;
    fs::rename(bundle, previous, ec);
    if (ec) return fail(io_error(ec.message()));
    fs::rename(staged, bundle, exchanged);
    if (exchanged) {
      std::error_code back;
      fs::rename(previous, bundle, back);
      if (back)
        return fail(invalid("Replacement failed: " + exchanged.message() + "; rollback failed: " + back.message() +
                            ". Previous app: " + previous.string()));
    }
  }
  if (exchanged) return fail(io_error(exchanged.message()));
  at_step(options, "exchanged");
  const bool kept = keep_previous(previous, backup, options);
  at_step(options, "moved");
  return kept;
}

vd::Result<bool, Error> retire_obsolete(const fs::path& bundle, const fs::path& work, const Release& release,
                                        const Target& target) {
  auto installed = bundle::build_info(bundle);
  if (!installed) return fail(invalid(installed.error()));
  const auto candidate = release.build_info();
  auto update = vd::build_info::is_update_for(candidate, *installed, target.environment);
  if (!update) return fail(invalid(update.error()));
  if (*update) return false;
  auto order = vd::build_info::compare(candidate, *installed);
  if (!order) return fail(invalid(order.error()));
  if (*order == std::strong_ordering::greater)
    return fail(invalid(
        "この更新は現在の版に適用できません。更新の詳細を確認し、解消しない場合は診断情報を添えてお問い合わせください。"));
  std::error_code ec;
  fs::remove(work / "pending.json", ec);
  if (ec) return fail(io_error(ec.message()));
  return true;
}

namespace {

// Sends SIGTERM to a calendar watcher of the bundle through a descriptor of that very process,
// after checking that it still runs the same command line, so a reused process id is never hit.
vd::Result<void, Error> end_watcher(const fs::path& bundle, const Process& watcher) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(watcher.pid), 0));
  if (fd < 0) {
    if (errno == ESRCH) return {};
    return fail(io_errno(errno));
  }
  vd::UniqueFd pidfd(fd);
  auto line = command_line(watcher.pid);
  if (!line || *line != watcher.command || !calendar(bundle, *line)) return {};
  if (::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGTERM, nullptr, 0) != 0 && errno != ESRCH)
    return fail(io_errno(errno));
  return {};
}

// The profile root the bundle's engine resolves for this identifier.
vd::Result<fs::path, Error> profile_root(const fs::path& bundle, std::string_view identifier, const fs::path& home,
                                         const Options& options) {
  fs::path support = home / ".local/share";
  if (auto data = env_value(options.environment, "XDG_DATA_HOME"); data && fs::path(*data).is_absolute()) support = *data;
  vd::Subprocess engine;
  engine.argv = {(bundle / "Contents/Resources/viduza-dazo").string(), "config", "resolve-root", "--support",
                 support.string(), "--identifier", std::string(identifier)};
  engine.env = options.environment;
  engine.time_limit = std::chrono::seconds(120);
  VD_TRY_ASSIGN(answer, output(engine));
  auto value = json::parse(answer);
  if (!value) return fail(Error{Error::Kind::Json, value.error().message});
  if (!value->is_string() || !fs::path(*value->as_string()).is_absolute()) return fail(invalid("Invalid managed profile"));
  return fs::path(*value->as_string());
}

void refresh_desktop_entries(const fs::path& home, const Options& options) {
  fs::path data = home / ".local/share";
  if (auto d = env_value(options.environment, "XDG_DATA_HOME"); d && fs::path(*d).is_absolute()) data = *d;
  std::error_code ec;
  if (!fs::is_directory(data / "applications", ec) || !fs::exists("/usr/bin/update-desktop-database", ec)) return;
  vd::Subprocess refresh;
  refresh.argv = {"/usr/bin/update-desktop-database", (data / "applications").string()};
  refresh.env = options.environment;
  refresh.time_limit = std::chrono::seconds(60);
  refresh.discard_output = true;
  (void)refresh.run();
}

}  // namespace

namespace {

// After the exchange: the record of the installed build, the staged files, and last the request
// itself, so that an install stopped before its end is finished by the next start. The
// generation folder stays when it still holds the previous bundle.
void finish(const fs::path& work, const std::string& generation, const Release& release, bool previous_moved,
            const Options& options) {
  std::error_code ec;
  (void)atomic_json(work / "applied.json", release.build_info());
  fs::remove(work / "ready.json", ec);
  if (previous_moved) fs::remove_all(work / generation, ec);
  at_step(options, "cleaned");
  if (!fs::remove(work / "pending.json", ec) || ec)
    std::cerr << "Update installed; could not remove pending marker: " << ec.message() << "\n";
  at_step(options, "installed");
}

}  // namespace

vd::Result<bool, Error> apply(const fs::path& bundle, std::string_view identifier, const fs::path& home,
                              const Options& options) {
  if (!bundle.has_parent_path() || bundle.parent_path() == bundle) return fail(invalid("Missing installation directory"));
  const fs::path work = client::work_directory(bundle, identifier);
  std::error_code ec;
  if (!fs::is_regular_file(work / "pending.json", ec)) return false;

  VD_TRY_ASSIGN(install, lock(work / "install.lock", options.lock_wait));
  bool dropped = false, recovered = false;
  if (fs::is_regular_file(work / "pending.json", ec)) {
    auto done = [&]() -> vd::Result<void, Error> {
      // The request is read once and trusted only when its envelope carries the release
      // target's signature: nothing of it is used before that.
      VD_TRY_ASSIGN(request, read(work / "pending.json"));
      const json::Value* envelope_value = request.find("envelope");
      if (!envelope_value) return fail(invalid(release::invalid()));
      Target target;
      if (options.target) {
        target = *options.target;
      } else {
        auto found = Target::for_id(identifier);
        if (!found) return fail(invalid(found.error()));
        target = std::move(*found);
      }
      if (target.bundle_id != identifier) return fail(invalid("Unexpected application identifier"));
      const json::Value* generation_value = request.find("generation");
      if (!generation_value || !generation_value->is_string()) return fail(invalid("Missing update generation"));
      auto staged_request = client::staged_update(request);
      if (!staged_request) return fail(invalid(staged_request.error()));
      auto release = release::verify(staged_request->second, target);
      if (!release) return fail(invalid(release.error()));

      const std::string generation = *generation_value->as_string();
      if (generation.size() < 8 || !generation.starts_with("pending-") || generation.find('/') != std::string::npos ||
          fs::path(generation).filename() != generation)
        return fail(invalid("Invalid pending update directory"));
      const fs::path staged = work / generation / staged_name(identifier);
      // An install stopped after the exchange: this release is installed already, and the staged
      // folder holds the previous bundle (or nothing once it was moved away). Finish it.
      if (auto installed = bundle::build_info(bundle); installed && *installed == release->build_info()) {
        struct stat st {};
        const bool staged_present = ::lstat(staged.c_str(), &st) == 0;
        std::optional<vd::build_info::BuildInfo> staged_build;
        if (staged_present) {
          if (auto read = bundle::build_info(staged)) staged_build = std::move(*read);
        }
        if (!staged_build || *staged_build != release->build_info()) {
          // The previous bundle is where the exchange or the two renames left it, unless it
          // reached the backup folder already; it is moved there before anything is removed.
          bool kept = true;
          const auto keep_left = [&](const fs::path& left) -> vd::Result<void, Error> {
            struct stat left_st {};
            if (::lstat(left.c_str(), &left_st) != 0 || !S_ISDIR(left_st.st_mode)) return {};
            VD_TRY_ASSIGN(backup, backup_path(bundle, home));
            kept = keep_previous(left, backup, options) && kept;
            return {};
          };
          if (staged_present) VD_TRY(keep_left(staged));
          VD_TRY(keep_left(fallback_previous(staged)));
          finish(work, generation, *release, kept, options);
          recovered = true;  // nothing left to install: go on starting the installed program
          return {};
        }
      }
      // The staged bundle must be a folder of its own: a link would be resolved by the check
      // below but moved as a link, leaving a dangling application.
      if (struct stat st {}; ::lstat(staged.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(invalid("Pending update must remain inside its update directory"));
      const fs::path canonical_staged = fs::canonical(staged, ec);
      if (ec) return fail(io_error(ec.message()));
      const fs::path canonical_work = fs::canonical(work, ec);
      if (ec) return fail(io_error(ec.message()));
      if (canonical_staged.parent_path().parent_path() != canonical_work)
        return fail(invalid("Pending update must remain inside its update directory"));

      const auto staged_info = vd::platform::read_info_plist(staged);
      if (!staged_info || staged_info->text("CFBundleIdentifier") != identifier)
        return fail(invalid("Unexpected application identifier"));
      // The whole bundle against the signed release: signature, identities, executables.
      if (auto verified = bundle::verify(staged, *release, target, options.verify); !verified)
        return fail(invalid(verified.error()));
      VD_TRY_ASSIGN(obsolete, retire_obsolete(bundle, work, *release, target));
      if (obsolete) {
        dropped = true;  // older or the same as the installed build: no install, no failure
        return {};
      }

      VD_TRY(check_processes(bundle));
      VD_TRY_ASSIGN(profile, profile_root(bundle, identifier, home, options));
      VD_TRY(lock(profile / "state" / "login-start.lock", options.lock_wait));
      VD_TRY_ASSIGN(agent_locks, stop_resident(bundle, profile));
      VD_TRY_ASSIGN(running, processes(bundle));
      for (const auto& p : running) {
        if (!calendar(bundle, p.command)) continue;
        VD_TRY(end_watcher(bundle, p));
      }
      if (auto quiet = wait_for_shutdown(bundle, agent_locks, options.shutdown_wait); !quiet)
        return fail(quiet.error());
      VD_TRY_ASSIGN(replaced, replace(bundle, staged, home, options));
      finish(work, generation, *release, replaced, options);
      return {};
    }();
    if (!done) return fail(done.error());
    if (dropped) return false;
    if (recovered) {
      install.file.unlock();
      refresh_desktop_entries(home, options);
      return false;
    }
  }
  install.file.unlock();
  refresh_desktop_entries(home, options);
  return true;
}

std::vector<std::string> own_arguments() {
  std::vector<std::string> arguments;
  auto raw = vd::read_file("/proc/self/cmdline", 1 << 20);
  if (!raw) return arguments;
  std::size_t start = 0;
  for (std::size_t i = 0; i < raw->size(); ++i) {
    if ((*raw)[i] != '\0') continue;
    arguments.push_back(raw->substr(start, i - start));
    start = i + 1;
  }
  return arguments;
}

std::optional<std::string> apply_pending(std::string_view identifier, const fs::path& executable,
                                         const std::vector<std::string>& arguments, const Options& options) {
  if (identifier != "com.vidazir.zozovezor.prd" && identifier != "com.vuradizozez.viduza-dazo.desktop")
    return std::nullopt;
  if (executable.empty() || !executable.is_absolute()) return std::string("Missing executable path");
  const fs::path bundle = executable.parent_path().parent_path().parent_path();
  if (bundle.extension() != ".app" || bundle == executable.root_path()) return std::nullopt;
  auto home = env_value(options.environment, "HOME");
  if (!home || home->empty()) return std::string("Missing home directory");
  Options with_target = options;
  if (!with_target.target) {
    if (auto loopback = loopback_updates(identifier, options.environment)) {
      with_target.target = std::move(loopback->target);
      with_target.verify.signing_key = std::move(loopback->bundle_key);
    }
  }
  auto installed = apply(bundle, identifier, *home, with_target);
  if (!installed) return std::string(kFailurePrefix) + "\n" + installed.error().text;
  if (!*installed) return std::nullopt;
  // The new program is the one now at the path this process was started from; the running
  // image (/proc/self/exe) is the old program, moved to the backup folder.
  std::vector<std::string> args = arguments;
  if (args.empty()) args.push_back(executable.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (options.before_restart) options.before_restart();
  ::execv(executable.c_str(), argv.data());
  std::cerr << "Update installed. Quit and reopen Zozovezor: " << std::strerror(errno) << "\n";
  std::cerr.flush();
  ::_exit(1);
}

}  // namespace desktop::desktop_update::pending
