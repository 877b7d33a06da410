#pragma once
// Title generation for a finished transcript. Never fails: a failed or incomplete generation
// yields a record without title and summary whose metadata says why.

#include <cstdint>
#include <string_view>
#include <vector>

#include "application/ports/title_generator.hpp"
#include "domain/language.hpp"
#include "domain/merge_records.hpp"

namespace vd::usecase {

// Message stored when the generator's record lacks a title, a summary or (for a non-empty
// transcript) an outline.
inline constexpr std::string_view kPartialTitleResultMessage =
    "generator returned a partial title, summary or outline result";

// Message stored when the generation failed because the run was asked to stop while it ran
// (its request was ended by the stop, not refused by the service).
inline constexpr std::string_view kCancelledSummaryMessage = "summary generation was cancelled because the run was stopped";

// Asks the generator under a span of stage `summary` and accepts its record only when it has
// a title, a summary and, for a non-empty transcript, at least one outline entry. A failure
// while `stopped` holds (the process's stop request by default) is recorded as cancelled.
ports::GeneratedTranscriptTitle generate_title_or_null(
    ports::TranscriptTitleGenerator& generator, uint64_t started_at_unix_ms,
    const std::vector<domain::SourcedTranscriptSegment>& segments, bool (*stopped)() = nullptr);

// The record of a run that recognized no speech: there is nothing to summarize, which is no
// failure. No title, summary or outline; method "no_speech".
inline constexpr std::string_view kNoSpeechMethod = "no_speech";
ports::GeneratedTranscriptTitle no_speech_generation(domain::Language language);

// The record of a run whose captures were not all transcribed (failed, or left by a stop):
// the title, summary and outline wait until a retry has finished the run; method "pending".
ports::GeneratedTranscriptTitle pending_generation(domain::Language language);

// The record that stands for a failed generation: no title, summary or outline; method
// "failed"; `input_chars` counts the characters of the texts joined by single spaces.
ports::GeneratedTranscriptTitle failed_generation(const std::vector<domain::SourcedTranscriptSegment>& segments,
                                                  domain::Language language, std::string message);

}  // namespace vd::usecase
