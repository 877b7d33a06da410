// zozovezor-desktop: the desktop application. One instance runs per application identifier, and
// per user and profile whatever session bus a start finds; a second launch hands its links to the
// running one and exits 0.
//
// Start-up: the application context on a thread with an 8 MiB stack; a staged update; the
// single-instance decision; the shared state objects; then the event loop, whose start runs the
// backend's setup, sets the application menu and opens the main window.

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/account/account_session.hpp"
#include "backend/session/audio_handler.hpp"
#include "backend/session/bundle_location.hpp"
#include "backend/core/context.hpp"
#include "backend/jobs/jobs_launcher.hpp"
#include "backend/settings/local_models.hpp"
#include "backend/session/opener.hpp"
#include "backend/core/profile_locations.hpp"
#include "backend/setup/startup.hpp"
#include "common/subprocess.hpp"
#include "common/text.hpp"
#include "platform/effects/effects.hpp"
#include "desktop_api/desktop_api.hpp"
#include "shell/app_context.hpp"
#include "shell/modules.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"
#include "shell/states.hpp"
#include "backend/speakers/summary_scheduler.hpp"

#ifdef ZOZOVEZOR_SELF_TEST
#include "self_test_hook.hpp"
#endif

using namespace desktop;

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr int kFatal = 101;

// What the start-up thread builds: the bundle, the state folder and the backend's context.
struct Startup {
  std::vector<std::string> environment;
  std::unique_ptr<backend::Context> context;
  std::string failure;
};

void* build_context(void* data) {
  auto* startup = static_cast<Startup*>(data);
  startup->environment = vd::platform::effects().environment();
  const backend::Bundle bundle = backend::find_bundle(startup->environment);
  auto state = backend::settings::desktop_state_directory(startup->environment, bundle);
  if (!state) {
    startup->failure = state.error().display();
    return nullptr;
  }
  startup->context = std::make_unique<backend::Context>(*state, bundle, startup->environment);
  backend::install_system_providers(*startup->context);
  return nullptr;
}

// Someone who started the program from the desktop's menu never sees standard error: where a
// display can be opened, the line also shows in a dialog, with what to check, before the end.
void show_fatal(const std::string& line, const std::string& advice) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  shell::use_window_icon_by_default();
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                          "Zozovezor could not start");
  const std::string text = advice.empty() ? line : line + "\n\n" + advice;
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), "Zozovezor");
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

[[noreturn]] void die(const std::string& line, const std::string& advice = {}) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  show_fatal(line, advice);
  std::_Exit(kFatal);
}

// For a failure to write (read-only, not permitted, full, a file where a folder belongs): the
// folders the program must be able to write, for the start-up failure dialog; else nothing.
std::string folders_advice(const backend::Context& ctx, std::string_view failure) {
  bool storage = false;
  for (std::string_view text : {"Read-only file system", "Permission denied", "No space left on device", "Not a directory"}) {
    storage = storage || failure.find(text) != std::string_view::npos;
  }
  if (!storage) return {};
  std::string folders = ctx.state_directory().string();
  if (auto profile = backend::settings::managed_profile_root(ctx)) folders += " and " + profile->string();
  return "Zozovezor keeps its settings and data in " + vd::replace_invalid_bytes(folders) +
         ". Check that these folders, or the folders they are made in, can be written: not on a read-only disk, "
         "not full, and owned by you. Then start Zozovezor again.";
}

struct App {
  GtkApplication* gtk = nullptr;
  backend::Context* context = nullptr;
  shell::StateRegistry states;
  std::unique_ptr<shell::Shell> shell;
  std::vector<std::string> arguments;  // the command line, for the backend's setup
  std::optional<std::string> update_failure;
  bool ready = false;
};

