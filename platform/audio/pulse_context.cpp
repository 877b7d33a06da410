#include "platform/audio/pulse_context.hpp"

#include <cstdlib>
#include <string_view>

namespace vd::platform::audio {

StreamOrigin stream_origin(const pa_proplist* proplist, bool sandboxes_marked) {
  auto get = [&](const char* key) -> std::string {
    const char* v = proplist ? pa_proplist_gets(proplist, key) : nullptr;
    return v ? v : "";
  };
  StreamOrigin origin;
  origin.pid = parse_process_id(get(PA_PROP_APPLICATION_PROCESS_ID));
  origin.binary = get(PA_PROP_APPLICATION_PROCESS_BINARY);
  // PipeWire's pulse server sets both from its own look at the client's sandbox; a client cannot
  // choose them.
  if (get("pipewire.client.access") == "flatpak") origin.flatpak_id = get("pipewire.access.portal.app_id");
  origin.sandboxes_marked = sandboxes_marked;
  return origin;
}

namespace {

// Where the client library looked for the server, in the words a user can check: the
// PULSE_SERVER it was given, else the per-user socket under XDG_RUNTIME_DIR and the last
// address it tried (the system-wide socket).
std::string unreachable_text(pa_context* context, const std::string& reason) {
  std::string text = "cannot reach the sound server (" + reason + "); looked for it at ";
  const char* configured = std::getenv("PULSE_SERVER");
  if (configured != nullptr && *configured != '\0') return text + configured + " (PULSE_SERVER)";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const bool has_runtime = runtime != nullptr && *runtime != '\0';
  const std::string user_socket = has_runtime ? std::string(runtime) + "/pulse/native" : std::string();
  const char* tried = context != nullptr ? pa_context_get_server(context) : nullptr;
  std::string places = user_socket;
  if (tried != nullptr && *tried != '\0' && (!has_runtime || !std::string_view(tried).ends_with(user_socket))) {
    if (!places.empty()) places += " and ";
    places += tried;
  }
  if (places.empty()) places = "its default places";
  if (!has_runtime) places += " (XDG_RUNTIME_DIR is not set)";
  return text + places;
}

}  // namespace

void PulseContext::on_state(pa_context* c, void* userdata) {
  auto* self = static_cast<PulseContext*>(userdata);
  const pa_context_state_t s = pa_context_get_state(c);
  {
    std::lock_guard lock(self->m);
    self->state = s;
  }
  self->cv.notify_all();
  if ((s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED) && self->on_lost) self->on_lost();
}

Result<void, std::string> PulseContext::open(const char* thread_name, const std::string& client_name,
                                             std::chrono::milliseconds timeout) {
  loop = pa_threaded_mainloop_new();
  if (!loop) return fail(std::string("cannot create the sound server main loop"));
  pa_threaded_mainloop_set_name(loop, thread_name);
  context = pa_context_new(pa_threaded_mainloop_get_api(loop), client_name.c_str());
  if (!context) return fail(std::string("cannot create the sound server context"));
  pa_context_set_state_callback(context, &PulseContext::on_state, this);
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return fail(unreachable_text(context, error_text()));
  if (pa_threaded_mainloop_start(loop) < 0) return fail(std::string("cannot start the sound server main loop"));
  std::unique_lock lock(m);
  const bool settled = cv.wait_for(lock, timeout, [&] {
    return state == PA_CONTEXT_READY || state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
  });
  if (!settled) return fail(unreachable_text(nullptr, "Timeout"));
  if (state != PA_CONTEXT_READY) {
    lock.unlock();
    pa_threaded_mainloop_lock(loop);
    std::string text = unreachable_text(context, error_text());
    pa_threaded_mainloop_unlock(loop);
    return fail(std::move(text));
  }
  lock.unlock();
  // PipeWire's pulse server names itself "PulseAudio (on PipeWire <version>)". A server that
  // does not answer is taken for one that proves nothing.
  struct Answer {
    PulseContext* self;
    bool done = false;
    bool pipewire = false;
  } answer{this};
  auto named = call(
      [&] {
        return pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* i, void* ud) {
              auto* a = static_cast<Answer*>(ud);
              {
                std::lock_guard guard(a->self->m);
                a->pipewire = i && i->server_name && std::string_view(i->server_name).find("PipeWire") !=
                                                         std::string_view::npos;
                a->done = true;
              }
              a->self->cv.notify_all();
            },
            &answer);
      },
      [&] { return answer.done; });
  pipewire_ = named.ok() && answer.pipewire;
  return {};
}

void PulseContext::close() {
  if (loop) pa_threaded_mainloop_stop(loop);
  if (context) {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }
  if (loop) {
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
  }
}

}  // namespace vd::platform::audio
