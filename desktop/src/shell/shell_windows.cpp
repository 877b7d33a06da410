#include "shell/shell_windows.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "backend/session/audio_handler.hpp"
#include "shell/ext_commands.hpp"
#include "shell/shell.hpp"
#include "shell/shell_bridge.hpp"
#include "platform/effects/effects.hpp"

namespace desktop::shell {

namespace {

std::string scheme_of(const char* uri) {
  if (uri == nullptr) return {};
  const std::string_view u(uri);
  const auto colon = u.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(u.substr(0, colon));
}

// Debug builds only, with ZOZOVEZOR_DEV_SERVER set: the interface from the development server.
std::optional<std::string> dev_server_origin() {
#ifndef NDEBUG
  if (auto v = vd::platform::effects().env("ZOZOVEZOR_DEV_SERVER"); v && !v->empty()) return "http://localhost:1420";
#endif
  return std::nullopt;
}

// Whether a GPU render node is at hand. Without one, WebKit's compositor would draw through a
// software GL rasterizer, slower than its own software drawing.
bool gpu_rendering_available() {
  static const bool available = [] {
    std::error_code ec;
    for (const auto& node : std::filesystem::directory_iterator("/dev/dri", ec)) {
      if (node.path().filename().string().starts_with("renderD") && access(node.path().c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
  }();
  return available;
}

}  // namespace

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = find_asset(embedded_assets(), path != nullptr ? path : "");
  std::optional<std::string> body = asset != nullptr ? decompress(*asset) : std::nullopt;
  if (!body) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No embedded asset for this path");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = new std::string(std::move(*body));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      bytes->data(), static_cast<gssize>(bytes->size()), [](gpointer) {});
  g_object_set_data_full(G_OBJECT(stream), "vd-bytes", bytes, [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  const std::string type(content_type(asset->key));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (asset->key.ends_with(".html")) {
    const std::string policy(content_security_policy());
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// A page of the application: its own scheme (or, in a debug build, the development server).
bool is_app_page(const char* uri) {
  if (scheme_of(uri) == kAssetScheme) return true;
  const auto dev = dev_server_origin();
  return dev && uri != nullptr && (std::string_view(uri) == *dev || std::string_view(uri).starts_with(*dev + "/"));
}

namespace {

bool is_external_link(std::string_view scheme) { return scheme == "http" || scheme == "https" || scheme == "mailto"; }

// The window's own entry document, a fragment aside: the one page its frames may load. Any other
// page of the application would replace the interface (the About view in the main window, a reload
// of the whole interface for "/settings") with no way back.
bool is_entry_document(const char* uri, std::string_view entry) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  u = u.substr(0, u.find('#'));
  return u == entry;
}

// Only the window's entry document loads; http(s) and mail links that the user followed go to the
// system's opener, and everything else is refused.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  const auto* entry = static_cast<const std::string*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string scheme = scheme_of(uri);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_page(uri) && is_entry_document(uri, *entry)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (is_external_link(scheme) && webkit_navigation_action_is_user_gesture(action)) {
    GAppLaunchContext* launch = backend::keyless_launch_context();
    g_app_info_launch_default_for_uri(uri, launch, nullptr);
    g_object_unref(launch);
  }
  return TRUE;
}

// The work area (the monitor less its panels) where a new window opens: the monitor under the
// pointer, where window managers place new windows, else the primary one. Empty when unknown.
Extent work_area(GdkDisplay* display) {
  if (display == nullptr) return {};
  GdkMonitor* monitor = nullptr;
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return {};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {std::max(area.width, 0), std::max(area.height, 0)};
}

// What a new window opens at: its web content's sizes, the work area it is to fit, the size it was
// first given (empty once its parts are added) and the minimum it has.
struct Opening {
  Extent content, minimum, room, first, minimum_set;
};

void set_minimum(GtkWindow* window, Extent minimum) {
  if (minimum == Extent{}) return;
  GdkGeometry geometry{};
  geometry.min_width = minimum.width;
  geometry.min_height = minimum.height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

// The sizes are the web content's: once the window's own parts (the application menu bar, borders)
// have taken their room from the web view, the window grows by that much, once, as far as the work
// area allows.
void grow_for_window_parts(GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
  auto* opening = static_cast<Opening*>(data);
  if (opening->first == Extent{}) return;
  GtkWindow* top = GTK_WINDOW(gtk_widget_get_toplevel(widget));
  int width = 0, height = 0;
  gtk_window_get_size(top, &width, &height);
  if (Extent{width, height} != opening->first) return;  // not yet at its first size
  const Extent parts{std::max(0, width - allocation->width), std::max(0, height - allocation->height)};
  // Its borders lie outside that size: the work area less them is what the window may take.
  Extent room = opening->room;
  if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(top)); surface != nullptr && room != Extent{}) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(surface, &frame);
    room.width = std::max(1, room.width - std::max(0, frame.width - width));
    room.height = std::max(1, room.height - std::max(0, frame.height - height));
  }
  const WindowFit fit = fit_window(opening->content, opening->minimum, parts, room);
  if (fit.minimum != opening->minimum_set) {
    set_minimum(top, fit.minimum);
    opening->minimum_set = fit.minimum;
  }
  if (fit.size != opening->first) {
    // Not during the layout pass itself, which would keep the size it is laying out.
    struct Grow {
      GtkWindow* window;
      Extent size;
    };
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        +[](gpointer p) -> gboolean {
          auto* g = static_cast<Grow*>(p);
          gtk_window_resize(g->window, g->size.width, g->size.height);
          return G_SOURCE_REMOVE;
        },
        new Grow{top, fit.size}, +[](gpointer p) { delete static_cast<Grow*>(p); });
  }
  // Once its parts are in; without any yet (the menu bar may come in a later pass), again at the
  // size it now has.
  opening->first = parts == Extent{} ? fit.size : Extent{};
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->type == GDK_BUTTON_PRESS) {
    *static_cast<Press*>(data) = Press{event->button, event->x_root, event->y_root, event->time, true};
  }
  return FALSE;  // the page gets the press as well
}

// Only the application's own menus: the page opens them on its contextmenu events. WebKit's menu
// (Back, Forward, Stop, Reload, Inspect Element, ...) never shows; in a text field or over selected text
// only its editing actions stay (cut, copy, paste, delete, select all), and without them no menu.
bool editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return true;
    default:
      return false;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  const bool editing = webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit);
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    if (!editing || !editing_action(webkit_context_menu_item_get_stock_action(item))) webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;  // TRUE: no menu at all
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* press = static_cast<Press*>(data);
  if (event->button == press->button) press->held = false;
  return FALSE;
}

