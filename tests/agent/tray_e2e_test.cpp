// The agent's tray menu on a virtual display and a private session bus (the test runs under
// xvfb-run and dbus-run-session): a stand-in tray host takes the indicator's registration,
// the menu is read over D-Bus as a tray host reads it, and its pause item is clicked.

#include <gio/gio.h>

#include <map>

#include "agent/agent_fixture.hpp"
#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
using vd::agent_test::AgentFixture;
using vd::test::eventually;

const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// A minimal tray host: owns the watcher name and remembers who registered an item.
class TrayHost {
 public:
  TrayHost() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      GError* error = nullptr;
      bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (bus_ == nullptr) {
        g_clear_error(&error);
        ready_ = true;
        return;
      }
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer self) {
            auto* host = static_cast<TrayHost*>(self);
            if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
              const gchar* service = nullptr;
              g_variant_get(params, "(&s)", &service);
              std::lock_guard lock(host->m_);
              host->sender_ = sender;
              host->service_ = service;
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
             gpointer) -> GVariant* {
            if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
            if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
            return g_variant_new_strv(nullptr, 0);
          },
          nullptr,
          {}};
      g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
      g_dbus_node_info_unref(node);
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
      ready_ = true;
      g_main_loop_run(loop_);
    });
    eventually([&] { return ready_.load(); });
  }
  ~TrayHost() {
    g_main_loop_quit(loop_);
    thread_.join();
    if (bus_) g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  GDBusConnection* bus() const { return bus_; }
  std::string sender() {
    std::lock_guard lock(m_);
    return sender_;
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  std::atomic<bool> ready_{false};
  std::mutex m_;
  std::string sender_, service_;
};

struct MenuItem {
  int id = 0;
  std::string label;
  bool enabled = true;
};

void collect(GVariant* layout, std::vector<MenuItem>& out) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &id, &props, &children);
  MenuItem item{id, "", true};
  const gchar* label = nullptr;
  if (g_variant_lookup(props, "label", "&s", &label)) item.label = label;
  gboolean enabled = TRUE;
  if (g_variant_lookup(props, "enabled", "b", &enabled)) item.enabled = enabled;
  if (id != 0) out.push_back(item);
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  GVariant* child = nullptr;
  while (g_variant_iter_next(&iter, "v", &child)) {
    collect(child, out);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

class TrayMenu : public AgentFixture {
 protected:
  // The menu's object path from the registered item, then its whole layout.
  std::vector<MenuItem> layout() {
    std::vector<MenuItem> items;
    const std::string sender = host_->sender();
    if (sender.empty()) return items;
    GVariant* menu = g_dbus_connection_call_sync(
        host_->bus(), sender.c_str(), "/org/ayatana/NotificationItem/dadoduvovo", "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (menu == nullptr) return items;
    GVariant* inner = nullptr;
    g_variant_get(menu, "(v)", &inner);
    menu_path_ = g_variant_get_string(inner, nullptr);
    g_variant_unref(inner);
    g_variant_unref(menu);
    const gchar* none[] = {nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        host_->bus(), sender.c_str(), menu_path_.c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii^as)", 0, -1, none), G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (reply == nullptr) return items;
    GVariant* root = g_variant_get_child_value(reply, 1);
    collect(root, items);
    g_variant_unref(root);
    g_variant_unref(reply);
    return items;
  }

  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const auto& i : layout()) out.push_back(i.label);
    return out;
  }

  bool has(const std::string& label) {
    for (const auto& i : layout())
      if (i.label == label) return true;
    return false;
  }

  bool click(const std::string& label) {
    for (const auto& i : layout()) {
      if (i.label != label || !i.enabled) continue;
      GVariant* reply = g_dbus_connection_call_sync(
          host_->bus(), host_->sender().c_str(), menu_path_.c_str(), "com.canonical.dbusmenu", "Event",
          g_variant_new("(isvu)", i.id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
      return reply != nullptr;
    }
    return false;
  }

  std::string recorder_state() {
    return engine({"recorder", "status", "--config", (profile() / "settings.json").string()}).stdout_data;
  }

  std::vector<std::string> session_env() const {
    std::vector<std::string> env;
    for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"})
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    return env;
  }

  std::unique_ptr<TrayHost> host_ = std::make_unique<TrayHost>();
  std::string menu_path_;
};

TEST_F(TrayMenu, MenuFollowsTheDisplayLanguageAndPausesAndResumesTheRecorder) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  ASSERT_NE(host_->bus(), nullptr) << "run under dbus-run-session";
  auto agent = start_agent({"--profile", profile().string()}, session_env());
  ASSERT_TRUE(eventually([&] { return has("録音中"); }, std::chrono::seconds(60)));
  EXPECT_TRUE(has("録音を停止して常駐を終了"));
  EXPECT_TRUE(has("Zozovezor · v1.2.3 · Build 45"));
  EXPECT_TRUE(has("com.vidazir.zozovezor.prd"));

  // Set the display language to English: the next poll re-reads it and re-titles the menu.
  auto bytes = vd::read_file(profile() / "settings.json");
  ASSERT_TRUE(bytes.ok());
  std::string text = *bytes;
  text.insert(text.find('{') + 1, "\n  \"display_language\": \"en\",");
  ASSERT_TRUE(vd::test::write_file(profile() / "settings.json", text).ok());
  ASSERT_TRUE(eventually([&] { return has("Recording"); }, std::chrono::seconds(30)));
  // The draft lines follow on their own 4-second poll; drafts are switched off in a new profile.
  EXPECT_TRUE(eventually([&] { return has("Continuous transcription: Stopped"); },
                         std::chrono::seconds(30)));
  const auto all = labels();
  for (const std::string expected : {"Recording", "Status by source", "Pause recording", "Open Zozovezor",
                                     "Stop recording and quit agent", "Review drafts…",
                                     "Continuous transcription: Stopped"})
    EXPECT_NE(std::find(all.begin(), all.end(), expected), all.end()) << expected;
  bool sourceLine = false;
  for (const auto& l : all) sourceLine = sourceLine || l.starts_with("Sources 1/1 · ");
  EXPECT_TRUE(sourceLine);

  // Pause and resume from the menu reach the recorder.
  ASSERT_TRUE(click("Pause recording"));
  EXPECT_TRUE(eventually([&] { return recorder_state().starts_with("state=Paused"); })) << recorder_state();
  ASSERT_TRUE(eventually([&] { return has("Resume recording"); }, std::chrono::seconds(30)));
  EXPECT_TRUE(has("Recording paused"));
  ASSERT_TRUE(click("Resume recording"));
  EXPECT_TRUE(eventually([&] { return recorder_state().starts_with("state=Active"); })) << recorder_state();
  EXPECT_TRUE(eventually([&] { return has("Pause recording"); }, std::chrono::seconds(30)));

  // Stop from the menu: the agent ends with the stop record.
  ASSERT_TRUE(click("Stop recording and quit agent"));
  EXPECT_EQ(agent->finish().exit_code, 0);
  EXPECT_EQ(status_title(), "Agent stopped");
  EXPECT_EQ(vd::read_file(state() / "agent-stop").value_or(""), "stop");
}

}  // namespace
