#pragma once
// The correction history of a run: metadata.json keeps, in its top-level array "corrections",
// one entry for every later change of a source's speaker settings, with the settings before
// and after and, for runs started from a desktop situation, the situation's speaker list that
// the change touched. Entries are only ever appended.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "application/ports/relabel.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/source.hpp"

namespace vd::adapters::execution_history {

// The part of one source's settings a correction is about: fixed_speaker and
// speaker_output_filter when a fixed speaker is set, else those with known_speakers,
// speaker_identification and diarization_max_speakers. A missing key becomes null.
json::Value speaker_settings(const json::Value& settings);

// Appends a "relabel" entry to `metadata` unless `before` equals `after`. A metadata document
// that is not an object, or whose "corrections" is not an array, is ParseMetadata
// "Invalid corrections array" and nothing is appended.
Result<void, ports::RelabelRunStoreError> record_correction(json::Value& metadata,
                                                            const domain::TranscriptSource& source,
                                                            const json::Value& before, const json::Value& after,
                                                            std::uint64_t at_unix_ms);

// "local_speakers", "remote_speakers" or none: the situation's speaker list that `source`
// follows in a version-2 situation.
std::optional<std::string> candidate_field(const json::Value& situation, const domain::TranscriptSource& source);

// The speaker names a settings view selects: empty for all, the names of a non-empty
// selection, none for a fixed speaker, an empty selection or an unreadable value.
std::optional<std::vector<std::string>> scene_candidates(const json::Value& view);

}  // namespace vd::adapters::execution_history
