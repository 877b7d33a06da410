#include "adapters/conversation_library/audio_metadata.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "adapters/conversation_library/capture_names.hpp"
#include "adapters/run_store/run_layout.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/time.hpp"

namespace vd::adapters::audio_metadata {
namespace {

namespace fs = std::filesystem;
using ports::TranscriptionListStoreError;

// started_at_unix_ms of a source's metadata.json, when it is a non-negative integer.
std::optional<std::uint64_t> source_start(const fs::path& source_dir) {
  auto text = read_file(source_dir / "metadata.json");
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value) return std::nullopt;
  const json::Value* start = value->find("started_at_unix_ms");
  if (start == nullptr || start->as_u64() == nullptr) return std::nullopt;
  return *start->as_u64();
}

}  // namespace

Result<std::vector<ports::TranscriptionAudioFile>, TranscriptionListStoreError> list(const fs::path& run_dir,
                                                                                    const fs::path& audio_root) {
  auto sources = stored_source_keys(run_dir);
  if (!sources) return fail(TranscriptionListStoreError::read_run(sources.error().text));
  const fs::path run_id = run_dir.filename();

  std::vector<ports::TranscriptionAudioFile> out;
  for (const auto& source : *sources) {
    const std::string dir_name = source.as_storage_dir_name();
    const fs::path source_dir = run_dir / "sources" / dir_name;
    const auto started = source_start(source_dir);
    const fs::path captures = source_dir / "captures";

    std::error_code ec;
    fs::directory_iterator it(captures, ec);
    if (ec) {
      if (ec == std::errc::no_such_file_or_directory) continue;
      return fail(TranscriptionListStoreError::read_run(
          FileError::from_errno("read directory", captures, ec.value()).text));
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().native();
      const auto index = capture_index_with_suffix(name, ".audio.json");
      if (!index) continue;
      auto text = read_file(it->path());
      if (!text) return fail(TranscriptionListStoreError::read_run(text.error().text));
      auto meta = json::from_text<AudioMetadata>(*text);
      if (!meta) return fail(TranscriptionListStoreError::parse_run(meta.error().message));

      const fs::path expected = fs::path("runs") / run_id / "sources" / dir_name / "audios" / capture_stem(*index);
      const fs::path stored(meta->relative_path);
      if (!same_path_components(stored, fs::path(expected).concat(".wav")) &&
          !same_path_components(stored, fs::path(expected).concat(".opus"))) {
        return fail(TranscriptionListStoreError::parse_run("Invalid audio metadata path"));
      }
      std::optional<std::uint64_t> start;
      if (started && meta->capture_start_ms && *meta->capture_start_ms <= UINT64_MAX - *started) {
        start = *started + *meta->capture_start_ms;
      }
      out.push_back(ports::TranscriptionAudioFile{source.key(), *index, audio_root / stored, start, meta->duration_ms});
    }
    if (ec) {
      return fail(TranscriptionListStoreError::read_run(
          FileError::from_errno("read directory", captures, ec.value()).text));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.source != b.source) return a.source < b.source;
    return a.capture_index < b.capture_index;
  });
  return out;
}

}  // namespace vd::adapters::audio_metadata
