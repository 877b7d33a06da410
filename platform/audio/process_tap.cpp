#include "platform/audio/process_tap.hpp"

#include <pthread.h>
#include <pulse/pulseaudio.h>

#include "platform/audio/pulse_context.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>

namespace vd::platform::audio {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The followed streams' deliveries: the mix waits kJitter for them anyway, so fewer, larger
// ones cost the loop fewer wakeups and lose nothing.
constexpr std::chrono::milliseconds kFragment{100};
// Each tick wakes the mixer and then the reader: ten a second keep both cheap, far inside the
// jitter buffer and the drain's grace.
constexpr std::chrono::milliseconds kMixerTick{100};
constexpr std::chrono::milliseconds kJitter = ProcessTap::kMixDelay;
// A stream whose clock runs ahead of ours by more than this over the jitter buffer loses its
// oldest audio, so that it stays in step with the other streams.
constexpr std::chrono::milliseconds kMaxBacklog{1000};
// Frames per ring write.
constexpr std::size_t kWriteFrames = 4096;

}  // namespace

// ---- ring --------------------------------------------------------------------------------

TapRing::TapRing(std::size_t capacity) : data_(new std::uint8_t[capacity]()), capacity_(capacity) {}

bool TapRing::write(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  if (n == 0) return true;
  const std::uint64_t written = written_.load(std::memory_order_relaxed);
  const std::uint64_t read = read_.load(std::memory_order_acquire);
  if (capacity_ - (written - read) < n) {
    dropped_.fetch_add(n);
    return false;
  }
  const std::size_t at = static_cast<std::size_t>(written % capacity_);
  const std::size_t first = std::min(n, capacity_ - at);
  std::memcpy(data_.get() + at, bytes.data(), first);
  if (first < n) std::memcpy(data_.get(), bytes.data() + first, n - first);
  written_.store(written + n, std::memory_order_release);
  return true;
}

std::size_t TapRing::read(std::span<std::uint8_t> destination, std::size_t frame_bytes, std::uint64_t& dropped) {
  dropped = dropped_.exchange(0);
  if (destination.empty() || frame_bytes == 0) return 0;
  const std::uint64_t read = read_.load(std::memory_order_relaxed);
  const std::uint64_t written = written_.load(std::memory_order_acquire);
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(written - read, destination.size()));
  n -= n % frame_bytes;
  if (n == 0) return 0;
  const std::size_t at = static_cast<std::size_t>(read % capacity_);
  const std::size_t first = std::min(n, capacity_ - at);
  std::memcpy(destination.data(), data_.get() + at, first);
  if (first < n) std::memcpy(destination.data() + first, data_.get(), n - first);
  read_.store(read + n, std::memory_order_release);
  return n;
}

// ---- the tap -------------------------------------------------------------------------------

// Named rather than anonymous: ProcessTap::Impl, whose name other files see, holds these.
namespace process_tap_parts {

// A queue of samples in one contiguous block: appended at the back, taken from the front.
// The taken front is reclaimed once it outweighs what is left, so each sample is moved at
// most about once.
class SampleQueue {
 public:
  bool empty() const { return head_ == data_.size(); }
  std::size_t size() const { return data_.size() - head_; }
  const float* data() const { return data_.data() + head_; }
  void append(std::span<const float> samples) {
    if (empty()) {
      data_.clear();
      head_ = 0;
    }
    data_.insert(data_.end(), samples.begin(), samples.end());
  }
  void drop_front(std::size_t n) {
    head_ += std::min(n, size());
    if (empty()) {
      data_.clear();
      head_ = 0;
    } else if (head_ >= 4096 && head_ >= size()) {
      data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }

 private:
  std::vector<float> data_;
  std::size_t head_ = 0;
};

// Samples of one followed sink input, from the server's thread to the mixer.
struct StreamFifo {
  std::mutex m;
  SampleQueue samples;
  // When the sample after the last one would arrive: the last read's arrival. Streams are
  // dated by arrival, like the microphone: the latency the server reports for a monitor is
  // the sink's and jumps about while the sink settles.
  Clock::time_point end_arrival{};
  bool placed = false;  // the front sample's place in the mix is fixed
  bool closed = false;  // the stream is gone; what is left is mixed out
};

}  // namespace process_tap_parts

using process_tap_parts::StreamFifo;

struct ProcessTap::Impl {
  struct Follow {
    Impl* impl = nullptr;
    std::uint32_t sink_input = PA_INVALID_INDEX;
    std::uint32_t sink = PA_INVALID_INDEX;
    pa_stream* stream = nullptr;
    std::shared_ptr<StreamFifo> fifo;
    std::vector<float> scratch;  // one read's samples (loop thread)
    bool failed = false;
  };
  struct Input {
    std::uint32_t index;
    std::uint32_t sink;
  };

