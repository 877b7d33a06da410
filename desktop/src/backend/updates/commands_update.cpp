// The updater's commands: status, check, download, cancel, install request and credentials.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>

#include "backend/updates/commands_update.hpp"

#include <mutex>

#include "backend/core/args.hpp"
#include "backend/core/table.hpp"
#include "desktop_update/commands.hpp"
#include "desktop_update/pending.hpp"

namespace desktop::backend {
namespace {

namespace update = desktop::desktop_update;

// The updater's state for this run of the application.
update::client::Updates& updates() {
  static update::client::Updates state;
  return state;
}

struct UpdateHooks {
  std::mutex lock;
  std::function<update::Host(const Context&)> host;
  std::function<void()> restart;
};

UpdateHooks& update_hooks() {
  static UpdateHooks hooks;
  return hooks;
}

update::Host host(const Context& ctx) {
  std::function<update::Host(const Context&)> replaced;
  {
    std::lock_guard guard(update_hooks().lock);
    replaced = update_hooks().host;
  }
  return replaced ? replaced(ctx) : update::Host::application(ctx.bundle().identifier);
}

Result<Answer> status_answer(vd::Result<update::client::Status, update::Code> status) {
  if (!status) return vd::fail(Error::invalid(status.error()));
  return Answer::raw(vd::json::to_compact(*status));
}

// Ends this process and starts its program again from the path it was started from, with the
// environment it was started with (this process's own has given up the API keys); the new start
// installs the requested update.
void restart_application(const std::vector<std::string>& environment) {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::vector<std::string> args = update::pending::own_arguments();
  if (args.empty()) args.push_back(program.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> entries = environment;
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (!ec) ::execve(program.c_str(), argv.data(), envp.data());
  std::cerr << "Could not restart Zozovezor: " << std::strerror(errno) << "\n";
  ::_exit(1);
}

void restart(const std::vector<std::string>& environment) {
  std::function<void()> replaced;
  {
    std::lock_guard guard(update_hooks().lock);
    replaced = update_hooks().restart;
  }
  if (replaced) replaced();
  else restart_application(environment);
}

// The commands that run on the worker pool: a body that ends abnormally answers the updater's
// own code, which the interface shows as a failed update.
template <Result<Answer> (*Body)(Context&, const vd::json::Value&)>
Result<Answer> update_task(Context& ctx, const vd::json::Value& args) {
  try {
    return Body(ctx, args);
  } catch (...) {
    // A check or download that ended here would otherwise be shown running for good.
    auto& state = updates();
    std::lock_guard guard(state.status_lock);
    if (state.status.state == "checking" || state.status.state == "downloading" || state.status.state == "verifying")
      state.status = update::client::Status{"failed", std::nullopt, std::nullopt, 0, 0, "update_task_failed"};
    return vd::fail(Error::invalid("update_task_failed"));
  }
}

Result<Answer> app_update_status_body(Context& ctx, const vd::json::Value&) {
  return Answer::raw(vd::json::to_compact(update::commands::app_update_status(updates(), host(ctx))));
}

Result<Answer> check_app_update_body(Context& ctx, const vd::json::Value&) {
  return status_answer(update::commands::check_app_update(updates(), host(ctx)));
}

Result<Answer> download_app_update_body(Context& ctx, const vd::json::Value&) {
  return status_answer(update::commands::download_app_update(updates(), host(ctx)));
}

Result<Answer> cancel_app_update_body(Context&, const vd::json::Value&) {
  update::commands::cancel_app_update(updates());
  return Answer();
}

Result<Answer> apply_app_update_body(Context& ctx, const vd::json::Value&) {
  if (auto done = update::commands::apply_app_update(updates(), host(ctx), [&ctx] { restart(ctx.environment()); }); !done)
    return vd::fail(Error::invalid(done.error()));
  return Answer();
}

Result<Answer> save_update_credentials_body(Context& ctx, const vd::json::Value& a) {
  VD_TRY_ASSIGN(username, args::string(a, "username"));
  VD_TRY_ASSIGN(password, args::string(a, "password"));
  if (auto saved = update::commands::save_update_credentials(host(ctx), username, password); !saved)
    return vd::fail(Error::invalid(saved.error()));
  return Answer();
}

constexpr Command kCommands[] = {
    in_process({"app_update_status", app_update_status_body, {}, Runs::Main, Windows::MainAndAbout}),
    in_process({"check_app_update", update_task<check_app_update_body>, {}, Runs::Pool, Windows::MainAndAbout}),
    in_process({"download_app_update", update_task<download_app_update_body>, {}, Runs::Pool, Windows::MainAndAbout}),
    in_process({"cancel_app_update", cancel_app_update_body, {}, Runs::Main, Windows::MainAndAbout}),
    {"apply_app_update", update_task<apply_app_update_body>, {}, Runs::Pool, Windows::MainAndAbout},
    in_process({"save_update_credentials", update_task<save_update_credentials_body>, {{"username", Arg::String}, {"password", Arg::String}}, Runs::Pool, Windows::MainAndAbout}),
};

}  // namespace

std::span<const Command> update_commands() { return kCommands; }

void set_update_host(std::function<update::Host(const Context&)> replacement) {
  std::lock_guard guard(update_hooks().lock);
  update_hooks().host = std::move(replacement);
}

void set_update_restart(std::function<void()> replacement) {
  std::lock_guard guard(update_hooks().lock);
  update_hooks().restart = std::move(replacement);
}

}  // namespace desktop::backend
