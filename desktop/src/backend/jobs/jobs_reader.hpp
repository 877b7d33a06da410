#pragma once
// Reading desktop jobs: a job's record, and what became of one or of all jobs of a state folder
// at this moment, from their files and the process table. Nothing here writes.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "backend/jobs/jobs.hpp"
#include "common/result.hpp"

namespace desktop::desktop_job {

// None when the file is missing; any other read failure, or content that is no job record,
// fails.
vd::Result<std::optional<Job>, JobFileError> read_optional(const std::filesystem::path& path);

// The job as it stands now, from a record read from disk. Nothing is written. A damaged exit,
// result or progress file is left out of the snapshot and described in `problems` rather than
// failing it; only a failure to examine the process table fails.
vd::Result<Job, JobFileError> snapshot_job(const std::filesystem::path& state_dir, Job job,
                                           std::vector<std::string>* problems = nullptr);

// Every job of S (the records of `S/jobs`, then the older single record `S/job.json` unless its
// id is listed already), newest first. A record that cannot be read is skipped and described in
// `skipped`; it never hides the other jobs.
struct Listing {
  std::vector<Job> jobs;
  std::vector<std::string> skipped;
};
vd::Result<Listing, JobFileError> job_snapshots(const std::filesystem::path& state_dir);
// The older single record `S/job.json`, brought up to date; none when there is none.
vd::Result<std::optional<Job>, JobFileError> job_snapshot(const std::filesystem::path& state_dir,
                                                          std::vector<std::string>* problems = nullptr);
vd::Result<bool, JobFileError> any_running(const std::filesystem::path& state_dir);

}  // namespace desktop::desktop_job
