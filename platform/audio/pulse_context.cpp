#include "platform/audio/pulse_context.hpp"

namespace vd::platform::audio {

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
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return fail(error_text());
  if (pa_threaded_mainloop_start(loop) < 0) return fail(std::string("cannot start the sound server main loop"));
  std::unique_lock lock(m);
  const bool settled = cv.wait_for(lock, timeout, [&] {
    return state == PA_CONTEXT_READY || state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
  });
  if (!settled) return fail(std::string("Timeout"));
  if (state != PA_CONTEXT_READY) {
    lock.unlock();
    pa_threaded_mainloop_lock(loop);
    std::string text = error_text();
    pa_threaded_mainloop_unlock(loop);
    return fail(std::move(text));
  }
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
