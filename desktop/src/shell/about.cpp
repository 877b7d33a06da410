#include "shell/about.hpp"

#include <iostream>

#include "desktop_api/desktop_api.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace desktop::shell {

namespace json = vd::json;

namespace {

constexpr const char* kAboutAction = "zozovezor-about";

GMenuItem* about_item(Language language) {
  GMenuItem* item = g_menu_item_new(std::string(about_title(language)).c_str(), "app.zozovezor-about");
  g_menu_item_set_attribute(item, "id", "s", kAboutAction);
  return item;
}

// The window cannot be maximised or resized by the window manager's frame either.
void restrict_frame(GtkWidget* widget, gpointer) {
  if (GdkWindow* w = gtk_widget_get_window(widget)) {
    gdk_window_set_functions(w, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
  }
}

}  // namespace

std::string_view language_code(Language language) { return language == Language::En ? "en" : "ja"; }

std::string_view about_title(Language language) {
  return language == Language::En ? "About Zozovezor" : "Zozovezorについて";
}

Language system_language(const std::vector<std::string>& preferred) {
  for (const std::string& entry : preferred) {
    const std::string primary = vd::ascii_lower(entry.substr(0, entry.find_first_of("-_")));
    if (primary == "en") return Language::En;
    if (primary == "ja") return Language::Ja;
  }
  return Language::En;
}

Language system_language() {
  std::vector<std::string> names;
  for (const char* const* n = g_get_language_names(); *n != nullptr; ++n) names.emplace_back(*n);
  return system_language(names);
}

About::About(GtkApplication* app, AboutWindowFactory factory, LanguagePreference preference,
             std::shared_ptr<backend::EventSink> events)
    : app_(app), factory_(std::move(factory)), preference_(std::move(preference)), events_(std::move(events)) {}

About::~About() {
  if (window_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  if (about_section_ != nullptr) g_object_unref(about_section_);
}

Language About::display_language() const {
  if (preference_) {
    if (auto preferred = preference_()) return *preferred;
  }
  return system_language();
}

backend::Result<void> About::install_menu(GMenu* menubar) {
  if (menubar == nullptr) return vd::fail(backend::Error::invalid("No application menu"));
  GMenuModel* model = G_MENU_MODEL(menubar);
  if (g_menu_model_get_n_items(model) > 0) {
    GMenuModel* first = g_menu_model_get_item_link(model, 0, G_MENU_LINK_SUBMENU);
    if (first != nullptr && G_IS_MENU(first)) {
      GMenu* submenu = G_MENU(first);
      GMenuItem* item = about_item(display_language());
      if (g_menu_model_get_n_items(first) > 0) g_menu_remove(submenu, 0);
      g_menu_insert_item(submenu, 0, item);
      g_object_unref(item);
      about_section_ = submenu;  // keeps the reference taken by get_item_link
    } else if (first != nullptr) {
      g_object_unref(first);
    }
  }
  gtk_application_set_menubar(app_, model);

  GSimpleAction* action = g_simple_action_new(kAboutAction, nullptr);
  g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                     auto shown = static_cast<About*>(self)->show();
                     if (!shown) std::cerr << "Could not open About Zozovezor: " << shown.error().display() << "\n";
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
  g_object_unref(action);
  if (g_action_map_lookup_action(G_ACTION_MAP(app_), "quit") == nullptr) {
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer app) {
                       g_application_quit(G_APPLICATION(app));
                     }),
                     app_);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(quit));
    g_object_unref(quit);
    const char* accels[] = {"<Control>q", nullptr};
    gtk_application_set_accels_for_action(app_, "app.quit", accels);
  }
  return {};
}

backend::Result<void> About::set_language(Language language) {
  if (about_section_ != nullptr) {
    g_menu_remove(about_section_, 0);
    GMenuItem* item = about_item(language);
    g_menu_insert_item(about_section_, 0, item);
    g_object_unref(item);
  }
  if (window_ == nullptr) return {};
  gtk_window_set_title(window_, std::string(about_title(language)).c_str());
  if (events_) events_->emit("display-language-changed", json::Value(std::string(language_code(language))));
  return {};
}