  PulseContext pulse;
  std::uint32_t rate = 48000;

  // Loop lock (or the loop thread) only.
  std::set<std::int32_t> pids;
  std::map<std::uint32_t, std::unique_ptr<Follow>> follows;
  std::map<std::uint32_t, std::uint32_t> monitor_of_sink;
  std::vector<Input> inputs;
  // Sink inputs (with their sink) whose monitor stream failed: not opened again, so that a
  // stream the server keeps refusing cannot make the scans spin.
  std::set<std::pair<std::uint32_t, std::uint32_t>> refused;
  bool scanning = false;
  bool scan_again = false;

  // Waits of the creating thread (under pulse.m).
  std::uint64_t scans_done = 0;
  std::string default_sink;
  std::uint32_t sink_rate = 0;
  bool answered = false;

  // Mixer side.
  std::mutex fifos_m;
  std::vector<std::shared_ptr<StreamFifo>> fifos;
  TapRing ring;
  std::atomic<std::uint64_t> callbacks{0};
  // The server's changes of clients, sinks and their inputs seen so far.
  std::atomic<std::uint64_t> events{0};
  std::atomic<bool> context_ok{true};
  std::atomic<bool> stop{false};
  std::thread mixer;
  // The reader sleeps here until the mixer has written or it is interrupted.
  std::mutex readable_m;
  std::condition_variable readable_cv;
  bool interrupted = false;

  ~Impl() {
    stop = true;
    if (mixer.joinable()) mixer.join();
    if (pulse.loop) {
      pa_threaded_mainloop_lock(pulse.loop);
      for (auto& [index, follow] : follows) close(*follow);
      follows.clear();
      pa_threaded_mainloop_unlock(pulse.loop);
    }
    pulse.close();
  }

  static void on_event(pa_context*, pa_subscription_event_type_t t, std::uint32_t, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    self->events.fetch_add(1);
    const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT || facility == PA_SUBSCRIPTION_EVENT_SINK) self->rescan();
  }

  // ---- following sink inputs (loop thread or loop lock) ----

  void rescan() {
    if (scanning) {
      scan_again = true;
      return;
    }
    scanning = true;
    monitor_of_sink.clear();
    pa_operation* op = pa_context_get_sink_info_list(
        pulse.context, &on_list_answer<Impl, pa_sink_info, &Impl::scanned_sink, &Impl::scanned_sinks_end>, this);
    if (!op) {
      scanning = false;
      return;
    }
    pa_operation_unref(op);
  }

  void scan_finished() {
    scanning = false;
    {
      std::lock_guard lock(pulse.m);
      ++scans_done;
    }
    pulse.cv.notify_all();
    if (scan_again) {
      scan_again = false;
      rescan();
    }
  }

  void scanned_sink(const pa_sink_info& i) { monitor_of_sink[i.index] = i.monitor_source; }

  void scanned_sinks_end(bool complete) {
    if (!complete) return scan_finished();
    inputs.clear();
    pa_operation* op = pa_context_get_sink_input_info_list(
        pulse.context, &on_list_answer<Impl, pa_sink_input_info, &Impl::scanned_input, &Impl::scanned_inputs_end>,
        this);
    if (!op) return scan_finished();
    pa_operation_unref(op);
  }

  void scanned_input(const pa_sink_input_info& i) {
    if (!i.proplist || pids.empty()) return;
    // Matched by its host pid: a sandboxed stream reports the sandbox's own.
    const std::int32_t pid = host_process_of(pulse, i.proplist);
    if (pid == 0 || pids.count(pid) == 0) return;
    inputs.push_back({i.index, i.sink});
  }

