#pragma once
// The audio files of a saved run, listed from the sidecars captures/capture-NNNNNN.audio.json
// that every source keeps beside its capture records.

#include <filesystem>
#include <vector>

#include "application/ports/transcription_list_store.hpp"
#include "common/result.hpp"

namespace vd::adapters::audio_metadata {

// Every sidecar of every stored source, sorted by source key, then capture index. A sidecar
// whose path names anything but its own capture's audio fails the whole listing.
Result<std::vector<ports::TranscriptionAudioFile>, ports::TranscriptionListStoreError> list(
    const std::filesystem::path& run_dir, const std::filesystem::path& audio_root);

}  // namespace vd::adapters::audio_metadata
