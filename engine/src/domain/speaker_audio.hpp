#pragma once
// The stretches of a capture in which one diarized speaker, and nobody else, is speaking:
// the audio that a voice embedding is computed from.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "domain/asr_audio.hpp"
#include "domain/speech.hpp"

namespace vd::domain {

// Label -> its solo stretches, none ending after limit_ms (the audio's length). A label
// that is never alone keeps an empty list; one whose segments all lie at or after the
// limit has no entry.
std::map<std::string, std::vector<TimeRange>> speaker_embedding_ranges(
    const std::vector<DiarizationSegment>& segments, uint64_t limit_ms);

}  // namespace vd::domain