  void scanned_inputs_end(bool complete) {
    if (complete) reconcile();
    scan_finished();
  }

  // The default sink's rate, read once when the tap starts.
  void rate_of_sink(const pa_sink_info& i) {
    std::lock_guard lock(pulse.m);
    sink_rate = i.sample_spec.rate;
  }
  void rate_read_end(bool) {
    {
      std::lock_guard lock(pulse.m);
      answered = true;
    }
    pulse.cv.notify_all();
  }

  void reconcile() {
    for (auto it = follows.begin(); it != follows.end();) {
      const auto found = std::find_if(inputs.begin(), inputs.end(), [&](const Input& in) {
        return in.index == it->first && in.sink == it->second->sink;
      });
      if (found == inputs.end() || it->second->failed) {
        if (it->second->failed && found != inputs.end()) refused.insert({found->index, found->sink});
        close(*it->second);
        it = follows.erase(it);
      } else {
        ++it;
      }
    }
    for (const Input& in : inputs) {
      if (follows.count(in.index) == 0 && refused.count({in.index, in.sink}) == 0) open(in);
    }
  }

  void open(const Input& in) {
    const auto monitor = monitor_of_sink.find(in.sink);
    if (monitor == monitor_of_sink.end() || monitor->second == PA_INVALID_INDEX) return;
    pa_sample_spec ss{};
    ss.format = PA_SAMPLE_FLOAT32LE;
    ss.rate = rate;
    ss.channels = 1;
    pa_channel_map map;
    pa_channel_map_init_mono(&map);
    auto follow = std::make_unique<Follow>();
    follow->impl = this;
    follow->sink_input = in.index;
    follow->sink = in.sink;
    follow->fifo = std::make_shared<StreamFifo>();
    follow->stream = pa_stream_new(pulse.context, "application audio", &ss, &map);
    if (!follow->stream) return;
    pa_stream_set_monitor_stream(follow->stream, in.index);
    pa_stream_set_state_callback(follow->stream, &Impl::on_stream_state, follow.get());
    pa_stream_set_read_callback(follow->stream, &Impl::on_read, follow.get());
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(kFragment.count()) * PA_USEC_PER_MSEC, &ss));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    const std::string source = std::to_string(monitor->second);
    if (pa_stream_connect_record(follow->stream, source.c_str(), &attr, flags) < 0) {
      close(*follow);
      return;
    }
    {
      std::lock_guard lock(fifos_m);
      fifos.push_back(follow->fifo);
    }
    follows.emplace(in.index, std::move(follow));
  }

  void close(Follow& follow) {
    if (follow.stream) {
      pa_stream_set_state_callback(follow.stream, nullptr, nullptr);
      pa_stream_set_read_callback(follow.stream, nullptr, nullptr);
      pa_stream_disconnect(follow.stream);
      pa_stream_unref(follow.stream);
      follow.stream = nullptr;
    }
    if (follow.fifo) {
      std::lock_guard lock(follow.fifo->m);
      follow.fifo->closed = true;
    }
  }

  static void on_stream_state(pa_stream* s, void* userdata) {
    auto* follow = static_cast<Follow*>(userdata);
    const pa_stream_state_t st = pa_stream_get_state(s);
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
      // The sink input went away (or the stream broke): the next scan closes or reopens it.
      follow->failed = true;
      follow->impl->rescan();
    }
  }

  static void on_read(pa_stream* s, std::size_t, void* userdata) {
    auto* follow = static_cast<Follow*>(userdata);
    std::vector<float>& read = follow->scratch;
    read.clear();
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
      if (data) {
        const auto* samples = static_cast<const float*>(data);
        read.insert(read.end(), samples, samples + bytes / sizeof(float));
      }
      pa_stream_drop(s);
    }
    if (read.empty()) return;
    const auto arrived = Clock::now();
    std::lock_guard lock(follow->fifo->m);
    follow->fifo->samples.append(read);
    follow->fifo->end_arrival = arrived;
  }

  // ---- the mixer ----

  // Output sample k is written at about start + k / rate and holds what arrived kJitter before
  // that. A stream's samples go where their arrival dates them; late ones are dropped, early
  // ones wait their turn.
  void mix_loop() {
    const double frames_per_ns = static_cast<double>(rate) / 1e9;
    const std::size_t jitter = static_cast<std::size_t>(rate) * kJitter.count() / 1000;
    const std::size_t backlog = jitter + static_cast<std::size_t>(rate) * kMaxBacklog.count() / 1000;
    const auto start = Clock::now();
    // When what output sample k holds arrived, in nanoseconds after `start`.
    auto arrival_ns = [&](std::uint64_t k) {
      return static_cast<double>(k) / frames_per_ns - static_cast<double>(std::chrono::nanoseconds(kJitter).count());
    };
    std::uint64_t emitted = 0;
    std::vector<float> mix;
    std::vector<std::shared_ptr<StreamFifo>> current;
    while (!stop.load()) {
      std::this_thread::sleep_for(kMixerTick);
      // A lost connection stops the clock: nothing more is written.
      if (!context_ok.load()) continue;
      const auto now = Clock::now();
      const auto target = static_cast<std::uint64_t>(
          static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count()) *
          frames_per_ns);
      if (target <= emitted) continue;
      std::uint64_t n = target - emitted;
      // After a long stall of this thread only the last second is written.
      if (n > rate) {
        emitted += n - rate;
        n = rate;
      }
      mix.assign(static_cast<std::size_t>(n), 0.0f);
      {
        std::lock_guard lock(fifos_m);
        current = fifos;
      }
      for (const auto& fifo : current) {
        std::lock_guard lock(fifo->m);
        auto& q = fifo->samples;
        if (q.empty()) continue;
        std::size_t at = 0;  // where in this cycle's mix the stream's front sample goes
        if (!fifo->placed) {
          const double front_ns =
              static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(fifo->end_arrival - start).count()) -
              static_cast<double>(q.size()) / frames_per_ns;
          const double offset = (front_ns - arrival_ns(emitted)) * frames_per_ns;
          if (offset >= static_cast<double>(mix.size())) continue;  // its turn comes later
          if (offset < 0) {
            const auto late = static_cast<std::size_t>(std::min(-offset, static_cast<double>(q.size())));
            q.drop_front(late);
            if (q.empty()) continue;
          } else {
            at = static_cast<std::size_t>(offset);
          }
          fifo->placed = true;
        }
        if (q.size() > backlog) q.drop_front(q.size() - jitter);
        const std::size_t take = std::min<std::size_t>(q.size(), mix.size() - at);
        const float* front = q.data();
        for (std::size_t k = 0; k < take; ++k) mix[at + k] += front[k];
        q.drop_front(take);
        if (q.empty()) fifo->placed = false;
      }
      {
        std::lock_guard lock(fifos_m);
        std::erase_if(fifos, [](const std::shared_ptr<StreamFifo>& f) {
          std::lock_guard inner(f->m);
          return f->closed && f->samples.empty();
        });
      }
      current.clear();
      for (std::size_t at = 0; at < mix.size(); at += kWriteFrames) {
        const std::size_t frames = std::min(kWriteFrames, mix.size() - at);
        ring.write({reinterpret_cast<const std::uint8_t*>(mix.data() + at), frames * sizeof(float)});
        callbacks.fetch_add(1);
      }
      {
        std::lock_guard lock(readable_m);
      }
      readable_cv.notify_one();
      emitted += n;
    }
  }
};

