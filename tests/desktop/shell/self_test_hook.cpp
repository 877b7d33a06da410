#include "self_test_hook.hpp"

#include <cairo.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "shell/shell_windows.hpp"
#include "shell/states.hpp"
#include "xtest_input.hpp"

namespace desktop::self_test {

namespace {

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const std::string path = env_or_empty("ZOZOVEZOR_TEST_SCRIPT");
  if (path.empty()) return;
  std::ifstream in(path, std::ios::binary);
  const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

struct Finish {
  shell::Shell* shell;
  std::shared_ptr<shell::Reply> reply;
};

void quit(Finish* f) {
  f->reply->resolve(backend::Answer());
  g_application_quit(G_APPLICATION(f->shell->application()));
  delete f;
}

bool write_snapshot(GObject* view, GAsyncResult* result, const std::string& path) {
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (surface == nullptr) return false;
  const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  auto* f = static_cast<Finish*>(data);
  write_snapshot(view, result, env_or_empty("ZOZOVEZOR_TEST_SCREENSHOT"));
  quit(f);
}

struct Shot {
  std::shared_ptr<shell::Reply> reply;
  std::string path;
};

void on_shot(GObject* view, GAsyncResult* result, gpointer data) {
  auto* shot = static_cast<Shot*>(data);
  if (write_snapshot(view, result, shot->path)) {
    shot->reply->resolve(backend::Answer());
  } else {
    shot->reply->reject("plugin:test|screenshot could not save " + shot->path);
  }
  delete shot;
}

bool plain_name(const vd::json::Value* name) {
  return name != nullptr && name->is_string() && !name->as_string()->empty() &&
         name->as_string()->find_first_not_of("abcdefghijklmnopqrstuvwxyz-") == std::string::npos;
}


std::optional<int> int_arg(const vd::json::Value& args, const char* key) {
  const vd::json::Value* v = args.find(key);
  if (v == nullptr) return std::nullopt;
  if (v->as_i64() != nullptr) return static_cast<int>(*v->as_i64());
  if (v->as_u64() != nullptr) return static_cast<int>(*v->as_u64());
  if (v->as_f64() != nullptr) return static_cast<int>(*v->as_f64());
  return std::nullopt;
}

// A small window at (x, y) whose inside drags the given URIs as a file manager would.
void open_drag_source(int x, int y, std::vector<std::string> uris) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(window), x, y);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  auto* held = new std::vector<std::string>(std::move(uris));
  g_signal_connect_data(
      area, "drag-data-get",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer p) {
        auto* list = static_cast<std::vector<std::string>*>(p);
        std::vector<gchar*> uris;
        for (auto& u : *list) uris.push_back(u.data());
        uris.push_back(nullptr);
        gtk_selection_data_set_uris(data, uris.data());
      }),
      held, [](gpointer p, GClosure*) { delete static_cast<std::vector<std::string>*>(p); }, GConnectFlags(0));
  gtk_widget_show_all(window);
}

// Where the backend's bodies ran, in the order they started.
struct Bodies {
  std::mutex lock;
  vd::json::Array runs;
};

Bodies& bodies() {
  static Bodies b;
  return b;
}

void find_menu_bars(GtkWidget* widget, std::vector<GtkWidget*>& found) {
  if (GTK_IS_MENU_BAR(widget)) found.push_back(widget);
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        +[](GtkWidget* child, gpointer data) { find_menu_bars(child, *static_cast<std::vector<GtkWidget*>*>(data)); },
        &found);
  }
}

// A shown menu bar of `window`: its items' labels and where each is on the screen.
vd::json::Value menu_bar_of(GtkWindow* window) {
  std::vector<GtkWidget*> bars;
  find_menu_bars(GTK_WIDGET(window), bars);
  vd::json::Array items;
  int height = 0;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  for (GtkWidget* bar : bars) {
    if (!gtk_widget_get_mapped(bar)) continue;
    height = std::max(height, gtk_widget_get_allocated_height(bar));
    GList* children = gtk_container_get_children(GTK_CONTAINER(bar));
    for (GList* c = children; c != nullptr; c = c->next) {
      GtkWidget* item = GTK_WIDGET(c->data);
      int ox = 0, oy = 0, x = 0, y = 0;
      if (surface != nullptr) gdk_window_get_origin(surface, &ox, &oy);
      gtk_widget_translate_coordinates(item, GTK_WIDGET(window), 0, 0, &x, &y);
      vd::json::Object entry;
      const char* label = GTK_IS_MENU_ITEM(item) ? gtk_menu_item_get_label(GTK_MENU_ITEM(item)) : nullptr;
      entry["label"] = vd::json::Value(std::string(label != nullptr ? label : ""));
      entry["x"] = vd::json::Value(static_cast<std::int64_t>(ox + x + gtk_widget_get_allocated_width(item) / 2));
      entry["y"] = vd::json::Value(static_cast<std::int64_t>(oy + y + gtk_widget_get_allocated_height(item) / 2));
      items.emplace_back(std::move(entry));
    }
    g_list_free(children);
  }
  vd::json::Object out;
  out["height"] = vd::json::Value(static_cast<std::int64_t>(height));
  out["items"] = vd::json::Value(std::move(items));
  return vd::json::Value(std::move(out));
}

