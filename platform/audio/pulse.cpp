#include "platform/audio/pulse.hpp"

#include <pulse/pulseaudio.h>

#include "platform/audio/pulse_context.hpp"

#include <algorithm>
#include <condition_variable>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace vd::platform::audio {

namespace {

std::string format_name(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_U8: return "U8";
    case PA_SAMPLE_ALAW: return "A-law";
    case PA_SAMPLE_ULAW: return "mu-law";
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return "I16";
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return "F32";
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return "I32";
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE: return "I24";
    default: return "?";
  }
}

std::string prop(const pa_proplist* p, const char* key) {
  const char* v = p ? pa_proplist_gets(p, key) : nullptr;
  return v ? v : "";
}

void fill_output_device(DefaultOutputDevice& d, const pa_sink_info* i) {
  if (i->name) d.device_uid = i->name;
  if (i->description) d.device_name = i->description;
  const int port_type = i->active_port ? static_cast<int>(i->active_port->type) : 0;
  const std::string port_name = i->active_port && i->active_port->name ? i->active_port->name : "";
  d.transport_type = transport_type_of(prop(i->proplist, PA_PROP_DEVICE_BUS), prop(i->proplist, PA_PROP_DEVICE_CLASS),
                                       port_type);
  d.data_source = data_source_of(port_type, port_name);
}

}  // namespace

std::optional<std::int64_t> transport_type_of(std::string_view bus, std::string_view device_class, int port_type) {
  if (bus == "bluetooth") return kTransportBluetooth;
  if (bus == "usb") return kTransportUsb;
  if (port_type == PA_DEVICE_PORT_TYPE_HDMI) return kTransportHdmi;
  if (bus == "pci" || bus == "platform" || bus == "isa") return kTransportBuiltIn;
  if (device_class == "abstract" || device_class == "filter") return kTransportVirtual;
  return std::nullopt;
}

std::vector<std::string> take_stream_origin_notes() { return take_origin_notes(); }
std::vector<std::string> unresolved_stream_origin_notes(std::string_view flatpak_id) {
  return unresolved_origin_notes(flatpak_id);
}

std::optional<std::int64_t> data_source_of(int port_type, std::string_view port_name) {
  switch (port_type) {
    case PA_DEVICE_PORT_TYPE_SPEAKER: return kDataSourceSpeaker;
    case PA_DEVICE_PORT_TYPE_HEADPHONES:
    case PA_DEVICE_PORT_TYPE_HEADSET: return kDataSourceHeadphones;
    default: break;
  }
  // Servers older than port types name their ports "analog-output-speaker" and the like.
  if (port_type == PA_DEVICE_PORT_TYPE_UNKNOWN) {
    if (port_name.find("headphone") != std::string_view::npos) return kDataSourceHeadphones;
    if (port_name.find("speaker") != std::string_view::npos) return kDataSourceSpeaker;
  }
  return std::nullopt;
}

// ---- connection state ------------------------------------------------------------------

struct RecordStream::State {
  Connection::Impl* impl = nullptr;
  pa_stream* stream = nullptr;
  RecordCallbacks callbacks;
  std::vector<std::int16_t> scratch;
  // Written on the loop thread, read by the starter under Impl::m.
  bool ready = false;
  bool failed = false;
  std::string failure;
  bool reported = false;  // the error callback has run (loop thread only)

  void fail(const std::string& text);
};

struct Connection::Impl {
  PulseContext pulse;
  std::vector<RecordStream::State*> streams;  // under the loop lock

  // The watched answers (under pulse.m), rebuilt on the loop thread after each change event: the
  // server's defaults, then its sources, then the default sink.
  struct Watched {
    ServerDefaults defaults;
    DefaultOutputDevice output;
  };
  std::optional<Watched> watched;  // under pulse.m
  bool watching = false;           // loop thread or loop lock
  bool refreshing = false;
  bool refresh_again = false;
  Watched fresh;