ProcessTap::ProcessTap(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  format_.sample_rate = impl_->rate;
  format_.bits_per_channel = 32;
  format_.is_float = true;
  format_.bytes_per_frame = sizeof(float);
}

ProcessTap::~ProcessTap() = default;

Result<std::unique_ptr<ProcessTap>, std::string> ProcessTap::create(std::vector<std::int32_t> pids) {
  auto impl = std::make_unique<Impl>();
  Impl& t = *impl;
  t.pulse.on_lost = [&t] { t.context_ok = false; };
  VD_TRY(t.pulse.open("vd-tap-loop", "viduza-dazo application audio", PulseContext::kCallTimeout));

  // The tap's rate: the default sink's.
  auto rate_read = t.pulse.call(
      [&] {
        return pa_context_get_server_info(
            t.pulse.context,
      [](pa_context* c, const pa_server_info* i, void* ud) {
        auto* self = static_cast<Impl*>(ud);
        const std::string sink = i && i->default_sink_name ? i->default_sink_name : "";
        if (sink.empty()) return self->rate_read_end(false);
        pa_operation* next = pa_context_get_sink_info_by_name(
            c, sink.c_str(), &on_list_answer<Impl, pa_sink_info, &Impl::rate_of_sink, &Impl::rate_read_end>, self);
        if (next) pa_operation_unref(next);
        else self->rate_read_end(false);
      },
            &t);
      },
      [&] { return t.answered; });
  if (!rate_read.ok()) return fail(std::string("cannot read the default output device"));
  {
    std::lock_guard lock(t.pulse.m);
    if (t.sink_rate > 0) t.rate = t.sink_rate;
  }

  // Follow the processes, and keep following their streams as they change.
  pa_threaded_mainloop_lock(t.pulse.loop);
  t.pids = std::set<std::int32_t>(pids.begin(), pids.end());
  pa_context_set_subscribe_callback(t.pulse.context, &Impl::on_event, impl.get());
  pa_operation* sub = pa_context_subscribe(
      t.pulse.context,
      static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SINK |
                                          PA_SUBSCRIPTION_MASK_CLIENT),
      nullptr, nullptr);
  if (sub) pa_operation_unref(sub);
  std::uint64_t before = 0;
  {
    std::lock_guard lock(t.pulse.m);
    before = t.scans_done;
  }
  t.rescan();
  pa_threaded_mainloop_unlock(t.pulse.loop);
  if (!sub || !t.pulse.wait([&] { return t.scans_done > before; })) {
    return fail(std::string("cannot list the sound server's playback streams"));
  }

  try {
    t.mixer = std::thread([&t] {
      pthread_setname_np(pthread_self(), "vd-tap-mixer");
      t.mix_loop();
    });
  } catch (const std::system_error& e) {
    return fail(std::string("cannot start the mixer thread: ") + e.what());
  }
  return std::unique_ptr<ProcessTap>(new ProcessTap(std::move(impl)));
}

