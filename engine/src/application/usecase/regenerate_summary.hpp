#pragma once
// Regenerates a finished run's title, summary and outline from its saved transcript.

#include "application/ports/summary_regeneration_store.hpp"
#include "application/ports/title_generator.hpp"
#include "common/result.hpp"

namespace vd::usecase {

// A failed generation is recorded in the store before Generation is returned, and keeps the
// previous title, summary and outline.
Result<void, ports::SummaryRegenerationError> regenerate_summary(ports::SummaryRegenerationStore& store,
                                                                 ports::TranscriptTitleGenerator& generator);

}  // namespace vd::usecase