// The shown items of open pop-up menus: their labels and screen centres.
vd::json::Value open_menu_items() {
  vd::json::Array items;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    GtkWidget* top = GTK_WIDGET(l->data);
    if (!gtk_widget_get_mapped(top)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(top));
    if (child == nullptr || !GTK_IS_MENU(child)) continue;
    GList* children = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* c = children; c != nullptr; c = c->next) {
      GtkWidget* item = GTK_WIDGET(c->data);
      if (!GTK_IS_MENU_ITEM(item) || !gtk_widget_get_mapped(item)) continue;
      int ox = 0, oy = 0, x = 0, y = 0;
      gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
      gtk_widget_translate_coordinates(item, top, 0, 0, &x, &y);
      const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
      vd::json::Object entry;
      entry["label"] = vd::json::Value(std::string(label != nullptr ? label : ""));
      entry["x"] = vd::json::Value(static_cast<std::int64_t>(ox + x + gtk_widget_get_allocated_width(item) / 2));
      entry["y"] = vd::json::Value(static_cast<std::int64_t>(oy + y + gtk_widget_get_allocated_height(item) / 2));
      items.emplace_back(std::move(entry));
    }
    g_list_free(children);
  }
  g_list_free(all);
  return vd::json::Value(std::move(items));
}

GtkWidget* find_named(GtkWidget* widget, const char* name) {
  if (g_strcmp0(gtk_widget_get_name(widget), name) == 0) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next) found = find_named(GTK_WIDGET(c->data), name);
  g_list_free(children);
  return found;
}

// The window's message about its crashing page, each time one shows: the window drawn by GTK goes
// to "<screenshot path without .png>-crash-message.png", its text to "<result file>.crash-message",
// then its button is clicked with real pointer input.
gboolean watch_crash_message(gpointer data) {
  auto* s = static_cast<shell::Shell*>(data);
  static GtkWidget* handled = nullptr;
  GtkWindow* window = s->window("main");
  GtkWidget* message = window != nullptr ? find_named(GTK_WIDGET(window), shell::kCrashMessageName) : nullptr;
  if (message == nullptr || message == handled || !gtk_widget_get_mapped(message)) return G_SOURCE_CONTINUE;
  GtkWidget* button = nullptr;
  std::string text;
  GList* children = gtk_container_get_children(GTK_CONTAINER(message));
  for (GList* c = children; c != nullptr; c = c->next) {
    if (GTK_IS_LABEL(c->data)) text = gtk_label_get_text(GTK_LABEL(c->data));
    if (GTK_IS_BUTTON(c->data)) button = GTK_WIDGET(c->data);
  }
  g_list_free(children);
  if (button == nullptr || !gtk_widget_get_mapped(button) || gtk_widget_get_allocated_width(button) <= 1) {
    return G_SOURCE_CONTINUE;
  }
  handled = message;
  std::string base = env_or_empty("ZOZOVEZOR_TEST_SCREENSHOT");
  if (base.size() > 4 && base.ends_with(".png")) base.resize(base.size() - 4);
  if (!base.empty()) {
    const int width = gtk_widget_get_allocated_width(GTK_WIDGET(window));
    const int height = gtk_widget_get_allocated_height(GTK_WIDGET(window));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(GTK_WIDGET(window), cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, (base + "-crash-message.png").c_str());
    cairo_surface_destroy(surface);
  }
  // Written aside and renamed into place: the test reads the file as soon as it exists.
  const std::string crash_message = env_or_empty("ZOZOVEZOR_TEST_RESULT") + ".crash-message";
  std::ofstream(crash_message + ".part") << text << "\n" << gtk_button_get_label(GTK_BUTTON(button));
  std::error_code renamed;
  std::filesystem::rename(crash_message + ".part", crash_message, renamed);
  int ox = 0, oy = 0, x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &ox, &oy);
  gtk_widget_translate_coordinates(button, GTK_WIDGET(window), gtk_widget_get_allocated_width(button) / 2,
                                   gtk_widget_get_allocated_height(button) / 2, &x, &y);
  fake_pointer(gtk_widget_get_display(button), ox + x, oy + y, "click");
  return G_SOURCE_CONTINUE;
}

