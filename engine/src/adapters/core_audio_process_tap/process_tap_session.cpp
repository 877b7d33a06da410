#include "adapters/core_audio_process_tap/process_tap_session.hpp"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <system_error>

#include "common/json.hpp"
#include "common/text.hpp"

namespace vd::adapters {

namespace aa = application_audio;
using ports::RecorderError;
using Kind = ports::RecorderError::Kind;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadBytes = 65536;
constexpr std::size_t kErrorBytes = 512;
// The longest sleep of the ingest between checks of its stop flag when nothing wakes it.
constexpr std::uint32_t kIdleWaitMs = 1000;
constexpr const char* kIngestGone = "Core Audio process tap ingest worker stopped unexpectedly";

RecorderError tap_start_error(std::string text) { return RecorderError::with_message(Kind::ProcessTapStart, std::move(text)); }

std::vector<std::uint32_t> object_ids(const std::vector<aa::AudioProcess>& processes) {
  std::vector<std::uint32_t> ids;
  ids.reserve(processes.size());
  for (const auto& p : processes) ids.push_back(p.object_id);
  return ids;
}

std::string decimal(double value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t samples_of(domain::ExactDuration d) {
  std::uint64_t whole = 0;
  if (__builtin_mul_overflow(d.seconds, std::uint64_t{kCaptureSampleRate}, &whole)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  const std::uint64_t part = static_cast<std::uint64_t>(d.nanos) * kCaptureSampleRate / 1'000'000'000ULL;
  return whole > std::numeric_limits<std::uint64_t>::max() - part ? std::numeric_limits<std::uint64_t>::max()
                                                                  : whole + part;
}

// Component-wise path order, as the applications are sorted by bundle path.
bool path_less(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  for (;;) {
    while (i < a.size() && a[i] == '/') ++i;
    while (j < b.size() && b[j] == '/') ++j;
    if (i >= a.size() || j >= b.size()) return i >= a.size() && j < b.size();
    const std::size_t ei = std::min(a.find('/', i), a.size());
    const std::size_t ej = std::min(b.find('/', j), b.size());
    const std::string_view ca(a.data() + i, ei - i);
    const std::string_view cb(b.data() + j, ej - j);
    if (ca != cb) return ca < cb;
    i = ei;
    j = ej;
  }
}

bool same_path(const std::string& a, const std::string& b) { return !path_less(a, b) && !path_less(b, a); }

}  // namespace

std::string ffi_error_message(const char* buffer) {
  if (!buffer || !*buffer) return "unknown Core Audio process tap error";
  std::string_view text(buffer);
  std::string out;
  while (!text.empty()) {
    if (auto cp = decode_code_point(text)) {
      out.append(text.substr(0, cp->length));
      text.remove_prefix(cp->length);
    } else {
      out.append("\xEF\xBF\xBD");  // U+FFFD
      text.remove_prefix(1);
    }
  }
  return out;
}

Result<std::vector<aa::AudioProcess>, RecorderError> resolve_current_processes(const aa::AudioApplication& target) {
  // Only the target's installed copies matter here: the other applications' processes are
  // not looked for (that would read the whole process table several times a second).
  auto snapshot = aa::application_audio_snapshot_of(target.bundle_id);
  if (!snapshot.ok()) return fail(tap_start_error(snapshot.error().text()));
  std::vector<aa::AudioApplication> apps;
  for (const auto& app : snapshot.value().applications) {
    if (app.bundle_id == target.bundle_id) apps.push_back(app);
  }
  if (std::none_of(apps.begin(), apps.end(), [&](const aa::AudioApplication& a) { return a.bundle_path == target.bundle_path; })) {
    apps.push_back(target);
  }
  std::stable_sort(apps.begin(), apps.end(),
                   [](const aa::AudioApplication& a, const aa::AudioApplication& b) { return path_less(a.bundle_path, b.bundle_path); });
  apps.erase(std::unique(apps.begin(), apps.end(),
                         [](const aa::AudioApplication& a, const aa::AudioApplication& b) {
                           return same_path(a.bundle_path, b.bundle_path);
                         }),
             apps.end());
  auto lists = aa::resolve_application_processes(apps, snapshot.value().processes);
  if (!lists.ok()) return fail(tap_start_error(lists.error().text()));
  std::vector<aa::AudioProcess> joined;
  for (auto& list : lists.value()) joined.insert(joined.end(), list.begin(), list.end());
  std::stable_sort(joined.begin(), joined.end(),
                   [](const aa::AudioProcess& a, const aa::AudioProcess& b) { return a.object_id < b.object_id; });
  joined.erase(std::unique(joined.begin(), joined.end(),
                           [](const aa::AudioProcess& a, const aa::AudioProcess& b) { return a.object_id == b.object_id; }),
               joined.end());
  return joined;
}

Result<std::vector<std::int16_t>, RecorderError> decode_process_tap_bytes(std::span<const std::uint8_t> bytes,
                                                                          const ProcessTapInputFormat& format) {
  if (format.is_float && format.bits_per_channel == 32) return decode_interleaved_f32_buffer(bytes, 1);
  if (!format.is_float && format.bits_per_channel == 16) {
    if (bytes.size() % 2 != 0) {
      return fail(RecorderError::with_message(
          Kind::Decode, "application audio byte count is not aligned to i16 samples: " + std::to_string(bytes.size())));
    }
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    }
    return samples;
  }
  return fail(RecorderError::with_message(Kind::SampleFormat, "unsupported process tap PCM format: bits_per_channel=" +
                                                                  std::to_string(format.bits_per_channel) +
                                                                  " is_float=" + (format.is_float ? "true" : "false")));
}

Result<void, RecorderError> run_process_tap_ingest(ViduzaDazoProcessTap* tap, ProcessTapInputFormat format,
                                                   SampleBuffer& buffer, const std::atomic<bool>& stop) {
  std::vector<std::uint8_t> bytes(kReadBytes, 0);
  const auto rate = static_cast<std::uint32_t>(std::llround(format.sample_rate));
  // The resampler keeps its position between reads, so no fraction of a sample is lost at
  // the end of a read.
  StreamingResampler resampler(rate, kCaptureSampleRate);
  std::vector<std::int16_t> resampled;
  if (stop.load()) return {};
  for (;;) {
    std::uint64_t dropped = 0;
    const std::size_t n = viduza_dazo_process_tap_read(tap, bytes.data(), bytes.size(), &dropped);
    if (dropped != 0) {
      return fail(RecorderError::with_message(
          Kind::StreamCallback, "Core Audio process tap ring buffer overflowed: dropped_bytes=" + std::to_string(dropped)));
    }
    const auto append = [&]() -> Result<void, RecorderError> {
      std::lock_guard lock(buffer.mutex);
      if (buffer.poisoned) return fail(RecorderError::of(Kind::BufferPoisoned));
      try {
        buffer.samples.insert(buffer.samples.end(), resampled.begin(), resampled.end());
        buffer.appended = std::chrono::steady_clock::now();
      } catch (const std::bad_alloc&) {
        buffer.poisoned = true;
        return fail(RecorderError::of(Kind::BufferPoisoned));
      }
      return {};
    };
    if (n > 0) {
      auto samples = decode_process_tap_bytes({bytes.data(), n}, format);
      if (!samples.ok()) return fail(std::move(samples).error());
      resampled.clear();
      resampler.process(samples.value(), resampled);
      VD_TRY(append());
    } else if (!stop.load()) {
      // The mixer writes every few tens of milliseconds; between its writes this thread
      // sleeps until it is woken, by new audio or by the session stopping.
      (void)viduza_dazo_process_tap_wait(tap, kIdleWaitMs);
    }
    if (stop.load()) {
      // The resampler's filter still holds the last few milliseconds.
      resampled.clear();
      resampler.finish(resampled);
      return append();
    }
  }
}

// ---- session ------------------------------------------------------------------------------

CoreAudioProcessTapSession::CoreAudioProcessTapSession(ViduzaDazoProcessTap* tap, aa::AudioApplication application,
                                                       std::vector<aa::AudioProcess> processes,
                                                       diagnostics::LineLogger logger)
    : tap_(tap),
      application_(std::move(application)),
      processes_(std::move(processes)),
      logger_(std::move(logger)),
      last_process_refresh_(Clock::now()),
      started_(last_process_refresh_) {
  buffer_->samples.reserve(kSampleBufferReserve);
}

CoreAudioProcessTapSession::~CoreAudioProcessTapSession() {
  stop_->store(true);
  viduza_dazo_process_tap_wake(tap_);
  if (ingest_thread_.joinable()) ingest_thread_.join();
  bool panicked = false;
  {
    std::lock_guard lock(ingest_result_->mutex);
    panicked = ingest_result_->panicked;
  }
  if (panicked && logger_.debug_enabled()) {
    (void)logger_.debug("Core Audio process tap ingest worker panicked during drop");
  }
  viduza_dazo_process_tap_destroy(tap_);
}

Result<void, RecorderError> CoreAudioProcessTapSession::start_ingest(ProcessTapInputFormat format) {
  try {
    ingest_thread_ = std::thread([tap = tap_, format, buffer = buffer_, stop = stop_, channel = ingest_result_] {
      pthread_setname_np(pthread_self(), "vd-tap-ingest");
      std::optional<RecorderError> error;
      bool panicked = false;
      try {
        auto result = run_process_tap_ingest(tap, format, *buffer, *stop);
        if (!result.ok()) error = std::move(result).error();
      } catch (...) {
        panicked = true;
      }
      std::lock_guard lock(channel->mutex);
      channel->error = std::move(error);
      channel->panicked = panicked;
      channel->sender_gone = true;
    });
  } catch (const std::system_error& e) {
    return fail(tap_start_error(std::string("failed to spawn process tap ingest worker: ") + e.what()));
  }
  return {};
}

// Streams the sound server could not place with one application are recorded for none; the log
// says which and why, once each.
void CoreAudioProcessTapSession::log_unrecorded_streams() {
  char* notes = viduza_dazo_application_audio_notes();
  if (!notes) return;
  auto parsed = json::parse(std::string_view(notes));
  viduza_dazo_application_audio_free(notes);
  if (!parsed.ok() || !parsed.value().as_array()) return;
  for (const json::Value& note : *parsed.value().as_array()) {
    if (const std::string* text = note.as_string()) (void)logger_.info(*text);
  }
  // While nothing of the application is followed, a stream it may play that is recorded for no
  // application says why in the source's state.
  unresolved_.clear();
  if (!processes_.empty()) return;
  char* unresolved = viduza_dazo_application_audio_unresolved_of(application_.bundle_id.c_str());
  if (!unresolved) return;
  auto listed = json::parse(std::string_view(unresolved));
  viduza_dazo_application_audio_free(unresolved);
  if (!listed.ok() || !listed.value().as_array()) return;
  for (const json::Value& note : *listed.value().as_array()) {
    if (const std::string* text = note.as_string(); text && unresolved_.empty()) unresolved_ = *text;
  }
}

Result<void, RecorderError> CoreAudioProcessTapSession::poll_ingest_error() {
  const auto now = Clock::now();
  // Asking the server and reading the process table costs far more than the audio itself:
  // done when the server reported a change, else only now and then.
  const auto since = now - last_process_refresh_;
  const std::uint64_t changes = viduza_dazo_process_tap_changes(tap_);
  if ((since >= kProcessRefreshInterval && changes != seen_changes_) || since >= kProcessRecheckInterval) {
    auto processes = resolve_current_processes(application_);
    if (!processes.ok()) return fail(std::move(processes).error());
    const auto ids = object_ids(processes.value());
    if (ids != object_ids(processes_)) {
      char error[kErrorBytes] = {};
      if (!viduza_dazo_process_tap_update(tap_, ids.data(), ids.size(), error, sizeof error)) {
        return fail(tap_start_error(ffi_error_message(error)));
      }
    }
    processes_ = std::move(processes).value();
    last_process_refresh_ = now;
    seen_changes_ = changes;
    log_unrecorded_streams();
  }
  std::lock_guard lock(ingest_result_->mutex);
  if (ingest_result_->error) {
    RecorderError e = std::move(*ingest_result_->error);
    ingest_result_->error.reset();
    return fail(std::move(e));
  }
  if (ingest_result_->sender_gone) return fail(RecorderError::with_message(Kind::StreamCallback, kIngestGone));
  return {};
}

Result<std::uint64_t, RecorderError> CoreAudioProcessTapSession::buffered_samples() {
  std::lock_guard lock(buffer_->mutex);
  if (buffer_->poisoned) return fail(RecorderError::of(Kind::BufferPoisoned));
  return static_cast<std::uint64_t>(buffer_->samples.size());
}

Result<ports::RecordedAudio, RecorderError> CoreAudioProcessTapSession::drain_wav_chunk(domain::ExactDuration duration) {
  VD_TRY(poll_ingest_error());
  const std::uint64_t wanted = samples_of(duration);
  auto length = buffered_samples();
  if (!length.ok()) return fail(std::move(length).error());
  const std::uint64_t grace =
      duration.seconds > 0
          ? 12000
          : static_cast<std::uint64_t>(std::min<std::uint32_t>(duration.nanos, 500'000'000)) * kCaptureSampleRate /
                1'000'000'000ULL;
  if (length.value() + grace < wanted) return fail(RecorderError::not_enough_samples(wanted, length.value()));
  std::vector<std::int16_t> taken;
  {
    std::lock_guard lock(buffer_->mutex);
    if (buffer_->poisoned) return fail(RecorderError::of(Kind::BufferPoisoned));
    auto& samples = buffer_->samples;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(samples.size(), wanted));
    if (count == wanted) {
      // Enough is buffered: the chunk is encoded straight from the buffer, without a copy.
      auto wav = encode_wav({samples.data(), count}, 1, kCaptureSampleRate);
      samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count));
      return wav;
    }
    taken.assign(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count));
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count));
  }
  taken.resize(static_cast<std::size_t>(wanted), 0);
  return encode_wav(taken, 1, kCaptureSampleRate);
}

