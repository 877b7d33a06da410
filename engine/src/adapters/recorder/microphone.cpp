#include "adapters/recorder/microphone.hpp"
#include "platform/effects/effects.hpp"

#include <limits>
#include <utility>

namespace vd::adapters {

using ports::RecorderError;
using Kind = ports::RecorderError::Kind;
namespace audio = platform::audio;

namespace {

constexpr const char* kClientName = "viduza-dazo";
constexpr const char* kDefaultChanged = "default microphone changed; restarting this source";
constexpr const char* kStalled = "microphone PCM has not advanced for 2000 ms";

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// Frames of `duration` at `rate`: whole seconds times the rate plus the nanoseconds' share.
std::uint64_t frames_of(domain::ExactDuration duration, std::uint32_t rate) {
  const std::uint64_t whole = saturating_mul(duration.seconds, rate);
  const std::uint64_t part = static_cast<std::uint64_t>(duration.nanos) * rate / 1'000'000'000ULL;
  return saturating_add(whole, part);
}

MicrophoneAuthorization authorization_on(audio::Connection& connection) {
  auto defaults = connection.defaults();
  if (!defaults.ok()) return MicrophoneAuthorization::NotDetermined;
  return defaults.value().source_count > 0 ? MicrophoneAuthorization::Authorized : MicrophoneAuthorization::Denied;
}

}  // namespace

MicrophoneAuthorization microphone_authorization_status() {
  auto connection = audio::Connection::open(kClientName);
  if (!connection.ok()) return MicrophoneAuthorization::NotDetermined;
  return authorization_on(*connection.value());
}

std::string default_input_device() {
  auto connection = audio::Connection::open(kClientName);
  if (!connection.ok()) return {};
  auto defaults = connection.value()->defaults();
  return defaults.ok() ? defaults.value().default_source : std::string();
}

Result<ports::DefaultOutputDevice, Error> default_output_device() {
  const std::string prefix = "application discovery failed: ";
  auto device = audio::kept_connection().with([](audio::Connection& c) { return c.default_output_device(); });
  if (!device.ok()) return fail(prefix + device.error().text);
  const audio::DefaultOutputDevice& d = device.value();
  return ports::DefaultOutputDevice{d.device_uid, d.device_name, d.transport_type, d.data_source};
}

// ---- session ------------------------------------------------------------------------------

MicrophoneRecordingSession::MicrophoneRecordingSession(std::unique_ptr<audio::Connection> connection,
                                                       std::shared_ptr<Shared> shared, std::string device_id,
                                                       std::string device_name, diagnostics::LineLogger logger,
                                                       std::uint32_t sample_rate, std::uint16_t channels)
    : connection_(std::move(connection)),
      shared_(std::move(shared)),
      device_id_(std::move(device_id)),
      device_name_(std::move(device_name)),
      logger_(std::move(logger)),
      sample_rate_(sample_rate),
      channels_(channels),
      last_progress_(platform::effects().monotonic_now()) {
  shared_->buffer.samples.reserve(kSampleBufferReserve * channels_);
}

MicrophoneRecordingSession::~MicrophoneRecordingSession() = default;

Result<void, RecorderError> MicrophoneRecordingSession::start_stream() {
  audio::RecordSpec spec;
  spec.rate = sample_rate_;
  spec.channels = channels_;
  // 40 ms a delivery: half the wakeups of the smallest fragments, far inside the drain's grace.
  spec.fragment = std::chrono::milliseconds(40);
  audio::RecordCallbacks callbacks;
  // The callbacks run on the sound server's main loop thread; they only touch the shared
  // buffer and error channel, which outlive the stream.
  callbacks.data = [shared = shared_.get()](std::span<const std::int16_t> samples) {
    ingest_microphone_callback_samples(samples, shared->buffer, shared->errors);
  };
  callbacks.error = [shared = shared_.get()](const std::string& text) {
    shared->errors.send(RecorderError::with_message(Kind::StreamCallback, text));
  };
  auto stream = connection_->record(device_id_, spec, std::move(callbacks));
  if (!stream.ok()) {
    const auto& e = stream.error();
    return fail(RecorderError::with_message(e.build_error ? Kind::StreamBuild : Kind::StreamStart, e.error.text));
  }
  stream_ = std::move(stream).value();
  last_progress_ = platform::effects().monotonic_now();
  return {};
}

std::string MicrophoneRecordingSession::source_display_name(std::string_view name) const {
  return std::string(name) + " \xC2\xB7 " + device_name_;
}

Result<std::uint64_t, RecorderError> MicrophoneRecordingSession::available_frame_count() {
  std::lock_guard lock(shared_->buffer.mutex);
  if (shared_->buffer.poisoned) return fail(RecorderError::of(Kind::BufferPoisoned));
  return static_cast<std::uint64_t>(shared_->buffer.samples.size() / channels_);
}

Result<ports::RecordedAudio, RecorderError> MicrophoneRecordingSession::drain_wav_chunk(
    domain::ExactDuration duration) {
  if (auto e = shared_->errors.try_receive()) return fail(std::move(*e));
  const std::uint64_t wanted = saturating_mul(frames_of(duration, sample_rate_), channels_);
  std::uint64_t available = 0;
  {
    std::lock_guard lock(shared_->buffer.mutex);
    if (shared_->buffer.poisoned) return fail(RecorderError::of(Kind::BufferPoisoned));
    available = shared_->buffer.samples.size();
  }
  // A short delivery delay is padded with silence: up to the duration itself when it is under
  // 500 ms, else 500 ms.
  const domain::ExactDuration half_second{0, 500'000'000};
  const domain::ExactDuration grace = duration < half_second ? duration : half_second;
  const std::uint64_t grace_samples = saturating_mul(frames_of(grace, sample_rate_), channels_);
  if (saturating_add(available, grace_samples) < wanted) {
    return fail(RecorderError::not_enough_samples(wanted, available));
  }
  const bool stored_format = channels_ == 1 && sample_rate_ == kCaptureSampleRate;
  std::vector<std::int16_t> taken;
  {
    std::lock_guard lock(shared_->buffer.mutex);
    if (shared_->buffer.poisoned) return fail(RecorderError::of(Kind::BufferPoisoned));
    auto& samples = shared_->buffer.samples;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(samples.size(), wanted));
    if (stored_format && count == wanted) {
      // The stream is opened in the stored format: the chunk is encoded straight from the
      // buffer, without a copy of its samples in between.
      auto wav = encode_wav({samples.data(), count}, 1, kCaptureSampleRate);
      samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count));
      return wav;
    }
    taken.assign(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count));
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count));
  }
  taken.resize(static_cast<std::size_t>(wanted), 0);
  if (stored_format) return encode_wav(taken, 1, kCaptureSampleRate);
  return encode_wav(normalize_pcm_format(taken, channels_, sample_rate_), 1, kCaptureSampleRate);
}

