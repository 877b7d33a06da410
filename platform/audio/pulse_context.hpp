#pragma once
// One libpulse context on its own threaded main loop: what the recorder's connection and the
// application-audio tap share. It sets the two up, waits for the context to be ready, waits
// for answers with a bound, runs one operation to completion, and takes both down again.
// Internal to this folder's module: it includes libpulse.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "common/result.hpp"
#include "platform/audio/stream_origin.hpp"

namespace vd::platform::audio {

// libpulse answers a list query (`pa_context_get_*_info_list`, and the `_by_name` and `_by_index`
// queries of one entry) with one call per entry, then one with `eol` > 0 at the end, or with
// `eol` < 0 when the query failed (no such entry, a lost connection). This is that callback for
// an `Owner` passed as the query's userdata: `Entry` gets each entry, `End` the end (true when the
// answer is complete).
template <class Owner, class Info, void (Owner::*Entry)(const Info&), void (Owner::*End)(bool complete)>
void on_list_answer(pa_context*, const Info* info, int eol, void* owner) {
  auto* self = static_cast<Owner*>(owner);
  if (eol == 0) {
    if (info) (self->*Entry)(*info);
    return;
  }
  (self->*End)(eol > 0);
}

// What a client's or stream's properties say of its process (platform/audio/stream_origin.hpp),
// on a server that marks sandboxed clients itself (PipeWire) when `sandboxes_marked`.
StreamOrigin stream_origin(const pa_proplist* proplist, bool sandboxes_marked);

class PulseContext {
 public:
  // Every wait for the server is bounded by this.
  static constexpr std::chrono::milliseconds kCallTimeout{5000};

  PulseContext() = default;
  ~PulseContext() { close(); }
  PulseContext(const PulseContext&) = delete;
  PulseContext& operator=(const PulseContext&) = delete;

  // Creates the loop (its thread named `thread_name`) and the context, connects without
  // spawning a server and waits up to `timeout` for the context to settle. Fails with
  // "cannot reach the sound server (<libpulse's text or Timeout>); looked for it at <where>".
  Result<void, std::string> open(const char* thread_name, const std::string& client_name,
                                 std::chrono::milliseconds timeout);

  // Stops the loop and takes the context and loop down; the owner first takes down what it
  // built on the context. Idempotent.
  void close();

  std::string error_text() const { return pa_strerror(pa_context_errno(context)); }

  // Whether the server is PipeWire's, which marks the streams of sandboxed clients itself; read
  // from the server's name when the context opens.
  bool sandboxes_marked() const { return pipewire_; }

  bool ready() {
    std::lock_guard lock(m);
    return state == PA_CONTEXT_READY;
  }

  // Waits for `done` (checked under m) while the connection lives, at most kCallTimeout.
  template <class Done>
  bool wait(Done done) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, kCallTimeout, [&] {
      return done() || state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
    }) && done();
  }

  // Runs one operation and waits for its completion. `start` issues the operation under the
  // loop lock; the answer is complete when `done` says so. A timed-out operation is cancelled.
  template <class Start, class Done>
  Result<void, std::string> call(Start start, Done done) {
    pa_threaded_mainloop_lock(loop);
    if (pa_context_get_state(context) != PA_CONTEXT_READY) {
      std::string e = error_text();
      pa_threaded_mainloop_unlock(loop);
      return fail(std::move(e));
    }
    pa_operation* op = start();
    if (!op) {
      std::string e = error_text();
      pa_threaded_mainloop_unlock(loop);
      return fail(std::move(e));
    }
    pa_threaded_mainloop_unlock(loop);
    const bool finished = wait(done);
    pa_threaded_mainloop_lock(loop);
    // A cancelled operation never calls back, so the caller's answer fields may go away.
    if (!finished) pa_operation_cancel(op);
    pa_operation_unref(op);
    std::string text = finished ? std::string() : error_text();
    pa_threaded_mainloop_unlock(loop);
    if (!finished) {
      if (text.empty() || text == "OK") text = "Timeout";
      return fail(std::move(text));
    }
    return {};
  }

  // Runs a list query to its end as `call` does, handing each entry to `each` (on the loop thread,
  // under m). `start(callback, userdata)` issues the query under the loop lock. A query the server
  // refuses (no such entry) ends with the entries it gave, none.
  template <class Info, class Start, class Each>
  Result<void, std::string> list(Start start, Each each) {
    struct Answer {
      PulseContext* pulse;
      Each* each;
      bool done = false;  // under m
      void entry(const Info& info) {
        std::lock_guard lock(pulse->m);
        (*each)(info);
      }
      void end(bool) {
        {
          std::lock_guard lock(pulse->m);
          done = true;
        }
        pulse->cv.notify_all();
      }
    };
    Answer answer{this, &each};
    return call([&] { return start(&on_list_answer<Answer, Info, &Answer::entry, &Answer::end>, &answer); },
                [&] { return answer.done; });
  }

  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;

  // Wakes callers waiting for an answer; guards the answer fields they wait on.
  std::mutex m;
  std::condition_variable cv;
  pa_context_state_t state = PA_CONTEXT_UNCONNECTED;  // under m

  // Called on the loop thread, with the loop lock held, once the context has failed or was
  // terminated (after the waiters were woken). Set before `open`.
  std::function<void()> on_lost;

 private:
  static void on_state(pa_context* c, void* userdata);
  bool pipewire_ = false;
};

// The host pid of the process behind a client or stream; 0 when none is known.
inline std::int32_t host_process_of(const PulseContext& pulse, const pa_proplist* proplist) {
  return host_pid_of(stream_origin(proplist, pulse.sandboxes_marked()));
}

}  // namespace vd::platform::audio