Result<ProcessTapDiagnostics, RecorderError> CoreAudioProcessTapSession::diagnostics() {
  VD_TRY(poll_ingest_error());
  ProcessTapDiagnostics d;
  d.application = application_;
  d.processes = processes_;
  viduza_dazo_process_tap_progress(tap_, &d.io_callbacks, &d.bytes_written);
  return d;
}

Result<domain::RecorderSourceState, RecorderError> CoreAudioProcessTapSession::recording_state() {
  auto diag = diagnostics();
  if (!diag.ok()) return fail(std::move(diag).error());
  const ProcessTapDiagnostics& d = diag.value();
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count());
  const bool running =
      std::any_of(d.processes.begin(), d.processes.end(), [](const aa::AudioProcess& p) { return p.running_output; });
  const bool callbacks_advanced = d.io_callbacks > last_callback_count_;
  const bool bytes_advanced = d.bytes_written > last_bytes_written_;
  bool just_started = false;
  if (running) {
    just_started = !output_was_running_;
    if (callbacks_advanced || just_started) last_callback_progress_ms_ = now;
  } else if (callbacks_advanced) {
    last_callback_progress_ms_ = now;
  }
  if (bytes_advanced || just_started) last_byte_progress_ms_ = now;
  last_callback_count_ = d.io_callbacks;
  last_bytes_written_ = d.bytes_written;
  output_was_running_ = running;

  using State = domain::RecorderSourceState;
  if (d.processes.empty()) {
    if (!unresolved_.empty()) {
      return State{State::Unavailable{"application audio cannot be told apart from another application's: " +
                                      unresolved_}};
    }
    return State{State::Unavailable{"application audio process has not appeared"}};
  }
  if (running) {
    if (saturating_sub(now, last_callback_progress_ms_) < stall_threshold_ms_ &&
        saturating_sub(now, last_byte_progress_ms_) < stall_threshold_ms_) {
      if (d.bytes_written == 0 || (just_started && !bytes_advanced)) return State{State::Starting{}};
      return State{State::Active{}};
    }
    return fail(RecorderError::with_message(
        Kind::StreamCallback, "application audio output is active but callback/PCM has not advanced for 2000 ms"));
  }
  if (d.bytes_written > 0) return State{State::Active{}};
  return State{State::Starting{}};
}

