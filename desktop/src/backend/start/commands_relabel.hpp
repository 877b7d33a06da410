#pragma once
// Work on one saved conversation: relabelling its speakers (plainly, or from a confirmed plan
// for one registered voice), retrying its failed parts as jobs, and the short engine queries
// that regenerate its summary, correct a speaker and rank registered voices for an utterance.

#include <optional>
#include <string>
#include <vector>

#include "backend/core/error.hpp"
#include "backend/jobs/jobs.hpp"

namespace desktop::backend {

// The engine arguments that ask for (or, with `expected_plan`, run) a registered-voice relabel
// of run `run_id`. Every free value stands behind "--" or inside "--option=value".
std::vector<std::string> registered_relabel_args(const desktop_job::RegisteredVoiceTarget& target,
                                                 const std::string& run_id,
                                                 const std::optional<std::string>& expected_plan = std::nullopt);

// A retry of `run_id` is refused while a transcription of the same conversation candidate with
// an overlapping range runs (the run's own transcription included).
Result<void> validate_candidate_retry(const std::vector<desktop_job::Job>& snapshots, const std::string& run_id);

}  // namespace desktop::backend