Result<void, std::string> ProcessTap::update(std::vector<std::int32_t> pids) {
  Impl& t = *impl_;
  pa_threaded_mainloop_lock(t.pulse.loop);
  if (pa_context_get_state(t.pulse.context) != PA_CONTEXT_READY) {
    std::string text = t.pulse.error_text();
    pa_threaded_mainloop_unlock(t.pulse.loop);
    return fail("sound server connection lost: " + text);
  }
  t.pids = std::set<std::int32_t>(pids.begin(), pids.end());
  t.rescan();
  pa_threaded_mainloop_unlock(t.pulse.loop);
  return {};
}

std::size_t ProcessTap::read(std::span<std::uint8_t> destination, std::uint64_t& dropped) {
  return impl_->ring.read(destination, format_.bytes_per_frame, dropped);
}

bool ProcessTap::wait_readable(std::chrono::milliseconds timeout) {
  Impl& t = *impl_;
  auto ready = [&] { return t.interrupted || t.ring.readable() >= format_.bytes_per_frame; };
  std::unique_lock lock(t.readable_m);
  t.readable_cv.wait_for(lock, timeout, ready);
  return t.ring.readable() >= format_.bytes_per_frame;
}

void ProcessTap::interrupt() {
  {
    std::lock_guard lock(impl_->readable_m);
    impl_->interrupted = true;
  }
  impl_->readable_cv.notify_all();
}

void ProcessTap::progress(std::uint64_t& callbacks, std::uint64_t& written) const {
  callbacks = impl_->callbacks.load();
  written = impl_->ring.written_total();
}

std::uint64_t ProcessTap::changes() const { return impl_->events.load(); }

std::size_t ProcessTap::stream_count() const {
  pa_threaded_mainloop_lock(impl_->pulse.loop);
  const std::size_t n = impl_->follows.size();
  pa_threaded_mainloop_unlock(impl_->pulse.loop);
  return n;
}

}  // namespace vd::platform::audio
