#include "adapters/recording_range_recorder/recording_range_recorder.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <variant>

#include "adapters/continuous_recorder/control_socket.hpp"
#include "common/json.hpp"
#include "diagnostics/report.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters {
namespace {

using domain::ExactDuration;
using domain::RecorderControlCommand;
using domain::RecorderControlResponse;
using domain::RecorderSourceState;
using ports::RecorderError;

constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kFinalizeWait = std::chrono::milliseconds(3000);

RecorderError range_error(std::string text) {
  return RecorderError::with_message(RecorderError::Kind::RollingRange, std::move(text));
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

void RecordingChunkUsage::insert(const std::vector<ports::StoredRecordingChunk>& chunks) const {
  std::lock_guard lock(shared_->mutex);
  for (const auto& c : chunks) shared_->ids.insert(c.chunk_id);
}

std::vector<std::string> RecordingChunkUsage::chunk_ids() const {
  std::lock_guard lock(shared_->mutex);
  return {shared_->ids.begin(), shared_->ids.end()};
}

std::uint64_t current_unix_ms() { return platform::effects().wall_ms(); }

std::string recording_source_debug_text(const domain::RecordingSource& source) {
  const std::string* id = source.bundle_id();
  if (id == nullptr) return "Microphone";
  std::string out = "Application { bundle_id: \"";
  for (unsigned char c : *id) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\" }";
}

Result<domain::RecorderStatus, Error> read_recorder_status(const std::filesystem::path& root) {
  auto reply = send_recorder_control(root, RecorderControlCommand::Status);
  if (!reply.ok()) return fail("recorder control failed: " + reply.error().text());
  if (auto* s = std::get_if<RecorderControlResponse::Status>(&reply->value)) return std::move(s->status);
  if (auto* e = std::get_if<RecorderControlResponse::Error>(&reply->value)) {
    return fail("recorder status failed: " + e->message);
  }
  return fail("unexpected recorder status response: " + json::to_debug(*reply));
}

Result<bool, Error> source_finalized_through(const std::vector<domain::RecorderSourceStatus>& statuses,
                                                   const domain::RecordingSource& source, std::uint64_t through) {
  const auto entry = std::find_if(statuses.begin(), statuses.end(), [&](const auto& s) { return s.source == source; });
  if (entry == statuses.end()) return fail("recording source is unavailable: " + recording_source_debug_text(source));
  if (entry->latest_finalized_unix_ms && *entry->latest_finalized_unix_ms >= through) return true;
  const bool live = std::holds_alternative<RecorderSourceState::Starting>(entry->state.value) ||
                    std::holds_alternative<RecorderSourceState::Active>(entry->state.value);
  if (!live) {
    return fail("recording source stopped before finalizing through " + std::to_string(through) + ": " +
                recording_source_debug_text(source));
  }
  return false;
}

Result<void, Error> finalize_through(const std::filesystem::path& root, const domain::RecordingSource& source,
                                           std::uint64_t through) {
  // The source's finalized mark, and whether it reaches `through`.
  struct Mark {
    std::optional<std::uint64_t> latest;
    bool done = false;
  };
  auto finalized = [&]() -> Result<Mark, Error> {
    VD_TRY_ASSIGN(status, read_recorder_status(root));
    VD_TRY_ASSIGN(done, source_finalized_through(status.sources, source, through));
    const auto entry = std::find_if(status.sources.begin(), status.sources.end(),
                                    [&](const auto& s) { return s.source == source; });
    return Mark{entry != status.sources.end() ? entry->latest_finalized_unix_ms : std::nullopt, done};
  };
  auto rotate = [&]() -> Result<void, Error> {
    auto reply = send_recorder_control(root, RecorderControlCommand::Rotate);
    if (!reply.ok()) return fail("recorder control failed: " + reply.error().text());
    if (auto* e = std::get_if<RecorderControlResponse::Error>(&reply->value)) {
      return fail("recorder rejected chunk rotation: " + e->message);
    }
    const auto* accepted = std::get_if<RecorderControlResponse::Accepted>(&reply->value);
    if (accepted == nullptr || accepted->command != RecorderControlCommand::Rotate) {
      return fail("unexpected recorder rotate response: " + json::to_debug(*reply));
    }
    return {};
  };
  auto first = finalized();
  if (!first.ok()) return fail(std::move(first).error());
  if (first->done) return {};
  if (auto r = rotate(); !r.ok()) return r;
  std::optional<std::uint64_t> before = first->latest;
  const auto deadline = platform::effects().monotonic_now() + kFinalizeWait;
  for (;;) {
    if (platform::effects().monotonic_now() >= deadline) {
      return fail("recording source was not finalized through " + std::to_string(through) + " within 3000ms");
    }
    auto mark = finalized();
    if (!mark.ok()) return fail(std::move(mark).error());
    if (mark->done) return {};
    // A chunk is dated by when its sound was made, a little before it reached the recorder, so
    // a rotation can end the chunk just short of `through`: then rotate again once that much
    // more has been recorded.
    if (mark->latest && mark->latest != before) {
      before = mark->latest;
      vd::platform::effects().sleep(std::chrono::milliseconds(std::min<std::uint64_t>(through - *mark->latest, 1000)));
      if (auto r = rotate(); !r.ok()) return r;
      continue;
    }
    vd::platform::effects().sleep(kPollInterval);
  }
}

// ---------------------------------------------------------------------------------------
// Recorder

RecordingRangeRecorder::RecordingRangeRecorder(std::filesystem::path recording_root, std::string owner_run_id,
                                               domain::RecordingSource source, std::uint64_t range_start_unix_ms,
                                               std::uint64_t range_end_unix_ms,
                                               std::uint64_t lease_expires_at_unix_ms)
    : RecordingRangeRecorder(recording_root, std::move(owner_run_id), std::move(source), range_start_unix_ms,
                             range_end_unix_ms, lease_expires_at_unix_ms, current_unix_ms,
                             [root = recording_root](const domain::RecordingSource& s, std::uint64_t through) {
                               return finalize_through(root, s, through);
                             }) {}

RecordingRangeRecorder::RecordingRangeRecorder(std::filesystem::path recording_root, std::string owner_run_id,
                                               domain::RecordingSource source, std::uint64_t range_start_unix_ms,
                                               std::uint64_t range_end_unix_ms,
                                               std::uint64_t lease_expires_at_unix_ms, UnixClock clock,
                                               FinalizeRequest control) {
  spec_.recording_root = std::move(recording_root);
  spec_.owner_run_id = std::move(owner_run_id);
  spec_.source = std::move(source);
  spec_.range_start_unix_ms = range_start_unix_ms;
  spec_.range_end_unix_ms = range_end_unix_ms;
  spec_.lease_expires_at_unix_ms = lease_expires_at_unix_ms;
  spec_.created_at_unix_ms = clock();
  spec_.clock = std::move(clock);
  spec_.control = std::move(control);
}

Result<std::unique_ptr<ports::RecordingSession>, RecorderError> RecordingRangeRecorder::start_recording() {
  auto store = SqliteRecordingStore::open(spec_.recording_root);
  if (!store.ok()) return fail(range_error(store.error().text()));
  return std::unique_ptr<ports::RecordingSession>(
      std::make_unique<RecordingRangeSession>(spec_, std::move(store).value()));
}

// ---------------------------------------------------------------------------------------
// Session

RecordingRangeSession::RecordingRangeSession(RecordingRangeSpec spec, SqliteRecordingStore store)
    : spec_(std::move(spec)),
      store_(std::move(store)),
      assembler_(spec_.recording_root,
                 ExactDuration::from_millis(spec_.range_end_unix_ms > spec_.range_start_unix_ms
                                                ? spec_.range_end_unix_ms - spec_.range_start_unix_ms
                                                : 0)) {}

Result<ports::RecordedAudio, RecorderError> RecordingRangeSession::capture_wav(ExactDuration offset,
                                                                              ExactDuration length) {
  const std::uint64_t start = saturating_add(spec_.range_start_unix_ms, offset.as_millis());
  const std::uint64_t end = saturating_add(start, length.as_millis());
  if (start >= end) {
    return fail(range_error(domain::RecordingRangeError{start, end}.text()));
  }
  auto chunks = store_.lease_chunks(spec_.owner_run_id, spec_.source, start, end, spec_.lease_expires_at_unix_ms);
  if (!chunks.ok()) return fail(range_error(chunks.error().text()));
  spec_.chunk_usage.insert(*chunks);
  auto audio = assembler_.assemble(*chunks, start, end);
  if (!audio.ok()) {
    diagnostics::report(diagnostics::DiagnosticCode::AudioReadFailed);
    return fail(range_error(audio.error().text()));
  }
  return std::move(audio).value();
}

Result<ExactDuration, RecorderError> RecordingRangeSession::recorded_duration() {
  const std::uint64_t now = spec_.clock();
  const std::uint64_t elapsed = now > spec_.range_start_unix_ms ? now - spec_.range_start_unix_ms : 0;
  const std::uint64_t length =
      spec_.range_end_unix_ms > spec_.range_start_unix_ms ? spec_.range_end_unix_ms - spec_.range_start_unix_ms : 0;
  return ExactDuration::from_millis(std::min(elapsed, length));
}

Result<ports::CaptureBoundary, RecorderError> RecordingRangeSession::wait_for_capture_boundary(
    ExactDuration captured, const domain::CapturePolicy& policy, const ports::SilenceSettings&,
    ports::InterruptMonitor& interrupt) {
  const ExactDuration remaining = policy.recording_duration.checked_sub(captured).value_or(ExactDuration{});
  const ExactDuration next = std::min(remaining, policy.capture_duration);
  const ExactDuration window_end = captured.checked_add(next).value_or(ExactDuration{UINT64_MAX, 999'999'999});
  const std::uint64_t target = saturating_add(spec_.range_start_unix_ms, window_end.as_millis());
  const bool live = target > spec_.created_at_unix_ms;

  bool stopped = false;
  while (spec_.clock() < target) {
    if (interrupt.is_interrupt_requested()) {
      stopped = true;
      break;
    }
    vd::platform::effects().sleep(kPollInterval);
  }

  if (!stopped) {
    auto finalized = spec_.control(spec_.source, target);
    if (!finalized.ok() && live) return fail(range_error(finalized.error().text));
    return ports::CaptureBoundary{next, ports::CaptureBoundaryKind::Reached};
  }

  const ExactDuration elapsed = recorded_duration().value();
  if (elapsed < captured) return ports::CaptureBoundary{ExactDuration{}, ports::CaptureBoundaryKind::Interrupted};
  const ExactDuration diff = *elapsed.checked_sub(captured);
  if (!live || diff == ExactDuration{}) return ports::CaptureBoundary{diff, ports::CaptureBoundaryKind::Interrupted};
  auto finalized = spec_.control(spec_.source, saturating_add(spec_.range_start_unix_ms, elapsed.as_millis()));
  if (!finalized.ok()) return fail(range_error(finalized.error().text));
  return ports::CaptureBoundary{diff, ports::CaptureBoundaryKind::Interrupted};
}

}  // namespace vd::adapters