void find_header_bars(GtkWidget* widget, std::vector<GtkWidget*>& found) {
  if (GTK_IS_HEADER_BAR(widget)) found.push_back(widget);
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        +[](GtkWidget* child, gpointer data) { find_header_bars(child, *static_cast<std::vector<GtkWidget*>*>(data)); },
        &found);
  }
}

void find_title_buttons(GtkWidget* widget, std::vector<GtkWidget*>& found) {
  if (GTK_IS_BUTTON(widget) && gtk_style_context_has_class(gtk_widget_get_style_context(widget), "titlebutton")) {
    found.push_back(widget);
  }
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        +[](GtkWidget* child, gpointer data) { find_title_buttons(child, *static_cast<std::vector<GtkWidget*>*>(data)); },
        &found);
  }
}

// Where `widget` is on the screen: {x, y, width, height}.
vd::json::Value screen_rectangle(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int ox = 0, oy = 0, x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
  vd::json::Object r;
  r["x"] = vd::json::Value(static_cast<std::int64_t>(ox + x));
  r["y"] = vd::json::Value(static_cast<std::int64_t>(oy + y));
  r["width"] = vd::json::Value(static_cast<std::int64_t>(gtk_widget_get_allocated_width(widget)));
  r["height"] = vd::json::Value(static_cast<std::int64_t>(gtk_widget_get_allocated_height(widget)));
  return vd::json::Value(std::move(r));
}

// The clicks each window button of the overlay bar took, by its kind ("minimize", ...).
std::map<std::string, std::int64_t>& title_button_clicks() {
  static std::map<std::string, std::int64_t> clicks;
  return clicks;
}

std::string title_button_kind(GtkWidget* button) {
  GtkStyleContext* style = gtk_widget_get_style_context(button);
  for (const char* kind : {"minimize", "maximize", "close"}) {
    if (gtk_style_context_has_class(style, kind)) return kind;
  }
  return "other";
}

}  // namespace