// Files dragged onto a window from elsewhere are the shell's: the page gets one "drag-drop" event
// with their paths instead of the browser's own handling (which would try to open the file).
struct Drops {
  Shell* shell;
  std::string label;
  GdkDragContext* pending = nullptr;  // the drop whose data was asked for
  int x = 0, y = 0;
};

bool is_file_drag(GtkWidget* view, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) == view) return false;  // a drag inside the page
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

gboolean on_drag_motion(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_file_drag(view, context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  if (!is_file_drag(view, context)) return FALSE;
  auto* drops = static_cast<Drops*>(data);
  drops->pending = context;
  drops->x = x;
  drops->y = y;
  gtk_drag_get_data(view, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
                  gpointer data) {
  auto* drops = static_cast<Drops*>(data);
  if (context != drops->pending) return;
  drops->pending = nullptr;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  vd::json::Array paths;
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) {
    // Local files only: other locations have no path that a command could read.
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(std::string(path));
      g_free(path);
    }
  }
  g_strfreev(uris);
  const bool any = !paths.empty();
  gtk_drag_finish(context, any, FALSE, time);
  if (!any) return;
  vd::json::Object position;
  position["x"] = vd::json::Value(static_cast<std::int64_t>(drops->x));
  position["y"] = vd::json::Value(static_cast<std::int64_t>(drops->y));
  vd::json::Object payload;
  payload["paths"] = vd::json::Value(std::move(paths));
  payload["position"] = vd::json::Value(std::move(position));
  drops->shell->emit_to(drops->label, "drag-drop", vd::json::Value(std::move(payload)));
}

// Client-side decorations with an empty title bar that is never shown: the web view reaches the
// window's top edge and the window buttons float over its top right corner.
GtkWidget* with_overlay_title_bar(GtkWindow* window, GtkWidget* view) {
  GtkWidget* hidden = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_no_show_all(hidden, TRUE);
  gtk_window_set_titlebar(window, hidden);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), view);
  GtkWidget* buttons = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(buttons), TRUE);
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(buttons), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  gtk_widget_set_valign(buttons, GTK_ALIGN_START);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      css, "headerbar { background: none; border: none; box-shadow: none; min-height: 0; padding: 6px 8px; }", -1,
      nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(buttons), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), buttons);
  // The bar takes the clicks on its window buttons (each has its own input window) and nothing
  // else: the rest of its strip reaches the page below, whose controls stay usable there and whose
  // drag regions move the window.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), buttons, TRUE);
  return overlay;
}

