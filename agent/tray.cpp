#include "agent/tray.hpp"
#include "platform/effects/effects.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <functional>

namespace agent {

namespace {

// Runs `work` on the GTK main thread, in call order.
void onMain(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool trayHostPresent() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  bool owned = false;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return owned;
}

class Tray final : public TrayApplication, public AgentView {
 public:
  AgentView& view() override { return *this; }

  void run(Agent& agent) override {
    agent_ = &agent;
    const MenuInformation info = agent.information();
    const bool en = agent.english();
    indicator_ = app_indicator_new("dadoduvovo", "menubar-paused", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    // The two images live beside the program: <agent bundle>/Contents/Resources.
    const std::string resources = (ownExecutable().parent_path().parent_path() / "Resources").string();
    app_indicator_set_icon_theme_path(indicator_, resources.c_str());
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_label(indicator_, info.label.c_str(), "");
    app_indicator_set_title(indicator_, "Zozovezor");
    label_ = info.label;

    menu_ = gtk_menu_new();
    item(info.build, nullptr);
    item(info.identifier, nullptr);
    item(info.parentApp, nullptr);
    separator();
    statusItem_ = item(localized("録音を準備中", en), nullptr);
    detailItem_ = item("", nullptr);
    sourcesItem_ = item(localized("音源ごとの状態", en), nullptr);
    separator();
    pauseItem_ = item(localized("一時停止 / 再開", en), [](Agent& a) { a.toggle(); });
    gtk_widget_set_sensitive(pauseItem_, FALSE);
    openItem_ = item(localized("Zozovezorを開く", en), [](Agent& a) { a.openParent(); });
    stopItem_ = item(localized("録音を停止して常駐を終了", en), [](Agent& a) { a.stop(); });
    separator();
    draftStatusItem_ = item("", nullptr);
    reviewItem_ = item(en ? "Review drafts…" : "下書きを確認…", [](Agent& a) { a.openDrafts(); });
    draftToggleItem_ = item("", [](Agent& a) { a.toggleDrafts(); });
    gtk_widget_show_all(menu_);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    gtk_main();
  }

  void publish(const MenuPublication& p) override {
    onMain([this, p] {
      if (indicator_ == nullptr) return;
      app_indicator_set_label(indicator_, p.button.title.c_str(), "");
      app_indicator_set_icon_full(indicator_, p.button.recordingImage ? "menubar-recording" : "menubar-paused",
                                  p.button.accessibility.c_str());
      app_indicator_set_title(indicator_, p.button.tooltip.c_str());
      setTitle(statusItem_, p.title);
      setTitle(detailItem_, p.detail);
      gtk_widget_set_sensitive(pauseItem_, p.paused.has_value());
      setTitle(pauseItem_, p.pauseTitle);
      setTitle(sourcesItem_, p.sourcesTitle);
      setTitle(openItem_, p.openParentTitle);
      setTitle(stopItem_, p.stopTitle);
      setTitle(reviewItem_, p.reviewDraftsTitle);
    });
  }

  void showSources(const std::vector<std::string>& items, bool enabled) override {
    onMain([this, items, enabled] {
      if (sourcesItem_ == nullptr) return;
      GtkWidget* submenu = gtk_menu_new();
      for (const auto& text : items) {
        GtkWidget* line = gtk_menu_item_new_with_label(text.c_str());
        gtk_widget_set_sensitive(line, FALSE);
        gtk_menu_shell_append(GTK_MENU_SHELL(submenu), line);
      }
      gtk_widget_show_all(submenu);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(sourcesItem_), submenu);
      gtk_widget_set_sensitive(sourcesItem_, enabled);
    });
  }

  void showDrafts(const DraftMenu& menu) override {
    onMain([this, menu] {
      if (draftStatusItem_ == nullptr) return;
      setTitle(draftStatusItem_, menu.statusTitle);
      setTitle(draftToggleItem_, menu.toggleTitle);
      gtk_widget_set_sensitive(draftToggleItem_, menu.toggleEnabled);
    });
  }

  void terminate() override {
    onMain([] { gtk_main_quit(); });
  }

 private:
  using Action = void (*)(Agent&);

  GtkWidget* item(const std::string& title, Action action) {
    GtkWidget* w = gtk_menu_item_new_with_label(title.c_str());
    if (action == nullptr) {
      gtk_widget_set_sensitive(w, FALSE);
    } else {
      g_object_set_data(G_OBJECT(w), "vd-action", reinterpret_cast<gpointer>(action));
      g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* menuItem, gpointer self) {
                         auto act = reinterpret_cast<Action>(g_object_get_data(G_OBJECT(menuItem), "vd-action"));
                         auto* tray = static_cast<Tray*>(self);
                         // The draft toggle stays disabled until the next draft update.
                         if (GTK_WIDGET(menuItem) == tray->draftToggleItem_)
                           gtk_widget_set_sensitive(GTK_WIDGET(menuItem), FALSE);
                         act(*tray->agent_);
                       }),
                       this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
    return w;
  }

  void separator() { gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new()); }

  static void setTitle(GtkWidget* w, const std::string& title) {
    if (w != nullptr) gtk_menu_item_set_label(GTK_MENU_ITEM(w), title.c_str());
  }

  Agent* agent_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::string label_;
  GtkWidget* menu_ = nullptr;
  GtkWidget* statusItem_ = nullptr;
  GtkWidget* detailItem_ = nullptr;
  GtkWidget* sourcesItem_ = nullptr;
  GtkWidget* pauseItem_ = nullptr;
  GtkWidget* openItem_ = nullptr;
  GtkWidget* stopItem_ = nullptr;
  GtkWidget* draftStatusItem_ = nullptr;
  GtkWidget* reviewItem_ = nullptr;
  GtkWidget* draftToggleItem_ = nullptr;
};

}  // namespace

std::unique_ptr<TrayApplication> makeTray(int& argc, char**& argv) {
  const auto display = vd::platform::effects().env("DISPLAY");
  const auto wayland = vd::platform::effects().env("WAYLAND_DISPLAY");
  if ((!display || display->empty()) && (!wayland || wayland->empty())) return nullptr;
  if (!gtk_init_check(&argc, &argv)) return nullptr;
  if (!trayHostPresent()) return nullptr;
  return std::make_unique<Tray>();
}

}  // namespace agent
