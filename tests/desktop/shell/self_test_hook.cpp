#include "self_test_hook.hpp"

#include <cairo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "main/shell.hpp"
#include "main/states.hpp"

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

}  // namespace

void install(shell::Shell& shell) {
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
}

std::optional<std::string> staged_update_failure() {
  const std::string text = env_or_empty("ZOZOVEZOR_TEST_UPDATE_FAILURE");
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace desktop::self_test