void install(shell::Shell& shell) {
  // Three page loads in a row can take minutes on a busy machine; the rule itself is tested on its own.
  shell.set_page_crash_window(std::chrono::minutes(10));
  shell.observe_bodies([](std::string_view command, bool main_thread) {
    Bodies& b = bodies();
    vd::json::Object run;
    run["command"] = vd::json::Value(std::string(command));
    run["main"] = vd::json::Value(main_thread && g_main_context_is_owner(g_main_context_default()));
    std::lock_guard lock(b.lock);
    b.runs.emplace_back(std::move(run));
  });
  shell.register_plugin("plugin:test|bodies", [](shell::Shell&, shell::Call call) {
    Bodies& b = bodies();
    std::lock_guard lock(b.lock);
    call.reply->resolve(backend::Answer(vd::json::Value(b.runs)));
  });
  // The menu bar of each open window ({height, items: [{label, x, y}]}, height 0 without one) and
  // the items of open pop-up menus, in screen pixels.
  shell.register_plugin("plugin:test|menus", [](shell::Shell& s, shell::Call call) {
    vd::json::Object windows;
    for (const std::string& label : s.window_labels()) windows[label] = menu_bar_of(s.window(label));
    vd::json::Object out;
    out["windows"] = vd::json::Value(std::move(windows));
    out["popup"] = open_menu_items();
    call.reply->resolve(backend::Answer(vd::json::Value(std::move(out))));
  });
  shell.register_plugin("plugin:test|emit", [](shell::Shell& s, shell::Call call) {
    const vd::json::Value* event = call.args.find("event");
    const vd::json::Value* payload = call.args.find("payload");
    if (event == nullptr || !event->is_string()) {
      call.reply->reject("plugin:test|emit needs event");
      return;
    }
    s.emit(*event->as_string(), payload != nullptr ? *payload : vd::json::Value());
    call.reply->resolve(backend::Answer());
  });
  // Lets the driving script know how far the page got: creates "<result file>.<name>".
  shell.register_plugin("plugin:test|mark", [](shell::Shell&, shell::Call call) {
    const vd::json::Value* name = call.args.find("name");
    if (!plain_name(name)) {
      call.reply->reject("plugin:test|mark needs a name of lower-case letters");
      return;
    }
    std::ofstream(env_or_empty("ZOZOVEZOR_TEST_RESULT") + "." + *name->as_string()) << "1";
    call.reply->resolve(backend::Answer());
  });
  // Whether the test has made mark `name` (the file the page's marks go to): true or false.
  shell.register_plugin("plugin:test|marked", [](shell::Shell&, shell::Call call) {
    const vd::json::Value* name = call.args.find("name");
    if (!plain_name(name)) {
      call.reply->reject("plugin:test|marked needs a name of lower-case letters");
      return;
    }
    std::error_code ec;
    const bool marked = std::filesystem::exists(env_or_empty("ZOZOVEZOR_TEST_RESULT") + "." + *name->as_string(), ec);
    call.reply->resolve(backend::Answer(vd::json::Value(marked)));
  });
  // Saves the main window as "<screenshot path without .png>-<name>.png" and answers once written.
  shell.register_plugin("plugin:test|screenshot", [](shell::Shell& s, shell::Call call) {
    const vd::json::Value* name = call.args.find("name");
    std::string base = env_or_empty("ZOZOVEZOR_TEST_SCREENSHOT");
    WebKitWebView* view = s.web_view("main");
    if (!plain_name(name) || base.empty() || view == nullptr) {
      call.reply->reject("plugin:test|screenshot needs a name of lower-case letters and a screenshot path");
      return;
    }
    if (base.size() > 4 && base.ends_with(".png")) base.resize(base.size() - 4);
    auto* shot = new Shot{std::move(call.reply), base + "-" + *name->as_string() + ".png"};
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_shot,
                                 shot);
  });
  // Saves the whole screen, menus and other windows included, as "<screenshot path without .png>-<name>.png".
  shell.register_plugin("plugin:test|screen", [](shell::Shell&, shell::Call call) {
    const vd::json::Value* name = call.args.find("name");
    std::string base = env_or_empty("ZOZOVEZOR_TEST_SCREENSHOT");
    GdkWindow* root = gdk_get_default_root_window();
    if (!plain_name(name) || base.empty() || root == nullptr) {
      call.reply->reject("plugin:test|screen needs a name of lower-case letters and a screenshot path");
      return;
    }
    if (base.size() > 4 && base.ends_with(".png")) base.resize(base.size() - 4);
    const std::string path = base + "-" + *name->as_string() + ".png";
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    const bool saved = shot != nullptr && gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr) != FALSE;
    if (shot != nullptr) g_object_unref(shot);
    if (saved) call.reply->resolve(backend::Answer());
    else call.reply->reject("plugin:test|screen could not save " + path);
  });
  // The labels of the open windows.
  shell.register_plugin("plugin:test|windows", [](shell::Shell& s, shell::Call call) {
    vd::json::Array labels;
    for (const std::string& label : s.window_labels()) labels.emplace_back(label);
    call.reply->resolve(backend::Answer(vd::json::Value(std::move(labels))));
  });
  shell.register_plugin("plugin:test|toplevels", [](shell::Shell&, shell::Call call) {
    vd::json::Array windows;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
      GtkWindow* w = GTK_WINDOW(l->data);
      if (!gtk_widget_get_visible(GTK_WIDGET(w))) continue;
      vd::json::Object entry;
      const char* title = gtk_window_get_title(w);
      entry["title"] = vd::json::Value(std::string(title != nullptr ? title : ""));
      if (GTK_IS_MESSAGE_DIALOG(w)) {
        gchar* text = nullptr;
        g_object_get(w, "text", &text, nullptr);
        entry["text"] = vd::json::Value(std::string(text != nullptr ? text : ""));
        g_free(text);
      }
      windows.emplace_back(std::move(entry));
    }
    g_list_free(all);
    call.reply->resolve(backend::Answer(vd::json::Value(std::move(windows))));
  });
  // Every visible top-level window's icon as the window manager reads it: [{title, icons:
  // [{width, height, opaque}]}], where `opaque` tells whether the middle pixel is fully opaque.
  shell.register_plugin("plugin:test|icons", [](shell::Shell&, shell::Call call) {
    vd::json::Array windows;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
      GtkWindow* w = GTK_WINDOW(l->data);
      if (!gtk_widget_get_visible(GTK_WIDGET(w))) continue;
      vd::json::Array icons;
      for (const XIcon& icon : x_window_icons(gtk_widget_get_window(GTK_WIDGET(w)))) {
        vd::json::Object entry;
        entry["width"] = vd::json::Value(static_cast<std::int64_t>(icon.width));
        entry["height"] = vd::json::Value(static_cast<std::int64_t>(icon.height));
        entry["opaque"] = vd::json::Value(icon.centre_alpha == 255);
        icons.emplace_back(std::move(entry));
      }
      vd::json::Object entry;
      const char* title = gtk_window_get_title(w);
      entry["title"] = vd::json::Value(std::string(title != nullptr ? title : ""));
      entry["icons"] = vd::json::Value(std::move(icons));
      windows.emplace_back(std::move(entry));
    }
    g_list_free(all);
    call.reply->resolve(backend::Answer(vd::json::Value(std::move(windows))));
  });
  shell.register_plugin("plugin:test|prepare", [](shell::Shell& s, shell::Call call) {
    char sleep_path[] = "/bin/sleep";
    char seconds[] = "600";
    char* argv[] = {sleep_path, seconds, nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    const bool started = g_spawn_async(
        nullptr, argv, nullptr, G_SPAWN_DEFAULT, [](gpointer) { setpgid(0, 0); }, nullptr, &pid, &error);
    if (!started) {
      call.reply->reject(error->message);
      g_error_free(error);
      return;
    }
    auto& preparation = s.states().get<shell::Preparation>();
    {
      std::lock_guard lock(preparation.lock);
      preparation.stop = [pid] { kill(-pid, SIGTERM); };
    }
    call.reply->resolve(backend::Answer(vd::json::Value(static_cast<std::int64_t>(pid))));
  });
  // Where the main window and its web view are on the screen, in screen pixels.
  shell.register_plugin("plugin:test|geometry", [](shell::Shell& s, shell::Call call) {
    GtkWindow* window = s.window("main");
    WebKitWebView* view = s.web_view("main");
    if (window == nullptr || view == nullptr || gtk_widget_get_window(GTK_WIDGET(window)) == nullptr) {
      call.reply->reject("plugin:test|geometry needs the main window");
      return;
    }
    int wx = 0, wy = 0, vx = 0, vy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &wx, &wy);
    gtk_widget_translate_coordinates(GTK_WIDGET(view), GTK_WIDGET(window), 0, 0, &vx, &vy);
    vd::json::Object out;
    out["x"] = vd::json::Value(static_cast<std::int64_t>(wx));
    out["y"] = vd::json::Value(static_cast<std::int64_t>(wy));
    out["viewX"] = vd::json::Value(static_cast<std::int64_t>(wx + vx));
    out["viewY"] = vd::json::Value(static_cast<std::int64_t>(wy + vy));
    out["titlebarShown"] = vd::json::Value(gtk_window_get_titlebar(window) != nullptr &&
                                           gtk_widget_get_visible(gtk_window_get_titlebar(window)));
    const auto rectangle = [](int x, int y, int width, int height) {
      vd::json::Object r;
      r["x"] = vd::json::Value(static_cast<std::int64_t>(x));
      r["y"] = vd::json::Value(static_cast<std::int64_t>(y));
      r["width"] = vd::json::Value(static_cast<std::int64_t>(width));
      r["height"] = vd::json::Value(static_cast<std::int64_t>(height));
      return vd::json::Value(std::move(r));
    };
    // The window on the screen as drawn, its borders included; the frame as the window manager
    // is told it; the screen and its work area.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    out["drawn"] = rectangle(wx, wy, gdk_window_get_width(surface), gdk_window_get_height(surface));
    GdkRectangle frame{};
    gdk_window_get_frame_extents(surface, &frame);
    out["frame"] = rectangle(frame.x, frame.y, frame.width, frame.height);
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    out["size"] = rectangle(0, 0, width, height);
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface);
    GdkRectangle screen{}, area{};
    gdk_monitor_get_geometry(monitor, &screen);
    gdk_monitor_get_workarea(monitor, &area);
    out["monitor"] = rectangle(screen.x, screen.y, screen.width, screen.height);
    out["workArea"] = rectangle(area.x, area.y, area.width, area.height);
    call.reply->resolve(backend::Answer(vd::json::Value(std::move(out))));
  });
  // The main window's overlay bar and its window buttons on the screen, with the clicks each button
  // has taken since the first call: {bar, buttons: [{kind, x, y, width, height, clicks}]}.
  shell.register_plugin("plugin:test|overlay", [](shell::Shell& s, shell::Call call) {
    GtkWindow* window = s.window("main");
    std::vector<GtkWidget*> bars;
    if (window != nullptr) find_header_bars(GTK_WIDGET(window), bars);
    bars.erase(std::remove_if(bars.begin(), bars.end(), [](GtkWidget* b) { return !gtk_widget_get_mapped(b); }),
               bars.end());
    if (bars.size() != 1) {
      call.reply->reject("plugin:test|overlay found " + std::to_string(bars.size()) + " shown bars in the main window");
      return;
    }
    std::vector<GtkWidget*> buttons;
    find_title_buttons(bars.front(), buttons);
    vd::json::Array listed;
    for (GtkWidget* button : buttons) {
      if (!gtk_widget_get_mapped(button)) continue;
      const std::string kind = title_button_kind(button);
      if (g_object_get_data(G_OBJECT(button), "vd-counted") == nullptr) {
        g_object_set_data(G_OBJECT(button), "vd-counted", button);
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer) {
                           ++title_button_clicks()[title_button_kind(GTK_WIDGET(b))];
                         }), nullptr);
      }
      vd::json::Value entry = screen_rectangle(button);
      (*entry.as_object())["kind"] = vd::json::Value(kind);
      (*entry.as_object())["clicks"] = vd::json::Value(title_button_clicks()[kind]);
      listed.push_back(std::move(entry));
    }
    vd::json::Object out;
    out["bar"] = screen_rectangle(bars.front());
    out["buttons"] = vd::json::Value(std::move(listed));
    call.reply->resolve(backend::Answer(vd::json::Value(std::move(out))));
  });
  // Real input through the display server: {x, y} moves the pointer there (screen pixels), then
  // {button: "press" | "release" | "click"} acts with the primary button, "secondary-click" with the
  // secondary one.
  shell.register_plugin("plugin:test|pointer", [](shell::Shell& s, shell::Call call) {
    GtkWindow* main = s.window("main");
    const vd::json::Value* b = call.args.find("button");
    const std::string button = b != nullptr && b->is_string() ? *b->as_string() : "";
    if (main == nullptr ||
        !fake_pointer(gtk_widget_get_display(GTK_WIDGET(main)), int_arg(call.args, "x"), int_arg(call.args, "y"), button)) {
      call.reply->reject("plugin:test|pointer needs the main window on an X display");
      return;
    }
    call.reply->resolve(backend::Answer());
  });
  // {x, y, uris}: a drag source window at (x, y), 120 pixels square, offering the URIs.
  shell.register_plugin("plugin:test|drag-source", [](shell::Shell&, shell::Call call) {
    const auto x = int_arg(call.args, "x");
    const auto y = int_arg(call.args, "y");
    const vd::json::Value* uris = call.args.find("uris");
    if (!x || !y || uris == nullptr || uris->as_array() == nullptr) {
      call.reply->reject("plugin:test|drag-source needs x, y and uris");
      return;
    }
    std::vector<std::string> list;
    for (const auto& u : *uris->as_array()) {
      if (u.is_string()) list.push_back(*u.as_string());
    }
    open_drag_source(*x, *y, std::move(list));
    call.reply->resolve(backend::Answer());
  });
  shell.register_plugin("plugin:test|done", [](shell::Shell& s, shell::Call call) {
    const vd::json::Value* result = call.args.find("result");
    std::ofstream(env_or_empty("ZOZOVEZOR_TEST_RESULT"), std::ios::binary)
        << (result != nullptr ? result->to_compact() : "null");
    auto* f = new Finish{&s, std::move(call.reply)};
    WebKitWebView* view = s.web_view("main");
    if (view == nullptr || env_or_empty("ZOZOVEZOR_TEST_SCREENSHOT").empty()) {
      quit(f);
      return;
    }
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot, f);
  });
  // The main window exists before the modules are installed; its page cannot have finished
  // loading, since that is reported on this thread.
  if (WebKitWebView* view = shell.web_view("main")) g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  if (!env_or_empty("ZOZOVEZOR_TEST_SCRIPT").empty()) g_timeout_add(100, watch_crash_message, &shell);
}

std::optional<std::string> staged_update_failure() {
  // Each start that reached the staged-update step leaves a line.
  if (const std::string steps = env_or_empty("ZOZOVEZOR_TEST_UPDATE_STEP"); !steps.empty()) {
    std::ofstream(steps, std::ios::app) << getpid() << "\n";
  }
  const std::string text = env_or_empty("ZOZOVEZOR_TEST_UPDATE_FAILURE");
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace desktop::self_test
