// The shell's pieces that need a desktop session, on a virtual display and a private session
// bus: the MPRIS player driven by playerctl, the About item and window with a bare web view
// standing in for the shell's window factory, and links arriving through the application's
// open signal. Run as `dbus-run-session -- xvfb-run -a shell_ext_session_tests`.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/subprocess.hpp"
#include "shell/about.hpp"
#include "shell/deep_links.hpp"
#include "shell/ext_commands.hpp"
#include "desktop/shell_ext/shell_fixture.hpp"
#include "shell/media_session.hpp"

namespace {

using namespace desktop::shell;
using namespace std::chrono_literals;
namespace backend = desktop::backend;
namespace json = vd::json;
using shell_test::command;

// Iterates the main context until `done` holds or 30 s pass.
bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Runs `work` on another thread while the main context keeps serving (the shell's commands
// run on workers and hop to the main thread; playerctl talks to our player on the bus).
template <class F>
auto beside_main_loop(F work) {
  std::optional<decltype(work())> result;
  std::thread t([&] { result.emplace(work()); });
  spin_until([&] { return result.has_value(); }, 120s);
  t.join();
  return std::move(*result);
}

struct Ctl {
  bool ok;
  std::string out;
};
Ctl playerctl(std::vector<std::string> args) {
  vd::Subprocess p;
  p.argv = {"/usr/bin/playerctl", "--player=zozovezor"};
  p.argv.insert(p.argv.end(), args.begin(), args.end());
  p.env = {"PATH=/usr/bin:/bin", std::string("HOME=") + g_get_home_dir(),
           std::string("DBUS_SESSION_BUS_ADDRESS=") + g_getenv("DBUS_SESSION_BUS_ADDRESS")};
  p.time_limit = 60s;
  return beside_main_loop([&] {
    auto r = p.run();
    if (!r) return Ctl{false, r.error().text};
    return Ctl{r->succeeded(), r->stdout_data + r->stderr_data};
  });
}

class Session : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
};

// The page's player as the shell sees it: the window's body on a worker, the player on the main thread.
backend::Result<backend::Answer> publish(backend::Context&, const std::string& session, const char* playback) {
  json::Object args;
  args["session"] = json::Value(session);
  args["playback"] = *json::parse(playback);
  const std::string text = json::Value(std::move(args)).to_compact();
  return beside_main_loop([&] { return shell_test::update_media_controls_sent(text); });
}

TEST_F(Session, MediaControlsReachThePageAndThePagesStateShowsInMpris) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  auto events = std::make_shared<desktop::test::FakeEventSink>();
  auto player = MediaSession::start(bus, "org.mpris.MediaPlayer2.zozovezor", "com.vidazir.zozovezor.prd",
                                    media_commands_to(events));
  ASSERT_TRUE(player) << player.error().display();
  attach_shell({.media = player->get()});
  backend::Context ctx("/nonexistent-state", backend::Bundle{}, {});

  // Nothing current yet: the controls answer with an error and send nothing.
  ASSERT_TRUE(spin_until([&] { return playerctl({"status"}).out.find("Stopped") != std::string::npos; }));
  EXPECT_FALSE(playerctl({"play-pause"}).ok);
  EXPECT_TRUE(events->events.empty());

  ASSERT_TRUE(publish(ctx, "player-a", R"({"title":"Weekly sync","duration":90.5,"position":12,"rate":1.5,"playing":true})"));
  ASSERT_TRUE(spin_until([&] { return (*player)->current_session() == "player-a"; }));
  const Ctl metadata = playerctl({"metadata"});
  EXPECT_NE(metadata.out.find("xesam:title"), std::string::npos) << metadata.out;
  EXPECT_NE(metadata.out.find("Weekly sync"), std::string::npos) << metadata.out;
  EXPECT_NE(metadata.out.find("90500000"), std::string::npos) << metadata.out;
  EXPECT_EQ(playerctl({"status"}).out, "Playing\n");
  // Position runs on from 12 s at 1.5x while playing.
  const double position = std::stod(playerctl({"position"}).out);
  EXPECT_GE(position, 12.0);
  EXPECT_LT(position, 80.0);

  const std::pair<const char*, const char*> controls[] = {
      {"play-pause", "toggle"}, {"play", "play"}, {"pause", "pause"}, {"stop", "pause"}};
  for (const auto& [control, action] : controls) {
    events->events.clear();
    ASSERT_TRUE(playerctl({control}).ok) << control;
    ASSERT_EQ(events->events.size(), 1u) << control;
    EXPECT_EQ(events->events[0].first, "media-command");
    auto payload = json::parse(events->events[0].second);
    EXPECT_EQ(*payload->find("session")->as_string(), "player-a");
    EXPECT_EQ(*payload->find("action")->as_string(), action) << control;
  }
  // Next and previous are not offered.
  events->events.clear();
  playerctl({"next"});
  playerctl({"previous"});
  EXPECT_TRUE(events->events.empty());

