#pragma once
// Regenerates a finished run's title, summary and outline from its saved transcript.

#include "application/ports/summary_regeneration_store.hpp"
#include "application/ports/title_generator.hpp"
#include "common/result.hpp"

namespace vd::usecase {

// What a generator that cannot run here at all (no on-device language model, no sign-in) means
// for the caller: a failure when the summary itself was asked for, and a run finished without a
// summary when the summary only follows a transcription, as it does for a new run.
enum class SummaryNotGenerated { Failed, Saved };

// A failed generation is recorded in the store before Generation is returned, and keeps the
// previous title, summary and outline. With `Saved`, a summary that was not generated is saved
// as such (the reason with it) and the call succeeds.
Result<void, ports::SummaryRegenerationError> regenerate_summary(
    ports::SummaryRegenerationStore& store, ports::TranscriptTitleGenerator& generator,
    SummaryNotGenerated not_generated = SummaryNotGenerated::Failed);

}  // namespace vd::usecase