// Shows the main window, un-minimised, and gives it the focus; errors are of no consequence.
void show_main(App& app, bool deiconify) {
  GtkWindow* main = app.shell->window(shell::kMainWindow.label);
  if (main == nullptr) return;
  if (deiconify) gtk_window_deiconify(main);
  gtk_widget_show(GTK_WIDGET(main));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(main));
  const bool iconified = surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  // Taking the focus would also un-minimise it; a second launch leaves a minimised window so.
  if (!iconified) gtk_window_present(main);
}

void show_update_failure(App& app) {
  if (!app.update_failure) return;
  GtkWidget* box = gtk_message_dialog_new(app.shell->window(shell::kMainWindow.label), GTK_DIALOG_DESTROY_WITH_PARENT,
                                          GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", app.update_failure->c_str());
  gtk_window_set_title(GTK_WINDOW(box), "Zozovezorの更新");
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
  app.update_failure.reset();
}

// The loop is running: the backend's setup with the shell's own services, then the main window.
// The shell's services (the application menu among them) start once the connection is registered;
// the services of accepted terms (diagnostics delivery, the calendar watcher) and the ready file
// follow inside setup. The menu comes before the first window: GTK shows an application menu bar
// only in windows created after it was set. The window's page reaches no command before this
// returns, since calls are handled on this thread.
void build(App& app) {
  app.shell = std::make_unique<shell::Shell>(app.gtk, *app.context, app.states);
  auto shell_services = [&app] {
    // The account's browser hand-offs bring the window back, from a worker thread.
    backend::set_main_window_front([&app] {
      g_idle_add([](gpointer data) -> gboolean {
        show_main(*static_cast<App*>(data), true);
        return G_SOURCE_REMOVE;
      }, &app);
    });
    about::install(*app.shell);
    deep_link::install(*app.shell);
    media_controls::install(*app.shell);
    speakers::start_summary_scheduler(*app.context);
  };
  if (auto done = backend::setup(*app.context, app.arguments, shell_services); !done) {
    const std::string failure = done.error().display();
    die("Failed to setup app: " + failure, folders_advice(*app.context, failure));
  }
  const auto& spec = shell::kMainWindow;
  shell::WindowOptions main_window{std::string(spec.label), std::string(spec.title), std::string(spec.entry),
                                   spec.width,  spec.height,  spec.min_width, spec.min_height, true};
  main_window.overlay_title_bar = true;
  app.shell->create_window(main_window);
#ifdef ZOZOVEZOR_SELF_TEST
  self_test::install(*app.shell);
#endif
}

void ready_or_focus(App& app) {
  if (!app.ready) {
    app.ready = true;
    build(app);
    show_main(app, true);
    show_update_failure(app);
  } else {
    show_main(app, false);  // a second launch
  }
}

void on_activate(GApplication*, gpointer data) { ready_or_focus(*static_cast<App*>(data)); }

void on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
  auto& app = *static_cast<App*>(data);
  ready_or_focus(app);
  std::vector<std::string> urls;
  for (gint i = 0; i < count; ++i) {
    char* uri = g_file_get_uri(files[i]);
    urls.emplace_back(uri);
    g_free(uri);
  }
  deep_link::opened(*app.shell, urls);
}

void on_shutdown(GApplication*, gpointer data) {
  auto& app = *static_cast<App*>(data);
  speakers::stop_summary_scheduler();
  backend::stop_local_preparation();
  vd::diagnostics::stop();
  if (app.shell) local_models::stop_preparation(*app.shell);
}

}  // namespace

