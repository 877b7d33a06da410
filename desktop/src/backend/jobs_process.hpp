#pragma once
// The operating-system side of desktop jobs: who a process is (its start time, read from
// /proc instead of running ps for every job), whether it leads its own process group, and
// starting an engine process detached, in a new group, with its output in the job's log.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "common/subprocess.hpp"

namespace desktop::desktop_job {

// The start time of process `pid` in the form `ps -o lstart=` prints it in the C locale, with
// runs of blanks joined to single spaces: "Mon Dec 14 14:06:21 2026" (local time). None when no
// such process lives (a zombie has ended). Fails only when /proc cannot be read.
vd::Result<std::optional<std::string>, std::string> process_identity(int64_t pid);

// True when `pid` is above 1 and leads its own process group.
bool leads_own_group(int64_t pid);

// Starts `process` (its argv, environment and working folder; API keys withheld as every
// child's are) in a new process group of its own, with /dev/null as standard input and both
// standard output and standard error on `log_fd`, in the order written. No descriptor besides
// 0, 1 and 2 reaches it. The caller reaps the child.
vd::Result<pid_t, std::string> spawn_detached(const vd::Subprocess& process, int log_fd);

}  // namespace desktop::desktop_job