  // B takes over; A's late withdrawal leaves B's state in place.
  ASSERT_TRUE(publish(ctx, "player-b", R"({"title":"B","duration":5,"position":1,"rate":2,"playing":false})"));
  ASSERT_TRUE(publish(ctx, "player-a", "null"));
  ASSERT_TRUE(spin_until([&] { return (*player)->current_session() == "player-b"; }));
  EXPECT_EQ(playerctl({"status"}).out, "Paused\n");
  EXPECT_NE(playerctl({"metadata", "title"}).out.find("B"), std::string::npos);
  events->events.clear();
  ASSERT_TRUE(playerctl({"play"}).ok);
  ASSERT_EQ(events->events.size(), 1u);
  EXPECT_NE(events->events[0].second.find("player-b"), std::string::npos);

  // A refused state changes nothing on display.
  auto refused = publish(ctx, "player-b", R"({"title":"C","duration":5,"position":1,"rate":0,"playing":true})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Invalid media playback state");
  EXPECT_EQ(playerctl({"status"}).out, "Paused\n");

  // A playing position runs on to the track's end and stops there.
  ASSERT_TRUE(publish(ctx, "player-b", R"({"title":"B","duration":0.5,"position":0.25,"rate":2,"playing":true})"));
  ASSERT_TRUE(spin_until([&] { return playerctl({"status"}).out == "Playing\n"; }));
  double end_position = 0;
  ASSERT_TRUE(spin_until([&] { return (end_position = std::stod(playerctl({"position"}).out)) >= 0.5; }));
  // Ten more readings (playerctl adds its own few microseconds since the last reading).
  for (int i = 0; i < 10; ++i) end_position = std::max(end_position, std::stod(playerctl({"position"}).out));
  EXPECT_NEAR(end_position, 0.5, 0.01);
  // A position given past the end shows the end.
  ASSERT_TRUE(publish(ctx, "player-b", R"({"title":"B","duration":6.9,"position":17.5,"rate":1,"playing":false})"));
  ASSERT_TRUE(spin_until([&] { return playerctl({"status"}).out == "Paused\n"; }));
  EXPECT_NEAR(std::stod(playerctl({"position"}).out), 6.9, 0.01);

  ASSERT_TRUE(publish(ctx, "player-b", "null"));
  ASSERT_TRUE(spin_until([&] { return !(*player)->current_session(); }));
  EXPECT_EQ(playerctl({"status"}).out, "Stopped\n");

  // After the shell ends its loop, updates fail instead of queueing into nothing.
  detach_shell();
  (*player)->close();
  EXPECT_FALSE((*player)->queue("player-b", std::nullopt));
  player->reset();
  g_object_unref(bus);
}

// A bare web view window in place of the shell's factory.
struct FakeFactory {
  int made = 0;
  bool loaded = false;
  AboutWindowFactory factory() {
    return [this](const AboutWindowRequest& request) -> backend::Result<GtkWindow*> {
      ++made;
      EXPECT_EQ(request.label, "about");
      EXPECT_EQ(request.page, "index.html?about=1");
      GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      GtkWidget* view = webkit_web_view_new();
      g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                         if (e == WEBKIT_LOAD_FINISHED) static_cast<FakeFactory*>(self)->loaded = true;
                       }),
                       this);
      webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                                "<html><body style='font-family:sans-serif;background:#f6f5f2;margin:40px'>"
                                "<h1>Zozovezor</h1><p>Version 1.0 (test page)</p></body></html>",
                                "zozovezor://localhost/");
      gtk_container_add(GTK_CONTAINER(window), view);
      return GTK_WINDOW(window);
    };
  }
};

std::string first_item_label(GMenu* bar, std::string* action = nullptr) {
  GMenuModel* app_menu = g_menu_model_get_item_link(G_MENU_MODEL(bar), 0, G_MENU_LINK_SUBMENU);
  gchar* label = nullptr;
  gchar* act = nullptr;
  g_menu_model_get_item_attribute(app_menu, 0, G_MENU_ATTRIBUTE_LABEL, "s", &label);
  g_menu_model_get_item_attribute(app_menu, 0, G_MENU_ATTRIBUTE_ACTION, "s", &act);
  std::string out = label ? label : "";
  if (action) *action = act ? act : "";
  g_free(label);
  g_free(act);
  g_object_unref(app_menu);
  return out;
}

