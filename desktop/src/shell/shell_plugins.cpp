// The shell's own commands ("plugin:..."): page events, the clipboard, the file dialog and the
// window drag regions.

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/shell.hpp"
#include "shell/shell_windows.hpp"

namespace desktop::shell {

namespace {

std::optional<std::string> text_arg(const vd::json::Value& args, std::string_view key) {
  const vd::json::Value* v = args.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return *v->as_string();
}

// The player state a page keeps across a fresh web process: a few numbers and an error text.
constexpr std::size_t kMaxRenewal = 64 * 1024;
constexpr const char* kRenewalKey = "zozovezor.player-renewal";

struct RenewalScript {
  WebKitUserContentManager* content;
  WebKitUserScript* script;
};

// Once the new page has loaded, its script has run: later loads start afresh.
void on_renewed_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* r = static_cast<RenewalScript*>(data);
  webkit_user_content_manager_remove_script(r->content, r->script);
  g_signal_handlers_disconnect_by_data(view, data);
}

// Puts `renewal` into the session storage of the next page `view` loads, before its own scripts.
void hand_over_renewal(WebKitWebView* view, const std::string& renewal) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  const std::string source = "try { sessionStorage.setItem(" + vd::json::Value(std::string(kRenewalKey)).to_compact() +
                             ", " + vd::json::Value(renewal).to_compact() + "); } catch (e) {}";
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(on_renewed_load), new RenewalScript{content, script},
      +[](gpointer p, GClosure*) {
        auto* r = static_cast<RenewalScript*>(p);
        webkit_user_script_unref(r->script);
        delete r;
      },
      GConnectFlags(0));
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* p = static_cast<std::pair<std::shared_ptr<Reply>, bool>*>(data);
  vd::json::Value answer;  // null: cancelled
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    vd::json::Array paths;
    for (GSList* n = names; n != nullptr; n = n->next) {
      paths.emplace_back(std::string(static_cast<char*>(n->data)));
    }
    g_slist_free_full(names, g_free);
    if (p->second) {
      answer = vd::json::Value(std::move(paths));
    } else if (!paths.empty()) {
      answer = std::move(paths.front());
    }
  }
  p->first->resolve(backend::Answer(std::move(answer)));
  delete p;
  g_object_unref(dialog);
}