Result<std::optional<ports::RecordedAudio>, RecorderError> CoreAudioProcessTapSession::drain_buffered_pcm() {
  return adapters::drain_buffered_pcm(*buffer_, 1, kCaptureSampleRate);
}

std::chrono::nanoseconds CoreAudioProcessTapSession::capture_delay() {
  return buffered_delay(*buffer_, 1, kCaptureSampleRate) +
         std::chrono::nanoseconds(static_cast<std::int64_t>(viduza_dazo_process_tap_delay_ns(tap_)));
}

// ---- recorder -----------------------------------------------------------------------------

Result<std::unique_ptr<ports::RecordingSession>, RecorderError> CoreAudioProcessTapRecorder::start_recording() {
  auto session = start();
  if (!session.ok()) return fail(std::move(session).error());
  return std::unique_ptr<ports::RecordingSession>(std::move(session).value());
}

Result<std::unique_ptr<CoreAudioProcessTapSession>, RecorderError> CoreAudioProcessTapRecorder::start() {
  auto application = aa::inspect_audio_application(application_);
  if (!application.ok()) return fail(tap_start_error(application.error().text()));
  auto processes = resolve_current_processes(application.value());
  if (!processes.ok()) return fail(std::move(processes).error());
  const auto ids = object_ids(processes.value());
  char error[kErrorBytes] = {};
  ProcessTapInputFormat format;
  ViduzaDazoProcessTap* tap = viduza_dazo_process_tap_create(ids.data(), ids.size(), 0, &format.sample_rate,
                                                             &format.bits_per_channel, &format.is_float, error,
                                                             sizeof error);
  if (!tap) return fail(tap_start_error(ffi_error_message(error)));
  const double rounded = std::round(format.sample_rate);
  if (!(rounded >= 1.0 && rounded <= 4294967295.0)) {
    viduza_dazo_process_tap_destroy(tap);
    return fail(RecorderError::with_message(Kind::Decode, "invalid process tap sample rate: " + decimal(format.sample_rate)));
  }
  format.sample_rate = rounded;
  // From here the session owns the tap and destroys it on every path.
  auto session = std::make_unique<CoreAudioProcessTapSession>(tap, application.value(), std::move(processes).value(),
                                                              logger_);
  VD_TRY(session->start_ingest(format));
  if (logger_.debug_enabled()) {
    (void)logger_.debug("Core Audio process tap started: application=" + application.value().bundle_id +
                        " playback_behavior=unmuted input_sample_rate=" +
                        std::to_string(static_cast<std::uint64_t>(rounded)) +
                        " input_bits=" + std::to_string(format.bits_per_channel) +
                        " input_float=" + (format.is_float ? "true" : "false") +
                        " target_sample_rate=24000 target_channels=1");
  }
  return session;
}

}  // namespace vd::adapters
