// The About window and menu, deep links and MPRIS media controls, put into the running shell:
// their objects live from the shell's set-up until the application shuts down, and their
// commands are answered by the shell on the main thread.

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/settings/display_language.hpp"
#include "common/json.hpp"
#include "common/json/content.hpp"
#include "desktop_api/desktop_api.hpp"
#include "shell/about.hpp"
#include "shell/deep_links.hpp"
#include "shell/ext_commands.hpp"
#include "shell/media_session.hpp"
#include "shell/modules.hpp"
#include "shell/shell.hpp"
#include "shell/states.hpp"
#include "shell/wiring.hpp"

namespace desktop::shell {

// The About menu item's owner, registered once, when the menu is installed.
struct AboutMenu {
  About* about = nullptr;
};

namespace {

constexpr std::string_view kMprisName = "org.mpris.MediaPlayer2.zozovezor";

// What this file keeps alive; all of it is touched on the main thread only.
struct Wiring {
  ShellObjects objects;
  std::unique_ptr<About> about;
  std::unique_ptr<MediaSession> media;
  bool shutdown_connected = false;
};

Wiring& wiring() {
  static Wiring w;
  return w;
}

std::optional<Language> language_named(std::string_view code) {
  if (code == "ja") return Language::Ja;
  if (code == "en") return Language::En;
  return std::nullopt;
}

void attach() { attach_shell(wiring().objects); }

// At shutdown the commands lose their objects before the objects go.
void on_shutdown(GApplication*, gpointer) {
  backend::set_display_language_applier(nullptr);
  detach_shell();
  Wiring& w = wiring();
  w.objects = {};
  w.media.reset();
  w.about.reset();
}

void connect_shutdown(Shell& shell) {
  Wiring& w = wiring();
  if (w.shutdown_connected) return;
  w.shutdown_connected = true;
  g_signal_connect(shell.application(), "shutdown", G_CALLBACK(on_shutdown), nullptr);
}

// Puts one of the family's commands in the shell. Called on the main thread, the bodies do their
// window and player work directly there.
void register_family_command(Shell& shell, std::string_view name) {
  for (const backend::Command& command : shell_commands()) {
    if (command.name != name) continue;
    const backend::Body body = command.body;
    shell.register_command(name, [body](Shell& s, const std::string&, const vd::json::Value& args,
                                        const vd::json::Content&) { return body(s.context(), args); });
  }
}

}  // namespace

std::optional<Language> profile_display_language(const backend::Context& ctx) {
  const auto connection = ctx.connection();
  if (!connection || connection->config_path.empty()) return std::nullopt;
  if (connection->managed) {
    // The previous version's "Use system language", not yet moved into the profile, is no preference.
    if (backend::display_follows_system(ctx.state_directory())) return std::nullopt;
    auto settings = vd::config::Settings::read(connection->config_path);
    if (!settings || !settings->display_language) return std::nullopt;
    return *settings->display_language == vd::domain::Language::En ? Language::En : Language::Ja;
  }
  auto pairs = vd::config::read_dotenv(connection->config_path, backend::platform_environment(ctx.environment()));
  if (!pairs || !*pairs) return std::nullopt;
  std::optional<Language> found;
  for (const vd::config::DotEnvPair& pair : **pairs) {
    if (pair.key == "VIDUZA_DAZO_DISPLAY_LANGUAGE") found = language_named(pair.value);  // the last one wins
  }
  return found;
}

}  // namespace desktop::shell

namespace desktop::about {

void install(shell::Shell& shell) {
  using namespace desktop::shell;
  Wiring& w = wiring();
  connect_shutdown(shell);
  Shell* s = &shell;
  AboutWindowFactory factory = [s](const AboutWindowRequest& request) -> backend::Result<GtkWindow*> {
    WindowOptions options{request.label, request.title, request.page, request.width, request.height, 0, 0, false, false};
    options.menu_bar = false;  // the application's menu is the main window's
    GtkWindow* window = s->create_window(options);
    if (window == nullptr) return vd::fail(backend::Error::invalid("The About window could not be created"));
    return window;
  };
  LanguagePreference preference = [s] { return profile_display_language(s->context()); };
  w.about = std::make_unique<About>(shell.application(), std::move(factory), std::move(preference),
                                    shell.context().events);
  GMenu* menubar = default_menu_bar();
  auto installed = w.about->install_menu(menubar);
  g_object_unref(menubar);
  if (!installed) std::cerr << "Could not install the application menu: " << installed.error().display() << "\n";
  shell.states().manage<AboutMenu>().about = w.about.get();
  w.objects.about = w.about.get();
  attach();
  // A saved display language retitles the About item and window.
  backend::set_display_language_applier([](std::string_view code) -> backend::Result<void> {
    auto language = language_named(code);
    if (!language) return vd::fail(backend::Error::invalid("Unknown display language"));
    return apply_display_language(*language);
  });
  for (std::string_view name : {"app_info", "close_about", "show_update_window"}) register_family_command(shell, name);
}

}  // namespace desktop::about

namespace desktop::deep_link {

void install(shell::Shell& shell) {
  using namespace desktop::shell;
  connect_shutdown(shell);
  wiring().objects.pending_link = &shell.states().get<PendingLink>();
  attach();
  for (std::string_view name : {"transcript_link", "current_deep_link"}) register_family_command(shell, name);
}

void opened(shell::Shell& shell, const std::vector<std::string>& urls) {
  using namespace desktop::shell;
  if (!shell.context().events) return;
  shell::opened(shell.context().bundle().identifier, urls, shell.states().get<PendingLink>(), *shell.context().events,
                [&shell] {
                  if (GtkWindow* main = shell.window(kMainWindow.label)) present_window(main);
                });
}

}  // namespace desktop::deep_link

namespace desktop::media_controls {

void install(shell::Shell& shell) {
  using namespace desktop::shell;
  Wiring& w = wiring();
  connect_shutdown(shell);
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(shell.application()));
  if (bus == nullptr) {
    std::cerr << "Media controls are unavailable: no session bus\n";
  } else {
    auto started = MediaSession::start(bus, std::string(kMprisName), shell.context().bundle().identifier,
                                       media_commands_to(shell.context().events));
    if (started) {
      w.media = std::move(started).value();
      w.objects.media = w.media.get();
      attach();
    } else {
      std::cerr << "Media controls are unavailable: " << started.error().display() << "\n";
    }
  }
  // Run here, on the main thread, with the calling page and the arguments as sent.
  shell.register_command("update_media_controls", [](Shell&, const std::string& window, const vd::json::Value& args,
                                                     const vd::json::Content& sent) {
    return update_media_controls(args, sent, window);
  });
  // A page that is gone takes its player's state off the media controls: after its web process was
  // renewed, or the page reloaded, nothing would answer them.
  shell.on_page_gone([](const std::string& label) { release_media_controls(label); });
}

}  // namespace desktop::media_controls
