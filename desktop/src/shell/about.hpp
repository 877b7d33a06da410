#pragma once
// The About window and the application menu's About item: the item opens a small second
// window (label "about") showing the interface's About view, and both follow the display
// language. Also the application information the About view shows.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/answer.hpp"
#include "backend/core/context.hpp"
#include "backend/core/error.hpp"

namespace desktop::shell {

enum class Language { Ja, En };

// "ja" or "en".
std::string_view language_code(Language language);
// "About Zozovezor" or "Zozovezorについて": the menu item's text and the About window's title.
std::string_view about_title(Language language);
// The first of the system's preferred languages (as g_get_language_names gives them, e.g.
// "ja_JP.UTF-8") whose primary subtag is "ja" or "en" in any letter case; English otherwise.
Language system_language(const std::vector<std::string>& preferred);
Language system_language();

// What the shell's window factory is asked to make for the About window: a window whose web
// view loads `page` from the embedded assets with the "about" window's command grant. The
// factory returns it not yet shown; the controller sets title, size and position and shows it.
struct AboutWindowRequest {
  std::string label = "about";
  std::string page = "index.html?about=1";
  std::string title{};
  int width = 460;   // inner size, logical pixels
  int height = 660;
};
using AboutWindowFactory = std::function<backend::Result<GtkWindow*>(const AboutWindowRequest&)>;

// The profile's display-language preference; nothing when none is stored or it cannot be read.
using LanguagePreference = std::function<std::optional<Language>()>;

class About {
 public:
  About(GtkApplication* app, AboutWindowFactory factory, LanguagePreference preference,
        std::shared_ptr<backend::EventSink> events);
  ~About();
  About(const About&) = delete;
  About& operator=(const About&) = delete;

  // Puts the About item (action "app.zozovezor-about") in place of the first item of the
  // menu bar's first submenu, when the first entry is a submenu, installs `menubar` as the
  // application's menu bar, and makes the item open the About window.
  backend::Result<void> install_menu(GMenu* menubar);
  // The profile's preference, else the system's language.
  Language display_language() const;
  // Retitles the menu item, and an open About window, which is also sent
  // "display-language-changed".
  backend::Result<void> set_language(Language language);
  // Opens the About window, or brings the open one forward.
  backend::Result<void> show();
  // Asks an open About window to close, as its close button does; nothing without one.
  backend::Result<void> close();
  // The open About window, or null.
  GtkWindow* window() const { return window_; }

 private:
  GtkApplication* app_;
  AboutWindowFactory factory_;
  LanguagePreference preference_;
  std::shared_ptr<backend::EventSink> events_;
  GMenu* about_section_ = nullptr;  // the submenu holding the item at position 0
  GtkWindow* window_ = nullptr;     // weak: reset when the window is destroyed
};

// The shell's default menu bar: the application submenu "Zozovezor" with the standard About
// entry (app.about) and Quit (app.quit, Ctrl+Q). `install_menu` replaces its About entry.
GMenu* default_menu_bar();

// Leaves the minimised state, shows and focuses `window`.
void present_window(GtkWindow* window);

// The `app_info` reply: version, build identity, "built_at" of "build-info.json" in
// `resource_directory` (null without that file), "environment" and "display_language".
backend::Result<backend::Answer> app_info(const std::filesystem::path& resource_directory, Language language);

}  // namespace desktop::shell
