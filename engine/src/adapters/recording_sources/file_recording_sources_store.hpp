#pragma once
// `sources.json` in the recording root: the registered recording sources with a revision that
// guards concurrent edits. Readers take no lock and always see a whole file, since writers
// replace it by rename; writers exclude each other through `sources.lock` beside it.

#include <filesystem>

#include "application/ports/recording_store.hpp"

namespace vd::adapters {

class FileRecordingSourcesStore final : public ports::RecordingSourcesStore {
 public:
  explicit FileRecordingSourcesStore(std::filesystem::path path) : path_(std::move(path)) {}

  // The default sources (none, revision 0) when the file does not exist.
  Result<domain::RecordingSources, ports::RecordingSourcesStoreError> load() override;
  // Saves `sources.sources` as revision `expected_revision + 1`, stamped with the wall clock,
  // when the file still holds `expected_revision`.
  Result<domain::RecordingSources, ports::RecordingSourcesStoreError> save(std::uint64_t expected_revision,
                                                                           domain::RecordingSources sources) override;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vd::adapters