  void refresh() {
    if (refreshing) {
      refresh_again = true;
      return;
    }
    refreshing = true;
    refresh_again = false;
    fresh = {};
    pa_operation* op = pa_context_get_server_info(pulse.context, &Impl::on_watched_server, this);
    if (op) pa_operation_unref(op);
    else refresh_failed();
  }

  void refresh_failed() {
    refreshing = false;
    {
      std::lock_guard lock(pulse.m);
      watched.reset();
    }
    pulse.cv.notify_all();
  }

  void refresh_done() {
    {
      std::lock_guard lock(pulse.m);
      watched = fresh;
    }
    pulse.cv.notify_all();
    refreshing = false;
    if (refresh_again) refresh();
  }

  static void on_watched_server(pa_context* c, const pa_server_info* i, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (i) {
      self->fresh.defaults.default_source = i->default_source_name ? i->default_source_name : "";
      self->fresh.defaults.default_sink = i->default_sink_name ? i->default_sink_name : "";
    }
    pa_operation* op = pa_context_get_source_info_list(
        c, &on_list_answer<Impl, pa_source_info, &Impl::watched_source, &Impl::watched_sources_end>, self);
    if (op) pa_operation_unref(op);
    else self->refresh_failed();
  }

  void watched_source(const pa_source_info&) { ++fresh.defaults.source_count; }

  void watched_sources_end(bool complete) {
    if (!complete) return refresh_failed();
    if (fresh.defaults.default_sink.empty()) return refresh_done();
    pa_operation* op = pa_context_get_sink_info_by_name(
        pulse.context, fresh.defaults.default_sink.c_str(),
        &on_list_answer<Impl, pa_sink_info, &Impl::watched_sink, &Impl::watched_sink_end>, this);
    if (op) pa_operation_unref(op);
    else refresh_failed();
  }

  void watched_sink(const pa_sink_info& i) { fill_output_device(fresh.output, &i); }

  // A default sink that went away between the two answers: the next event asks again.
  void watched_sink_end(bool) { refresh_done(); }

  static void on_event(pa_context*, pa_subscription_event_type_t t, std::uint32_t, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_SOURCE ||
        facility == PA_SUBSCRIPTION_EVENT_SINK) {
      self->refresh();
    }
  }

  // The watched answer, or none when there is no watch or it has no answer now. A failed
  // connection is reported as such.
  Result<std::optional<Watched>, AudioError> watched_answer() {
    {
      std::lock_guard lock(pulse.m);
      if (pulse.state == PA_CONTEXT_READY) return watched;
      if (!watched) return std::optional<Watched>();
    }
    pa_threaded_mainloop_lock(pulse.loop);
    AudioError e{error_text()};
    pa_threaded_mainloop_unlock(pulse.loop);
    return fail(e);
  }

  ~Impl() { pulse.close(); }

  std::string error_text() const { return pulse.error_text(); }

  bool ready() { return pulse.ready(); }

  template <class Done>
  bool wait(Done done) {
    return pulse.wait(done);
  }

  // Fails every open stream once the connection is lost (loop thread, loop lock held).
  void lost() {
    const std::string text = error_text();
    for (auto* stream : streams) stream->fail(text);
  }

  template <class Start, class Done>
  Result<void, AudioError> call(Start start, Done done) {
    auto done_call = pulse.call(start, done);
    if (!done_call.ok()) return fail(AudioError{std::move(done_call).error()});
    return {};
  }

  template <class Info, class Start, class Each>
  Result<void, AudioError> list(Start start, Each each) {
    auto listed = pulse.list<Info>(start, each);
    if (!listed.ok()) return fail(AudioError{std::move(listed).error()});
    return {};
  }
};

void RecordStream::State::fail(const std::string& text) {
  {
    std::lock_guard lock(impl->pulse.m);
    failed = true;
    if (failure.empty()) failure = text;
  }
  impl->pulse.cv.notify_all();
  if (ready && !reported) {
    reported = true;
    if (callbacks.error) callbacks.error(text);
  }
}