// The event registry of a page starts anew with each load.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) (*static_cast<std::function<void()>*>(data))();
}

}  // namespace

WindowFit fit_window(Extent content, Extent minimum, Extent parts, Extent room) {
  const auto side = [](int wanted, int limit) { return limit > 0 ? std::min(wanted, limit) : wanted; };
  WindowFit fit;
  fit.size = {side(content.width + parts.width, room.width), side(content.height + parts.height, room.height)};
  if (minimum != Extent{}) {
    fit.minimum = {side(minimum.width + parts.width, room.width), side(minimum.height + parts.height, room.height)};
  }
  return fit;
}

Press* press_of(WebKitWebView* view) {
  return view != nullptr ? static_cast<Press*>(g_object_get_data(G_OBJECT(view), "vd-press")) : nullptr;
}

GList* window_icons() {
  static GList* const icons = [] {
    GList* list = nullptr;
    const std::span<const std::uint8_t> png = window_icon_png();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return list;
    const bool read = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) != FALSE;
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
    GdkPixbuf* full = read && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (full != nullptr) {
      for (int size : {256, 128, 64, 48, 32, 16}) {
        list = g_list_append(list, gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_HYPER));
      }
    }
    g_object_unref(loader);
    return list;
  }();
  return icons;
}

void use_window_icon_by_default() {
  if (GList* icons = window_icons()) gtk_window_set_default_icon_list(icons);
}

void configure_rendering() {
  if (!gpu_rendering_available()) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);  // a value the user set stays
}

GtkWindow* Shell::create_window(const WindowOptions& options) {
  if (windows_.contains(options.label)) return nullptr;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  connect_bridge(content, this, options.label);

  // The application's own pages may start playback without a click first: the media keys start
  // the player, and WebKit's autoplay rule would otherwise hold that first play.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", content, "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(content);
  const std::string uri = dev_server_origin().value_or(std::string(kAppOrigin)) + "/" + options.entry;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  if (!gpu_rendering_available()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(decide_policy), new std::string(uri),
                        [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags(0));
  // A committed page replaces the one before it: that page's listeners go, and with them what it
  // had set up in the shell.
  auto* reset = new std::function<void()>([this, label = options.label] {
    if (Window* w = find_window(label)) w->listeners.clear();
    page_gone(label);
  });
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), reset,
                        [](gpointer p, GClosure*) { delete static_cast<std::function<void()>*>(p); }, GConnectFlags(0));
  // A page whose web process ended (crashed, or renewed on purpose) is gone as well, even before
  // anything is loaded in its place. A renewal loads the page itself; after a crash the shell does.
  auto* ended = new std::function<void(bool)>([this, label = options.label](bool crashed) {
    page_gone(label);
    if (crashed) page_crashed(label);
  });
  g_signal_connect_data(view, "web-process-terminated",
                        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                          (*static_cast<std::function<void(bool)>*>(data))(reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API);
                        }),
                        ended, [](gpointer p, GClosure*) { delete static_cast<std::function<void(bool)>*>(p); },
                        GConnectFlags(0));
  // The web view, and in its place, once its page keeps crashing, a message (page_crashed).
  GtkWidget* stack = gtk_stack_new();
  gtk_container_add(GTK_CONTAINER(stack), GTK_WIDGET(view));

  GtkWidget* window = gtk_application_window_new(app_);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), options.menu_bar);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  if (GList* icons = window_icons()) gtk_window_set_icon_list(GTK_WINDOW(window), icons);
  // A window opens within the work area of its monitor, at its own size where that fits.
  auto* opening = new Opening{};
  opening->content = {options.width, options.height};
  opening->minimum = {options.min_width, options.min_height};
  opening->room = work_area(gtk_widget_get_display(window));
  const WindowFit first = fit_window(opening->content, opening->minimum, {}, opening->room);
  opening->first = first.size;
  opening->minimum_set = first.minimum;
  gtk_window_set_default_size(GTK_WINDOW(window), first.size.width, first.size.height);
  gtk_window_set_resizable(GTK_WINDOW(window), options.resizable);
  set_minimum(GTK_WINDOW(window), first.minimum);
  gtk_container_add(GTK_CONTAINER(window), options.overlay_title_bar
                                               ? with_overlay_title_bar(GTK_WINDOW(window), stack)
                                               : stack);
  auto* press = new Press{};
  g_object_set_data_full(G_OBJECT(view), "vd-press", press, [](gpointer p) { delete static_cast<Press*>(p); });
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), press);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), press);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  auto* drops = new Drops{this, options.label};
  g_object_set_data_full(G_OBJECT(view), "vd-drops", drops, [](gpointer p) { delete static_cast<Drops*>(p); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), drops);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), drops);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), drops);
  g_signal_connect_data(view, "size-allocate", G_CALLBACK(grow_for_window_parts), opening,
                        [](gpointer p, GClosure*) { delete static_cast<Opening*>(p); }, GConnectFlags(0));
  g_object_set_data_full(G_OBJECT(window), "vd-label", g_strdup(options.label.c_str()), g_free);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  windows_.emplace(options.label,
                   Window{options.label, GTK_WINDOW(window), view, {}, GTK_STACK(stack), PageCrashes(crash_window_)});

  webkit_web_view_load_uri(view, uri.c_str());
  if (options.show) {
    gtk_widget_show_all(window);
  } else {
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_show(stack);
  }
  return GTK_WINDOW(window);
}

