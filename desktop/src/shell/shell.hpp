#pragma once
// The web-view shell: windows with their web views, the embedded interface served from the
// application's scheme, the command bridge (one script-message handler with replies), the
// shell's own commands and the events it sends to every window. Main thread only, except
// `emit` and the worker pool.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/answer.hpp"
#include "backend/core/context.hpp"
#include "common/json.hpp"
#include "common/json/content.hpp"
#include "common/result.hpp"
#include "shell/app_context.hpp"
#include "shell/command_table.hpp"
#include "shell/page_crashes.hpp"
#include "shell/states.hpp"
#include "shell/worker_pool.hpp"

namespace desktop::shell {

class Shell;

// One call waiting for its answer; answered once, on the main thread.
class Reply {
 public:
  Reply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  void resolve(const backend::Answer& answer);
  void reject(std::string_view message);
  void send(const backend::Result<backend::Answer>& result);

 private:
  void finish(const std::string& envelope);
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

struct Call {
  std::string window;  // label of the calling window
  vd::json::Value args;
  std::shared_ptr<Reply> reply;
};

// A command body of a shell module, run on the main thread. `sent` holds the arguments as the page
// sent them (keys in their order, a key given twice kept twice), so that a record argument can be
// read through its own description.
using ShellBody = std::function<backend::Result<backend::Answer>(Shell&, const std::string& window,
                                                                 const vd::json::Value& args,
                                                                 const vd::json::Content& sent)>;

// The longest command message the bridge reads, in characters of its text: far above what the
// interface sends (its largest arguments, a relabel plan handed back, a conversation candidate or a
// glossary, stay well under a megabyte), and small enough that reading one holds the window up for
// a moment only.
inline constexpr std::size_t kMaxMessageLength = 8 * 1024 * 1024;
inline constexpr std::string_view kMessageTooLarge = "The command message is too large";

// One message of the page's bridge: {"c": the command's name, "a": its arguments}.
struct BridgeMessage {
  std::string command;
  vd::json::Value args;     // an empty object when "a" is missing
  vd::json::Content sent;   // "a" as it was sent
};
// Reads a message; the error is the text the call is refused with. Longer text than
// kMaxMessageLength is refused before any of it is read.
vd::Result<BridgeMessage, std::string> read_bridge_message(std::string_view text);
// One of the shell's own commands ("plugin:..."), answered now or later through the call's reply.
using PluginBody = std::function<void(Shell&, Call)>;

struct WindowOptions {
  std::string label;
  std::string title;
  std::string entry;  // document under the application origin, query allowed ("index.html?about=1")
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool resizable = true;
  bool show = true;  // false: the caller shows it once it has set it up
  // No title bar of its own: the web content reaches the top edge, the window buttons float
  // over it, and the page's drag regions move the window.
  bool overlay_title_bar = false;
  // Whether the application's menu bar shows in this window.
  bool menu_bar = true;
};

class Shell {
 public:
  Shell(GtkApplication* app, backend::Context& ctx, StateRegistry& states);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  GtkApplication* application() const { return app_; }
  backend::Context& context() const { return ctx_; }
  StateRegistry& states() const { return states_; }

  // A new window whose web view shows `options.entry`; the label must be new.
  GtkWindow* create_window(const WindowOptions& options);
  GtkWindow* window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;
  std::vector<std::string> window_labels() const;

  // Answers a command of the table on the main thread instead of the backend.
  void register_command(std::string_view name, ShellBody body);
  // Adds a shell command open to every window.
  void register_plugin(std::string_view name, PluginBody body);

  // Sends an event to every window's listeners; callable from any thread.
  void emit(std::string_view event, const vd::json::Value& payload);
  // Sends an event to the listeners of one window; main thread only.
  void emit_to(std::string_view label, std::string_view event, const vd::json::Value& payload);

  // Told of every backend body as it starts, with whether it runs on the main thread; set before
  // the first call (test builds watch where the table's commands run).
  void observe_bodies(std::function<void(std::string_view command, bool main_thread)> observer) {
    body_observer_ = std::move(observer);
  }

  // Routes one call; public for the bridge callback.
  void handle(const std::string& window, std::string_view message, std::shared_ptr<Reply> reply);

  // Calls `observer` with a window's label each time the page it showed is gone: another page was
  // committed in its place, its web process ended (a crash, or renewed on purpose), or the window
  // closed. What the page had set up in the shell for itself is to be let go then.
  void on_page_gone(std::function<void(const std::string& label)> observer) {
    page_gone_observers_.push_back(std::move(observer));
  }

  // How close together a page's crashes must come for its window to show the message rather than
  // load it again (PageCrashes::kWindow), for the windows created after the call. Test builds
  // lengthen it, so that a slow machine's page loads still count as crashes in a row.
  void set_page_crash_window(PageCrashes::Clock::duration window) { crash_window_ = window; }

 private:
  struct Listener {
    std::string event;
    std::uint64_t id;
    std::int64_t handler;
  };
  struct Window {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::vector<Listener> listeners;
    // The window's content: the web view, or the message that its page keeps crashing.
    GtkStack* content = nullptr;
    PageCrashes crashes;
  };
  struct Plugin {
    PluginBody body;
    bool open_to_all;
  };

  void install_builtin_plugins();
  void page_gone(const std::string& label);
  // The page's web process ended unexpectedly: the page loads again, or the message shows.
  void page_crashed(const std::string& label);
  static void on_crash_reload(GtkButton* button, gpointer self);
  void emit_now(const std::string& event, const std::string& payload_json,
                std::optional<std::string_view> only = std::nullopt);
  void run_backend(const backend::Command& spec, vd::json::Value args, std::shared_ptr<Reply> reply);
  Window* find_window(std::string_view label);
  static void on_destroy(GtkWidget* widget, gpointer self);

  GtkApplication* app_;
  backend::Context& ctx_;
  StateRegistry& states_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, Window, std::less<>> windows_;
  PageCrashes::Clock::duration crash_window_ = PageCrashes::kWindow;
  std::map<std::string, ShellBody, std::less<>> commands_;
  std::map<std::string, Plugin, std::less<>> plugins_;
  std::uint64_t next_event_id_ = 1;
  std::function<void(std::string_view, bool)> body_observer_;
  std::vector<std::function<void(const std::string&)>> page_gone_observers_;
  WorkerPool pool_;
};

// The script installed at document start in every page: `window.__zozovezor.invoke`.
std::string bridge_script();

// The application's icon in the sizes window managers read, scaled from the embedded image
// (largest first, 256 x 256 at most: GDK leaves out of an X window's icon property what would
// not fit one request). Decoded once; the list stays for the life of the process. Empty when the
// image cannot be decoded.
GList* window_icons();
// Makes the icon the default of every window created from now on, message boxes included.
void use_window_icon_by_default();

// Before the first web view: without a GPU render node, WebKit's DMA-BUF renderer is left out
// (it has no device to share buffers through; probing for one only costs start-up time).
void configure_rendering();

}  // namespace desktop::shell
