#include "adapters/transcription_progress/transcription_progress.hpp"
#include "common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

#include "adapters/transcription_progress/job_files.hpp"
#include "application/ports/performance.hpp"
#include "common/hash.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters {

namespace fs = std::filesystem;

const json::RecordDesc& json_describe(json::Tag<TranscriptionProgressState>) {
  using S = TranscriptionProgressState;
  static const auto d = json::record<S>(
      "TranscriptionProgressState", json::Unknown::Ignore,
      {
          json::field<&S::processing>("processing", {.skip = json::Skip::IfAbsent}),
          json::field<&S::schema_version>("schema_version"),
          json::field<&S::run_id>("run_id"),
          json::field<&S::sources_total>("sources_total"),
          json::field<&S::sources_queue_closed>("sources_queue_closed"),
          json::field<&S::queued>("queued"),
          json::field<&S::succeeded>("succeeded"),
          json::field<&S::failed>("failed"),
          json::field<&S::all_queued>("all_queued"),
          json::field<&S::cloud_waiting>("cloud_waiting", {.defaulted = true}),
          json::field<&S::authentication_waiting>("authentication_waiting", {.defaulted = true}),
          json::field<&S::authentication_access_failed>("authentication_access_failed", {.defaulted = true}),
          json::field<&S::summary_started>("summary_started", {.defaulted = true}),
          json::field<&S::error>("error", {.skip = json::Skip::IfAbsent}),
      });
  return d;
}

struct FileTranscriptionProgressReporter::Shared {
  std::optional<fs::path> progress_path;
  mutable std::mutex mutex;
  TranscriptionProgressState state;
};

namespace {

// Replaces the progress file through its partial sibling. Readers see either the previous
// record or the new one. Nothing is flushed to the device: the record is rewritten on every
// change and only needs to survive as long as the job is watched.
std::error_code write_progress(const fs::path& progress_path, const TranscriptionProgressState& state) {
  if (progress_path.has_parent_path()) {
    if (auto ec = job_files::create_private_dirs(progress_path.parent_path())) return ec;
  }
  const std::string text = json::to_pretty(state);
  const fs::path partial = job_files::with_extension(progress_path, job_files::kPartialExtension);

  platform::ReplaceOptions options;
  options.temporary = partial;
  options.sync_file = false;
  options.sync_folder = false;
  if (auto w = platform::effects().replace_file(progress_path, text, options); !w) {
    return {w.error().code, std::generic_category()};
  }
  return {};
}

}  // namespace

FileTranscriptionProgressReporter FileTranscriptionProgressReporter::in_memory(std::string run_id,
                                                                               uint64_t sources_total) {
  performance::Fields fields;
  fields.run_hash = sha256_hex(run_id);
  performance::metadata(std::move(fields));

  auto shared = std::make_shared<Shared>();
  shared->state.run_id = std::move(run_id);
  shared->state.sources_total = sources_total;
  return FileTranscriptionProgressReporter(std::move(shared));
}

Result<FileTranscriptionProgressReporter, std::error_code> FileTranscriptionProgressReporter::create(
    fs::path progress_path, std::string run_id, uint64_t sources_total) {
  auto reporter = in_memory(std::move(run_id), sources_total);
  reporter.shared_->progress_path = std::move(progress_path);
  if (auto status = reporter.update([](TranscriptionProgressState&) {}); !status) {
    return fail(std::move(status).error());
  }
  return reporter;
}

template <class F>
FileTranscriptionProgressReporter::Status FileTranscriptionProgressReporter::update(F&& change) {
  std::lock_guard lock(shared_->mutex);
  change(shared_->state);
  // Written under the lock, so the file only ever shows states in the order they existed.
  if (shared_->progress_path) {
    if (auto ec = write_progress(*shared_->progress_path, shared_->state)) return fail(ec);
  }
  return {};
}

TranscriptionProgressState FileTranscriptionProgressReporter::snapshot() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state;
}

auto FileTranscriptionProgressReporter::set_processing(domain::ProcessingSnapshot snapshot) -> Status {
  return update([&](TranscriptionProgressState& s) { s.processing = std::move(snapshot); });
}

auto FileTranscriptionProgressReporter::record_error(std::string message) -> Status {
  return update([&](TranscriptionProgressState& s) { s.error = std::move(message); });
}

auto FileTranscriptionProgressReporter::authentication_started() -> Status {
  return update([](TranscriptionProgressState& s) { ++s.authentication_waiting; });
}

auto FileTranscriptionProgressReporter::authentication_finished(bool access_refused) -> Status {
  return update([&](TranscriptionProgressState& s) {
    if (s.authentication_waiting > 0) --s.authentication_waiting;
    if (access_refused) s.authentication_access_failed = true;
  });
}

auto FileTranscriptionProgressReporter::authentication_access_failed() -> Status {
  return update([](TranscriptionProgressState& s) { s.authentication_access_failed = true; });
}

auto FileTranscriptionProgressReporter::cloud_wait_started() -> Status {
  return update([](TranscriptionProgressState& s) { ++s.cloud_waiting; });
}

auto FileTranscriptionProgressReporter::cloud_wait_finished() -> Status {
  return update([](TranscriptionProgressState& s) {
    if (s.cloud_waiting > 0) --s.cloud_waiting;
  });
}

auto FileTranscriptionProgressReporter::summary_started() -> Status {
  return update([](TranscriptionProgressState& s) { s.summary_started = true; });
}

auto FileTranscriptionProgressReporter::capture_queued() -> Status {
  return update([](TranscriptionProgressState& s) { ++s.queued; });
}

auto FileTranscriptionProgressReporter::capture_succeeded() -> Status {
  return update([](TranscriptionProgressState& s) { ++s.succeeded; });
}

auto FileTranscriptionProgressReporter::capture_failed() -> Status {
  return update([](TranscriptionProgressState& s) { ++s.failed; });
}

auto FileTranscriptionProgressReporter::source_queue_closed() -> Status {
  return update([](TranscriptionProgressState& s) {
    ++s.sources_queue_closed;
    s.all_queued = s.sources_queue_closed == s.sources_total;
  });
}

}  // namespace vd::adapters