namespace {

void on_stream_state(pa_stream* s, void* userdata) {
  auto* st = static_cast<RecordStream::State*>(userdata);
  switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY: {
      {
        std::lock_guard lock(st->impl->pulse.m);
        st->ready = true;
      }
      st->impl->pulse.cv.notify_all();
      break;
    }
    case PA_STREAM_FAILED: st->fail(pa_strerror(pa_context_errno(pa_stream_get_context(s)))); break;
    case PA_STREAM_TERMINATED: st->fail("stream terminated by the sound server"); break;
    default: break;
  }
}

void on_stream_read(pa_stream* s, std::size_t, void* userdata) {
  auto* st = static_cast<RecordStream::State*>(userdata);
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(s, &data, &bytes) < 0) {
      st->fail(pa_strerror(pa_context_errno(pa_stream_get_context(s))));
      return;
    }
    if (bytes == 0) return;  // nothing more buffered
    // A hole (no data) carries no samples; it is dropped like a fragment.
    if (data && st->callbacks.data) {
      const std::size_t count = bytes / sizeof(std::int16_t);
      if (reinterpret_cast<std::uintptr_t>(data) % alignof(std::int16_t) == 0) {
        // The server's block is handed over as it is, before it is dropped.
        st->callbacks.data({static_cast<const std::int16_t*>(data), count});
      } else {
        st->scratch.resize(count);
        std::memcpy(st->scratch.data(), data, count * sizeof(std::int16_t));
        st->callbacks.data(st->scratch);
      }
    }
    pa_stream_drop(s);
  }
}

}  // namespace

RecordStream::~RecordStream() {
  if (!state_ || !state_->stream) return;
  Connection::Impl* impl = state_->impl;
  pa_threaded_mainloop_lock(impl->pulse.loop);
  auto& list = impl->streams;
  list.erase(std::remove(list.begin(), list.end(), state_.get()), list.end());
  pa_stream_set_state_callback(state_->stream, nullptr, nullptr);
  pa_stream_set_read_callback(state_->stream, nullptr, nullptr);
  pa_stream_disconnect(state_->stream);
  pa_stream_unref(state_->stream);
  state_->stream = nullptr;
  pa_threaded_mainloop_unlock(impl->pulse.loop);
}

// ---- connection ----------------------------------------------------------------------------

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

Result<std::unique_ptr<Connection>, AudioError> Connection::open(std::string_view client_name,
                                                                 std::chrono::milliseconds timeout) {
  auto impl = std::make_unique<Impl>();
  Impl& t = *impl;
  t.pulse.on_lost = [&t] { t.lost(); };
  auto opened = t.pulse.open("vd-pulse-loop", std::string(client_name), timeout);
  if (!opened.ok()) return fail(AudioError{std::move(opened).error()});
  return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

bool Connection::alive() const { return impl_->ready(); }

Result<void, AudioError> Connection::watch() {
  Impl& t = *impl_;
  pa_threaded_mainloop_lock(t.pulse.loop);
  if (t.watching) {
    pa_threaded_mainloop_unlock(t.pulse.loop);
    return {};
  }
  if (pa_context_get_state(t.pulse.context) != PA_CONTEXT_READY) {
    AudioError e{t.error_text()};
    pa_threaded_mainloop_unlock(t.pulse.loop);
    return fail(e);
  }
  pa_context_set_subscribe_callback(t.pulse.context, &Impl::on_event, &t);
  pa_operation* op = pa_context_subscribe(
      t.pulse.context,
      static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE |
                                          PA_SUBSCRIPTION_MASK_SINK),
      nullptr, nullptr);
  if (!op) {
    AudioError e{t.error_text()};
    pa_context_set_subscribe_callback(t.pulse.context, nullptr, nullptr);
    pa_threaded_mainloop_unlock(t.pulse.loop);
    return fail(e);
  }
  pa_operation_unref(op);
  t.watching = true;
  t.refresh();
  pa_threaded_mainloop_unlock(t.pulse.loop);
  if (!t.wait([&] { return t.watched.has_value(); })) return fail(AudioError{"Timeout"});
  return {};
}

