#include "bootstrap/entry.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <variant>

#include "adapters/performance/file_recorder.hpp"
#include "application/ports/performance.hpp"
#include "bootstrap/dispatch.hpp"
#include "bootstrap/output.hpp"
#include "bootstrap/stop_signals.hpp"
#include "build_info/build_info.hpp"
#include "cli/action.hpp"
#include "cli_install/cli_install.hpp"
#include "config/profile.hpp"
#include "config/resolve.hpp"
#include "diagnostics/delivery.hpp"

namespace vd::bootstrap {
namespace {

namespace fs = std::filesystem;

// The profile-root `config` subcommands name their settings file by `--root`.
std::optional<fs::path> root_settings_path(const cli::CliAction& action) {
  const auto* c = std::get_if<cli::ConfigCliCommand>(&action.value);
  if (!c) return std::nullopt;
  return std::visit(
      [](const auto& sub) -> std::optional<fs::path> {
        if constexpr (requires { sub.root; }) return fs::path(sub.root) / "settings.json";
        else return std::nullopt;
      },
      c->value);
}

std::optional<fs::path> job_result_path_of(const cli::CliAction& action) {
  if (const auto* t = std::get_if<cli::RetroactiveTranscribeCliCommand>(&action.value)) {
    if (!t->dry_run && t->progress_json_path) return fs::path(*t->progress_json_path);
  } else if (const auto* r = std::get_if<cli::RelabelCliCommand>(&action.value)) {
    if (r->progress_json_path) return fs::path(*r->progress_json_path);
  } else if (const auto* tr = std::get_if<cli::TranscriptCliCommand>(&action.value)) {
    if (const auto* retry = std::get_if<cli::TranscriptCliCommand::RetryFailed>(&tr->value); retry && retry->progress_json_path)
      return fs::path(*retry->progress_json_path);
  }
  return std::nullopt;
}

// Transcriptions and their retries record a performance trace.
bool is_traced(const cli::CliAction& action) {
  if (const auto* t = std::get_if<cli::RetroactiveTranscribeCliCommand>(&action.value)) return !t->dry_run;
  if (const auto* tr = std::get_if<cli::TranscriptCliCommand>(&action.value))
    return std::holds_alternative<cli::TranscriptCliCommand::RetryFailed>(tr->value);
  return false;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The dispositions this process inherited, kept by hold_stop_signals for release_stop_signals.
struct sigaction g_inherited[std::size(kStopSignals)] {};
bool g_held = false;

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) sigaddset(&set, sig);
  return set;
}

// Whether `signal_number` was ignored when this process started.
bool inherited_as_ignored(int signal_number) {
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
    if (kStopSignals[i] == signal_number) return g_inherited[i].sa_handler == SIG_IGN;
  struct sigaction current {};
  return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

bool is_recorder_run(const cli::CliAction& action) {
  const auto* r = std::get_if<cli::RecorderCommand>(&action.value);
  return r != nullptr && std::holds_alternative<cli::RecorderCommand::Run>(r->value);
}

}  // namespace

void hold_stop_signals() {
  // Once only: a second call would take the held state for the inherited one.
  if (g_held) return;
  const sigset_t set = stop_signal_set();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &fallback, &g_inherited[i]);
  g_held = true;
}

void keep_inherited_hangup_ignore() {
  if (!g_held || !inherited_as_ignored(SIGHUP)) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGHUP, &ignore, nullptr);
  sigset_t hangup;
  sigemptyset(&hangup);
  sigaddset(&hangup, SIGHUP);
  ::pthread_sigmask(SIG_UNBLOCK, &hangup, nullptr);
}

void release_stop_signals(bool stop_in_order) {
  if (!g_held) return;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &g_inherited[i], nullptr);
  if (stop_in_order) catch_stop_signals(inherited_as_ignored);
  const sigset_t set = stop_signal_set();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  g_held = false;
}

bool ensure_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself, since all below it are open.
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
}

int run_main(const std::vector<std::string>& arguments, const platform::Environment& env) {
  // Version queries answer before anything else is set up, the command tree included.
  if (arguments.size() == 2) {
    std::optional<std::string> line;
    if (arguments[1] == "--version" || arguments[1] == "-V") {
      line = "zozovezor " + build_info::current().display_version() + "\n";
    } else if (arguments[1] == "--build-info") {
      // The record's own JSON form, keys in field order; the embedded text keeps its keys sorted.
      line = json::to_compact(build_info::current()) + "\n";
    }
    if (line) {
      release_stop_signals(false);
      return output::write_stdout(*line) ? 0 : 1;
    }
  }
  auto parsed = cli::parse_cli_request(arguments, build_info::current().display_version());
  // Only the recorder service waits for the stop signals itself; the other commands record them
  // as stop requests from here on, before any child or folder exists (bootstrap/stop_signals).
  if (!parsed.ok() || !is_recorder_run(parsed->action))
    release_stop_signals(parsed.ok() && stops_in_order(parsed->action));
  else
    keep_inherited_hangup_ignore();
  // The hidden shell-command registration step.
  if (auto code = cli_install::registration_helper(arguments)) return *code;

  if (parsed.ok()) {
    if (const auto* c = std::get_if<cli::ConfigCliCommand>(&parsed->action.value)) {
      if (const auto* rr = std::get_if<cli::ConfigCliCommand::ResolveRoot>(&c->value)) return answer_resolve_root(*rr);
    }
  }

  // The command's settings path, and the development profile's usage lock beside it.
  std::optional<config::ProfileLock> usage_lock;
  std::optional<fs::path> job_result_path;
  std::shared_ptr<performance::FileRecorder> recorder;
  if (parsed.ok()) {
    std::optional<fs::path> config_option;
    if (parsed->config_path) config_option = fs::path(*parsed->config_path);
    const fs::path settings_path =
        root_settings_path(parsed->action).value_or(config::resolve_config_path(config_option, env));
    const fs::path lock_dir = settings_path.has_parent_path() ? settings_path.parent_path() : fs::path(".");
    auto lock = config::profile::development_usage_lock(lock_dir);
    if (!lock.ok()) {
      output::write_stderr(lock.error().text() + "\n");
      return 1;
    }
    usage_lock = std::move(*lock);
    // Diagnostics run for a profile's settings file, never for a development dotenv file.
    const auto* bridge = std::get_if<cli::CliAction::Diagnostics>(&parsed->action.value);
    const bool status_only = bridge != nullptr && bridge->status;
    if (!status_only && settings_path.has_parent_path() && settings_path.extension() == ".json")
      diagnostics::start(settings_path.parent_path());
    job_result_path = job_result_path_of(parsed->action);
    if (is_traced(parsed->action)) {
      auto opened = performance::process_recorder(config::resolve_config_path(config_option, env));
      if (opened.ok()) recorder = std::move(*opened);
      else output::write_stderr("Performance recording unavailable; transcription will continue.\n");
    }
  }

  // Without a recorder the context records nothing.
  const performance::Context context = recorder ? performance::Context::make(recorder) : performance::Context{};
  const int code = context.enter([&] { return run_job(parsed, arguments, env, job_result_path); });
  if (recorder) recorder->flush_diagnostics();
  recorder.reset();
  diagnostics::stop();
  usage_lock.reset();
  return code;
}

}  // namespace vd::bootstrap
