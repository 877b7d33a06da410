#include "adapters/recorder_state/recorder_state.hpp"

#include <cerrno>
#include <cstdint>

#include "common/files.hpp"
#include "common/json.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters {
namespace {

struct RecordingIntent {
  std::uint32_t schema_version = 1;
  bool paused = false;
};

const json::RecordDesc& json_describe(json::Tag<RecordingIntent>) {
  static const auto d = json::record<RecordingIntent>(
      "RecordingIntent", json::Unknown::Reject,
      {json::field<&RecordingIntent::schema_version>("schema_version"), json::field<&RecordingIntent::paused>("paused")});
  return d;
}

std::filesystem::path state_path(const std::filesystem::path& root) { return root / "recorder-state.json"; }

}  // namespace

Result<bool, RecorderStateError> read_paused(const std::filesystem::path& root) {
  auto bytes = read_file(state_path(root));
  if (!bytes.ok()) {
    if (bytes.error().code == ENOENT) return false;
    return fail(RecorderStateError{bytes.error().text});
  }
  auto intent = json::from_text<RecordingIntent>(*bytes);
  if (!intent.ok()) return fail(RecorderStateError{intent.error().message});
  if (intent->schema_version != 1) return fail(RecorderStateError{"unsupported recorder state version"});
  return intent->paused;
}

Result<void, RecorderStateError> write_paused(const std::filesystem::path& root, bool paused) {
  const std::string text = json::to_compact(RecordingIntent{1, paused}) + "\n";
  auto written = platform::effects().replace_file(state_path(root), text);
  if (!written.ok()) return fail(RecorderStateError{written.error().text});
  return {};
}

}  // namespace vd::adapters