Result<ServerDefaults, AudioError> Connection::defaults() {
  {
    auto kept = impl_->watched_answer();
    if (!kept.ok()) return fail(std::move(kept).error());
    if (kept.value()) return kept.value()->defaults;
  }
  struct Answer {
    Impl* impl;
    bool info_done = false;
    ServerDefaults defaults;
  };
  Answer answer{impl_.get(), false, {}};

  auto server_cb = [](pa_context*, const pa_server_info* i, void* ud) {
    auto* a = static_cast<Answer*>(ud);
    {
      std::lock_guard lock(a->impl->pulse.m);
      if (i) {
        a->defaults.default_source = i->default_source_name ? i->default_source_name : "";
        a->defaults.default_sink = i->default_sink_name ? i->default_sink_name : "";
      }
      a->info_done = true;
    }
    a->impl->pulse.cv.notify_all();
  };
  VD_TRY(impl_->call([&] { return pa_context_get_server_info(impl_->pulse.context, server_cb, &answer); },
                     [&] { return answer.info_done; }));

  VD_TRY(impl_->list<pa_source_info>(
      [&](auto cb, void* ud) { return pa_context_get_source_info_list(impl_->pulse.context, cb, ud); },
      [&](const pa_source_info&) { ++answer.defaults.source_count; }));
  std::lock_guard lock(impl_->pulse.m);
  return answer.defaults;
}

Result<std::optional<SourceInfo>, AudioError> Connection::source(const std::string& name) {
  // No such source (the server answers with an error) is no failure here: the answer is none.
  std::optional<SourceInfo> found;
  VD_TRY(impl_->list<pa_source_info>(
      [&](auto cb, void* ud) { return pa_context_get_source_info_by_name(impl_->pulse.context, name.c_str(), cb, ud); },
      [&](const pa_source_info& i) {
        SourceInfo info;
        info.name = i.name ? i.name : "";
        info.description = i.description && *i.description ? i.description : info.name;
        info.spec = {format_name(i.sample_spec.format), i.sample_spec.channels, i.sample_spec.rate};
        info.monitor = i.monitor_of_sink != PA_INVALID_INDEX;
        found = std::move(info);
      }));
  std::lock_guard lock(impl_->pulse.m);
  return found;
}

Result<DefaultOutputDevice, AudioError> Connection::default_output_device() {
  {
    auto kept = impl_->watched_answer();
    if (!kept.ok()) return fail(std::move(kept).error());
    if (kept.value()) return kept.value()->output;
  }
  auto found = this->defaults();
  if (!found.ok()) return fail(std::move(found).error());
  const ServerDefaults& defaults = found.value();
  DefaultOutputDevice out;
  if (defaults.default_sink.empty()) return out;
  const std::string sink = defaults.default_sink;
  VD_TRY(impl_->list<pa_sink_info>(
      [&](auto cb, void* ud) { return pa_context_get_sink_info_by_name(impl_->pulse.context, sink.c_str(), cb, ud); },
      [&](const pa_sink_info& i) { fill_output_device(out, &i); }));
  std::lock_guard lock(impl_->pulse.m);
  return out;
}