TEST_F(Session, AboutItemOpensOneWindowThatFollowsTheDisplayLanguage) {
  GtkApplication* app = gtk_application_new("org.zozovezor.ShellTestAbout", G_APPLICATION_NON_UNIQUE);
  ASSERT_TRUE(g_application_register(G_APPLICATION(app), nullptr, nullptr));
  auto events = std::make_shared<desktop::test::FakeEventSink>();
  FakeFactory factory;
  std::optional<Language> preference = Language::Ja;
  About about(app, factory.factory(), [&] { return preference; }, events);
  GMenu* bar = default_menu_bar();
  ASSERT_TRUE(about.install_menu(bar));
  std::string action;
  EXPECT_EQ(first_item_label(bar, &action), "Zozovezorについて");
  EXPECT_EQ(action, "app.zozovezor-about");
  EXPECT_EQ(g_menu_model_get_n_items(g_menu_model_get_item_link(G_MENU_MODEL(bar), 0, G_MENU_LINK_SUBMENU)), 2);

  // Without a window, a language change retitles the item only.
  ASSERT_TRUE(about.set_language(Language::En));
  EXPECT_EQ(first_item_label(bar), "About Zozovezor");
  EXPECT_TRUE(events->events.empty());
  ASSERT_TRUE(about.close());

  // The item twice: one window, brought forward the second time.
  g_action_group_activate_action(G_ACTION_GROUP(app), "zozovezor-about", nullptr);
  ASSERT_NE(about.window(), nullptr);
  GtkWindow* window = about.window();
  EXPECT_STREQ(gtk_window_get_title(window), "Zozovezorについて");  // the preference at opening time
  gtk_window_iconify(window);
  g_action_group_activate_action(G_ACTION_GROUP(app), "zozovezor-about", nullptr);
  EXPECT_EQ(factory.made, 1);
  EXPECT_EQ(about.window(), window);
  EXPECT_FALSE(gtk_window_get_resizable(window));
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  int width = 0, height = 0;
  ASSERT_TRUE(spin_until([&] {
    gtk_window_get_size(window, &width, &height);
    return width == 460 && height == 660;
  })) << width << "x" << height;

  // A picture of the window as the shell shows it, kept for a look (after the page has loaded
  // and had a moment to paint; the picture is not checked here).
  ASSERT_TRUE(spin_until([&] { return factory.loaded; }));
  spin_until([] { return false; }, 1s);
  const std::filesystem::path shots = std::filesystem::path(VD_BINARY_DIR) / "test-results" / "shell_ext";
  std::filesystem::create_directories(shots);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(shot, (shots / "about.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(shot);

  // With the window open a language change (from the settings command's worker) also
  // retitles it and tells the pages, once.
  attach_shell({.about = &about});
  ASSERT_TRUE(beside_main_loop([] { return apply_display_language(Language::En); }));
  EXPECT_STREQ(gtk_window_get_title(window), "About Zozovezor");
  ASSERT_EQ(events->events.size(), 1u);
  EXPECT_EQ(events->events[0], (std::pair<std::string, std::string>{"display-language-changed", "\"en\""}));

  // The commands reach the window from a worker thread, as the dispatcher runs them.
  backend::Context ctx("/nonexistent-state", backend::Bundle{}, {});
  ASSERT_TRUE(beside_main_loop([&] { return command("close_about").body(ctx, json::Object{}); }));
  ASSERT_TRUE(spin_until([&] { return about.window() == nullptr; }));
  ASSERT_TRUE(beside_main_loop([&] { return command("close_about").body(ctx, json::Object{}); }));
  preference.reset();  // no preference: the system's language (C here: English)
  ASSERT_TRUE(beside_main_loop([&] { return command("show_update_window").body(ctx, json::Object{}); }));
  ASSERT_NE(about.window(), nullptr);
  EXPECT_EQ(factory.made, 2);
  EXPECT_STREQ(gtk_window_get_title(about.window()), std::string(about_title(system_language())).c_str());
  detach_shell();
  gtk_widget_destroy(GTK_WIDGET(about.window()));
  g_object_unref(bar);
  g_object_unref(app);
}

TEST_F(Session, LinksOpenedWithTheApplicationReachThePendingLinkAndThePage) {
  GApplication* app =
      g_application_new("org.zozovezor.ShellTestOpen", GApplicationFlags(G_APPLICATION_HANDLES_OPEN | G_APPLICATION_NON_UNIQUE));
  GError* error = nullptr;
  ASSERT_TRUE(g_application_register(app, nullptr, &error)) << error->message;
  PendingLink pending;
  desktop::test::FakeEventSink events;
  int presented = 0;
  forward_open_signal(app, [&](const std::vector<std::string>& urls) {
    opened("com.vidazir.zozovezor.prd", urls, pending, events, [&] { ++presented; });
  });
  GFile* files[] = {g_file_new_for_uri("zozovezor-prd://transcripts/a%20b"),
                    g_file_new_for_uri("zozovezor-dev://transcripts/x")};
  g_application_open(app, files, 2, "");
  for (GFile* f : files) g_object_unref(f);
  EXPECT_EQ(pending.get(), "zozovezor-prd://transcripts/a%20b");
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].second, R"("zozovezor-prd://transcripts/a%20b")");
  EXPECT_EQ(presented, 1);
  g_object_unref(app);
}

}  // namespace
