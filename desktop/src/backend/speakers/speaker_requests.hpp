#pragma once
// The speaker screens' requests as the interface sends them, and the checks and engine argument
// lists built from them before any engine process starts; the cut of a whole isolated stretch of
// an unknown voice, which the registration view draws with its place in the run; and the engine
// configuration read under the storage-use locks, for the bodies that open the engine's stores.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop_api/desktop_api.hpp"
#include "backend/core/context.hpp"
#include "backend/core/error.hpp"
#include "common/json.hpp"

namespace desktop::backend::speakers {

// A sample to register as a new speaker (`replace` false) or to put in place of a speaker's
// sample (`replace` true): `duration_ms` of the WAV file at `path` from `start_second`.
struct SampleRequest {
  std::string id;
  std::string display_name;
  std::string path;
  std::uint64_t start_second = 0;
  std::uint64_t duration_ms = 0;
  bool replace = false;
  bool operator==(const SampleRequest&) const = default;
};
const vd::json::RecordDesc& json_describe(vd::json::Tag<SampleRequest>);

inline constexpr const char* kSelectWav = "Select an absolute WAV file path.";
inline constexpr const char* kSampleDuration = "Sample duration must be between 0.001 and 60 seconds.";

// A WAV file chosen for a voice sample and the sample's length: an absolute path ending in
// ".wav" in any letter case, and 1 to 60000 ms.
Result<void> validate_clip(const std::string& path, std::uint64_t duration_ms);

// The engine arguments of `speaker add` or `speaker replace` for the request; id and display
// name go as they are, the id behind "--".
Result<std::vector<std::string>> sample_args(const SampleRequest& request);

// The candidate's duration and source checked; the parsed source.
Result<vd::domain::TranscriptSource> validate_candidate_origin(const vd::adapters::RegistrationOrigin& origin);

// The whole isolated stretch of the unknown voice that holds the requested sample, as WAV, with
// where it lies (capture start in run, stretch start and end in capture); none when no stretch
// holds it.
struct ClippedStretch {
  vd::usecase::ResolvedSpeakerSampleWindow window;
  std::vector<std::uint8_t> wav;
};
vd::Result<std::optional<ClippedStretch>, vd::usecase::SpeakerCandidateUseCaseError> clip_adjustable_range(
    const std::string& run_id, const vd::domain::TranscriptSource& source, std::uint64_t sample_start_in_run_ms,
    std::uint64_t sample_duration_ms, const std::optional<vd::usecase::SampleAnchor>& anchor,
    vd::ports::SpeakerCandidateStore& store, vd::ports::AudioClipper& clipper);

// The engine configuration of a connection, read while the profile's and the storage roots'
// shared storage-use locks are held, so that no storage migration moves the stores meanwhile;
// the locks are released with the value. Failures carry the storage or configuration text.
struct LockedConfig {
  vd::config::storage_migration::UsageLock profile_lock;
  std::vector<vd::config::storage_migration::UsageLock> root_locks;
  vd::config::Config config;
};
Result<LockedConfig> locked_config(const Context& ctx, const Connection& connection);

}  // namespace desktop::backend::speakers
