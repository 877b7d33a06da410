#pragma once
// The rules of correcting a speaker in a saved conversation: which labels name no one, where an
// isolated voice sample of one utterance lies in the saved audio, and which other unidentified
// utterances carry the same voice as a corrected one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "application/ports/recorded_audio.hpp"
#include "application/ports/speaker_correction.hpp"
#include "application/ports/transcriber.hpp"
#include "application/ports/transcription_list_store.hpp"
#include "common/result.hpp"
#include "domain/merge_records.hpp"
#include "domain/speech.hpp"

namespace vd::usecase::correct_conversation_speaker {

inline constexpr std::uint64_t kMinSampleMs = 1500;
inline constexpr std::uint64_t kMaxSampleMs = 6000;
inline constexpr std::size_t kEmbeddingBatch = 64;

inline constexpr std::string_view kNoSavedTiming =
    "Saved audio timing is unavailable for an utterance; no corrections were saved";
inline constexpr std::string_view kNoIsolatedSample =
    "This utterance has no isolated voice sample of at least 1.5 seconds; choose a longer, non-overlapping utterance";

// "UNKNOWN", or "UNKNOWN_" and a decimal number from 1 to 2^64 - 1 (one leading "+" allowed).
bool is_unknown(std::string_view speaker_id);

// Where to cut a voice sample: an audio file of the list, an offset from its start and a length.
struct SampleWindow {
  std::size_t file_index = 0;
  std::uint64_t start_offset_ms = 0;
  std::uint64_t duration_ms = 0;
  bool operator==(const SampleWindow&) const = default;
};

// The longest stretch of the target utterance that no other utterance of its source overlaps
// and that touches the utterance's start or end, cut to one audio file, at least 1.5 s and at
// most 6 s long. Failed when no audio file with known timing covers the utterance; none when
// it has no such stretch. `target` must index `utterances`.
Result<std::optional<SampleWindow>, ports::SpeakerCorrectionError> sample_plan(
    const std::vector<domain::SourcedTranscriptSegment>& utterances, std::size_t target,
    const std::vector<ports::TranscriptionAudioFile>& audio_files);

// Cuts a planned window out of the saved audio; the error is the failure's display text.
using ClipWindow = std::function<Result<ports::RecordedAudio, std::string>(const SampleWindow&)>;

// The utterances that carry the corrected utterance's voice: the corrected one first, then every
// unidentified utterance that is not manually assigned and whose voice clearly matches it, in
// the order they were processed. `manual[i]` tells whether utterance i was assigned by hand;
// `others` are the registered voices except the one being assigned.
Result<std::vector<std::size_t>, ports::SpeakerCorrectionError> identify_matches(
    const std::vector<domain::SourcedTranscriptSegment>& utterances, const std::vector<bool>& manual,
    std::size_t target, const std::vector<ports::TranscriptionAudioFile>& audio_files, const ClipWindow& clip,
    ports::SpeakerEmbedder& embedder, const std::vector<domain::KnownSpeakerEmbedding>& others);

}  // namespace vd::usecase::correct_conversation_speaker