int main(int argc, char** argv) {
  // 1. The application context, on its own thread with a deep stack.
  Startup startup;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread;
  if (int err = pthread_create(&thread, &attributes, build_context, &startup); err != 0) {
    die(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
  }
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  if (!startup.context) die("the generated application context failed during creation: " + startup.failure);

  App app;
  app.context = startup.context.get();
  app.arguments.assign(argv, argv + argc);

  // 2. A staged update, before anything else touches the bundle: the step may replace this
  // process with the new program, which then starts from the beginning.
  app.update_failure = updates::apply_pending(startup.context->bundle().identifier);
#ifdef ZOZOVEZOR_SELF_TEST
  if (auto failure = self_test::staged_update_failure()) app.update_failure = failure;
#endif
  // The context keeps the environment as started; what GLib, GTK and WebKit start from here on
  // inherits this process's own, which gives up the API keys (still one thread).
  backend::withhold_keys_from_inherited_environment();

  // 3. One instance per identifier: a second launch hands its links to the running one and ends.
  shell::configure_rendering();  // still one thread: before GTK and WebKit read the environment
  gtk_init(&argc, &argv);
  shell::use_window_icon_by_default();
  // The window's class (X11 WM_CLASS; on Wayland the application's id names the window) is the
  // application identifier, the desktop entry's StartupWMClass, so the menu and the task switcher
  // show the window as that application. The program name, and with it the web view's data
  // folder, stays as it is.
  gdk_set_program_class(startup.context->bundle().identifier.c_str());
  app.gtk = gtk_application_new(startup.context->bundle().identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app.gtk), nullptr, &error)) {
    die(std::string("Could not build Zozovezor desktop: ") + (error != nullptr ? error->message : "unknown error"));
  }
  // Links reach GApplication; other arguments are the backend's.
  std::vector<char*> forwarded{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strstr(argv[i], "://") != nullptr) forwarded.push_back(argv[i]);
  }
  if (g_application_get_is_remote(G_APPLICATION(app.gtk))) {
    g_application_run(G_APPLICATION(app.gtk), static_cast<int>(forwarded.size()), forwarded.data());
    g_object_unref(app.gtk);
    return 0;
  }
  // The bus holds one instance per session bus; the state folder's lock holds one per user and
  // profile, whichever bus a start finds; the data profile's lock holds one per data profile,
  // whichever configuration folder a start finds its state folder by. A later start hands its
  // links to the running one.
  const std::vector<std::string> links(forwarded.begin() + 1, forwarded.end());
  std::vector<std::filesystem::path> held_folders{startup.context->state_directory()};
  if (auto profile = backend::settings::managed_profile_root(*startup.context);
      profile && profile->lexically_normal() != held_folders.front().lexically_normal()) {
    held_folders.push_back(*profile);
  }
  std::vector<std::unique_ptr<shell::InstanceLock>> instances;
  for (const std::filesystem::path& folder : held_folders) {
    for (int round = 0; round < 2; ++round) {
      std::string error;
      if (auto instance = shell::InstanceLock::take(folder, error)) {
        instances.push_back(std::move(instance));
        break;
      }
      // Without a lock to take (a folder that cannot be made), start-up goes on and its setup
      // reports the folder.
      if (!error.empty()) break;
      if (shell::forward_launch(folder, links, error)) {
        g_object_unref(app.gtk);
        return 0;
      }
      if (round == 1) {
        std::fprintf(stderr, "Zozovezor is already running for this profile; %s\n", error.c_str());
        g_object_unref(app.gtk);
        return 0;
      }
    }
  }

  // 4. Shared state, then the loop.
  shell::register_start_states(app.states);
  g_signal_connect(app.gtk, "activate", G_CALLBACK(on_activate), &app);
  g_signal_connect(app.gtk, "open", G_CALLBACK(on_open), &app);
  g_signal_connect(app.gtk, "shutdown", G_CALLBACK(on_shutdown), &app);
  for (const auto& instance : instances) {
    std::string error;
    const bool listening = instance->listen(
        [&app](std::vector<std::string> urls) {
          ready_or_focus(app);
          if (!urls.empty()) deep_link::opened(*app.shell, urls);
        },
        error);
    if (!listening) std::fprintf(stderr, "later starts cannot reach this Zozovezor: %s\n", error.c_str());
  }
  const int status = g_application_run(G_APPLICATION(app.gtk), static_cast<int>(forwarded.size()), forwarded.data());
  app.shell.reset();
  g_object_unref(app.gtk);
  // Job watchers do nothing more once the process starts to tear its objects down.
  desktop::desktop_job::stop_watching();
  return status;
}
