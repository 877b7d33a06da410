#include "adapters/conversation_library/run_edit.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "adapters/conversation_library/summary.hpp"
#include "adapters/conversation_library/transcription_list_store.hpp"
#include "adapters/run_store/run_layout.hpp"
#include "adapters/storage/runtime_locks.hpp"
#include "common/file_lock.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using TitleError = ports::TranscriptionRunTitleStoreError;
using DeleteError = ports::TranscriptionRunDeleteStoreError;
using SummaryError = ports::TranscriptionSummaryStoreError;

std::string system_text(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return FileError::from_errno(what, path, ec.value()).text;
}

// Whether `dir` is an existing directory; a failed check is the system's text.
Result<bool, std::string> is_existing_dir(const fs::path& dir) {
  std::error_code ec;
  const fs::file_status st = fs::status(dir, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    return fail(system_text("stat", dir, ec));
  }
  return fs::is_directory(st);
}

// The run lock tried exclusively without waiting. `busy` is set when another holder has it.
Result<FileLock, std::string> try_run_lock(const fs::path& text_root, const std::string& run_id, bool& busy) {
  busy = false;
  auto lock = open_run_lock(text_root, run_id);
  if (!lock) return fail(lock.error().text);
  auto attempt = lock->try_exclusive();
  if (!attempt) return fail(attempt.error().text);
  if (*attempt == FileLock::Attempt::Busy) {
    busy = true;
    return fail(std::string("run lock is held"));
  }
  return std::move(lock).value();
}

Result<void, std::string> move_dir(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int code = errno;
    return fail(FileError::from_errno("rename", from, code).text + " -> " + to.string());
  }
  return {};
}

}  // namespace

namespace run_delete {

Result<fs::path, Error> deletion_staging_path(const fs::path& root, const std::string& run_id) {
  const fs::path staging = root / ".deleted-runs";
  if (auto made = create_private_dirs(staging); !made) return fail(Error{Error::Kind::Delete, made.error().text});
  const std::string prefix = run_id + "-" + std::to_string(::getpid()) + "-";
  for (int n = 0; n < 100; ++n) {
    const fs::path candidate = staging / (prefix + std::to_string(n));
    std::error_code ec;
    const bool exists = fs::exists(fs::symlink_status(candidate, ec));
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return fail(Error{Error::Kind::Delete, system_text("stat", candidate, ec)});
    }
    if (!exists) return candidate;
  }
  return fail(Error{Error::Kind::Delete, "could not reserve deletion staging path"});
}

Result<void, Error> isolate_run_dirs(const fs::path& text_dir, const fs::path& text_staging,
                                     const std::optional<std::pair<fs::path, fs::path>>& audio) {
  if (audio) {
    if (auto moved = move_dir(audio->first, audio->second); !moved) {
      return fail(Error{Error::Kind::Delete, moved.error()});
    }
  }
  auto moved = move_dir(text_dir, text_staging);
  if (moved) return {};
  if (!audio) return fail(Error{Error::Kind::Delete, moved.error()});
  if (auto back = move_dir(audio->second, audio->first); !back) {
    return fail(Error{Error::Kind::Restore, "delete error: " + moved.error() + "; rollback error: " + back.error()});
  }
  return fail(Error{Error::Kind::Delete, moved.error()});
}

}  // namespace run_delete

Result<void, TitleError> FileSystemTranscriptionRunEditor::rename_title(const std::string& run_id,
                                                                        const std::string& title) {
  using K = TitleError::Kind;
  if (!is_safe_run_id(run_id)) return fail(TitleError{K::InvalidRunId, run_id});
  const std::string trimmed(trim_white_space(title));
  if (trimmed.empty()) return fail(TitleError{K::EmptyTitle, {}});

  const fs::path run_dir = text_root_ / "runs" / run_id;
  auto exists = is_existing_dir(run_dir);
  if (!exists) return fail(TitleError{K::ReadMetadata, exists.error()});
  if (!*exists) return fail(TitleError{K::RunNotFound, run_id});

  bool busy = false;
  auto lock = try_run_lock(text_root_, run_id, busy);
  if (!lock) return fail(busy ? TitleError{K::Active, run_id} : TitleError{K::ReadMetadata, lock.error()});

  // Only the status matters here; display names play no part in it.
  const auto library = FileSystemTranscriptionListStore::new_with_audio_root(text_root_, audio_root_);
  auto entry = library.read_entry(run_dir, run_id, SpeakerNames{});
  if (!entry) return fail(TitleError{K::ReadMetadata, entry.error().text()});
  if (!*entry || (*entry)->entry.status != ports::TranscriptionRunStatus::Completed) {
    return fail(TitleError{K::NotCompleted, run_id});
  }

  const fs::path metadata_path = run_dir / "metadata.json";
  json::Value metadata = json::Object{};
  if (auto text = read_file(metadata_path)) {
    auto parsed = json::parse(*text);
    if (!parsed) return fail(TitleError{K::ParseMetadata, parsed.error().message});
    metadata = std::move(*parsed);
  } else if (text.error().code != ENOENT) {
    return fail(TitleError{K::ReadMetadata, text.error().text});
  }
  json::Object* object = metadata.as_object();
  if (object == nullptr) return fail(TitleError{K::ParseMetadata, "run metadata root must be a JSON object"});
  (*object)["display_title"] = trimmed;

  if (auto w = write_json_atomic(metadata_path, metadata); !w) return fail(TitleError{K::WriteMetadata, w.error().text});

  // Still under the run lock: the new title and its summary.md belong together.
  if (auto refreshed = summary::refresh_summary(run_dir); !refreshed) {
    return fail(TitleError{K::WriteSummary, refreshed.error().text()});
  }
  return {};
}