backend::Result<void> About::show() {
  if (window_ != nullptr) {
    present_window(window_);
    return {};
  }
  AboutWindowRequest request;
  request.title = std::string(about_title(display_language()));
  VD_TRY_ASSIGN(made, factory_ ? factory_(request) : vd::fail(backend::Error::invalid("No About window factory")));
  GtkWindow* window = made;
  if (window == nullptr) return vd::fail(backend::Error::invalid("The About window could not be created"));
  gtk_window_set_title(window, request.title.c_str());
  gtk_window_set_default_size(window, request.width, request.height);
  gtk_widget_set_size_request(GTK_WIDGET(window), request.width, request.height);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NORMAL);
  gtk_window_set_deletable(window, TRUE);
  g_signal_connect(window, "realize", G_CALLBACK(restrict_frame), nullptr);
  if (gtk_widget_get_realized(GTK_WIDGET(window))) restrict_frame(GTK_WIDGET(window), nullptr);
  if (gtk_window_get_application(window) == nullptr) gtk_window_set_application(window, app_);
  window_ = window;
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
  return {};
}

backend::Result<void> About::close() {
  if (window_ != nullptr) gtk_window_close(window_);
  return {};
}

GMenu* default_menu_bar() {
  GMenu* bar = g_menu_new();
  GMenu* app_menu = g_menu_new();
  g_menu_append(app_menu, "About Zozovezor", "app.about");
  GMenuItem* quit = g_menu_item_new("Quit Zozovezor", "app.quit");
  g_menu_item_set_attribute(quit, "accel", "s", "<Control>q");
  g_menu_append_item(app_menu, quit);
  g_object_unref(quit);
  g_menu_append_submenu(bar, "Zozovezor", G_MENU_MODEL(app_menu));
  g_object_unref(app_menu);
  return bar;
}

void present_window(GtkWindow* window) {
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

backend::Result<backend::Answer> app_info(const std::filesystem::path& resource_directory, Language language) {
  if (resource_directory.empty()) {
    return vd::fail(backend::Error::invalid("The application's resource folder is unknown"));
  }
  std::optional<std::string> built_at;
  const auto path = resource_directory / "build-info.json";
  auto text = vd::read_file(path);
  if (!text) {
    if (text.error().code != ENOENT) return vd::fail(backend::Error::io(text.error()));
  } else {
    auto parsed = json::parse(*text);
    if (!parsed) return vd::fail(backend::Error::json(parsed.error()));
    const json::Value* field = parsed->is_object() ? parsed->find("built_at") : nullptr;
    if (field == nullptr || !field->is_string()) {
      return vd::fail(backend::Error::json(parsed->is_object() ? "missing string field `built_at`"
                                                                : "build-info.json is not an object"));
    }
    built_at = *field->as_string();
  }

  const vd::build_info::BuildInfo build = vd::build_info::current();
  std::string out;
  json::TextWriter w(out, false);
  w.begin_object();
  w.key("version");
  w.string(build.display_version());
  w.key("product_version");
  w.string(build.version);
  w.key("build");
  w.string(build.build);
  w.key("revision");
  w.string(build.revision);
  w.key("verification");
  if (build.verification) {
    json::append_compact(out, *build.verification);
  } else {
    w.null();
  }
  w.key("identity");
  if (build.identity) {
    json::append_compact(out, *build.identity);
  } else {
    w.null();
  }
  w.key("built_at");
  if (built_at) {
    w.string(*built_at);
  } else {
    w.null();
  }
  w.key("environment");
  w.string("prd");
  w.key("display_language");
  w.string(language_code(language));
  w.end_object();
  return backend::Answer::raw(std::move(out));
}

}  // namespace desktop::shell
