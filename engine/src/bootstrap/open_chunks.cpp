#include "bootstrap/open_chunks.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <variant>

#include "adapters/continuous_recorder/control_socket.hpp"
#include "platform/effects/effects.hpp"

namespace vd::bootstrap {
namespace {

using domain::RecorderControlCommand;
using domain::RecorderControlResponse;
using domain::RecorderSourceState;

std::optional<domain::RecorderStatus> status_of(const std::filesystem::path& root) {
  auto reply = adapters::send_recorder_control(root, RecorderControlCommand::Status);
  if (!reply.ok()) return std::nullopt;
  const auto* s = std::get_if<RecorderControlResponse::Status>(&reply->value);
  if (s == nullptr) return std::nullopt;
  return s->status;
}

// True when some requested source that is starting or active has not been finalized up to `end`.
bool needs_finalizing(const domain::RecorderStatus& status, std::uint64_t end,
                      const std::vector<domain::RecordingSource>& sources) {
  for (const auto& entry : status.sources) {
    if (std::find(sources.begin(), sources.end(), entry.source) == sources.end()) continue;
    const bool live = std::holds_alternative<RecorderSourceState::Starting>(entry.state.value) ||
                      std::holds_alternative<RecorderSourceState::Active>(entry.state.value);
    if (live && (!entry.latest_finalized_unix_ms || *entry.latest_finalized_unix_ms < end)) return true;
  }
  return false;
}

}  // namespace

void finalize_open_chunks_best_effort(const std::filesystem::path& root, std::uint64_t end_unix_ms,
                                      const std::vector<domain::RecordingSource>& sources) {
  auto status = status_of(root);
  if (!status || !needs_finalizing(*status, end_unix_ms, sources)) return;
  auto reply = adapters::send_recorder_control(root, RecorderControlCommand::Rotate);
  if (!reply.ok() || !std::holds_alternative<RecorderControlResponse::Accepted>(reply->value)) return;
  const auto deadline = platform::effects().monotonic_now() + std::chrono::seconds(3);
  while (platform::effects().monotonic_now() < deadline) {
    status = status_of(root);
    if (!status || !needs_finalizing(*status, end_unix_ms, sources)) return;
    vd::platform::effects().sleep(std::chrono::milliseconds(50));
  }
}

}  // namespace vd::bootstrap