Result<void, DeleteError> FileSystemTranscriptionRunEditor::delete_run(const std::string& run_id) {
  using K = DeleteError::Kind;
  if (!is_safe_run_id(run_id)) return fail(DeleteError{K::InvalidRunId, run_id});

  const fs::path text_dir = text_root_ / "runs" / run_id;
  auto exists = is_existing_dir(text_dir);
  if (!exists) return fail(DeleteError{K::Delete, exists.error()});
  if (!*exists) return fail(DeleteError{K::RunNotFound, run_id});

  bool busy = false;
  auto lock = try_run_lock(text_root_, run_id, busy);
  if (!lock) return fail(busy ? DeleteError{K::Active, run_id} : DeleteError{K::Delete, lock.error()});

  // The audio folder counts only when it is another existing folder than the text folder.
  const fs::path audio_dir = audio_root_ / "runs" / run_id;
  bool separate_audio = false;
  if (audio_dir.lexically_normal() != text_dir.lexically_normal()) {
    auto audio_exists = is_existing_dir(audio_dir);
    if (!audio_exists) return fail(DeleteError{K::Delete, audio_exists.error()});
    if (*audio_exists) {
      std::error_code ec;
      const bool same = fs::equivalent(audio_dir, text_dir, ec);
      if (ec) return fail(DeleteError{K::Delete, system_text("stat", audio_dir, ec)});
      separate_audio = !same;
    }
  }

  auto text_staging = run_delete::deletion_staging_path(text_root_, run_id);
  if (!text_staging) return fail(std::move(text_staging).error());
  std::optional<std::pair<fs::path, fs::path>> audio;
  if (separate_audio) {
    auto audio_staging = run_delete::deletion_staging_path(audio_root_, run_id);
    if (!audio_staging) return fail(std::move(audio_staging).error());
    audio.emplace(audio_dir, std::move(*audio_staging));
  }

  VD_TRY(run_delete::isolate_run_dirs(text_dir, *text_staging, audio));

  // The run is out of the library now; what cannot be removed stays under .deleted-runs.
  std::vector<std::string> failures;
  std::error_code ec;
  fs::remove_all(*text_staging, ec);
  if (ec) failures.push_back("text cleanup: " + system_text("remove", *text_staging, ec));
  if (audio) {
    ec.clear();
    fs::remove_all(audio->second, ec);
    if (ec) failures.push_back("audio cleanup: " + system_text("remove", audio->second, ec));
  }
  if (!failures.empty()) {
    std::string joined = failures[0];
    for (std::size_t i = 1; i < failures.size(); ++i) joined += "; " + failures[i];
    return fail(DeleteError{K::Delete, "run was isolated but cleanup failed: " + joined});
  }
  return {};
}

Result<fs::path, SummaryError> FileSystemTranscriptionRunEditor::export_summary(const std::string& run_id) {
  auto run_dir = FileSystemTranscriptionListStore::new_with_audio_root(text_root_, audio_root_).ensure_run_dir(run_id);
  if (!run_dir) return fail(SummaryError::from_list(std::move(run_dir).error()));

  bool busy = false;
  auto lock = try_run_lock(text_root_, run_id, busy);
  if (!lock) {
    return fail(busy ? SummaryError{SummaryError::Kind::Active, run_id, {}}
                     : SummaryError{SummaryError::Kind::ExportLock, lock.error(), {}});
  }
  VD_TRY(summary::refresh_saved_summary(*run_dir));
  return *run_dir / "summary.md";
}

}  // namespace vd::adapters
