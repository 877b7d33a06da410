#pragma once
// Relabelling a saved run: new speaker labels for the stored captures of one source, without
// transcribing them again, and the run's final transcript, title, summary and outline rebuilt
// from the merged transcripts of all its sources afterwards.

#include <cstdint>
#include <optional>
#include <string>

#include "application/ports/logger.hpp"
#include "application/ports/relabel.hpp"
#include "application/ports/title_generator.hpp"
#include "application/ports/transcriber.hpp"
#include "common/result.hpp"
#include "domain/speech.hpp"

namespace vd::usecase {

struct RelabelRunError {
  enum class Kind { Relabel, Log, Progress, Storage };
  Kind kind = Kind::Storage;
  ports::TranscriberError relabel{};       // Relabel
  std::string message{};                   // Log, Progress
  ports::RelabelRunStoreError storage{};   // Storage

  std::string text() const;
};

struct RelabelCounts {
  std::uint64_t captures = 0;
  std::uint64_t merged_segments = 0;

  bool operator==(const RelabelCounts&) const = default;
};

// The largest end among the transcript's segments; 0 without segments.
std::uint64_t transcript_end_ms(const domain::DiarizedTranscript& transcript);

// Relabels every capture of the store's source, merges them again with the output filter
// applied, and writes the captures (all speakers), then the merged transcript (filtered).
// Nothing is written unless every capture was relabelled.
Result<RelabelCounts, RelabelRunError> relabel_captures_with_progress(ports::SpeakerRelabeler& relabeler,
                                                                      ports::RelabelRunStore& store,
                                                                      ports::Logger& logger,
                                                                      const domain::SpeakerOutputFilter& output_filter,
                                                                      ports::TranscriptionProgressReporter& progress);

// Rebuilds the final transcript from every source's merged transcript, then title, summary
// and outline. Nothing when the run has no merged source; else the final segment count.
Result<std::optional<std::uint64_t>, RelabelRunError> refresh_relabel_output(
    ports::RelabelOutputStore& store, ports::TranscriptTitleGenerator& title_generator);

}  // namespace vd::usecase
