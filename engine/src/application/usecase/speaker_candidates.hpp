#pragma once
// Isolated samples of the voices a saved conversation left unidentified ("UNKNOWN",
// "UNKNOWN_<n>"): up to three per voice, preferably near a moment of the run, each with a
// preview clip the user can listen to before registering the voice.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "application/ports/speaker_candidate_store.hpp"
#include "application/ports/transcriber.hpp"
#include "common/result.hpp"
#include "domain/source.hpp"

namespace vd::usecase {

struct UnknownSpeakerSampleCandidate {
  std::string unknown_speaker;
  std::string text;
  std::filesystem::path preview_path;
  domain::TranscriptSource source;
  std::uint64_t capture_index = 0;
  std::uint64_t capture_start_ms = 0;  // in run
  std::uint64_t sample_start_ms = 0;   // in capture
  std::uint64_t sample_duration_ms = 0;
  std::uint64_t adjustable_start_ms = 0;  // in capture
  std::uint64_t adjustable_end_ms = 0;    // in capture

  bool operator==(const UnknownSpeakerSampleCandidate&) const = default;
};

struct SpeakerCandidateUseCaseError {
  enum class Kind { Storage, Clip };
  Kind kind = Kind::Storage;
  ports::SpeakerCandidateStoreError storage{};
  ports::AudioClipperError clip{};

  std::string text() const;
};

// The number of a tracked unknown voice: 0 for "UNKNOWN", n for "UNKNOWN_<n>" written in plain
// decimal with n > 0; none for every other identifier.
std::optional<std::uint64_t> tracked_unknown_number(const std::string& speaker_id);

struct IsolatedSample {
  std::uint64_t default_start = 0;
  std::uint64_t stretch_start = 0;
  std::uint64_t stretch_end = 0;
  bool operator==(const IsolatedSample&) const = default;
};

// The stretch of [segment_start, segment_end) that no other voice overlaps, at least `duration`
// long and touching one end of the segment, with the sample's default start in it.
std::optional<IsolatedSample> isolated_sample_start(std::uint64_t segment_start, std::uint64_t segment_end,
                                                    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& others,
                                                    std::uint64_t duration);

// Lists up to three isolated samples per unknown voice of the run, nearest to `near_ms` (in
// run) first, and writes a preview clip of each.
Result<std::vector<UnknownSpeakerSampleCandidate>, SpeakerCandidateUseCaseError> suggest_unknown_speaker_samples_near(
    const std::string& run_id, std::optional<std::uint64_t> near_ms, std::chrono::nanoseconds sample_duration,
    ports::SpeakerCandidateStore& store, ports::AudioClipper& clipper);

// The sample a reviewed candidate names: the capture it was proposed from and its default start.
struct SampleAnchor {
  std::uint64_t capture_index = 0;
  std::uint64_t default_start_in_run_ms = 0;
};

// Where a requested sample lies, once it is known to sit in an isolated stretch of an unknown
// voice; times in capture unless marked.
struct ResolvedSpeakerSampleWindow {
  std::string speaker_id;
  std::filesystem::path audio_path;
  domain::TranscriptSource source;
  std::uint64_t capture_index = 0;
  std::uint64_t capture_start_ms = 0;  // in run
  std::uint64_t sample_start_ms = 0;
  std::uint64_t sample_duration_ms = 0;
  std::uint64_t isolated_start_ms = 0;
  std::uint64_t isolated_end_ms = 0;
};

// The window of `duration_ms` starting `sample_start` (in run) inside an isolated stretch of an
// unknown voice of `source` (of the anchor's capture, at its default start, when given): the
// longest such stretch first, then the earliest capture; none when no stretch allows it.
std::optional<ResolvedSpeakerSampleWindow> resolve_unknown_speaker_sample_window(
    const std::vector<ports::StoredSpeakerCandidateCapture>& captures, const domain::TranscriptSource& source,
    std::uint64_t sample_start, std::uint64_t duration_ms, const std::optional<SampleAnchor>& anchor);

struct ClippedSpeakerSample {
  ResolvedSpeakerSampleWindow window;
  ports::RecordedAudio clip;
};

// Cuts the requested sample of an unknown voice after checking that it lies in an isolated
// stretch; nothing when it does not.
Result<std::optional<ClippedSpeakerSample>, SpeakerCandidateUseCaseError> clip_unknown_speaker_sample(
    const std::string& run_id, const domain::TranscriptSource& source, std::uint64_t sample_start_in_run_ms,
    std::chrono::nanoseconds sample_duration, const std::optional<SampleAnchor>& anchor,
    ports::SpeakerCandidateStore& store, ports::AudioClipper& clipper);

}  // namespace vd::usecase
