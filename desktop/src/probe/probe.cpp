// zozovezor-desktop-probe COMMAND [ARGS-JSON]
// Runs one command of the desktop backend's table without a window, against the connection
// the desktop uses (its state folder: VIDUZA_DAZO_DESKTOP_STATE_DIR, else the XDG folders).
// Prints the JSON answer and exits 0; prints the error text on standard error and exits 1;
// exits 2 for a command the table does not hold or unreadable arguments.
//
// The bundle's resources are `../Resources` beside this program (the engine lies there);
// VIDUZA_DAZO_RESOURCE_ROOT names another resource folder.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "backend/core/answer.hpp"
#include "backend/session/bundle_location.hpp"
#include "backend/core/context.hpp"
#include "backend/jobs/jobs_launcher.hpp"
#include "backend/session/opener.hpp"
#include "backend/core/profile_locations.hpp"
#include "backend/setup/startup.hpp"
#include "backend/core/table.hpp"
#include "backend/updates/commands_update.hpp"
#include "common/files.hpp"
#include "common/subprocess.hpp"
#include "desktop_api/desktop_api.hpp"
#include "platform/effects/effects.hpp"

using namespace desktop::backend;

namespace {

int usage() {
  std::fputs("usage: zozovezor-desktop-probe COMMAND [ARGS-JSON]\n", stderr);
  return 2;
}

void print_error(const Error& e) {
  const std::string text = e.display() + "\n";
  (void)vd::write_all(STDERR_FILENO, text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  const std::string_view name = argv[1];
  const Command* command = find_command(name);
  if (command == nullptr) {
    std::fprintf(stderr, "unknown command: %s\n", argv[1]);
    return 2;
  }
  vd::json::Value args = vd::json::Object{};
  if (argc == 3) {
    auto parsed = vd::json::parse(argv[2]);
    if (!parsed || !parsed->is_object()) {
      std::fprintf(stderr, "ARGS-JSON must be one JSON object%s%s\n", parsed ? "" : ": ",
                   parsed ? "" : parsed.error().message.c_str());
      return 2;
    }
    args = std::move(parsed).value();
  }

  std::vector<std::string> env = vd::platform::effects().environment();
  const Bundle bundle = find_bundle(env);
  auto state = settings::desktop_state_directory(env, bundle);
  if (!state) {
    print_error(state.error());
    return 1;
  }
  // The probe is no application to restart: an install request ends with its answer, and the
  // next start of the desktop installs the update.
  set_update_restart([] {});
  Context ctx(*state, bundle, env);
  install_system_providers(ctx);
  if (auto loaded = load_or_setup(ctx); !loaded) {
    print_error(loaded.error());
    return 1;
  }
  // A job the command started may end while this process ends: its watcher stops first.
  struct StopWatching {
    ~StopWatching() { desktop::desktop_job::stop_watching(); }
  } stop_watching;
  auto answer = dispatch(ctx, *command, args);
  vd::diagnostics::stop();  // an acceptance may have started delivery: idle before exit
  if (!answer) {
    print_error(answer.error());
    return 1;
  }
  if (!answer->write_to(STDOUT_FILENO) || !vd::write_all(STDOUT_FILENO, "\n")) return 1;
  return 0;
}