Result<domain::RecorderSourceState, RecorderError> MicrophoneRecordingSession::recording_state() {
  // One question to the server answers both whether access stands (a reachable server with a
  // capture source) and which source is the default now. When the connection itself has gone,
  // its failure is already waiting on the error channel.
  auto defaults = connection_->defaults();
  if (defaults.ok() && defaults.value().source_count == 0) {
    return fail(RecorderError::of(Kind::MicrophoneNotAuthorized));
  }
  if (auto e = shared_->errors.try_receive()) return fail(std::move(*e));
  if (!defaults.ok()) return fail(RecorderError::with_message(Kind::StreamCallback, defaults.error().text));
  if (defaults.value().default_source != device_id_) {
    return fail(RecorderError::with_message(Kind::StreamCallback, kDefaultChanged));
  }
  auto frames = available_frame_count();
  if (!frames.ok()) return fail(std::move(frames).error());
  const auto now = platform::effects().monotonic_now();
  if (frames.value() != last_frame_count_) {
    last_frame_count_ = frames.value();
    last_progress_ = now;
  }
  if (now - last_progress_ <= kMicrophoneStallLimit) {
    if (frames.value() > 0) return domain::RecorderSourceState{domain::RecorderSourceState::Active{}};
    return domain::RecorderSourceState{domain::RecorderSourceState::Starting{}};
  }
  return fail(RecorderError::with_message(Kind::StreamCallback, kStalled));
}

Result<std::optional<ports::RecordedAudio>, RecorderError> MicrophoneRecordingSession::drain_buffered_pcm() {
  return adapters::drain_buffered_pcm(shared_->buffer, channels_, sample_rate_);
}

std::chrono::nanoseconds MicrophoneRecordingSession::capture_delay() {
  // Dated like the process tap's streams, by their arrival here: the record stream's own
  // latency as the server reports it for a monitor source is the sink's, not the capture's.
  return buffered_delay(shared_->buffer, channels_, sample_rate_);
}

// ---- recorder -----------------------------------------------------------------------------

Result<std::unique_ptr<ports::RecordingSession>, RecorderError> MicrophoneRecorder::start_recording() {
  auto session = start();
  if (!session.ok()) return fail(std::move(session).error());
  return std::unique_ptr<ports::RecordingSession>(std::move(session).value());
}

Result<std::unique_ptr<MicrophoneRecordingSession>, RecorderError> MicrophoneRecorder::start() {
  // Only a server that answers and offers no capture source means no access; a server that
  // cannot be reached or asked is a failure in its own words.
  auto opened = audio::Connection::open(kClientName);
  if (!opened.ok()) return fail(RecorderError::with_message(Kind::StreamBuild, opened.error().text));
  std::unique_ptr<audio::Connection> connection = std::move(opened).value();
  // The session asks for the defaults several times a second: the server's change events keep
  // them current instead. Without the watch each question goes to the server.
  (void)connection->watch();
  auto defaults = connection->defaults();
  if (!defaults.ok()) return fail(RecorderError::with_message(Kind::InputConfig, defaults.error().text));
  if (defaults.value().source_count == 0) return fail(RecorderError::of(Kind::MicrophoneNotAuthorized));
  const std::string device_id = defaults.value().default_source;
  if (device_id.empty()) return fail(RecorderError::of(Kind::InputDeviceMissing));
  auto source = connection->source(device_id);
  if (!source.ok()) return fail(RecorderError::with_message(Kind::InputConfig, source.error().text));
  if (!source.value()) return fail(RecorderError::of(Kind::InputDeviceMissing));
  const audio::SourceInfo& info = *source.value();
  if (logger_.debug_enabled()) (void)logger_.debug("input device selected: " + info.description);
  if (logger_.debug_enabled()) {
    (void)logger_.debug("recording starts: sample_format=" + info.spec.format +
                        " channels=" + std::to_string(info.spec.channels) +
                        " sample_rate=" + std::to_string(info.spec.rate));
  }
  auto session = std::make_unique<MicrophoneRecordingSession>(std::move(connection), std::make_shared<MicrophoneRecordingSession::Shared>(),
                                                              device_id, info.description, logger_, kCaptureSampleRate, 1);
  VD_TRY(session->start_stream());
  return session;
}

}  // namespace vd::adapters