namespace {

// The message that takes the place of a page that keeps crashing; its button loads the page again.
GtkWidget* crash_message(Language language, GtkButton** reload) {
  const bool en = language == Language::En;
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_set_name(box, kCrashMessageName);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  GtkWidget* text = gtk_label_new(en ? "This window's page stopped working several times in a row, so it was not "
                                       "loaded again. Reload it when you are ready."
                                     : "このウィンドウのページが続けて停止したため、再読み込みを止めました。"
                                       "準備ができたら再読み込みしてください。");
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 48);
  gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
  GtkWidget* button = gtk_button_new_with_label(en ? "Reload" : "再読み込み");
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  *reload = GTK_BUTTON(button);
  return box;
}

}  // namespace

void Shell::page_crashed(const std::string& label) {
  Window* w = find_window(label);
  if (w == nullptr) return;
  if (w->crashes.crashed(vd::platform::effects().monotonic_now()) == AfterCrash::reload) {
    // From the main loop, once the signal's other handlers have seen the process end.
    struct Pending {
      Shell* shell;
      std::string label;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer p) -> gboolean {
          auto* r = static_cast<Pending*>(p);
          if (WebKitWebView* view = r->shell->web_view(r->label)) webkit_web_view_reload(view);
          return G_SOURCE_REMOVE;
        },
        new Pending{this, label}, +[](gpointer p) { delete static_cast<Pending*>(p); });
    return;
  }
  GtkButton* reload = nullptr;
  GtkWidget* message = crash_message(language_now(), &reload);
  g_object_set_data_full(G_OBJECT(reload), "vd-label", g_strdup(label.c_str()), g_free);
  g_signal_connect(reload, "clicked", G_CALLBACK(on_crash_reload), this);
  gtk_container_add(GTK_CONTAINER(w->content), message);
  gtk_widget_show_all(message);
  gtk_stack_set_visible_child(w->content, message);
  gtk_widget_grab_focus(GTK_WIDGET(reload));
}

// The message's button: the page loads again, with a new count of crashes.
void Shell::on_crash_reload(GtkButton* button, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(button), "vd-label"));
  Window* w = label != nullptr ? shell->find_window(label) : nullptr;
  if (w == nullptr) return;
  w->crashes.reset();
  GtkWidget* message = gtk_stack_get_visible_child(w->content);
  gtk_stack_set_visible_child(w->content, GTK_WIDGET(w->view));
  if (message != nullptr && message != GTK_WIDGET(w->view)) gtk_widget_destroy(message);
  webkit_web_view_reload(w->view);
}

void Shell::on_destroy(GtkWidget* widget, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "vd-label"));
  if (label == nullptr) return;
  const std::string gone(label);
  shell->windows_.erase(gone);
  shell->page_gone(gone);
}

Shell::Window* Shell::find_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

GtkWindow* Shell::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.window;
}

WebKitWebView* Shell::web_view(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.view;
}

std::vector<std::string> Shell::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) labels.push_back(label);
  return labels;
}

}  // namespace desktop::shell