Result<std::vector<AudioClientProcess>, AudioError> Connection::client_processes() {
  std::map<std::int32_t, AudioClientProcess> processes;
  // The process of a client or stream, listed from its first sight; none without a process id.
  // A sandboxed client reports the sandbox's own pid: it is listed under its host pid.
  const auto process_of = [&](const pa_proplist* proplist) -> AudioClientProcess* {
    const std::int32_t pid = host_process_of(impl_->pulse, proplist);
    if (pid == 0) return nullptr;
    auto& p = processes[pid];
    p.pid = pid;
    return &p;
  };
  VD_TRY(impl_->list<pa_client_info>(
      [&](auto cb, void* ud) { return pa_context_get_client_info_list(impl_->pulse.context, cb, ud); },
      [&](const pa_client_info& i) {
        AudioClientProcess* p = process_of(i.proplist);
        if (p && p->application_id.empty()) p->application_id = prop(i.proplist, PA_PROP_APPLICATION_ID);
      }));
  VD_TRY(impl_->list<pa_sink_input_info>(
      [&](auto cb, void* ud) { return pa_context_get_sink_input_info_list(impl_->pulse.context, cb, ud); },
      [&](const pa_sink_input_info& i) {
        AudioClientProcess* p = process_of(i.proplist);
        if (p && !i.corked) p->running_output = true;
      }));
  std::lock_guard lock(impl_->pulse.m);
  std::vector<AudioClientProcess> out;
  for (auto& [pid, p] : processes) out.push_back(p);
  return out;
}

Result<std::unique_ptr<RecordStream>, Connection::StartError> Connection::record(const std::string& source,
                                                                                 const RecordSpec& spec,
                                                                                 RecordCallbacks callbacks) {
  pa_sample_spec ss{};
  ss.format = PA_SAMPLE_S16LE;
  ss.rate = spec.rate;
  ss.channels = static_cast<std::uint8_t>(std::min<std::uint16_t>(spec.channels, 255));
  if (!pa_sample_spec_valid(&ss) || spec.channels > PA_CHANNELS_MAX) {
    return fail(StartError{AudioError{"invalid sample specification"}, true});
  }
  pa_channel_map map;
  pa_channel_map_init_extend(&map, ss.channels, PA_CHANNEL_MAP_DEFAULT);

  auto state = std::make_shared<RecordStream::State>();
  state->impl = impl_.get();
  state->callbacks = std::move(callbacks);

  pa_threaded_mainloop_lock(impl_->pulse.loop);
  if (pa_context_get_state(impl_->pulse.context) != PA_CONTEXT_READY) {
    StartError e{AudioError{impl_->error_text()}, true};
    pa_threaded_mainloop_unlock(impl_->pulse.loop);
    return fail(e);
  }
  state->stream = pa_stream_new(impl_->pulse.context, "microphone", &ss, &map);
  if (!state->stream) {
    StartError e{AudioError{impl_->error_text()}, true};
    pa_threaded_mainloop_unlock(impl_->pulse.loop);
    return fail(e);
  }
  pa_stream_set_state_callback(state->stream, on_stream_state, state.get());
  pa_stream_set_read_callback(state->stream, on_stream_read, state.get());
  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  // Small fragments: the server's default would deliver about two seconds at a time.
  attr.fragsize = static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(spec.fragment.count()) * PA_USEC_PER_MSEC, &ss));
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  // The record stream owns its own reference; the list lets a connection failure reach it.
  impl_->streams.push_back(state.get());
  std::unique_ptr<RecordStream> stream(new RecordStream(state));
  if (pa_stream_connect_record(state->stream, source.c_str(), &attr, flags) < 0) {
    StartError e{AudioError{impl_->error_text()}, false};
    pa_threaded_mainloop_unlock(impl_->pulse.loop);
    return fail(e);  // the stream's destructor takes it down
  }
  pa_threaded_mainloop_unlock(impl_->pulse.loop);

  const bool ready = impl_->wait([&] { return state->ready || state->failed; });
  std::string failure;
  {
    std::lock_guard lock(impl_->pulse.m);
    if (ready && state->ready && !state->failed) return stream;
    failure = state->failed ? state->failure : "Timeout";
  }
  return fail(StartError{AudioError{failure}, false});
}

KeptConnection& kept_connection() {
  static auto* kept = new KeptConnection("viduza-dazo");
  return *kept;
}

}  // namespace vd::platform::audio
