#include "shell/shell_bridge.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "shell/shell.hpp"
#include "shell/shell_windows.hpp"

namespace desktop::shell {

namespace {

constexpr const char* kHandlerName = "zozovezor";

std::string json_string(std::string_view text) { return vd::json::Value(std::string(text)).to_compact(); }

struct BridgeTarget {
  Shell* shell;
  std::string label;
};

// The length of a string value in UTF-16 code units, read from the value itself.
std::size_t message_length(JSCValue* value) {
  JSCValue* length = jsc_value_object_get_property(value, "length");
  const double units = jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
  g_object_unref(length);
  return units > 0 ? static_cast<std::size_t>(units) : 0;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* target = static_cast<BridgeTarget*>(data);
  auto answer = std::make_shared<Reply>(reply, jsc_value_get_context(value));
  WebKitWebView* view = target->shell->web_view(target->label);
  // A page that is not the application's own never reaches a command.
  if (view == nullptr || !is_app_page(webkit_web_view_get_uri(view)) || !jsc_value_is_string(value)) {
    answer->reject("Commands are available to the application's own pages only");
    return TRUE;
  }
  // Measured before the text is copied out of the script value: an oversized message is refused
  // without being converted or read.
  if (message_length(value) > kMaxMessageLength) {
    answer->reject(kMessageTooLarge);
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  target->shell->handle(target->label, text, std::move(answer));
  g_free(text);
  return TRUE;
}

}  // namespace

std::string bridge_script() {
  // An oversized message is refused here already, before it is copied to the shell.
  return R"JS((() => {
  const port = window.webkit.messageHandlers.zozovezor;
  const invoke = (command, args) => {
    const message = JSON.stringify({ c: String(command), a: args === undefined ? {} : args });
    if (message.length > )JS" +
         std::to_string(kMaxMessageLength) + R"JS() return Promise.reject()JS" +
         json_string(kMessageTooLarge) + R"JS();
    return port.postMessage(message).then((text) => {
      const r = JSON.parse(text);
      if ("err" in r) throw r.err;
      return r.ok;
    });
  };
  Object.defineProperty(window, "__zozovezor", { value: Object.freeze({ invoke }), writable: false, configurable: false });
})();)JS";
}

// ---- Reply

Reply::Reply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
Reply::~Reply() {
  if (reply_ != nullptr) finish("{\"err\":\"The call ended without an answer\"}");
  g_object_unref(context_);
}

void Reply::finish(const std::string& envelope) {
  if (reply_ == nullptr) return;
  GBytes* bytes = g_bytes_new_static(envelope.data(), envelope.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context_, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply_);
  reply_ = nullptr;
}

void Reply::resolve(const backend::Answer& answer) {
  std::string envelope = "{\"ok\":";
  answer.write(envelope);
  envelope.push_back('}');
  finish(envelope);
}

void Reply::reject(std::string_view message) { finish("{\"err\":" + json_string(message) + "}"); }

void Reply::send(const backend::Result<backend::Answer>& result) {
  if (result) {
    resolve(*result);
  } else {
    reject(result.error().display());
  }
}

void connect_bridge(WebKitUserContentManager* content, Shell* shell, const std::string& label) {
  const std::string script = bridge_script();
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
  auto* target = new BridgeTarget{shell, label};
  g_signal_connect_data(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                        G_CALLBACK(on_message), target,
                        [](gpointer p, GClosure*) { delete static_cast<BridgeTarget*>(p); }, GConnectFlags(0));
}

// ---- Events to the pages

namespace {
struct PendingEvent {
  Shell* shell;
  std::string event;
  std::string payload;
};
}  // namespace

void Shell::emit(std::string_view event, const vd::json::Value& payload) {
  auto* pending = new PendingEvent{this, std::string(event), payload.to_compact()};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* e = static_cast<PendingEvent*>(p);
        e->shell->emit_now(e->event, e->payload);
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer p) { delete static_cast<PendingEvent*>(p); });
}

void Shell::emit_to(std::string_view label, std::string_view event, const vd::json::Value& payload) {
  emit_now(std::string(event), payload.to_compact(), label);
}

void Shell::emit_now(const std::string& event, const std::string& payload_json, std::optional<std::string_view> only) {
  const std::string event_text = json_string(event);
  for (auto& [label, w] : windows_) {
    if (only && label != *only) continue;
    for (const Listener& l : w.listeners) {
      if (l.event != event) continue;
      const std::string script = "window.__zozovezorEmit&&window.__zozovezorEmit(" + std::to_string(l.handler) +
                                 ",{event:" + event_text + ",id:" + std::to_string(l.id) + ",payload:" + payload_json +
                                 "});";
      webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  }
}

}  // namespace desktop::shell
