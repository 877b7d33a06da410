#include "adapters/conversation_library/speaker_candidate_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "adapters/conversation_library/capture_names.hpp"
#include "adapters/run_store/capture_store.hpp"
#include "adapters/run_store/run_layout.hpp"
#include "common/files.hpp"
#include "platform/effects/effects.hpp"
#include "platform/paths/paths.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using CandidateError = ports::SpeakerCandidateStoreError;
using CandidateKind = ports::SpeakerCandidateStoreError::Kind;

CandidateError error(CandidateKind kind, std::string text) { return CandidateError{kind, std::move(text)}; }

bool valid_preview_id(const std::string& id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Creates `dir` (0700) and checks that it is a real folder of this user that nobody else can
// enter, so a clip of someone's voice cannot land where others read it.
Result<void, CandidateError> private_folder(const fs::path& dir) {
  if (auto made = ensure_private_dir(dir); !made) return fail(error(CandidateKind::CreatePreviewDirectory, made.error().text));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    return fail(error(CandidateKind::CreatePreviewDirectory, FileError::from_errno("stat", dir, errno).text));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return fail(error(CandidateKind::CreatePreviewDirectory, dir.string() + ": not a private folder of this user"));
  }
  return {};
}

// A checked run id without the trailing "/" it may carry.
std::string plain_run_id(std::string run_id) {
  if (run_id.ends_with('/')) run_id.pop_back();
  return run_id;
}

}  // namespace

fs::path FileSystemSpeakerCandidateStore::preview_directory(const platform::Environment& env) {
  const std::optional<std::string> runtime = env.get("XDG_RUNTIME_DIR");
  const fs::path base = runtime && fs::path(*runtime).is_absolute() ? fs::path(*runtime) : platform::caches_dir(env);
  return base / "viduza-dazo" / "speaker-candidates";
}

Result<fs::path, CandidateError> FileSystemSpeakerCandidateStore::write_preview(const std::string& run_id,
                                                                        const std::string& file_stem,
                                                                        const std::vector<std::uint8_t>& wav) {
  if (!is_safe_run_id(run_id)) return fail(error(CandidateKind::InvalidRunId, run_id));
  if (!valid_preview_id(file_stem)) return fail(error(CandidateKind::InvalidCandidateId, file_stem));
  // Every folder from the preview folder down is ours and private.
  VD_TRY(private_folder(preview_dir_.parent_path()));
  VD_TRY(private_folder(preview_dir_));
  const fs::path run_dir = preview_dir_ / plain_run_id(run_id);
  VD_TRY(private_folder(run_dir));

  const fs::path target = run_dir / (file_stem + ".wav");
  const std::string_view bytes(reinterpret_cast<const char*>(wav.data()), wav.size());
  platform::ReplaceOptions options;
  options.sync_file = false;
  options.sync_folder = false;
  if (auto w = platform::effects().replace_file(target, bytes, options); !w) {
    return fail(error(CandidateKind::WritePreview, FileError::from_errno("write", target, w.error().code).text));
  }
  return target;
}

Result<std::vector<ports::StoredSpeakerCandidateCapture>, CandidateError> FileSystemSpeakerCandidateStore::read_candidate_captures(
    const std::string& run_id) {
  if (!is_safe_run_id(run_id)) return fail(error(CandidateKind::InvalidRunId, run_id));
  CaptureSessionDirs dirs;
  dirs.run_id = plain_run_id(run_id);
  dirs.run_dir = text_root_ / "runs" / dirs.run_id;
  dirs.audio_run_dir = audio_root_ / "runs" / dirs.run_id;
  std::error_code ec;
  if (!fs::is_directory(dirs.run_dir, ec)) return fail(error(CandidateKind::RunNotFound, run_id));

  auto sources = stored_source_keys(dirs.run_dir);
  if (!sources) return fail(error(CandidateKind::ReadRun, sources.error().text));
  std::vector<ports::StoredSpeakerCandidateCapture> out;
  for (const auto& source : *sources) {
    const SessionPaths paths = SessionPaths::for_source(dirs, source);
    std::vector<fs::path> entries;
    ec.clear();
    fs::directory_iterator it(paths.captures_dir, ec);
    if (ec == std::errc::no_such_file_or_directory) continue;
    if (ec) return fail(error(CandidateKind::ReadRun, FileError::from_errno("read directory", paths.captures_dir, ec.value()).text));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      entries.push_back(it->path());
    }
    if (ec) return fail(error(CandidateKind::ReadRun, FileError::from_errno("read directory", paths.captures_dir, ec.value()).text));
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
      const auto index = capture_index_with_suffix(entry.filename().native(), ".json");
      if (!index) continue;
      auto text = read_file(entry);
      if (!text) return fail(error(CandidateKind::ReadRun, text.error().text));
      auto record = json::from_text<StoredCaptureOwned>(*text);
      if (!record) return fail(error(CandidateKind::ParseRunCapture, record.error().message));
      auto audio = paths.existing_audio_path(*index);
      if (!audio) return fail(error(CandidateKind::ReadRun, audio.error().text));
      if (!fs::is_regular_file(*audio, ec)) {
        return fail(error(CandidateKind::ReadRun, "source audio was not found: " + audio->string()));
      }
      out.push_back(ports::StoredSpeakerCandidateCapture{*audio, std::move(record->segments), source, *index,
                                                         record->capture_start_ms});
    }
  }
  return out;
}

}  // namespace vd::adapters
