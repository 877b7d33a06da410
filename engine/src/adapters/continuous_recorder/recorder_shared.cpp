#include "adapters/continuous_recorder/recorder_shared.hpp"
#include "platform/effects/effects.hpp"

#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <variant>

namespace vd::adapters {

std::string ContinuousRecorderError::text() const {
  switch (kind) {
    case Kind::Durations: return "recorder durations must be positive";
    case Kind::Clock: return "failed to read system clock: " + cause;
    case Kind::Store: return "recording store failed: " + cause;
    case Kind::State: return "recorder state failed: " + cause;
    case Kind::Bind: return "failed to bind recorder control socket " + path.string() + ": " + cause;
    case Kind::Connect: return "failed to connect recorder control socket " + path.string() + ": " + cause;
    case Kind::Read: return "failed to read recorder control: " + cause;
    case Kind::Write: return "failed to write recorder control: " + cause;
    case Kind::Encode: return "failed to encode recorder control: " + cause;
    case Kind::Decode: return "failed to decode recorder control: " + cause;
    case Kind::Signal: return "failed to install recorder signal handler: " + cause;
    case Kind::WorkerFailed: return label + " recorder worker failed: " + cause;
    case Kind::WorkerPanicked: return label + " recorder worker panicked";
  }
  return cause;
}

RecorderWakeup::RecorderWakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

RecorderWakeup::~RecorderWakeup() {
  if (fd_ >= 0) ::close(fd_);
}

void RecorderWakeup::notify() {
  // Taking the lock orders this wake after the flag change for a waiter that has just
  // checked its condition.
  { std::lock_guard lock(mutex_); }
  cv_.notify_all();
  if (fd_ >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }
}

void RecorderWakeup::clear() {
  if (fd_ < 0) return;
  std::uint64_t count = 0;
  (void)!::read(fd_, &count, sizeof count);
}

RecorderSharedState RecorderSharedState::make(domain::RecorderStatus initial, bool paused) {
  RecorderSharedState s;
  s.status = std::make_shared<Status>();
  s.status->value = std::move(initial);
  s.paused = std::make_shared<std::atomic<bool>>(paused);
  s.stop = std::make_shared<std::atomic<bool>>(false);
  s.reload = std::make_shared<std::atomic<bool>>(true);
  s.generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  s.covered_until = std::make_shared<std::atomic<std::uint64_t>>(0);
  s.wakeup = std::make_shared<RecorderWakeup>();
  s.index_hold = std::make_shared<std::atomic<bool>>(false);
  s.index_epoch = std::make_shared<std::atomic<std::uint64_t>>(0);
  s.index_busy = std::make_shared<std::atomic<bool>>(false);
  return s;
}

RecorderSharedState RecorderSharedState::for_worker(std::shared_ptr<std::atomic<std::uint64_t>> covered_until,
                                                    std::optional<std::string> unstored_failure,
                                                    std::shared_ptr<HeldWork> held) const {
  RecorderSharedState s = *this;
  s.index_busy = std::make_shared<std::atomic<bool>>(false);
  s.held = std::move(held);
  s.stop = std::make_shared<std::atomic<bool>>(false);
  s.covered_until = covered_until ? std::move(covered_until) : std::make_shared<std::atomic<std::uint64_t>>(0);
  s.unstored_failure = std::make_shared<std::optional<std::string>>(std::move(unstored_failure));
  return s;
}

void notify_waiters(const RecorderSharedState& shared) {
  if (shared.wakeup) shared.wakeup->notify();
}

domain::RecorderStatus status_snapshot(const RecorderSharedState& shared) {
  std::lock_guard lock(shared.status->mutex);
  return shared.status->value;
}

domain::RecorderRunState derive_run_state(const domain::RecorderStatus& status, bool paused) {
  using State = domain::RecorderSourceState;
  if (paused) return domain::RecorderRunState::Paused;
  bool all_active = true;
  for (const auto& entry : status.sources) {
    const auto& v = entry.state.value;
    if (std::holds_alternative<State::Unavailable>(v) || std::holds_alternative<State::PermissionRequired>(v) ||
        std::holds_alternative<State::Error>(v) || std::holds_alternative<State::Stopped>(v)) {
      return domain::RecorderRunState::Degraded;
    }
    if (!std::holds_alternative<State::Active>(v)) all_active = false;
  }
  if (!status.sources.empty() && all_active) return domain::RecorderRunState::Active;
  return domain::RecorderRunState::Starting;
}

void rederive_run_state(domain::RecorderStatus& status, bool paused) {
  if (status.state == domain::RecorderRunState::ShuttingDown) return;
  status.state = derive_run_state(status, paused);
}

void set_run_state_shutting_down(const RecorderSharedState& shared) {
  std::lock_guard lock(shared.status->mutex);
  shared.status->value.state = domain::RecorderRunState::ShuttingDown;
}

Result<std::uint64_t, ContinuousRecorderError> unix_time_ms() {
  const std::uint64_t ns = platform::effects().wall_ns();
  if (ns == 0) return fail(ContinuousRecorderError::clock("time is before the Unix epoch"));
  return ns / 1'000'000ULL;
}

std::uint64_t duration_ms(std::chrono::nanoseconds duration) {
  if (duration.count() < 0) {
    std::fputs("duration milliseconds must fit u64\n", stderr);
    std::abort();
  }
  return static_cast<std::uint64_t>(duration.count()) / 1'000'000;
}

std::string duration_text(std::chrono::nanoseconds duration) {
  const std::uint64_t ms = duration_ms(duration);
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string source_label(const domain::RecordingSource& source) {
  if (const std::string* id = source.bundle_id()) return "application:" + *id;
  return "microphone";
}

void set_current_thread_name(std::string_view name) {
  std::size_t n = name.size() < 15 ? name.size() : 15;
  // Do not split a UTF-8 sequence: back up over continuation bytes.
  if (n < name.size()) {
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  }
  const std::string cut(name.substr(0, n));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace vd::adapters
