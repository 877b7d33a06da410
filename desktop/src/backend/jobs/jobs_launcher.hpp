#pragma once
// Starting desktop jobs: an engine process in the background, its record, and the watcher that
// writes its exit record.

#include <filesystem>
#include <optional>

#include "backend/jobs/jobs.hpp"
#include "common/result.hpp"
#include "common/subprocess.hpp"

namespace desktop::desktop_job {

// Starts `process` as a job of S and returns the record as written. The process gets
// "--progress-json <S/<id>-progress.json>" after its arguments and ZOZOVEZOR_JOB_ID (and, for
// transcriptions, VIDUZA_DAZO_DESKTOP_CANCELLABLE_JOB=1) in its environment, runs in a process
// group of its own with its output in `S/<id>.log`, and is watched by a detached thread that
// writes the exit record when it ends. `diagnostics_profile` is the profile folder whose
// diagnostics hear of a process that died of a signal nobody asked for.
vd::Result<Job, JobFileError> launch_job(const std::filesystem::path& state_dir, vd::Subprocess process, Input input,
                                         std::optional<StartRequest> request,
                                         std::optional<CalendarJobOrigin> calendar_event,
                                         std::optional<std::filesystem::path> diagnostics_profile);

// For a process about to end: waits for a watcher that is writing an exit record, and keeps every
// watcher from doing anything after it; their jobs' ends are then read from the process table.
// Call before returning from main, while the static objects the watchers use still exist.
void stop_watching();

}  // namespace desktop::desktop_job