void open_dialog(Shell& shell, Call call) {
  const vd::json::Value* options = call.args.find("options");
  const vd::json::Value none = vd::json::Object{};
  if (options == nullptr || options->is_null()) options = &none;
  const vd::json::Value* directory = options->find("directory");
  const vd::json::Value* multiple = options->find("multiple");
  const bool pick_folder = directory != nullptr && directory->as_bool() != nullptr && *directory->as_bool();
  const bool many = multiple != nullptr && multiple->as_bool() != nullptr && *multiple->as_bool();
  const std::string title = text_arg(*options, "title").value_or("");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), shell.window(call.window),
      pick_folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, many);
  if (auto path = text_arg(*options, "defaultPath")) {
    if (g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(fc, path->c_str());
    } else {
      gtk_file_chooser_set_filename(fc, path->c_str());
    }
  }
  if (const vd::json::Value* filters = options->find("filters"); filters != nullptr && filters->as_array() != nullptr) {
    for (const vd::json::Value& f : *filters->as_array()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      if (auto name = text_arg(f, "name")) gtk_file_filter_set_name(filter, name->c_str());
      if (const vd::json::Value* exts = f.find("extensions"); exts != nullptr && exts->as_array() != nullptr) {
        for (const vd::json::Value& e : *exts->as_array()) {
          if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + *e.as_string()).c_str());
        }
      }
      gtk_file_chooser_add_filter(fc, filter);
    }
  }
  auto* pending = new std::pair<std::shared_ptr<Reply>, bool>(std::move(call.reply), many);
  g_signal_connect(chooser, "response", G_CALLBACK(on_dialog_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void Shell::install_builtin_plugins() {
  plugins_["plugin:event|listen"] = Plugin{
      [](Shell& shell, Call call) {
        const auto event = text_arg(call.args, "event");
        const vd::json::Value* handler = call.args.find("handler");
        if (!event || handler == nullptr || (handler->as_u64() == nullptr && handler->as_i64() == nullptr)) {
          call.reply->reject("plugin:event|listen needs the keys event (a string) and handler (an integer)");
          return;
        }
        Window* w = shell.find_window(call.window);
        if (w == nullptr) {
          call.reply->reject("The calling window is gone");
          return;
        }
        const std::int64_t id = handler->as_i64() != nullptr ? *handler->as_i64() : static_cast<std::int64_t>(*handler->as_u64());
        const std::uint64_t event_id = shell.next_event_id_++;
        w->listeners.push_back(Listener{*event, event_id, id});
        call.reply->resolve(backend::Answer(vd::json::Value(event_id)));
      },
      false};
  plugins_["plugin:event|unlisten"] = Plugin{
      [](Shell& shell, Call call) {
        const vd::json::Value* event_id = call.args.find("eventId");
        if (event_id == nullptr || event_id->as_u64() == nullptr) {
          call.reply->reject("plugin:event|unlisten needs the key eventId (an unsigned integer)");
          return;
        }
        if (Window* w = shell.find_window(call.window)) {
          std::erase_if(w->listeners, [&](const Listener& l) { return l.id == *event_id->as_u64(); });
        }
        call.reply->resolve(backend::Answer());
      },
      false};
  plugins_["plugin:clipboard-manager|write_text"] = Plugin{
      [](Shell&, Call call) {
        const auto text = text_arg(call.args, "text");
        if (!text) {
          call.reply->reject("plugin:clipboard-manager|write_text needs the key text (a string)");
          return;
        }
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, text->data(), static_cast<gint>(text->size()));
        gtk_clipboard_store(clipboard);
        call.reply->resolve(backend::Answer());
      },
      false};
  plugins_["plugin:dialog|open"] = Plugin{open_dialog, false};
  // The page's drag regions: a press on them moves the window, a double click toggles maximisation.
  plugins_["plugin:window|start_dragging"] = Plugin{
      [](Shell& shell, Call call) {
        GtkWindow* window = shell.window(call.window);
        if (window == nullptr) {
          call.reply->reject("The calling window is gone");
          return;
        }
        // From the press that the page saw; a press already released moves nothing.
        if (Press* press = press_of(shell.web_view(call.window)); press != nullptr && press->held) {
          press->held = false;
          gtk_window_begin_move_drag(window, static_cast<gint>(press->button), static_cast<gint>(press->x_root),
                                     static_cast<gint>(press->y_root), press->time);
        }
        call.reply->resolve(backend::Answer());
      },
      false};
  // The page's audio output is lost for good in its web process (stuck on a sound server that went
  // away): the page starts again in a fresh process, where a new output can start. After the reply,
  // from the main loop, so that the call that asked has returned first.
  // The page's `renewal` (where its player was) is handed to the new page by the shell: what the old
  // process wrote to its session storage just before it was ended may never have been saved. It is
  // put there before any script of the new page runs, for that one load only.
  plugins_["plugin:window|renew_web_process"] = Plugin{
      [](Shell& shell, Call call) {
        if (shell.web_view(call.window) == nullptr) {
          call.reply->reject("The calling window is gone");
          return;
        }
        std::optional<std::string> renewal = text_arg(call.args, "renewal");
        if (renewal && renewal->size() > kMaxRenewal) {
          call.reply->reject("The player state to keep is too large");
          return;
        }
        call.reply->resolve(backend::Answer());
        struct Renew {
          Shell* shell;
          std::string label;
          std::optional<std::string> renewal;
        };
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            +[](gpointer p) -> gboolean {
              auto* r = static_cast<Renew*>(p);
              if (WebKitWebView* view = r->shell->web_view(r->label)) {
                if (r->renewal) hand_over_renewal(view, *r->renewal);
                webkit_web_view_terminate_web_process(view);
                webkit_web_view_reload(view);
              }
              return G_SOURCE_REMOVE;
            },
            new Renew{&shell, call.window, std::move(renewal)}, +[](gpointer p) { delete static_cast<Renew*>(p); });
      },
      false};
  plugins_["plugin:window|internal_toggle_maximize"] = Plugin{
      [](Shell& shell, Call call) {
        GtkWindow* window = shell.window(call.window);
        if (window == nullptr) {
          call.reply->reject("The calling window is gone");
          return;
        }
        if (gtk_window_is_maximized(window)) {
          gtk_window_unmaximize(window);
        } else {
          gtk_window_maximize(window);
        }
        call.reply->resolve(backend::Answer());
      },
      false};
}

}  // namespace desktop::shell
