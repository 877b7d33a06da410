#include "adapters/recording_sources/file_recording_sources_store.hpp"

#include <cerrno>
#include <limits>
#include <system_error>

#include "common/file_lock.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/time.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters {
namespace {

using ports::RecordingSourcesStoreError;

RecordingSourcesStoreError storage(const FileError& e) {
  return RecordingSourcesStoreError::storage(std::error_code(e.code, std::generic_category()));
}

}  // namespace

Result<domain::RecordingSources, RecordingSourcesStoreError> FileRecordingSourcesStore::load() {
  auto bytes = read_file(path_);
  if (!bytes.ok()) {
    if (bytes.error().code == ENOENT) return domain::RecordingSources{};
    return fail(storage(bytes.error()));
  }
  auto sources = json::from_text<domain::RecordingSources>(*bytes);
  if (!sources.ok()) return fail(RecordingSourcesStoreError::json(sources.error().message));
  if (auto valid = sources->validate(); !valid.ok()) {
    return fail(RecordingSourcesStoreError::invalid_sources(valid.error()));
  }
  return std::move(*sources);
}

Result<domain::RecordingSources, RecordingSourcesStoreError> FileRecordingSourcesStore::save(
    std::uint64_t expected_revision, domain::RecordingSources sources) {
  std::error_code ec;
  const auto parent = path_.parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(RecordingSourcesStoreError::storage(ec));
  }
  auto lock = FileLock::open(std::filesystem::path(path_).replace_extension("lock"));
  if (!lock.ok()) return fail(storage(lock.error()));
  if (auto held = lock->lock_exclusive(); !held.ok()) return fail(storage(held.error()));

  auto current = load();
  if (!current.ok()) return fail(std::move(current).error());
  if (current->revision != expected_revision) {
    return fail(RecordingSourcesStoreError::revision_conflict(expected_revision, current->revision));
  }
  const std::uint64_t now = platform::effects().wall_ms();
  if (now == 0) return fail(RecordingSourcesStoreError::clock("time is before the Unix epoch"));
  if (expected_revision == std::numeric_limits<std::uint64_t>::max()) {
    return fail(RecordingSourcesStoreError::revision_overflow());
  }
  domain::RecordingSources next;
  next.version = domain::RecordingSources::kVersion;
  next.revision = expected_revision + 1;
  next.saved_at_unix_ms = now;
  next.sources = std::move(sources.sources);
  if (auto valid = next.validate(); !valid.ok()) {
    return fail(RecordingSourcesStoreError::invalid_sources(valid.error()));
  }
  if (auto written = platform::effects().replace_file(path_, json::to_pretty(next)); !written.ok()) {
    return fail(storage(written.error()));
  }
  return next;
}

}  // namespace vd::adapters
