#include "shell/shell.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "backend/core/table.hpp"
#include "common/json/text.hpp"
#include "shell/command_table.hpp"
#include "shell/shell_windows.hpp"

namespace desktop::shell {

namespace {

// Events the backend sends, carried to the main thread.
class ShellEvents final : public backend::EventSink {
 public:
  explicit ShellEvents(Shell* shell) : shell_(shell) {}
  void emit(std::string_view name, const vd::json::Value& payload) override { shell_->emit(name, payload); }

 private:
  Shell* shell_;
};

}  // namespace

Shell::Shell(GtkApplication* app, backend::Context& ctx, StateRegistry& states) : app_(app), ctx_(ctx), states_(states) {
  web_context_ = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
  webkit_web_context_register_uri_scheme(web_context_, std::string(kAssetScheme).c_str(), serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAssetScheme).c_str());
  ctx_.events = std::make_shared<ShellEvents>(this);
  install_builtin_plugins();
}

Shell::~Shell() {
  ctx_.events.reset();
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

void Shell::register_command(std::string_view name, ShellBody body) { commands_[std::string(name)] = std::move(body); }

void Shell::register_plugin(std::string_view name, PluginBody body) {
  plugins_[std::string(name)] = Plugin{std::move(body), true};
}

vd::Result<BridgeMessage, std::string> read_bridge_message(std::string_view text) {
  if (text.size() > kMaxMessageLength) return vd::fail(std::string(kMessageTooLarge));
  const std::string invalid = "The command message is not valid";
  vd::json::Content content;
  vd::json::TextDeserializer reader(text);
  vd::json::Status status = vd::json::buffer_content(reader, content);
  if (!status) status = reader.end();
  auto* entries = std::get_if<vd::json::ContentMap>(&content.v);
  if (status || entries == nullptr) return vd::fail(invalid);
  BridgeMessage message;
  bool named = false, given = false;
  for (vd::json::ContentEntry& entry : *entries) {
    if (entry.first == "c") {
      const auto* name = std::get_if<std::string>(&entry.second.v);
      if (named || name == nullptr) return vd::fail(invalid);
      message.command = *name;
      named = true;
    } else if (entry.first == "a") {
      if (given) return vd::fail(invalid);
      message.sent = std::move(entry.second);
      given = true;
    }
  }
  if (!named) return vd::fail(invalid);
  if (!given) message.sent.v = vd::json::ContentMap{};
  auto args = vd::json::from_content<vd::json::Value>(message.sent);
  if (!args) return vd::fail(invalid);
  message.args = std::move(args).value();
  return message;
}

void Shell::handle(const std::string& window, std::string_view text, std::shared_ptr<Reply> reply) {
  auto message = read_bridge_message(text);
  if (!message) {
    reply->reject(message.error());
    return;
  }
  const std::string& name = message->command;
  vd::json::Value& args = message->args;

  if (auto plugin = plugins_.find(name); plugin != plugins_.end()) {
    if (!plugin->second.open_to_all && !shell_command_allowed(window, name)) {
      reply->reject(name + " is not allowed in the window " + window);
      return;
    }
    plugin->second.body(*this, Call{window, std::move(args), std::move(reply)});
    return;
  }
  const backend::Command* spec = find_command_spec(name);
  if (spec == nullptr) {
    reply->reject(backend::unknown_command_message(name));
    return;
  }
  if (!table_command_allowed(window, name)) {
    reply->reject("Command " + name + " is not available in the window " + window);
    return;
  }
  if (std::string refused = backend::check_arguments(*spec, args); !refused.empty()) {
    reply->reject(refused);
    return;
  }
  if (auto body = commands_.find(name); body != commands_.end()) {
    backend::Result<backend::Answer> result = backend::Answer();
    try {
      result = body->second(*this, window, args, message->sent);
    } catch (const std::exception& e) {
      result = vd::fail(backend::Error::task(std::string("task panicked: ") + e.what()));
    }
    reply->send(result);
    return;
  }
  run_backend(*spec, std::move(args), std::move(reply));
}

void Shell::page_gone(const std::string& label) {
  for (const auto& observer : page_gone_observers_) observer(label);
}

namespace {
struct Delivery {
  std::shared_ptr<Reply> reply;
  backend::Result<backend::Answer> result;
};
}  // namespace

namespace {
backend::Result<backend::Answer> run_body(const backend::Command& command, backend::Context& ctx,
                                          const vd::json::Value& args) {
  try {
    return backend::run_body(ctx, command, args);
  } catch (const std::exception& e) {
    return vd::fail(backend::Error::task(std::string("task panicked: ") + e.what()));
  } catch (...) {
    return vd::fail(backend::Error::task("task panicked"));
  }
}
}  // namespace

// Commands the table marks "main" are short and answered here, in the order they came; the others
// run on the worker pool, side by side, and their answers come back to this thread.
void Shell::run_backend(const backend::Command& spec, vd::json::Value args, std::shared_ptr<Reply> reply) {
  // The shell's own rows answer only once registered (their objects exist).
  const backend::Command* command = backend::find_command(spec.name);
  if (command == nullptr) {
    reply->reject(backend::unknown_command_message(spec.name));
    return;
  }
  if (command->runs == backend::Runs::Main) {
    if (body_observer_) body_observer_(spec.name, true);
    reply->send(run_body(*command, ctx_, args));
    return;
  }
  pool_.submit([this, command, args = std::move(args), reply = std::move(reply)]() mutable {
    if (body_observer_) body_observer_(command->name, false);
    auto* delivery = new Delivery{std::move(reply), run_body(*command, ctx_, args)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* d = static_cast<Delivery*>(p);
          d->reply->send(d->result);
          return G_SOURCE_REMOVE;
        },
        delivery, [](gpointer p) { delete static_cast<Delivery*>(p); });
  });
}

}  // namespace desktop::shell
